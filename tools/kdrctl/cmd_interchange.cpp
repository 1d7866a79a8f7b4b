// kdrctl export, import, restore, add, autofill: the file interchange commands of the card panel on
// one reader's data file, offline. Questions go to stderr and are answered with their cancel
// choice unless --yes; exit 0 only when the command completed.
#include "BusSession.h"
#include "Command.h"
#include "ReaderOptions.h"

#include "interchange/Interchange.h"
#include "store/FileNames.h"
#include "store/Records.h"
#include "store/VtdFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

using namespace kdr;
using namespace kdrctl;

namespace {
// A name that is not UTF-8 is shown as the folder listing shows it.
QString shownName(const QString &file) { return hasNameBytes(file) ? displayFileName(encodeNameBytes(file)) : file; }


// The one FILE argument, as an absolute path.
bool fileArgument(Context &ctx, QString *file)
{
    // Exactly one non-empty positional is accepted. A relative path is resolved by QFileInfo
    // against the current directory, so later comparisons and messages use the absolute form.
    const QStringList pos = ctx.positional();
    if (pos.size() != 1 || pos.first().isEmpty()) {
        ctx.usageError(pos.isEmpty() ? QStringLiteral("give the FILE") : QStringLiteral("give one FILE"));
        return false;
    }
    *file = QFileInfo(pos.first()).absoluteFilePath();
    return true;
}

// Reader options without a port: every command here works on the data file offline.
bool checkOptions(Context &ctx) { return checkReaderOptions(ctx, PortOption::None); }

// The saved column of every slot, to tell which ones an import changed.
QList<QStringList> savedColumn(const CardTable &t)
{
    // One entry per record, in record order, holding the saved card number, holder and function as
    // text. tookIn compares two of these lists index by index.
    QList<QStringList> rows;
    for (int rec = 0; rec < t.recordCount(); ++rec)
        rows << QStringList{t.storedValue(rec, CardField::CardNoSaved).toText(), t.storedValue(rec, CardField::CardHolder).toText(),
                            t.storedValue(rec, CardField::FuncKDR).toText()};
    return rows;
}

// Collects what an import or add refused: lines the log names ("... on line: N") and the totals
// of its closing messages (duplicates, no room), which name no line.
struct RefusedLines {
    // The entries for the result document, and their summed count; an entry with a null line
    // stands for a total.
    QJsonArray lines;
    int count = 0;
    void add(const QJsonValue &line, int n, const QString &reason)
    {
        lines.append(QJsonObject{{QStringLiteral("line"), line}, {QStringLiteral("count"), n}, {QStringLiteral("reason"), reason}});
        // Adds n rather than 1, so a closing total of 4 duplicates gives one entry that counts 4.
        count += n;
    }
    // Must run before the import starts, or the log lines and messages it emits are missed.
    void watch(BusSession &s)
    {
        static const QRegularExpression refused(QStringLiteral("^> ERROR: (.*) on line: (\\d+)$"));
        static const QRegularExpression duplicates(QStringLiteral("^(?:> )?Total (\\d+) duplicate cards found and not imported!$"));
        // Refused lines are logged one by one; the duplicates' total is one log line.
        QObject::connect(&s.ws.log, &Log::lineAppended, [this](const QString &line) {
            if (const auto m = refused.match(line); m.hasMatch()) add(m.captured(2).toInt(), 1, m.captured(1));
            if (const auto m = duplicates.match(line); m.hasMatch()) add(QJsonValue(), m.captured(1).toInt(), QStringLiteral("duplicate card, not imported"));
        });
        static const QRegularExpression noRoom(QStringLiteral("^No free slot after the last card for (\\d+) card\\(s\\)"));
        // The no-room total arrives as a prompter message, not as a log line, so it needs its own
        // hook.
        s.prompter.onMessage = [this](const QString &text) {
            if (const auto m = noRoom.match(text); m.hasMatch()) add(QJsonValue(), m.captured(1).toInt(), QStringLiteral("no free slot after the last card"));
        };
    }
};

// Counts the non-blank lines of the file. A file that cannot be opened counts as 0 instead of
// failing.
int countLines(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    int n = 0;
    while (!f.atEnd())
        if (!f.readLine().trimmed().isEmpty()) ++n;
    return n;
}

// The document and summary of a command that takes in a card list; exit 3 when lines were refused.
int tookIn(Context &ctx, const QString &file, const QList<QStringList> &before, const CardTable &after, const RefusedLines &refused, const char *what)
{
    const QList<QStringList> now = savedColumn(after);
    int changed = 0;
    // A slot counts as changed when its saved triple differs, or when its index is past the end of
    // the earlier list. With 10 slots before, 12 now and slot 3 edited, that is 1 + 2 = 3.
    for (int i = 0; i < now.size(); ++i) changed += i >= before.size() || before.at(i) != now.at(i);
    // Every name not ending in .vtd, in any letter case, gets its non-blank lines counted; a .vtd
    // file gets a null linesRead.
    const bool textFile = !file.endsWith(QLatin1String(".vtd"), Qt::CaseInsensitive);
    ctx.result[QStringLiteral("file")] = file;
    ctx.result[QStringLiteral("linesRead")] = textFile ? QJsonValue(countLines(file)) : QJsonValue();
    ctx.result[QStringLiteral("cardsChanged")] = changed;
    ctx.result[QStringLiteral("refused")] = refused.lines;
    ctx.result[QStringLiteral("refusedCount")] = refused.count;
    ctx.summary(QStringLiteral("%1: %2 slot(s) changed, %3 line(s) refused").arg(QLatin1String(what)).arg(changed).arg(refused.count));
    if (refused.count == 0) return ExitDone;
    err() << "kdrctl " << ctx.command.name << ": " << refused.count << " line(s) refused; the log and the messages above name them\n";
    err().flush();
    return ExitRefused;
}

// A session with the reader selected and the interchange wired to it.
struct Session {
    // bus is declared before ic, so it is built first; ic's constructor is handed bus.ws.
    BusSession bus;
    Interchange ic;
    Session(const Context &ctx) : bus(ctx.value(QStringLiteral("folder")), ctx.isSet(QStringLiteral("yes"))), ic(bus.ws)
    {
        // Offline there is no editor to open: the path is only logged, with a non-UTF-8 name shown
        // as in the folder listing.
        ic.openInEditor = [](const QString &path) { logLine(QStringLiteral("kdrctl: open %1 to look at it").arg(shownName(path))); };
        // A name missing from the reader list is first read into a temporary table. It is then
        // appended to the list, so selectReader can find it. If the read fails, false is returned
        // and nothing is selected.
        ic.selectReaderFile = [this](const QString &name) {
            // The window learns of the new file from the folder watch; here it is listed at once.
            if (bus.ws.readers.findFile(name) < 0) {
                CardTable head;
                if (!readVtdFile(bus.ws.activeFolderPath() + name, head, 1).ok) return false;
                bus.ws.readers.appendFromCardTable(name, head);
            }
            return bus.selectReader(name);
        };
    }
};

// The extension test is case-sensitive, so "X.VTD" is refused. The overwrite check comes after the
// reader is selected, so a missing reader fails first.
int exportRun(Context &ctx)
{
    QString file;
    if (!fileArgument(ctx, &file) || !checkOptions(ctx)) return ExitUsage;
    const QString name = QFileInfo(file).fileName();
    if (!name.endsWith(QLatin1String(".vtd")) && !name.endsWith(QLatin1String(".csv")) && !name.endsWith(QLatin1String(".eep")))
        return ctx.usageError(QStringLiteral("the file name must end with .vtd, .csv or .eep"));
    Session s(ctx);
    if (!s.bus.selectReader(ctx.value(QStringLiteral("reader")))) return ExitFailed;
    // No overwrite dialog here: an existing file other than the reader's own is only replaced with --yes.
    if (QFileInfo::exists(file) && !ctx.isSet(QStringLiteral("yes"))) return ctx.fail(QStringLiteral("%1 already exists; give --yes to replace it").arg(file));
    // The second argument tells exportTo whether FILE would be a new file in the active folder.
    const bool ok = s.ic.exportTo(file, s.ic.isNewFileInActiveFolder(file));
    if (!ok) return finish(ctx, false, "Export");
    ctx.result[QStringLiteral("file")] = shownName(file);
    // The slot count reported is the record count of the card table that was exported.
    ctx.result[QStringLiteral("slots")] = s.bus.ws.cards.recordCount();
    ctx.summary(QStringLiteral("Exported %1 slot(s) to %2").arg(s.bus.ws.cards.recordCount()).arg(shownName(file)));
    return ExitDone;
}

int importRun(Context &ctx)
{
    QString file;
    if (!fileArgument(ctx, &file) || !checkOptions(ctx)) return ExitUsage;
    // The existence check comes before any session is opened, so a missing FILE is a usage error
    // (ExitUsage).
    if (!QFileInfo::exists(file)) return ctx.usageError(QStringLiteral("%1 does not exist").arg(file));
    Session s(ctx);
    if (!s.bus.selectReader(ctx.value(QStringLiteral("reader")))) return ExitFailed;
    RefusedLines refused;
    // Watching starts before the snapshot and the import, so every refusal logged during
    // importFrom is collected.
    refused.watch(s.bus);
    const QList<QStringList> before = savedColumn(s.bus.ws.cards);
    if (!s.ic.importFrom(file)) return finish(ctx, false, "Import");
    return tookIn(ctx, file, before, s.bus.ws.cards, refused, "Import");
}

int restoreRun(Context &ctx)
{
    QString file;
    if (!fileArgument(ctx, &file) || !checkOptions(ctx)) return ExitUsage;
    Session s(ctx);
    if (!s.bus.selectReader(ctx.value(QStringLiteral("reader")))) return ExitFailed;
    // A bare name is looked for in the inactive folder.
    const QString given = ctx.positional().first();
    // file was already made absolute. When that path does not exist and the argument has no '/',
    // the inactive folder is tried, so "x.vtd" becomes inactiveFolder()/x.vtd. An argument like
    // "sub/x.vtd" is not retried.
    if (!QFileInfo::exists(file) && !given.contains(QLatin1Char('/'))) file = s.bus.ws.inactiveFolder() + QLatin1Char('/') + given;
    if (!s.ic.restoreFrom(file)) return finish(ctx, false, "Restore");
    ctx.result[QStringLiteral("file")] = file;
    ctx.summary(QStringLiteral("Restored %1").arg(file));
    return ExitDone;
}

int addRun(Context &ctx)
{
    QString file;
    if (!fileArgument(ctx, &file) || !checkOptions(ctx)) return ExitUsage;
    // Case-sensitive like export: "list.CSV" is a usage error.
    if (!file.endsWith(QLatin1String(".txt")) && !file.endsWith(QLatin1String(".csv"))) return ctx.usageError(QStringLiteral("the card list must be a .txt or .csv file"));
    if (!QFileInfo::exists(file)) return ctx.usageError(QStringLiteral("%1 does not exist").arg(file));
    Session s(ctx);
    if (!s.bus.selectReader(ctx.value(QStringLiteral("reader")))) return ExitFailed;
    RefusedLines refused;
    refused.watch(s.bus);
    const QList<QStringList> before = savedColumn(s.bus.ws.cards);
    // The same order as import: watch, snapshot, then the append, whose refusals tookIn reports.
    if (!s.ic.aAppendFromTXTorCSV(file)) return finish(ctx, false, "Add data");
    return tookIn(ctx, file, before, s.bus.ws.cards, refused, "Add data");
}

int autoFillRun(Context &ctx)
{
    // --from and --count must be given. Below, --from must parse as an integer, --count and any
    // --start must be 1 to 4 digits, and --repeat exactly one digit (its default is "0"); "--count
    // 12345" is refused.
    if (!checkOptions(ctx) || !ctx.require(QStringLiteral("from")) || !ctx.require(QStringLiteral("count"))) return ExitUsage;
    static const QRegularExpression digits4(QStringLiteral("^[0-9]{1,4}$"));
    bool ok = false;
    const int from = ctx.value(QStringLiteral("from")).toInt(&ok);
    const int repeat = ctx.value(QStringLiteral("repeat")).toInt();
    const bool startOk = !ctx.isSet(QStringLiteral("start")) || digits4.match(ctx.value(QStringLiteral("start"))).hasMatch();
    if (!ok || !digits4.match(ctx.value(QStringLiteral("count"))).hasMatch() || !startOk ||
        !QRegularExpression(QStringLiteral("^[0-9]$")).match(ctx.value(QStringLiteral("repeat"))).hasMatch() || repeat < 0)
        return ctx.usageError(QStringLiteral("--count and --start take up to 4 digits, --repeat 0 to 9"));
    Session s(ctx);
    if (!s.bus.selectReader(ctx.value(QStringLiteral("reader")))) return ExitFailed;
    CardTable &t = s.bus.ws.cards;
    int rec = -1;
    // Takes the first record whose ID equals --from and makes it current before autoFillPerson
    // runs.
    for (int r = 0; r < t.recordCount() && rec < 0; ++r)
        if (t.storedValue(r, CardField::ID).toInt() == from) rec = r;
    if (rec < 0) return ctx.usageError(QStringLiteral("the reader has no slot %1").arg(from));
    t.setCurrent(rec);
    AutoFillInput in;
    in.count = ctx.value(QStringLiteral("count"));
    in.start = ctx.value(QStringLiteral("start"));
    in.prefix = ctx.value(QStringLiteral("prefix"));
    in.repeat = repeat;
    const QList<QStringList> before = savedColumn(t);
    const bool filled = s.ic.autoFillPerson(in);
    const bool saved = s.bus.ws.saveCards(); // the window saves whichever button closed the dialog
    // Both results are checked only after the save has been attempted.
    if (!filled || !saved) return finish(ctx, false, "Auto-fill person");
    // No watcher is attached, so the refused count stays 0 and tookIn returns ExitDone.
    RefusedLines none;
    return tookIn(ctx, s.bus.ws.readerFilePath(), before, t, none, "Auto-fill person");
}

// Every interchange command shares the port-less reader options; details are set only when given.
Command describe(const char *name, const char *summary, const char *synopsis, int (*run)(Context &), const char *details = nullptr)
{
    Command c;
    c.name = QLatin1String(name);
    c.summary = QLatin1String(summary);
    c.synopsis = {QLatin1String(synopsis)};
    c.options = readerOptions(PortOption::None);
    if (details) c.details = QLatin1String(details);
    c.run = run;
    return c;
}

Command exportCommand()
{
    return describe("export", "write the reader's card table as .vtd, .csv or .eep (by the extension)",
                    "export FILE --folder DIR --reader R [--yes]", exportRun, "An existing FILE is only replaced with --yes.");
}
KDRCTL_COMMAND(exportCommand);

Command importCommand()
{
    return describe("import", "replace or fill the card table from a .vtd, .csv or .eep file", "import FILE --folder DIR --reader R [--yes]",
                    importRun, "Exit 3 when lines of FILE were refused (the rest is imported); --json lists them.");
}
KDRCTL_COMMAND(importCommand);

Command restoreCommand()
{
    return describe("restore", "bring back a backup copy from the reader's inactive folder (it is consumed)",
                    "restore FILE --folder DIR --reader R [--yes]", restoreRun, "FILE: a path, or a name in the inactive folder.");
}
KDRCTL_COMMAND(restoreCommand);

Command addCommand()
{
    return describe("add", "add the cards of a .txt/.csv list after the last used slot (\"Add data...\")",
                    "add FILE --folder DIR --reader R [--yes]", addRun, "Exit 3 when lines of FILE were refused (the rest is added); --json lists them.");
}
KDRCTL_COMMAND(addCommand);

Command autoFillCommand()
{
    Command c = describe("autofill", "write Prefix+number persons into N slots from a slot (no --start: clear them)",
                         "autofill --folder DIR --reader R --from ID --count N [--start S] [--prefix P] [--repeat K] [--yes]", autoFillRun);
    // prefix defaults to "Key_" and repeat to "0", so both always have a value in autoFillRun.
    c.options << QCommandLineOption(QStringLiteral("from"), QStringLiteral("Slot ID to start at."), QStringLiteral("ID"))
              << QCommandLineOption(QStringLiteral("count"), QStringLiteral("Number of slots, up to 4 digits."), QStringLiteral("N"))
              << QCommandLineOption(QStringLiteral("start"), QStringLiteral("First number, up to 4 digits; without it the persons are cleared."), QStringLiteral("S"))
              << QCommandLineOption(QStringLiteral("prefix"), QStringLiteral("Text before the number."), QStringLiteral("P"), QStringLiteral("Key_"))
              << QCommandLineOption(QStringLiteral("repeat"), QStringLiteral("Extra uses of each number, 0 to 9."), QStringLiteral("K"), QStringLiteral("0"));
    return c;
}
KDRCTL_COMMAND(autoFillCommand);

} // namespace
