// kdrctl udev-rule: a udev rule for the adapter on a port, so that the user at the seat may open
// it without joining a group and ModemManager keeps off it.
#include "Command.h"

#include "bus/UdevRule.h"

using namespace kdr;

namespace {

// Builds the udev-rule command for the dispatcher: its name, help texts, the one option --port P,
// and the run that looks the port up and prints the rule.
kdrctl::Command udevRuleCommand()
{
    kdrctl::Command c;
    c.name = QStringLiteral("udev-rule");
    c.summary = QStringLiteral("print a udev rule that lets the user at the seat open the adapter on a port");
    c.synopsis = {QStringLiteral("udev-rule --port P")};
    c.options = {{{QStringLiteral("port")}, QStringLiteral("The port of the USB adapter, e.g. ttyUSB0."), QStringLiteral("P")}};
    c.details = QStringLiteral("The rule names the adapter's vendor and product id, and its serial number when it has one;\n"
                               "the two commands that install it follow the rule.");
    c.run = [](kdrctl::Context &ctx) {
        // Positional arguments are refused first; require() reports a missing or empty --port as a
        // usage error itself, so the run only has to return ExitUsage.
        if (!ctx.positional().isEmpty()) return ctx.usageError(QStringLiteral("unexpected argument \"%1\"").arg(ctx.positional().first()));
        if (!ctx.require(QStringLiteral("port"))) return int(kdrctl::ExitUsage);
        // The port goes into the result before the lookup, so a --json document names the port
        // even when the lookup fails.
        ctx.result[QStringLiteral("port")] = ctx.value(QStringLiteral("port"));
        const std::optional<PortDescription> d = PortDescription::find(ctx.value(QStringLiteral("port")));
        if (!d)
            return ctx.fail(QStringLiteral("the system lists no serial port \"%1\" (kdrctl ports shows them; is the adapter plugged in?)")
                                .arg(ctx.value(QStringLiteral("port"))));
        // The rule text comes from the found description. It goes into the result every time, but
        // on stdout only without --json, where the document carries it instead.
        const QString rule = udevRuleText(*d);
        ctx.result[QStringLiteral("rule")] = rule;
        if (!ctx.json) kdrctl::out() << rule;
        return int(kdrctl::ExitDone);
    };
    return c;
}

} // namespace

KDRCTL_COMMAND(udevRuleCommand);
