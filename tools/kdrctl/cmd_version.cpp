// kdrctl --version: the version the update check compares, and the Qt version.
#include "Command.h"

#include "update/UpdateConfig.h"

namespace {

int version(const QStringList &)
{
    kdrctl::out() << "kdrctl " << kdr::kProgramVersion << " (Qt " << qVersion() << ")\n";
    return 0;
}

} // namespace

KDRCTL_COMMAND(version, "--version", "  --version                 print the version of kdrctl and of Qt", version);
