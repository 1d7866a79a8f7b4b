// kdrctl udev-rule: a udev rule for the adapter on a port, so that the user at the seat may open
// it without joining a group and ModemManager keeps off it.
#include "Command.h"

#include "bus/UdevRule.h"

using namespace kdr;

namespace {

const char kUsage[] =
    "  udev-rule --port P                 print a udev rule for the USB adapter on port P (its vendor\n"
    "                                     and product id, and serial number when it has one), with the\n"
    "                                     two commands that install it";

int udevRule(const QStringList &args)
{
    QCommandLineParser p;
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("The port, e.g. ttyUSB0."), QStringLiteral("P"));
    p.addOption(port);
    if (!kdrctl::parseArgs(p, args, kUsage)) return 2;
    if (!p.positionalArguments().isEmpty()) {
        kdrctl::err() << "kdrctl: unexpected argument \"" << p.positionalArguments().first() << "\"\n" << kUsage << "\n";
        return 2;
    }
    if (!kdrctl::requireValue(p, QStringLiteral("port"), kUsage)) return 2;
    const std::optional<PortDescription> d = PortDescription::find(p.value(port));
    if (!d) {
        kdrctl::err() << "kdrctl: the system lists no serial port \"" << p.value(port)
                      << "\" (kdrctl ports shows them; is the adapter plugged in?)\n";
        return 1;
    }
    kdrctl::out() << udevRuleText(*d);
    return 0;
}

} // namespace

KDRCTL_COMMAND(udevrule, "udev-rule", kUsage, udevRule);
