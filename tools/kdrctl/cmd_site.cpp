// kdrctl find, revoke, issue, journal, update --all, read cards --all --save: the site commands,
// on every reader data file of a folder, in one bus session (one scan, one search).
#include "BusSession.h"
#include "Command.h"
#include "Output.h"
#include "ReaderOptions.h"
#include "SiteCommands.h"

#include "memory/CardForm.h"
#include "site/CardFinder.h"
#include "site/SiteOperation.h"
#include "store/Records.h"
#include "store/WriteJournal.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>

using namespace kdr;

namespace kdrctl {

namespace {

// The help texts of --folder, --port, --yes and --fast are built once here and shared by every
// site command that takes them.
QCommandLineOption folderOption() { return {QStringLiteral("folder"), QStringLiteral("Folder of the reader data files."), QStringLiteral("DIR")}; }
// update --all and read cards --all need a port, so their help says only what the value is. revoke
// and issue can run without one, so theirs also says what happens with and without it.
QCommandLineOption portOption(bool required)
{
    return {QStringLiteral("port"),
            required ? QStringLiteral("Port name (ttyUSB0) or device path (/dev/ttyUSB0, a pty).")
                     : QStringLiteral("Port name or device path: readers that answer are written at once (without: every slot is marked)."),
            QStringLiteral("P")};
}
QCommandLineOption yesOption() { return {QStringLiteral("yes"), QStringLiteral("Answer questions with yes (without: with their cancel choice).")}; }
QCommandLineOption fastOption() { return {QStringLiteral("fast"), QStringLiteral("Fast bus mode for this run: the next request as soon as the answer is in.")}; }

// Reports its own usage error and returns false; callers only map false to ExitUsage. A folder
// that exists but holds no reader files passes here and is caught later by Site::open.
bool checkFolder(Context &ctx)
{
    if (!ctx.require(QStringLiteral("folder"))) return false;
    if (!QDir(ctx.value(QStringLiteral("folder"))).exists()) {
        ctx.usageError(QStringLiteral("folder \"%1\" does not exist").arg(ctx.value(QStringLiteral("folder"))));
        return false;
    }
    return true;
}

// When the port is optional it is checked only if given, so a bad --port is a usage error before
// any session is opened.
bool checkPort(Context &ctx, bool required)
{
    if (required && !ctx.require(QStringLiteral("port"))) return false;
    if (ctx.isSet(QStringLiteral("port")) && !checkPortName(ctx.value(QStringLiteral("port")))) {
        ctx.usageError(QStringLiteral("--port: \"%1\" is not a port name").arg(ctx.value(QStringLiteral("port"))));
        return false;
    }
    return true;
}

// Returns nothing after writing the usage error itself, so callers just return ExitUsage.
std::optional<qint32> cardOption(Context &ctx)
{
    const std::optional<qint32> card = CardForm::validCardNumber(ctx.value(QStringLiteral("card")));
    if (!card) ctx.usageError(QStringLiteral("--card takes a card number 1..16777214, not \"%1\"").arg(ctx.value(QStringLiteral("card"))));
    return card;
}

// Milliseconds to seconds with one decimal, e.g. 12345 ms gives "12.3".
QString seconds(qint64 ms) { return QString::number(ms / 1000.0, 'f', 1); }

// Turns an outcome into the JSON "result" key. Held becomes "alreadyHeld", and Nothing, or any
// value not listed, falls through to "nothing".
QString outcomeKey(SiteResult::Outcome o)
{
    switch (o) {
    case SiteResult::Written: return QStringLiteral("written");
    case SiteResult::Marked: return QStringLiteral("marked");
    case SiteResult::Failed: return QStringLiteral("failed");
    case SiteResult::Held: return QStringLiteral("alreadyHeld");
    case SiteResult::Full: return QStringLiteral("full");
    case SiteResult::Updated: return QStringLiteral("updated");
    case SiteResult::Saved: return QStringLiteral("saved");
    case SiteResult::Offline: return QStringLiteral("offline");
    case SiteResult::Nothing: break;
    }
    return QStringLiteral("nothing");
}

// The site session: the folder's readers, and with a port the scan; the operation then searches
// once and takes the readers one by one. Returns 0 or the exit code of what went wrong first.
struct Site {
    // s must stay declared before op: members are built in declaration order, and op is built from
    // s's workspace, engine and memory.
    BusSession s;
    SiteOperation op{s.ws, s.engine, s.memory};
    // Set only by the finished signal; the poll in run reads it to leave the loop.
    bool ended = false;
    // Set by readerProgress. run shows readerAt - 1 as the readers finished, e.g. reader 3 of 5
    // shows 2 of 5.
    int readerAt = 0, readerCount = 0;
    QString readerName;
    // Cleared on every new reader, so until cardProgress arrives the bar falls back to the
    // engine's own progress.
    int cardDone = 0, cardTotal = 0;

    // --yes goes into the session, which answers its questions with yes; without it they get their
    // cancel choice. --fast is read only when the parsed command line knows that option, and it
    // changes the session settings for this run alone.
    Site(Context &ctx) : s(ctx.value(QStringLiteral("folder")), ctx.isSet(QStringLiteral("yes")))
    {
        if (ctx.parser.optionNames().contains(QStringLiteral("fast")) && ctx.isSet(QStringLiteral("fast"))) s.ws.settings.fastBus = true;
        // Every signal is connected before an operation can be started, so no progress or finish
        // is missed.
        QObject::connect(&op, &SiteOperation::finished, [this](bool) { ended = true; });
        QObject::connect(&op, &SiteOperation::readerProgress, [this](int i, int n, const QString &r) {
            readerAt = i;
            readerCount = n;
            readerName = r;
            cardDone = cardTotal = 0;
        });
        QObject::connect(&op, &SiteOperation::cardProgress, [this](int d, int t) {
            cardDone = d;
            cardTotal = t;
        });
    }

    // Loads every reader data file of the folder and fails if there is none. Without --port it
    // stops here with ExitDone, which is 0, and the operation works offline. With a port the port
    // must open and the scan must find a bus interface; each failure gets its own message.
    int open(Context &ctx)
    {
        s.loadReaders();
        if (s.ws.readers.recordCount() == 0) return ctx.fail(QStringLiteral("there are no reader data files in %1").arg(ctx.value(QStringLiteral("folder"))));
        if (!ctx.isSet(QStringLiteral("port"))) return ExitDone;
        const QString port = ctx.value(QStringLiteral("port"));
        if (!s.selectPort(port)) return ctx.fail(QStringLiteral("cannot use port %1").arg(port));
        if (!s.runScan()) return ctx.fail(QStringLiteral("no bus interface found on %1").arg(port));
        return ExitDone;
    }

    // Runs a started operation to its end; a signal aborts it (the card in progress finishes).
    bool run(bool started)
    {
        if (!started) return false;
        QElapsedTimer clock;
        clock.start();
        // A local event loop keeps the bus traffic and the operation's signals going while this
        // function waits. A 20 ms timer polls the end flag, draws the progress line and checks for
        // an interrupt.
        QEventLoop loop;
        QTimer poll;
        bool aborted = false;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (ended) {
                output::endProgress();
                loop.quit();
                return;
            }
            if (readerCount > 0) {
                // Card counts are preferred. Without them the engine's progress is used, and if
                // that has no maximum either, whole readers are counted.
                const int done = cardTotal > 0 ? cardDone : s.engine.progressValue();
                const int total = cardTotal > 0 ? cardTotal : s.engine.progressMaximum();
                output::progress(total > 0 ? done : readerAt - 1, total > 0 ? total : readerCount, clock.elapsed(),
                                 QStringLiteral("reader %1 of %2 (%3): ").arg(readerAt).arg(readerCount).arg(readerName));
            }
            // The abort is asked for once. The loop keeps polling until finished arrives, since
            // the card in progress is still written.
            if (interrupted() && !aborted) {
                aborted = true;
                output::endProgress();
                err() << "kdrctl: interrupted, aborting after the card in progress\n";
                err().flush();
                op.abort();
            }
        });
        poll.start(20);
        loop.exec();
        // Kept for the "in N s" of each command's summary.
        elapsed = clock.elapsed();
        return true;
    }
    qint64 elapsed = 0;

    // One JSON object per reader result. slot is null unless above 0, and detail is null when
    // empty.
    QJsonArray results() const
    {
        QJsonArray a;
        for (const SiteResult &r : op.results()) {
            QJsonObject o{{QStringLiteral("file"), r.file}, {QStringLiteral("serial"), r.serial}, {QStringLiteral("result"), outcomeKey(r.outcome)}};
            o[QStringLiteral("slot")] = r.slot > 0 ? QJsonValue(r.slot) : QJsonValue();
            o[QStringLiteral("detail")] = r.detail.isEmpty() ? QJsonValue() : QJsonValue(r.detail);
            a.append(o);
        }
        return a;
    }
    // Each matching result adds 1 (true converts to 1).
    int count(SiteResult::Outcome o) const
    {
        int n = 0;
        for (const SiteResult &r : op.results()) n += r.outcome == o;
        return n;
    }
    // The result table on stdout (stderr with --json).
    void printTable() const
    {
        // A slot of 0 is shown as "-".
        for (const SiteResult &r : op.results())
            out() << QStringLiteral("%1\t%2\t%3\t%4\n").arg(r.file, QString::number(r.serial), r.slot ? QString::number(r.slot) : QStringLiteral("-"), r.text());
        out().flush();
    }
};

// ---- find ----

int findRun(Context &ctx)
{
    if (!checkFolder(ctx)) return ExitUsage;
    const bool byCard = ctx.isSet(QStringLiteral("card")), byPerson = ctx.isSet(QStringLiteral("person"));
    // byCard == byPerson rejects both giving both and giving neither.
    if (byCard == byPerson) return ctx.usageError(QStringLiteral("give one of --card and --person"));
    CardQuery q;
    if (byCard) {
        const auto card = cardOption(ctx);
        if (!card) return ExitUsage;
        q.card = *card;
    } else {
        q.person = ctx.value(QStringLiteral("person"));
        // A name of blanks only would match nothing useful, so it is refused.
        if (q.person.trimmed().isEmpty()) return ctx.usageError(QStringLiteral("--person needs a part of a name"));
    }
    QElapsedTimer clock;
    clock.start();
    QStringList unreadable;
    // Searches the data files directly, without a bus session. Files that cannot be read are
    // listed in unreadable instead of stopping the search.
    const QList<CardHit> hits = CardFinder::find(ctx.value(QStringLiteral("folder")), q, &unreadable);
    QJsonArray a;
    for (const CardHit &h : hits) {
        // A card of 0 and an empty function are null in JSON. In the text line they are empty
        // columns, and "marked" is added as a seventh column only when true.
        a.append(QJsonObject{{QStringLiteral("file"), h.file}, {QStringLiteral("serial"), h.serial}, {QStringLiteral("slot"), h.slot},
                             {QStringLiteral("card"), h.card ? QJsonValue(h.card) : QJsonValue()}, {QStringLiteral("person"), h.person},
                             {QStringLiteral("function"), h.function.isEmpty() ? QJsonValue() : QJsonValue(h.function)},
                             {QStringLiteral("marked"), h.marked}});
        out() << QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6%7\n")
                     .arg(h.file, QString::number(h.serial), QString::number(h.slot), h.card ? QString::number(h.card) : QString(), h.person, h.function,
                          h.marked ? QStringLiteral("\tmarked") : QString());
    }
    out().flush();
    ctx.result[QStringLiteral("hits")] = a;
    ctx.result[QStringLiteral("unreadable")] = QJsonArray::fromStringList(unreadable);
    for (const QString &u : unreadable) err() << "kdrctl: skipped unreadable data file " << u << "\n";
    // Counts distinct reader files, so several slots in one reader count once.
    QSet<QString> files;
    for (const CardHit &h : hits) files.insert(h.file);
    ctx.summary(QStringLiteral("%1 slot(s) in %2 reader(s), searched in %3 s").arg(hits.size()).arg(files.size()).arg(seconds(clock.elapsed())));
    return ExitDone;
}

Command find()
{
    Command c;
    c.name = QStringLiteral("find");
    c.summary = QStringLiteral("find a card in every reader data file of a folder");
    c.synopsis = {QStringLiteral("find --folder DIR (--card N | --person TEXT)")};
    c.options = {folderOption(), {QStringLiteral("card"), QStringLiteral("The card number."), QStringLiteral("N")},
                 {QStringLiteral("person"), QStringLiteral("Part of the person's name, any case."), QStringLiteral("TEXT")}};
    c.details = QStringLiteral("One line per slot: file, serial, slot, card, person, function, \"marked\". Exit 0 also when\n"
                               "nothing is found (the summary says 0 slots).");
    c.run = findRun;
    return c;
}
KDRCTL_COMMAND(find);

// ---- revoke ----

int revokeRun(Context &ctx)
{
    // The port is optional; without it every affected slot is only marked.
    if (!checkFolder(ctx) || !checkPort(ctx, false) || !ctx.require(QStringLiteral("card"))) return ExitUsage;
    const auto card = cardOption(ctx);
    if (!card) return ExitUsage;
    // Stored before the session opens, so the JSON result names the card even when a later step
    // fails.
    ctx.result[QStringLiteral("card")] = *card;
    Site site(ctx);
    if (const int rc = site.open(ctx)) return rc;
    const QString q = QStringLiteral("Revoke card %1 from every reader?").arg(*card);
    // Any answer but Yes cancels. Without --yes the prompter gives its cancel choice, so the
    // command ends with an empty result list and a failure.
    if (site.s.prompter.message(DlgType::Confirmation, q, {Btn::Yes, Btn::No, Btn::Cancel}, {QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Cancel")}) != Btn::Yes) {
        ctx.result[QStringLiteral("results")] = QJsonArray();
        return ctx.fail(QStringLiteral("cancelled; give --yes to revoke"));
    }
    if (!site.run(site.op.startRevoke(*card))) return ctx.fail(QStringLiteral("the revoke did not start; the log says why"));
    site.printTable();
    ctx.result[QStringLiteral("results")] = site.results();
    ctx.result[QStringLiteral("written")] = site.count(SiteResult::Written);
    ctx.result[QStringLiteral("marked")] = site.count(SiteResult::Marked);
    ctx.result[QStringLiteral("failed")] = site.count(SiteResult::Failed);
    ctx.result[QStringLiteral("interrupted")] = site.op.aborted();
    ctx.summary(QStringLiteral("Card %1: %2 slot(s) written, %3 marked (offline), %4 failed, in %5 s")
                    .arg(*card).arg(site.count(SiteResult::Written)).arg(site.count(SiteResult::Marked)).arg(site.count(SiteResult::Failed)).arg(seconds(site.elapsed)));
    // Failed slots or an interrupt come first and give the more general message.
    if (site.count(SiteResult::Failed) > 0 || site.op.aborted()) return ctx.fail(QStringLiteral("not every slot was written; those left are marked for the next update"));
    // Marked slots count as failure only with --port, where a reader was expected to answer;
    // offline, marking is the normal result.
    if (ctx.isSet(QStringLiteral("port")) && site.count(SiteResult::Marked) > 0)
        return ctx.fail(QStringLiteral("%1 slot(s) of readers that did not answer stay marked for the next update").arg(site.count(SiteResult::Marked)));
    return ExitDone;
}

Command revoke()
{
    Command c;
    c.name = QStringLiteral("revoke");
    c.summary = QStringLiteral("take a card out of every reader");
    c.synopsis = {QStringLiteral("revoke --folder DIR --card N [--port P] [--yes] [--fast]")};
    c.options = {folderOption(), {QStringLiteral("card"), QStringLiteral("The card to take out."), QStringLiteral("N")}, portOption(false), yesOption(), fastOption()};
    c.details = QStringLiteral("Every slot holding the card is emptied (after a backup copy of its file). With --port the readers\n"
                               "that answer are written at once; the others keep the slot marked for \"update --all\". The\n"
                               "question is answered with No unless --yes. Exit 1 when a slot failed or stays marked with --port.");
    c.flags = Command::Json | Command::Bus;
    c.run = revokeRun;
    return c;
}
KDRCTL_COMMAND(revoke);

// ---- issue ----

int issueRun(Context &ctx)
{
    if (!checkFolder(ctx) || !checkPort(ctx, false) || !ctx.require(QStringLiteral("card")) || !ctx.require(QStringLiteral("person"))) return ExitUsage;
    const auto card = cardOption(ctx);
    if (!card) return ExitUsage;
    const bool all = ctx.isSet(QStringLiteral("all"));
    // Exactly one of --readers and --all; both or neither is a usage error.
    if (all == ctx.isSet(QStringLiteral("readers"))) return ctx.usageError(QStringLiteral("give one of --readers and --all"));
    // Uppercased first, so "4a" is checked as "4A". Without --func the value is "40".
    const QString func = ctx.isSet(QStringLiteral("func")) ? ctx.value(QStringLiteral("func")).toUpper() : QStringLiteral("40");
    const FuncCode code = ParseFuncKDR(func);
    // Requires two characters, and that parsing the code and building it again gives back the same
    // text; anything else is a usage error.
    if (func.size() != 2 || MakeFuncKDR(code.r, code.number) != func) return ctx.usageError(QStringLiteral("--func takes 4x or 0x (x = 0..F), not \"%1\"").arg(func));
    Site site(ctx);
    if (const int rc = site.open(ctx)) return rc;
    QStringList readers;
    if (!all) {
        const QStringList files = site.op.readerFiles();
        // Each name is trimmed and gets ".vtd" added if missing, so "74565" becomes "74565.vtd".
        // It must equal one of the folder's reader files in full, in any case, and the file's own
        // spelling is kept.
        for (QString r : ctx.value(QStringLiteral("readers")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            r = r.trimmed();
            if (!r.endsWith(QLatin1String(".vtd"), Qt::CaseInsensitive)) r += QStringLiteral(".vtd");
            const qsizetype i = files.indexOf(QRegularExpression(QRegularExpression::escape(r), QRegularExpression::CaseInsensitiveOption));
            if (i < 0) return ctx.usageError(QStringLiteral("--readers: there is no reader data file %1").arg(r));
            readers << files.at(i);
        }
        // A list such as "," has no names after the empty parts are dropped. With --all, readers
        // stays empty.
        if (readers.isEmpty()) return ctx.usageError(QStringLiteral("--readers needs reader names like 74565,74566"));
    }
    ctx.result[QStringLiteral("card")] = *card;
    if (!site.run(site.op.startIssue(*card, ctx.value(QStringLiteral("person")), func, readers)))
        return ctx.fail(QStringLiteral("the issue did not start; the log says why"));
    site.printTable();
    ctx.result[QStringLiteral("results")] = site.results();
    ctx.result[QStringLiteral("interrupted")] = site.op.aborted();
    ctx.summary(QStringLiteral("Card %1: %2 written, %3 marked (offline), %4 already held, %5 full, %6 failed, in %7 s")
                    .arg(*card).arg(site.count(SiteResult::Written)).arg(site.count(SiteResult::Marked)).arg(site.count(SiteResult::Held))
                    .arg(site.count(SiteResult::Full)).arg(site.count(SiteResult::Failed)).arg(seconds(site.elapsed)));
    // A full reader counts as failure like a failed write; a reader that already holds the card
    // does not.
    if (site.count(SiteResult::Failed) + site.count(SiteResult::Full) > 0 || site.op.aborted())
        return ctx.fail(QStringLiteral("the card is not in every chosen reader"));
    if (ctx.isSet(QStringLiteral("port")) && site.count(SiteResult::Marked) > 0)
        return ctx.fail(QStringLiteral("%1 reader(s) did not answer: the card waits there, marked, for the next update").arg(site.count(SiteResult::Marked)));
    return ExitDone;
}

Command issue()
{
    Command c;
    c.name = QStringLiteral("issue");
    c.summary = QStringLiteral("put a card into the first free slot of chosen readers");
    c.synopsis = {QStringLiteral("issue --folder DIR --card N --person TEXT [--func XX] (--readers R1,R2 | --all) [--port P] [--yes] [--fast]")};
    c.options = {folderOption(),
                 {QStringLiteral("card"), QStringLiteral("The card number."), QStringLiteral("N")},
                 {QStringLiteral("person"), QStringLiteral("The card user (up to 60 characters)."), QStringLiteral("TEXT")},
                 {QStringLiteral("func"), QStringLiteral("Card function 4x (R contact) or 0x, x = 0..F; default 40."), QStringLiteral("XX")},
                 {QStringLiteral("readers"), QStringLiteral("The readers (serial or file name), comma separated."), QStringLiteral("LIST")},
                 {QStringLiteral("all"), QStringLiteral("Every reader of the folder.")},
                 portOption(false), yesOption(), fastOption()};
    c.details = QStringLiteral("A reader that already holds the card is reported, not given a second slot; a full reader is\n"
                               "reported. With --port the readers that answer are written at once, the others get the slot\n"
                               "marked. Exit 1 when a reader is full, failed, or (with --port) did not answer.");
    c.flags = Command::Json | Command::Bus;
    c.run = issueRun;
    return c;
}
KDRCTL_COMMAND(issue);

// ---- journal ----

int journalRun(Context &ctx)
{
    if (!checkFolder(ctx)) return ExitUsage;
    JournalFilter f;
    if (ctx.isSet(QStringLiteral("card"))) {
        const auto card = cardOption(ctx);
        if (!card) return ExitUsage;
        f.card = *card;
    }
    if (ctx.isSet(QStringLiteral("reader"))) {
        QString r = ctx.value(QStringLiteral("reader"));
        // Accepts the serial with or without ".vtd", e.g. "74565.vtd" becomes 74565. Non-numbers
        // and values of 0 or below are refused.
        if (r.endsWith(QLatin1String(".vtd"), Qt::CaseInsensitive)) r.chop(4);
        bool ok = false;
        const qint32 serial = r.toInt(&ok);
        if (!ok || serial <= 0) return ctx.usageError(QStringLiteral("--reader takes the reader's serial number, not \"%1\"").arg(ctx.value(QStringLiteral("reader"))));
        f.serial = serial;
    }
    int skipped = 0;
    QString error;
    // Lines that cannot be parsed are only counted in skipped; a non-empty error means the journal
    // itself could not be read, and the command fails.
    const QList<JournalEntry> list = WriteJournal::read(ctx.value(QStringLiteral("folder")), f, &skipped, &error);
    if (!error.isEmpty()) return ctx.fail(QStringLiteral("cannot read the journal: ") + error);
    QJsonArray a;
    for (const JournalEntry &e : list) {
        // The card columns are text, turned into numbers here and null when empty. reason is
        // filled only for failed writes.
        a.append(QJsonObject{{QStringLiteral("time"), e.time.toString(Qt::ISODate)}, {QStringLiteral("serial"), e.serial},
                             {QStringLiteral("slot"), e.slot > 0 ? QJsonValue(e.slot) : QJsonValue()},
                             {QStringLiteral("oldCard"), e.oldCard.isEmpty() ? QJsonValue() : QJsonValue(e.oldCard.toInt())},
                             {QStringLiteral("newCard"), e.newCard.isEmpty() ? QJsonValue() : QJsonValue(e.newCard.toInt())},
                             {QStringLiteral("function"), e.function}, {QStringLiteral("ok"), e.ok},
                             {QStringLiteral("reason"), e.ok ? QJsonValue() : QJsonValue(e.why)}});
        out() << WriteJournal::formatLine(e) << "\n";
    }
    out().flush();
    ctx.result[QStringLiteral("entries")] = a;
    ctx.result[QStringLiteral("skippedLines")] = skipped;
    if (skipped) err() << "kdrctl: " << skipped << " unreadable journal line(s) skipped\n";
    ctx.summary(QStringLiteral("%1 journal line(s)").arg(list.size()));
    return ExitDone;
}

Command journal()
{
    Command c;
    c.name = QStringLiteral("journal");
    c.summary = QStringLiteral("show the write journal of a folder");
    c.synopsis = {QStringLiteral("journal --folder DIR [--card N] [--reader R]")};
    c.options = {folderOption(), {QStringLiteral("card"), QStringLiteral("Only writes where the slot held or got this card."), QStringLiteral("N")},
                 {QStringLiteral("reader"), QStringLiteral("Only writes to this reader (serial)."), QStringLiteral("R")}};
    c.details = QStringLiteral("journal.csv holds one line per write to a reader: time, serial, slot, old card, new card,\n"
                               "function, result. It is only ever appended to.");
    c.run = journalRun;
    return c;
}
KDRCTL_COMMAND(journal);

} // namespace

// ---- update --all, read cards --all ----

int siteUpdateRun(Context &ctx)
{
    // Reading or writing every reader needs the bus, so --port is required here.
    if (!checkFolder(ctx) || !checkPort(ctx, true)) return ExitUsage;
    // Run for update with --all, so a --reader as well is a conflict.
    if (ctx.isSet(QStringLiteral("reader"))) return ctx.usageError(QStringLiteral("give --reader or --all, not both"));
    Site site(ctx);
    if (const int rc = site.open(ctx)) return rc;
    if (!site.run(site.op.startUpdateAll())) return ctx.fail(QStringLiteral("the update did not start; the log says why"));
    site.printTable();
    ctx.result[QStringLiteral("readers")] = site.results();
    ctx.result[QStringLiteral("interrupted")] = site.op.aborted();
    ctx.summary(QStringLiteral("Update all readers: %1 updated, %2 did not answer, %3 failed, in %4 s")
                    .arg(site.count(SiteResult::Updated)).arg(site.count(SiteResult::Offline)).arg(site.count(SiteResult::Failed)).arg(seconds(site.elapsed)));
    // The exit code comes from allDone, not from the counts shown in the summary.
    if (!site.op.allDone()) return ctx.fail(QStringLiteral("not every marked slot was written; the rest stay marked"));
    return ExitDone;
}

int siteReadRun(Context &ctx)
{
    if (!checkFolder(ctx) || !checkPort(ctx, true)) return ExitUsage;
    if (ctx.isSet(QStringLiteral("reader"))) return ctx.usageError(QStringLiteral("give --reader or --all, not both"));
    // --all is accepted only as exactly "read cards --save"; any other positional words or a
    // missing --save are a usage error.
    if (ctx.positional() != QStringList{QStringLiteral("cards")} || !ctx.isSet(QStringLiteral("save")))
        return ctx.usageError(QStringLiteral("--all goes with \"read cards --save\""));
    Site site(ctx);
    if (const int rc = site.open(ctx)) return rc;
    if (!site.run(site.op.startReadAll())) return ctx.fail(QStringLiteral("the read did not start; the log says why"));
    site.printTable();
    ctx.result[QStringLiteral("what")] = QStringLiteral("cards");
    ctx.result[QStringLiteral("readers")] = site.results();
    ctx.result[QStringLiteral("interrupted")] = site.op.aborted();
    ctx.summary(QStringLiteral("Read all readers: %1 saved, %2 did not answer, %3 failed, in %4 s")
                    .arg(site.count(SiteResult::Saved)).arg(site.count(SiteResult::Offline)).arg(site.count(SiteResult::Failed)).arg(seconds(site.elapsed)));
    if (!site.op.allDone()) return ctx.fail(QStringLiteral("not every reader was read and saved"));
    return ExitDone;
}

} // namespace kdrctl
