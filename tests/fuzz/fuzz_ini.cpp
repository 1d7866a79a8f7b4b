// The settings reader on any bytes: no crash, no undefined behaviour, and what it writes reads back
// to the same settings (a save and a load change nothing more).
#include "store/IniFile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kdr::IniFile ini;
    ini.parse(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    (void)ini.intValue(QStringLiteral("TimeSett"), QStringLiteral("TimeOutProtokol"), 300);
    (void)ini.boolValue(QStringLiteral("ProgSett"), QStringLiteral("aRefreshScroll"), true);
    (void)ini.value(QStringLiteral("ProgSett"), QStringLiteral("aVTDFolderPath"));
    const QByteArray once = ini.toBytes();
    kdr::IniFile again;
    again.parse(once);
    if (again.toBytes() != once) std::abort();
    return 0;
}
