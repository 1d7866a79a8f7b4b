/*
 * Option handling shared by the reader commands. It builds the --port, --folder, --reader, --yes
 * and --fast options, checks them before any file or port is opened, and walks the fixed order a
 * bus command needs to reach its reader. The slot helpers turn a text like "1,5-9" into slot IDs,
 * and then turn those IDs into record indexes of the loaded card table. This lets a command report
 * an unknown slot as a usage error before it touches the bus.
 */
#include "ReaderOptions.h"

#include "BusSession.h"
#include "Command.h"

#include "store/Records.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>

using namespace kdr;

namespace kdrctl {

QList<QCommandLineOption> readerOptions(PortOption port)
{
    QList<QCommandLineOption> o;
    // Optional and Required differ only in the help text; with None, neither --port nor --fast is
    // offered.
    if (port != PortOption::None)
        o << QCommandLineOption(QStringLiteral("port"),
                                port == PortOption::Optional ? QStringLiteral("Port name or device path: do it on the reader at once (without: offline).")
                                                             : QStringLiteral("Port name (ttyUSB0) or device path (/dev/ttyUSB0, a pty)."),
                                QStringLiteral("P"));
    o << QCommandLineOption(QStringLiteral("folder"), QStringLiteral("Folder of the reader data files."), QStringLiteral("DIR"))
      << QCommandLineOption(QStringLiteral("reader"), QStringLiteral("The reader's data file (serial, base name or file name)."), QStringLiteral("R"))
      << QCommandLineOption(QStringLiteral("yes"), QStringLiteral("Answer questions with yes (without: with their cancel choice)."));
    if (port != PortOption::None)
        o << QCommandLineOption(QStringLiteral("fast"), QStringLiteral("Fast bus mode for this run: the next request as soon as the answer is in."));
    return o;
}

void applyFast(BusSession &s, const QCommandLineParser &p)
{
    // isSet is only asked once "fast" is among the option names found on the command line, so a
    // parser that has no --fast option is never queried for it.
    if (p.optionNames().contains(QStringLiteral("fast")) && p.isSet(QStringLiteral("fast"))) s.ws.settings.fastBus = true;
}

bool checkReaderOptions(Context &ctx, PortOption port)
{
    // With Required the port is checked first, then the folder and the reader; the first missing
    // or empty one ends the check with its usage error.
    if (port == PortOption::Required && !ctx.require(QStringLiteral("port"))) return false;
    for (const char *o : {"folder", "reader"})
        if (!ctx.require(QString::fromLatin1(o))) return false;
    if (port != PortOption::None && ctx.isSet(QStringLiteral("port")) && !checkPortName(ctx.value(QStringLiteral("port")))) return false;
    // A folder that does not exist is a usage error (exit 2), not a failure.
    if (!QDir(ctx.value(QStringLiteral("folder"))).exists()) {
        ctx.usageError(QStringLiteral("folder \"%1\" does not exist").arg(ctx.value(QStringLiteral("folder"))));
        return false;
    }
    return true;
}

int connectReader(BusSession &s, Context &ctx)
{
    const QCommandLineParser &p = ctx.parser;
    const QString reader = p.value(QStringLiteral("reader"));
    const QString port = p.value(QStringLiteral("port"));
    // The order matters: the reader's data file is chosen before the port is opened, the interface
    // scan must succeed before the search, and the search for that reader decides the result.
    if (!s.selectReader(reader)) return ExitFailed;
    if (!s.selectPort(port)) return ctx.fail(QStringLiteral("cannot use port %1").arg(port));
    if (!s.runScan()) return ctx.fail(QStringLiteral("no bus interface found on %1").arg(port));
    return s.searchFor(reader) ? ExitDone : ExitFailed;
}

int finish(Context &ctx, bool completed, const char *what)
{
    if (completed) return ExitDone;
    return ctx.fail(QStringLiteral("%1 did not complete; the log says why").arg(QLatin1String(what)));
}

bool parseSlotList(const QString &text, QList<int> *out)
{
    // Each comma-separated part is one number or a range, each number 1 to 5 digits, with spaces
    // allowed around them.
    static const QRegularExpression item(QStringLiteral("^\\s*(\\d{1,5})\\s*(?:-\\s*(\\d{1,5})\\s*)?$"));
    for (const QString &part : text.split(QLatin1Char(','))) {
        const auto m = item.match(part);
        if (!m.hasMatch()) return false;
        const int a = m.captured(1).toInt();
        const int b = m.captured(2).isEmpty() ? a : m.captured(2).toInt();
        // Example: "0" and "9-5" fail here, while "3,3" passes and appends 3 twice, because
        // duplicates are kept; numbers are appended to whatever out already holds.
        if (a < 1 || b < a) return false;
        for (int k = a; k <= b; ++k) out->append(k);
    }
    return !out->isEmpty();
}

bool recordsOfSlots(Context &ctx, const BusSession &s, const QList<int> &ids, QList<int> *records)
{
    const CardTable &t = s.ws.cards;
    QHash<int, int> recOfId;
    // Maps each stored slot ID to its record index; if two records share an ID, the later record
    // wins.
    for (int rec = 0; rec < t.recordCount(); ++rec) recOfId.insert(t.storedValue(rec, CardField::ID).toInt(), rec);
    for (int id : ids) {
        // Records come out in the order of ids, one per ID, duplicates included.
        const int rec = recOfId.value(id, -1);
        if (rec < 0) {
            ctx.usageError(QStringLiteral("the reader has no slot %1 (it has %2 slots)").arg(id).arg(t.recordCount()));
            return false;
        }
        records->append(rec);
    }
    return true;
}

} // namespace kdrctl
