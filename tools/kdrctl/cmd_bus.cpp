// kdrctl ports | scan | search: the port list, the interface scan and the reader search of the
// window, printing the same log lines.
#include "BusSession.h"
#include "Command.h"
#include "JsonValues.h"

#include "store/Records.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSerialPortInfo>

using namespace kdr;
using namespace kdrctl;

namespace {

// Shared by scan and search, so both name and describe --port the same way.
const QCommandLineOption kPort(QStringLiteral("port"), QStringLiteral("Port name (ttyUSB0) or device path (/dev/ttyUSB0, a pty)."), QStringLiteral("P"));

// The /dev/serial/by-id links by the device they point at.
QHash<QString, QString> byIdLinks()
{
    // Keyed by the device a link resolves to, such as /dev/ttyUSB0, with the link's own path as
    // the value; a missing directory gives an empty hash. QDir::System lets links to device nodes
    // through the filter.
    QHash<QString, QString> links;
    const QDir dir(QStringLiteral("/dev/serial/by-id"));
    for (const QFileInfo &fi : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        links.insert(fi.canonicalFilePath(), fi.absoluteFilePath());
    return links;
}

int portsRun(Context &ctx)
{
    // ports takes no arguments; the usage error names the first extra word.
    if (!ctx.positional().isEmpty()) return ctx.usageError(QStringLiteral("unexpected argument \"%1\"").arg(ctx.positional().first()));
    QHash<QString, QSerialPortInfo> infos;
    // Port details are looked up by port name. A name from systemPortNames that Qt does not list
    // gets an empty QSerialPortInfo, so its fields come out empty or null.
    for (const QSerialPortInfo &i : QSerialPortInfo::availablePorts()) infos.insert(i.portName(), i);
    const QHash<QString, QString> links = byIdLinks();
    QJsonArray ports;
    // Text output is just the names; the details appear only in the --json document.
    for (const QString &name : BusEngine::systemPortNames()) {
        const QSerialPortInfo i = infos.value(name);
        if (!ctx.json) out() << name << "\n";
        // Four lowercase hex digits with leading zeros, e.g. vendor id 0x403 gives "0403"; null
        // when the port reports no id.
        const auto hex4 = [](bool has, quint16 id) { return has ? QJsonValue(QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0'))) : QJsonValue(); };
        // Matched through the canonical path of the port's device, the same key byIdLinks uses.
        const QString link = links.value(QFileInfo(i.systemLocation()).canonicalFilePath());
        ports.append(QJsonObject{{QStringLiteral("name"), name},
                                 {QStringLiteral("path"), i.systemLocation()},
                                 {QStringLiteral("description"), i.description()},
                                 {QStringLiteral("manufacturer"), i.manufacturer()},
                                 {QStringLiteral("vendorId"), hex4(i.hasVendorIdentifier(), i.vendorIdentifier())},
                                 {QStringLiteral("productId"), hex4(i.hasProductIdentifier(), i.productIdentifier())},
                                 {QStringLiteral("serialNumber"), i.serialNumber()},
                                 {QStringLiteral("byId"), link.isEmpty() ? QJsonValue() : QJsonValue(link)}});
    }
    ctx.result[QStringLiteral("ports")] = ports;
    return ExitDone;
}

// ports keeps the default flags (Json only), so it gets --json but no --trace.
Command ports()
{
    Command c;
    c.name = QStringLiteral("ports");
    c.summary = QStringLiteral("list the serial ports, one name a line");
    c.synopsis = {QStringLiteral("ports [--json]")};
    c.details = QStringLiteral("With --json each port also has its device path, description, manufacturer, USB vendor and\n"
                               "product id, serial number and its /dev/serial/by-id link (null when it has none).");
    c.run = portsRun;
    return c;
}
KDRCTL_COMMAND(ports);

bool portOption(Context &ctx, QString *port)
{
    // A missing or empty --port gets its usage error from require. A value that checkPortName
    // rejects is recorded in the document's errors. Either way the caller exits with 2.
    if (!ctx.require(kPort.names().first())) return false;
    *port = ctx.value(kPort.names().first());
    if (!checkPortName(*port)) {
        ctx.result[QStringLiteral("errors")] = QJsonArray{QStringLiteral("\"%1\" is not a port name").arg(*port)};
        return false;
    }
    return true;
}

// What the scan found, for the document.
// The KIM3121 is the M:BUS interface (28800 baud); the others run HLX:BUS at 9600.
bool mbusInterface(const BusSession &s) { return s.engine.interfaceModel() == QLatin1String("KIM3121"); }

// Fills the scan part of the document. Port and found are always set; without an interface, the
// interface, model and baud fields are null.
void describeInterface(Context &ctx, BusSession &s, const QString &port, bool found)
{
    ctx.result[QStringLiteral("port")] = port;
    ctx.result[QStringLiteral("found")] = found;
    ctx.result[QStringLiteral("interface")] = found ? QJsonValue(mbusInterface(s) ? QStringLiteral("M:BUS") : QStringLiteral("HLX:BUS")) : QJsonValue();
    ctx.result[QStringLiteral("model")] = found ? QJsonValue(s.engine.interfaceModel()) : QJsonValue();
    ctx.result[QStringLiteral("baud")] = found ? QJsonValue(mbusInterface(s) ? 28800 : 9600) : QJsonValue();
}

int scanRun(Context &ctx)
{
    QString port;
    if (!portOption(ctx, &port)) return ExitUsage;
    if (!ctx.positional().isEmpty()) return ctx.usageError(QStringLiteral("unexpected argument \"%1\"").arg(ctx.positional().first()));
    // No data folder and no --yes: a scan only needs the port.
    BusSession s(QString(), false);
    if (!s.selectPort(port)) return ctx.fail(QStringLiteral("cannot use port %1").arg(port));
    // The result is written into the document before the failure return, so --json still reports
    // the port with found false.
    const bool found = s.runScan();
    describeInterface(ctx, s, port, found);
    if (!found) return ctx.fail(QStringLiteral("no bus interface found on %1").arg(port));
    ctx.summary(QStringLiteral("%1 interface %2 on %3 at %4 baud")
                    .arg(mbusInterface(s) ? QStringLiteral("M:BUS") : QStringLiteral("HLX:BUS"), s.engine.interfaceModel(), port)
                    .arg(mbusInterface(s) ? 28800 : 9600));
    return ExitDone;
}

Command scan()
{
    Command c;
    c.name = QStringLiteral("scan");
    c.summary = QStringLiteral("look for the bus interface on a port");
    c.synopsis = {QStringLiteral("scan --port P [--json] [--trace FILE]")};
    c.options = {kPort};
    c.details = QStringLiteral("Exit 0 when an interface answered (HLX:BUS at 9600 baud or M:BUS at 28800 baud), 1 when none did.");
    c.flags = Command::Json | Command::Bus;
    c.run = scanRun;
    return c;
}
KDRCTL_COMMAND(scan);

int searchRun(Context &ctx)
{
    QString port;
    if (!portOption(ctx, &port)) return ExitUsage;
    if (!ctx.positional().isEmpty()) return ctx.usageError(QStringLiteral("unexpected argument \"%1\"").arg(ctx.positional().first()));
    bool ok = false;
    // --wait defaults to 3000; a negative or non-numeric value is a usage error.
    const int waitMs = ctx.value(QStringLiteral("wait")).toInt(&ok);
    if (!ok || waitMs < 0) return ctx.usageError(QStringLiteral("--wait takes milliseconds"));
    const QString folder = ctx.value(QStringLiteral("folder"));
    // An empty --folder is allowed and left to BusSession. A given folder that does not exist
    // fails with exit 1, unlike the usage error the reader commands give.
    if (!folder.isEmpty() && !QDir(folder).exists()) return ctx.fail(QStringLiteral("folder \"%1\" does not exist").arg(folder));
    BusSession s(folder, ctx.isSet(QStringLiteral("yes")));
    // --fast only turns fast mode on for this session; without it, the settings' mode stays.
    if (ctx.isSet(QStringLiteral("fast"))) s.ws.settings.fastBus = true;
    s.loadReaders();
    // Serials listed before the search, so each reader found can be marked as new or not.
    QSet<qint32> known;
    for (int r = 0; r < s.ws.readers.recordCount(); ++r) known.insert(s.ws.readers.storedValue(r, ReaderField::KDRSerial).toInt());
    // Every reader that answers is logged with its kind, also one that is not added to the list.
    static const QRegularExpression answered(QStringLiteral("^> (KDR-01|KDR-M), serial number: (\\d+);$"));
    QList<QPair<qint32, QString>> answers;
    // Connected before the scan and search so every answer line the log receives is captured; for
    // example "> KDR-M, serial number: 1234;" gives the pair 1234 and KDR-M.
    QObject::connect(&s.ws.log, &Log::lineAppended, [&](const QString &line) {
        const auto m = answered.match(line);
        if (m.hasMatch()) answers.append({m.captured(2).toInt(), m.captured(1)});
    });
    if (!s.selectPort(port)) return ctx.fail(QStringLiteral("cannot use port %1").arg(port));
    const bool found = s.runScan();
    describeInterface(ctx, s, port, found);
    if (!found) return ctx.fail(QStringLiteral("no bus interface found on %1").arg(port));
    // Starts the search. busOpen afterwards tells whether it could start, and wait then gives the
    // answers waitMs to arrive.
    s.engine.btnFindKDRClick();
    if (!s.engine.busOpen()) return ctx.fail(QStringLiteral("the search could not start on %1").arg(port));
    s.wait(waitMs);

    QJsonArray readers;
    QSet<qint32> listed;
    int online = 0;
    // Text output lists every reader in the list with its status; the document holds only the
    // online ones.
    for (int r = 0; r < s.ws.readers.recordCount(); ++r) {
        const qint32 serial = s.ws.readers.storedValue(r, ReaderField::KDRSerial).toInt();
        const QString status = s.ws.readers.storedValue(r, ReaderField::Status).toText();
        const QString file = s.ws.readers.storedValue(r, ReaderField::VtdFileN).toText();
        if (!ctx.json) out() << serial << "\t" << status << "\t" << file << "\n";
        if (status != kStatusOnline) continue;
        ++online;
        listed.insert(serial);
        QString kind;
        // If a serial answered more than once, the last kind seen wins; a listed reader with no
        // captured answer gets a null kind.
        for (const auto &a : answers)
            if (a.first == serial) kind = a.second;
        // "new" is true for a serial that was not in the list before the search.
        readers.append(QJsonObject{{QStringLiteral("serial"), serial},
                                   {QStringLiteral("version"), jsonValue(s.ws.readers.storedValue(r, ReaderField::Version_calc))},
                                   {QStringLiteral("kind"), kind.isEmpty() ? QJsonValue() : QJsonValue(kind)},
                                   {QStringLiteral("file"), file},
                                   {QStringLiteral("new"), !known.contains(serial)}});
    }
    // Readers that answered but got no data file (the question was answered with Cancel).
    for (const auto &a : answers) {
        // Answers already listed are skipped. Inserting into listed also stops a serial that
        // answered twice from being printed twice.
        if (listed.contains(a.first)) continue;
        listed.insert(a.first);
        ++online;
        // Such a reader has no data file, so the third column stays empty and version and file are
        // null.
        if (!ctx.json) out() << a.first << "\t" << kStatusOnline << "\t\n";
        readers.append(QJsonObject{{QStringLiteral("serial"), a.first}, {QStringLiteral("version"), QJsonValue()},
                                   {QStringLiteral("kind"), a.second}, {QStringLiteral("file"), QJsonValue()},
                                   {QStringLiteral("new"), true}});
    }
    ctx.result[QStringLiteral("readers")] = readers;
    // The readers gathered so far are already in the document when an interrupt turns the run into
    // exit 1.
    if (interrupted()) return ctx.fail(QStringLiteral("interrupted"));
    ctx.summary(QStringLiteral("Found %1 reader(s) on %2").arg(online).arg(port));
    // Example: two readers online give exit 0; none gives exit 1, even after a search that ran
    // without error.
    return online > 0 ? ExitDone : ExitFailed;
}

Command search()
{
    Command c;
    c.name = QStringLiteral("search");
    c.summary = QStringLiteral("scan a port, then search the bus for readers");
    c.synopsis = {QStringLiteral("search --port P [--folder DIR] [--yes] [--wait MS] [--fast] [--json] [--trace FILE]")};
    // The "3000" default here is what searchRun parses when --wait is not given.
    c.options = {kPort,
                 {QStringLiteral("folder"), QStringLiteral("Folder of the reader data files (default: kdrctl's own folder)."), QStringLiteral("DIR")},
                 {QStringLiteral("yes"), QStringLiteral("Add each new reader to the list with an empty data file.")},
                 {QStringLiteral("wait"), QStringLiteral("How long to collect answers, in milliseconds."), QStringLiteral("MS"), QStringLiteral("3000")},
                 {QStringLiteral("fast"), QStringLiteral("Fast bus mode for this run (overrides the settings).")}};
    c.details = QStringLiteral("Prints one line per reader: serial, ONLINE or OFFLINE, data file. Exit 0 when at least one\n"
                               "reader answered, 1 when none did.");
    c.flags = Command::Json | Command::Bus;
    c.run = searchRun;
    return c;
}
KDRCTL_COMMAND(search);

} // namespace
