// kdrctl read params|cards|functions, mark, update: the card memory commands of the window on one
// reader. Each bus command opens the port, scans it for the interface, searches the bus, then
// runs the command on the reader.
#include "BusSession.h"
#include "Command.h"
#include "JsonValues.h"
#include "ReaderOptions.h"
#include "SiteCommands.h"

#include "store/Records.h"

#include <QRegularExpression>

using namespace kdr;
using namespace kdrctl;

namespace {

// Milliseconds to seconds with one decimal: 1234 gives "1.2".
QString seconds(qint64 ms) { return QString::number(ms / 1000.0, 'f', 1); }

// IDs of the records whose IsCardChanged flag is set, in record order; update compares these lists
// before and after writing.
QList<int> markedSlots(const CardTable &t)
{
    QList<int> ids;
    for (int rec = 0; rec < t.recordCount(); ++rec)
        if (t.storedValue(rec, CardField::IsCardChanged).toBool()) ids << t.storedValue(rec, CardField::ID).toInt();
    return ids;
}

QJsonArray toArray(const QList<int> &ids)
{
    QJsonArray a;
    for (int id : ids) a.append(id);
    return a;
}

// Every reader field from ASAdr up to Count, skipping Note. Each value is null when no reader row
// is selected.
void readerValues(Context &ctx, const BusSession &s)
{
    const ReaderList &rl = s.ws.readers;
    const int row = s.ws.selectedReaderRow();
    QJsonObject values;
    for (int f = ReaderField::ASAdr; f < ReaderField::Count; ++f)
        if (f != ReaderField::Note) values[rl.fields()[f].name] = row >= 0 ? jsonValue(rl.storedValue(row, f)) : QJsonValue();
    ctx.result[QStringLiteral("parameters")] = values;
}

int readRun(Context &ctx)
{
    // --all hands the whole command to siteReadRun before any of the checks below.
    if (ctx.isSet(QStringLiteral("all"))) return siteReadRun(ctx);
    const QStringList pos = ctx.positional();
    const QString what = pos.size() == 1 ? pos.first() : QString();
    if (what != QLatin1String("params") && what != QLatin1String("cards") && what != QLatin1String("functions"))
        return ctx.usageError(pos.isEmpty() ? QStringLiteral("say what to read: params, cards or functions")
                                            : QStringLiteral("\"%1\" cannot be read; give params, cards or functions").arg(pos.join(QLatin1Char(' '))));
    // Both save options need "read cards", and they exclude each other; both checks run before any
    // port is opened.
    const bool save = ctx.isSet(QStringLiteral("save")), saveFunctions = ctx.isSet(QStringLiteral("save-with-functions"));
    if ((save || saveFunctions) && what != QLatin1String("cards")) return ctx.usageError(QStringLiteral("--save and --save-with-functions go with \"read cards\""));
    if (save && saveFunctions) return ctx.usageError(QStringLiteral("give --save or --save-with-functions, not both"));
    if (!checkReaderOptions(ctx, PortOption::Required)) return ExitUsage;
    ctx.result[QStringLiteral("what")] = what;

    BusSession s(ctx.value(QStringLiteral("folder")), ctx.isSet(QStringLiteral("yes")));
    // The fast setting is applied before connecting. connectReader returns a nonzero exit code on
    // failure, and that code is returned as is.
    applyFast(s, ctx.parser);
    if (const int rc = connectReader(s, ctx)) return rc;
    if (what == QLatin1String("params")) {
        const bool done = s.run([&] { s.memory.btnGetParamsClick(); });
        if (done) readerValues(ctx, s);
        if (done) ctx.summary(QStringLiteral("Read the parameters of reader %1 in %2 s").arg(ctx.value(QStringLiteral("reader")), seconds(s.elapsedMs())));
        return finish(ctx, done, "Get parameters");
    }
    const CardTable &t = s.ws.cards;
    if (what == QLatin1String("functions")) {
        // Refused once connected over M:BUS, before any click is run.
        if (s.engine.isMBus()) return ctx.fail(QStringLiteral("Read All functions needs the HLX:BUS interface (9600 baud)"));
        auto click = [&] { s.memory.btnReadKDRFuncClick(); };
        // The same click is passed twice here, as for cards and update.
        const bool done = s.run(click, click);
        if (!done) return finish(ctx, false, "Read All functions");
        QJsonArray functions;
        // Only slots with a non-null function are listed, each with its slot ID.
        for (int rec = 0; rec < t.recordCount(); ++rec)
            if (!t.storedValue(rec, CardField::FuncKDR).isNull())
                functions.append(QJsonObject{{QStringLiteral("slot"), t.storedValue(rec, CardField::ID).toInt()},
                                             {QStringLiteral("function"), t.storedValue(rec, CardField::FuncKDR).toText()}});
        ctx.result[QStringLiteral("functions")] = functions;
        // slotsRead is the engine's LastCardId after the read, not the number of records in the
        // table.
        ctx.result[QStringLiteral("slotsRead")] = s.engine.op.LastCardId;
        ctx.summary(QStringLiteral("Read the functions of %1 slots in %2 s").arg(s.engine.op.LastCardId).arg(seconds(s.elapsedMs())));
        return ExitDone;
    }
    // Checked only after the connection, since isMBus is read from the engine that connectReader
    // set up.
    if (saveFunctions && !s.engine.isMBus())
        return ctx.fail(QStringLiteral("--save-with-functions needs the M:BUS interface; use --save and \"read functions\""));
    auto click = [&] { s.memory.btnReadKDRClick(); };
    const bool done = s.run(click, click);
    // Taken right after the read, so the time spent saving is not in the summary.
    const qint64 ms = s.elapsedMs();
    if (!done) return finish(ctx, false, "Read All Cards");
    QJsonArray cards;
    int count = 0, emptied = 0;
    // count is the number of slots the reader answered with. emptied counts slots with no read
    // number but a saved one. With saved numbers in slots 1-5 and answers for 1-3, emptied is 2.
    for (int rec = 0; rec < t.recordCount(); ++rec) {
        const Value read = t.storedValue(rec, CardField::CardNoRead);
        if (read.isNull()) {
            emptied += !t.storedValue(rec, CardField::CardNoSaved).isNull();
            continue;
        }
        ++count;
        // The card list is only output when nothing is being saved.
        if (!save && !saveFunctions)
            cards.append(QJsonObject{{QStringLiteral("slot"), t.storedValue(rec, CardField::ID).toInt()}, {QStringLiteral("card"), read.toInt()}});
    }
    const int slotsRead = s.engine.op.LastCardId;
    ctx.result[QStringLiteral("slotsRead")] = slotsRead;
    ctx.result[QStringLiteral("cardCount")] = count;
    if (!save && !saveFunctions) ctx.result[QStringLiteral("cards")] = cards;
    // Starts false and turns true only after a successful save, so every earlier exit reports
    // false.
    ctx.result[QStringLiteral("saved")] = false;
    const QString summary = QStringLiteral("Read %1 slots, %2 cards, in %3 s").arg(slotsRead).arg(count).arg(seconds(ms));
    if (!save && !saveFunctions) {
        ctx.summary(summary);
        return ExitDone;
    }
    // A reader that answers with fewer cards than the file holds would empty saved numbers: that
    // is only done when asked for.
    if (emptied > 0 && !ctx.isSet(QStringLiteral("yes"))) {
        ctx.summary(summary + QStringLiteral("; not saved"));
        return ctx.fail(QStringLiteral("saving would empty %1 saved card number(s) the reader did not answer with; give --yes to save anyway").arg(emptied));
    }
    // The user asked for the save on the command line: its overwrite question is answered.
    s.prompter.setYes(true);
    // --save copies the read cards only; --save-with-functions saves the functions too.
    const bool saved = save ? s.memory.Savereadcards1Click() : s.memory.Savereadcardsandfunctions1Click();
    if (!saved) return finish(ctx, false, "Saving the read cards");
    ctx.result[QStringLiteral("saved")] = true;
    ctx.result[QStringLiteral("file")] = s.ws.readerFilePath();
    ctx.summary(summary + QStringLiteral("; saved in ") + s.ws.readerFilePath());
    return ExitDone;
}

Command read()
{
    Command c;
    c.name = QStringLiteral("read");
    c.summary = QStringLiteral("read a reader's parameters, card numbers or functions");
    c.synopsis = {QStringLiteral("read params|cards|functions --port P --folder DIR --reader R [--save | --save-with-functions] [--yes] [--fast]"),
                  QStringLiteral("read cards --all --save --port P --folder DIR [--fast]")};
    c.options = readerOptions(PortOption::Required);
    c.options << QCommandLineOption(QStringLiteral("all"), QStringLiteral("Every reader of the folder that answers, in one bus session (with \"cards --save\")."));
    c.options << QCommandLineOption(QStringLiteral("save"), QStringLiteral("read cards: copy the read cards into the saved column (after a backup copy)."))
              << QCommandLineOption(QStringLiteral("save-with-functions"), QStringLiteral("read cards over M:BUS: save the read cards and their functions."));
    c.details = QStringLiteral("A save that would empty saved card numbers (the reader answered with fewer cards than the\n"
                               "file holds) is refused without --yes. \"read functions\" needs the HLX:BUS interface.");
    c.flags = Command::Json | Command::Bus;
    c.run = readRun;
    return c;
}
KDRCTL_COMMAND(read);

int markRun(Context &ctx)
{
    if (!checkReaderOptions(ctx, PortOption::None)) return ExitUsage;
    // Exactly one of the three selectors must be set: two, or none, is a usage error.
    const int choices = int(ctx.isSet(QStringLiteral("slots"))) + int(ctx.isSet(QStringLiteral("all"))) + int(ctx.isSet(QStringLiteral("with-card")));
    if (choices != 1) return ctx.usageError(QStringLiteral("give one of --slots, --all, --with-card"));
    if (!ctx.positional().isEmpty()) return ctx.usageError(QStringLiteral("unexpected argument \"%1\"").arg(ctx.positional().first()));
    QList<int> ids;
    if (ctx.isSet(QStringLiteral("slots")) && !parseSlotList(ctx.value(QStringLiteral("slots")), &ids))
        return ctx.usageError(QStringLiteral("--slots takes slot numbers like 1,5-9"));
    BusSession s(ctx.value(QStringLiteral("folder")), ctx.isSet(QStringLiteral("yes")));
    if (!s.selectReader(ctx.value(QStringLiteral("reader")))) return ExitFailed;
    // --clear removes the marks; without it they are set.
    const bool value = !ctx.isSet(QStringLiteral("clear"));
    const CardTable &t = s.ws.cards;
    bool saved = false;
    if (!ids.isEmpty()) {
        QList<int> recs, noCard;
        // recs lines up with ids by index, so ids.at(i) names the slot of recs.at(i).
        if (!recordsOfSlots(ctx, s, ids, &recs)) return ExitUsage;
        for (int i = 0; i < recs.size(); ++i)
            if (t.storedValue(recs.at(i), CardField::CardNoSaved).isNull()) noCard << ids.at(i);
        if (!noCard.isEmpty()) logLine(QStringLiteral("kdrctl: %1 slot(s) without a saved card number left as they are").arg(noCard.size()));
        ctx.result[QStringLiteral("skippedWithoutCard")] = toArray(noCard);
        // Every record in recs is passed on, including the slots just listed as having no saved
        // card number.
        saved = s.memory.SetChangeCards(recs, value);
    } else {
        // The second argument is true for --all and false for --with-card.
        saved = s.memory.SetALLChangeCards(value, ctx.isSet(QStringLiteral("all")));
    }
    if (!saved) return finish(ctx, false, "Marking");
    // Read back from the whole table, so slots marked before this command are listed too.
    const QList<int> marked = markedSlots(t);
    ctx.result[QStringLiteral("file")] = s.ws.readerFilePath();
    ctx.result[QStringLiteral("marked")] = toArray(marked);
    ctx.summary(QStringLiteral("%1 slot(s) marked for update in %2").arg(marked.size()).arg(s.ws.readerFilePath()));
    return ExitDone;
}

Command mark()
{
    Command c;
    c.name = QStringLiteral("mark");
    c.summary = QStringLiteral("mark slots for the next update (offline)");
    c.synopsis = {QStringLiteral("mark --folder DIR --reader R (--slots LIST | --all | --with-card) [--clear]")};
    c.options = readerOptions(PortOption::None);
    c.options << QCommandLineOption(QStringLiteral("slots"), QStringLiteral("Slots like 1,5-9 (slots without a saved card number are left)."), QStringLiteral("LIST"))
              << QCommandLineOption(QStringLiteral("all"), QStringLiteral("Every slot."))
              << QCommandLineOption(QStringLiteral("with-card"), QStringLiteral("Every slot with a saved card number."))
              << QCommandLineOption(QStringLiteral("clear"), QStringLiteral("Remove the marks instead."));
    c.run = markRun;
    return c;
}
KDRCTL_COMMAND(mark);

int updateRun(Context &ctx)
{
    if (ctx.isSet(QStringLiteral("all"))) return siteUpdateRun(ctx);
    if (!checkReaderOptions(ctx, PortOption::Required)) return ExitUsage;
    if (!ctx.positional().isEmpty()) return ctx.usageError(QStringLiteral("unexpected argument \"%1\"").arg(ctx.positional().first()));
    BusSession s(ctx.value(QStringLiteral("folder")), ctx.isSet(QStringLiteral("yes")));
    applyFast(s, ctx.parser);
    if (!s.selectReader(ctx.value(QStringLiteral("reader")))) return ExitFailed;
    const QList<int> before = markedSlots(s.ws.cards);
    // The three arrays start out empty, so every exit below leaves them in the document.
    ctx.result[QStringLiteral("written")] = QJsonArray();
    ctx.result[QStringLiteral("failed")] = QJsonArray();
    ctx.result[QStringLiteral("stillMarked")] = QJsonArray();
    // Returns before connectReader, so no port is opened when nothing is marked.
    if (before.isEmpty()) {
        ctx.summary(QStringLiteral("Nothing to update: no slot of reader %1 is marked").arg(ctx.value(QStringLiteral("reader"))));
        return ExitDone;
    }
    if (const int rc = connectReader(s, ctx)) {
        // The connection failed, so nothing was written: every marked slot is still marked.
        ctx.result[QStringLiteral("stillMarked")] = toArray(before);
        return rc;
    }
    // Each failure names its slot(s) and the reason in the log.
    static const QRegularExpression failure(QStringLiteral("^> ERROR: Writing (?:slots? )?(.*) failed: (.*)\\. \\d+ card\\(s\\) written"));
    QJsonArray failed;
    QObject::connect(&s.ws.log, &Log::lineAppended, [&](const QString &line) {
        const auto m = failure.match(line);
        if (m.hasMatch()) failed.append(QJsonObject{{QStringLiteral("slots"), m.captured(1)}, {QStringLiteral("reason"), m.captured(2)}});
    });
    const CardTable &t = s.ws.cards;
    // Progress is the number of slots unmarked so far out of those marked at the start: 10 marked,
    // 4 still marked gives (6, 10).
    s.progressSource = [&] { return std::pair<int, int>(int(before.size() - markedSlots(t).size()), int(before.size())); };
    auto click = [&] { s.memory.btnUpdateCardsClick(0); };
    const bool done = s.run(click, click);
    const QList<int> after = markedSlots(t);
    QList<int> written;
    // Written means marked before and no longer marked now, so a failed slot stays out of this
    // list.
    for (int id : before)
        if (!after.contains(id)) written << id;
    ctx.result[QStringLiteral("written")] = toArray(written);
    ctx.result[QStringLiteral("failed")] = failed;
    ctx.result[QStringLiteral("stillMarked")] = toArray(after);
    ctx.result[QStringLiteral("interrupted")] = interrupted();
    ctx.summary(QStringLiteral("Updated %1 of %2 marked slots; %3 still marked, in %4 s")
                    .arg(written.size()).arg(before.size()).arg(after.size()).arg(seconds(s.elapsedMs())));
    // An interrupt ends in failure even when the run itself reports done.
    if (interrupted()) return ctx.fail(QStringLiteral("interrupted: %1 slot(s) written, %2 still marked").arg(written.size()).arg(after.size()));
    // Success needs the run to finish and no slot to be left marked.
    return finish(ctx, done && after.isEmpty(), "Update cards");
}

Command update()
{
    Command c;
    c.name = QStringLiteral("update");
    c.summary = QStringLiteral("write every marked slot to the reader (\"Update cards\")");
    c.synopsis = {QStringLiteral("update --port P --folder DIR --reader R [--yes] [--fast]"),
                  QStringLiteral("update --all --port P --folder DIR [--fast]")};
    c.options = readerOptions(PortOption::Required);
    c.options << QCommandLineOption(QStringLiteral("all"), QStringLiteral("Every reader of the folder that answers and has marked slots, one after the other."));
    c.details = QStringLiteral("Nothing marked: exit 0 with a message. SIGINT, SIGTERM and SIGHUP abort like \"Abort\": the card\n"
                               "in progress finishes, the reader gets its reset, written slots are unmarked and saved, the rest\n"
                               "stay marked (exit 1); a second signal ends at once.");
    c.flags = Command::Json | Command::Bus;
    c.run = updateRun;
    return c;
}
KDRCTL_COMMAND(update);

} // namespace
