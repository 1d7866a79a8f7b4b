// A report definition as the designer and the print command load it: no crash, no undefined
// behaviour, and a definition it accepts is written and read again to the same text.
#include "reports/ReportDefinition.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    kdr::ReportDefinition def;
    QString error;
    if (!kdr::reportFromJson(bytes, def, &error)) return 0;
    const QByteArray once = kdr::reportToJson(def);
    kdr::ReportDefinition again;
    if (!kdr::reportFromJson(once, again, &error) || kdr::reportToJson(again) != once) std::abort();
    return 0;
}
