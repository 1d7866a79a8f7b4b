// kdrctl ports | scan | search: the port list, the interface scan and the reader search of the
// window, printing the same log lines.
#include "BusSession.h"
#include "Command.h"

#include "store/Records.h"

#include <QDir>

using namespace kdr;
using kdrctl::BusSession;

namespace {

const char *kScanUsage = "usage: kdrctl scan --port P";
const char *kSearchUsage = "usage: kdrctl search --port P [--folder DIR] [--yes] [--wait MS] [--fast]";

int portsCmd(const QStringList &args)
{
    QCommandLineParser p;
    if (!kdrctl::parseArgs(p, args, "usage: kdrctl ports")) return 2;
    if (!p.positionalArguments().isEmpty()) {
        kdrctl::err() << "usage: kdrctl ports\n";
        return 2;
    }
    BusSession s(QString(), false);
    s.engine.cbPortDropDown();
    for (const QString &e : s.engine.portEntries()) kdrctl::out() << e << "\n";
    return 0;
}

int scanCmd(const QStringList &args)
{
    QCommandLineParser p;
    p.addOption({QStringLiteral("port"), QStringLiteral("Port name or device path."), QStringLiteral("P")});
    if (!kdrctl::parseArgs(p, args, kScanUsage) || !kdrctl::requireValue(p, QStringLiteral("port"), kScanUsage)) return 2;
    const QString port = p.value(QStringLiteral("port"));
    if (!kdrctl::checkPortName(port)) return 2;
    BusSession s(QString(), false);
    if (!s.selectPort(port)) return 1;
    // Exit 0: interface found; 1: none found or the port could not be used.
    return s.runScan() ? 0 : 1;
}

int searchCmd(const QStringList &args)
{
    QCommandLineParser p;
    p.addOption({QStringLiteral("port"), QStringLiteral("Port name or device path."), QStringLiteral("P")});
    p.addOption({QStringLiteral("folder"), QStringLiteral("Folder of the data files."), QStringLiteral("DIR")});
    p.addOption({QStringLiteral("yes"), QStringLiteral("Answer questions with yes.")});
    p.addOption({QStringLiteral("wait"), QStringLiteral("How long to collect answers."), QStringLiteral("MS"), QStringLiteral("3000")});
    p.addOption({QStringLiteral("fast"), QStringLiteral("Fast bus mode for this run.")});
    if (!kdrctl::parseArgs(p, args, kSearchUsage) || !kdrctl::requireValue(p, QStringLiteral("port"), kSearchUsage)) return 2;
    const QString port = p.value(QStringLiteral("port"));
    if (!kdrctl::checkPortName(port)) return 2;
    bool ok = false;
    const int waitMs = p.value(QStringLiteral("wait")).toInt(&ok);
    if (!ok || waitMs < 0) {
        kdrctl::err() << "kdrctl: --wait takes milliseconds\n";
        return 2;
    }
    const QString folder = p.value(QStringLiteral("folder"));
    if (!folder.isEmpty() && !QDir(folder).exists()) {
        kdrctl::err() << "kdrctl: folder \"" << folder << "\" does not exist\n";
        return 2;
    }
    BusSession s(folder, p.isSet(QStringLiteral("yes")));
    if (p.isSet(QStringLiteral("fast"))) s.ws.settings.fastBus = true;
    s.loadReaders();
    if (!s.selectPort(port) || !s.runScan()) return 1;
    s.engine.btnFindKDRClick();
    if (!s.engine.busOpen()) return 1;
    s.wait(waitMs);

    int online = 0;
    for (int r = 0; r < s.ws.readers.recordCount(); ++r) {
        const QString status = s.ws.readers.storedValue(r, ReaderField::Status).toText();
        if (status == kStatusOnline) ++online;
        kdrctl::out() << s.ws.readers.storedValue(r, ReaderField::KDRSerial).toText() << "\t" << status << "\t"
                      << s.ws.readers.storedValue(r, ReaderField::VtdFileN).toText() << "\n";
    }
    // Exit 0: at least one reader online; 1: none answered.
    return online > 0 ? 0 : 1;
}

} // namespace

KDRCTL_COMMAND(ports, "ports", "  ports                     list the serial ports as the port list shows them", portsCmd);
KDRCTL_COMMAND(scan, "scan",
               "  scan --port P             look for the bus interface on port P (a name like ttyUSB0 or a path)",
               scanCmd);
KDRCTL_COMMAND(search, "search",
               "  search --port P [--folder DIR] [--yes] [--wait MS] [--fast]\n"
               "                            scan P, then search the bus for readers; DIR holds the data files\n"
               "                            (default: kdrctl's folder), --yes adds new readers with a data file,\n"
               "                            --wait: how long to collect answers (default 3000 ms)",
               searchCmd);
