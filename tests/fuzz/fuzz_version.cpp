// The update server's version file as the update check reads it: no crash, no undefined
// behaviour; the version compares or is refused with a reason, the announced size gives a cap.
#include "update/VersionFile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const kdr::VersionFileFields f = kdr::parseVersionFile(body);
    const kdr::VersionNumber v = kdr::versionNumber(f.version);
    if (!v.ok && v.error.isEmpty()) std::abort();
    if (v.ok && v.value < 0) std::abort();
    if (kdr::announcedSizeCap(f.size) < -1) std::abort();
    return 0;
}
