// The data-file reader on any bytes: no crash, no undefined behaviour, bounded work, and a table it
// reads is written back so that a second read gives the same bytes again.
#include "store/Records.h"
#include "store/VtdFile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)kdr::readVtdHeader(bytes);
    kdr::CardTable table;
    const kdr::VtdReadResult r = kdr::readVtd(bytes, table);
    if (!r.headerRead) return 0;
    const QByteArray once = kdr::writeVtd(table);
    kdr::CardTable again;
    if (!kdr::readVtd(once, again).ok || kdr::writeVtd(again) != once) std::abort();
    return 0;
}
