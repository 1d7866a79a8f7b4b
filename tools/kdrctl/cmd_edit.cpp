// kdrctl params set, card set|delete|func: the "Set parameters", "Change card", "Delete card(s)"
// and "Set function(s)" commands of the window on one reader. Without --port the change is kept
// in the data file (offline: marked for the next update, or the parameters flagged as waiting);
// with --port the reader is found on the bus and the change goes to it at once.
#include "BusSession.h"
#include "Command.h"
#include "JsonValues.h"
#include "ReaderOptions.h"

#include "store/Records.h"

#include <QRegularExpression>

#include <algorithm>

using namespace kdr;
using namespace kdrctl;

namespace {

int usageError(Context &ctx, const QString &text) { return ctx.usageError(text); }

// An option that takes a whole number in [lo, hi]; untouched when not given.
bool intOption(Context &ctx, const char *name, int lo, int hi, qint32 *out)
{
    // Example: --as 64 prints "--as takes a number from 0 to 63" and returns false; --as 5 writes
    // 5 into *out.
    const QString n = QString::fromLatin1(name);
    if (!ctx.isSet(n)) return true;
    bool ok = false;
    const int v = ctx.value(n).toInt(&ok);
    if (!ok || v < lo || v > hi) {
        usageError(ctx, QStringLiteral("--%1 takes a number from %2 to %3").arg(n).arg(lo).arg(hi));
        return false;
    }
    *out = v;
    return true;
}

// "4x" (R contact) or "0x", x the function number 0-F; nullopt otherwise.
std::optional<FuncCode> parseFunction(const QString &text)
{
    // Matched on the upper-cased text, so "4a" passes as "4A"; a first digit other than 0 or 4, or
    // a third character, fails.
    static const QRegularExpression code(QStringLiteral("^[04][0-9A-F]$"));
    const QString t = text.toUpper();
    if (!code.match(t).hasMatch()) return std::nullopt;
    return ParseFuncKDR(t);
}

// Runs an edit; when it started a bus command, waits for its end. 0 when it completed (or needed
// no bus work and logged no error), 1 otherwise.
int runEdit(Context &ctx, BusSession &s, const std::function<void()> &action, const char *what)
{
    // Log size before the action, so only lines the edit itself adds are searched for errors
    // below.
    const qsizetype before = s.ws.log.lines().size();
    bool began = false;
    const bool completed = s.run([&] {
        action();
        // Read inside s.run right after the action: a bus command still running means the edit is
        // going to the reader.
        began = s.engine.runningCommand() != BusCommand::None;
    });
    // "online" in the document is whether bus work started, not whether the reader was online
    // beforehand.
    ctx.result[QStringLiteral("online")] = began;
    if (began) return finish(ctx, completed, what);
    const QStringList &lines = s.ws.log.lines();
    // Offline edits only log. Any new line containing "ERROR" (matched case-sensitively here)
    // makes the edit count as failed through finish, which gives exit 1.
    for (qsizetype i = before; i < lines.size(); ++i)
        if (lines.at(i).contains(QLatin1String("ERROR"))) return finish(ctx, false, what);
    return ExitDone;
}

// Selects the reader, and with --port finds it on the bus. 0 when ready.
int openReader(BusSession &s, Context &ctx)
{
    // Runs before connectReader, so fast mode already holds for the scan and search.
    applyFast(s, ctx.parser);
    if (ctx.isSet(QStringLiteral("port"))) return connectReader(s, ctx);
    // Without --port, only the data file is selected and nothing is opened on the bus.
    return s.selectReader(ctx.value(QStringLiteral("reader"))) ? ExitDone : ExitFailed;
}

// The value options of params set; at least one of them must be given.
const char *const kValued[] = {"as", "relay", "rex", "rcontact", "free1", "free2", "free3", "free4", "master", "devmode", "msb", "aline"};

int paramsRun(Context &ctx)
{
    const QCommandLineParser &p = ctx.parser;
    // The positional words must be exactly "set".
    if (p.positionalArguments() != QStringList{QStringLiteral("set")}) return usageError(ctx, QStringLiteral("the command is \"params set\""));
    if (!checkReaderOptions(ctx, PortOption::Optional)) return ExitUsage;
    if (std::none_of(std::begin(kValued), std::end(kValued), [&](const char *o) { return p.isSet(QString::fromLatin1(o)); }))
        return usageError(ctx, QStringLiteral("give at least one value to set (--as, --relay, --rex, ...)"));

    // Option values are checked before anything is opened; then applied to the reader's own.
    auto applyOptions = [&](Layout::ParameterValues &v) {
        // The bool rcvOpenDoor goes through a 0/1 number so intOption can check --rcontact like
        // the others; options not given leave their fields as they were.
        qint32 rcontact = v.rcvOpenDoor ? 1 : 0;
        // The && chain stops at the first bad option, so only one usage error is printed.
        const bool ok = intOption(ctx, "as", 0, 63, &v.asAdr) && intOption(ctx, "relay", 0, 30, &v.relayT) &&
                        intOption(ctx, "rex", 0, 3, &v.rex) && intOption(ctx, "rcontact", 0, 1, &rcontact) &&
                        intOption(ctx, "devmode", 0, 1, &v.devMode) && intOption(ctx, "msb", 0, 1, &v.devModeMsb) &&
                        intOption(ctx, "aline", 0, 1, &v.isStandalone);
        v.rcvOpenDoor = rcontact == 1;
        return ok;
    };
    // A throwaway default set of values checks the numeric options before any session opens. The
    // second call below applies them to the reader's values, and its result needs no check because
    // the same options already passed.
    Layout::ParameterValues probe;
    if (!applyOptions(probe)) return ExitUsage;
    // Only decimal digits pass; an empty --master also matches.
    if (p.isSet(QStringLiteral("master")) && !QRegularExpression(QStringLiteral("^[0-9]*$")).match(p.value(QStringLiteral("master"))).hasMatch())
        return usageError(ctx, QStringLiteral("--master takes decimal digits only"));

    BusSession s(p.value(QStringLiteral("folder")), p.isSet(QStringLiteral("yes")));
    if (const int rc = openReader(s, ctx)) return rc;
    // Starts from the reader's stored parameters, so every value not given keeps the reader's own.
    Layout::ParameterValues v = s.memory.readerParameters();
    applyOptions(v);
    // The bit order applies in reader mode only; standalone sends LSB.
    if (v.devMode == 0) {
        if (p.isSet(QStringLiteral("msb")) && v.devModeMsb == 1) return usageError(ctx, QStringLiteral("--msb 1 needs reader mode (--devmode 1)"));
        v.devModeMsb = 0;
    }
    for (int i = 0; i < 4; ++i) {
        const QString o = QStringLiteral("free%1").arg(i + 1);
        // Free protocol values are taken as given, upper-cased; checkParameterInput below decides
        // whether they are valid.
        if (p.isSet(o)) v.freeProt[i] = p.value(o).toUpper(); // the field turns letters upper case
    }
    if (p.isSet(QStringLiteral("master"))) {
        QString m = p.value(QStringLiteral("master"));
        while (m.startsWith(QLatin1Char('0'))) m.remove(0, 1); // the field takes no leading 0
        v.masterCard = m;
    }
    // Final check of the combined values; a non-empty text is shown as the usage error.
    const QString wrong = Layout::checkParameterInput(v);
    if (!wrong.isEmpty()) return usageError(ctx, wrong);
    // Taken before the send, so the summary can say whether the values went into the reader or
    // stay in the file.
    const bool online = s.ws.selectedReaderOnline();
    const int rc = runEdit(ctx, s, [&] { s.memory.btnSendParamsClick(v); }, "Set parameters");
    // The file path and parameter values go into the document only when the edit completed.
    if (rc == ExitDone) {
        ctx.result[QStringLiteral("file")] = s.ws.readerFilePath();
        ctx.result[QStringLiteral("parameters")] = QJsonObject{
            {QStringLiteral("ASAdr"), v.asAdr}, {QStringLiteral("RelayT"), v.relayT}, {QStringLiteral("REX"), v.rex},
            {QStringLiteral("FuncKDR_RcvOpenDoor"), v.rcvOpenDoor}, {QStringLiteral("FreeProt1"), v.freeProt[0]},
            {QStringLiteral("FreeProt2"), v.freeProt[1]}, {QStringLiteral("FreeProt3"), v.freeProt[2]},
            {QStringLiteral("FreeProt4"), v.freeProt[3]}, {QStringLiteral("MasterCard"), v.masterCard},
            {QStringLiteral("DevMode"), v.devMode}, {QStringLiteral("DevMode_MSB"), v.devModeMsb}, {QStringLiteral("IsStandalone"), v.isStandalone}};
        ctx.summary(online ? QStringLiteral("Parameters written into reader %1").arg(ctx.value(QStringLiteral("reader")))
                           : QStringLiteral("Parameters kept in %1; they are written when sent with the reader online").arg(s.ws.readerFilePath()));
    }
    return rc;
}

int cardSet(Context &ctx, BusSession &s, int rec)
{
    const QCommandLineParser &p = ctx.parser;
    // The current record must be set before fillCardForm, so the form starts from this slot's
    // values.
    s.ws.cards.setCurrent(rec);
    CardForm f;
    s.memory.fillCardForm(f);
    // The card number goes through pasteText, the same form cardRun already checked with
    // validCardNumber.
    if (p.isSet(QStringLiteral("card"))) f.editCardText(CardForm::pasteText(p.value(QStringLiteral("card"))));
    // The person text is cut to the field's maximum length, not refused.
    if (p.isSet(QStringLiteral("person"))) f.userText = p.value(QStringLiteral("person")).left(CardForm::kMaxUserLength);
    if (p.isSet(QStringLiteral("func"))) {
        // Dereferenced without a check, because cardRun has already rejected any --func that
        // parseFunction does not accept.
        const FuncCode c = *parseFunction(p.value(QStringLiteral("func")));
        f.setR(c.r);
        f.setFunction(c.number);
    }
    // Stays Close if the action never sets it; Stay means the form refused the input.
    CardMemory::FormResult result = CardMemory::FormResult::Close;
    const int rc = runEdit(ctx, s, [&] { result = s.memory.changeCardOk(f); }, "Change card");
    // A form refusal is a usage error (exit 2), and it is checked before rc.
    if (result == CardMemory::FormResult::Stay) return ctx.fail(QStringLiteral("the card was not changed; the log says why"), ExitUsage);
    if (rc == ExitDone) {
        const CardTable &t = s.ws.cards;
        // The values are read back from the table after the change, so the document shows what was
        // stored.
        ctx.result[QStringLiteral("slots")] = QJsonArray{t.storedValue(rec, CardField::ID).toInt()};
        ctx.result[QStringLiteral("card")] = jsonValue(t.storedValue(rec, CardField::CardNoSaved));
        ctx.result[QStringLiteral("person")] = jsonValue(t.storedValue(rec, CardField::CardHolder));
        ctx.result[QStringLiteral("function")] = jsonValue(t.storedValue(rec, CardField::FuncKDR));
        // "online" was set by runEdit: a started bus command means the change went to the reader.
        ctx.summary(ctx.result.value(QStringLiteral("online")).toBool()
                        ? QStringLiteral("Slot %1 changed in the reader").arg(t.storedValue(rec, CardField::ID).toInt())
                        : QStringLiteral("Slot %1 changed and marked for update").arg(t.storedValue(rec, CardField::ID).toInt()));
    }
    return rc;
}

int cardRun(Context &ctx)
{
    const QCommandLineParser &p = ctx.parser;
    const QStringList pos = p.positionalArguments();
    // Exactly one positional word is accepted; anything else becomes an empty what and gets the
    // usage error.
    const QString what = pos.size() == 1 ? pos.first() : QString();
    if (what != QLatin1String("set") && what != QLatin1String("delete") && what != QLatin1String("func"))
        return usageError(ctx, QStringLiteral("give set, delete or func"));
    // Goes into the document first, before any of the checks below can return.
    ctx.result[QStringLiteral("what")] = what;
    if (!checkReaderOptions(ctx, PortOption::Optional)) return ExitUsage;
    // Input errors first: nothing is opened or changed for them.
    if (p.isSet(QStringLiteral("func")) && !parseFunction(p.value(QStringLiteral("func"))))
        return usageError(ctx, QStringLiteral("--func takes 4x (R contact) or 0x, x the function number 0-F"));
    // The card number is checked in the same pasteText form that cardSet later writes.
    if (p.isSet(QStringLiteral("card")) && !CardForm::validCardNumber(CardForm::pasteText(p.value(QStringLiteral("card")))))
        return usageError(ctx, QStringLiteral("You must enter valid card number!"));
    QList<int> ids;
    if (what == QLatin1String("set")) {
        bool ok = false;
        // A missing --slot has an empty value, fails toInt and gets this usage error.
        const int k = p.value(QStringLiteral("slot")).toInt(&ok);
        if (!ok || k < 1) return usageError(ctx, QStringLiteral("--slot takes a slot number"));
        ids << k;
    } else {
        if (!parseSlotList(p.value(QStringLiteral("slots")), &ids)) return usageError(ctx, QStringLiteral("--slots takes slot numbers like 1,5-9"));
        // Only card func requires --func; card set treats it as optional, and the delete path
        // never reads it.
        if (what == QLatin1String("func") && !p.isSet(QStringLiteral("func"))) return usageError(ctx, QStringLiteral("--func is required"));
    }

    BusSession s(p.value(QStringLiteral("folder")), p.isSet(QStringLiteral("yes")));
    // Loads the reader's cards so the slot IDs map to records before the bus is touched;
    // openReader then selects the reader again, or connects to it with --port.
    if (!s.selectReader(p.value(QStringLiteral("reader")))) return ExitFailed;
    QList<int> recs;
    // An unknown slot is a usage error that names how many slots the reader has.
    if (!recordsOfSlots(ctx, s, ids, &recs)) return ExitUsage;
    if (const int rc = openReader(s, ctx)) return rc;
    if (what == QLatin1String("set")) return cardSet(ctx, s, recs.first());
    QJsonArray slotArray;
    for (int id : ids) slotArray.append(id);

    if (what == QLatin1String("delete")) {
        s.prompter.setYes(true); // the command line asked for the delete
        // With one record, the current row is also set to it; the records are always passed as a
        // list.
        if (recs.size() == 1) s.ws.cards.setCurrent(recs.first());
        const int rc = runEdit(ctx, s, [&] { s.memory.btnDelCardClick(recs); }, "Delete card(s)");
        if (rc == ExitDone) {
            ctx.result[QStringLiteral("slots")] = slotArray;
            ctx.summary(s.ws.selectedReaderOnline() ? QStringLiteral("%1 slot(s) cleared in the reader").arg(recs.size())
                                                    : QStringLiteral("%1 slot(s) cleared and marked for update in %2").arg(recs.size()).arg(s.ws.readerFilePath()));
        }
        return rc;
    }
    // Upper-cased here, so "4a" is sent and reported as "4A".
    const QString code = p.value(QStringLiteral("func")).toUpper();
    // One slot: the window opens "Change card" for it, without asking for more than one record.
    if (recs.size() == 1) return cardSet(ctx, s, recs.first());
    // The provider answers the function question with the code given on the command line.
    const int rc = runEdit(ctx, s, [&] { s.memory.btnChangeFunctionClick(recs, [&] { return std::optional<QString>(code); }); }, "Set function(s)");
    if (rc == ExitDone) {
        ctx.result[QStringLiteral("slots")] = slotArray;
        ctx.result[QStringLiteral("function")] = code;
        ctx.summary(QStringLiteral("Function %1 set on %2 slot(s)").arg(code).arg(recs.size()));
    }
    return rc;
}

QString codedValues()
{
    QString s = QStringLiteral("Coded values:\n  --relay CODE  relay time in half seconds:");
    // Relay codes count half seconds and use '.' as the decimal separator; only 0 to 3 and 30 are
    // listed as examples.
    for (int v : {0, 1, 2, 3}) s += QStringLiteral(" %1 = %2 s,").arg(v).arg(RelayTimeText(v, QLatin1Char('.')));
    s += QStringLiteral(" ... 30 = %1 s\n  --rex CODE    REX input:").arg(RelayTimeText(30, QLatin1Char('.')));
    // A comma follows every REX entry except the last.
    for (int v = 0; v <= 3; ++v) s += QStringLiteral(" %1 = %2%3").arg(v).arg(RexText(v)).arg(v < 3 ? QStringLiteral(",") : QString());
    s += QStringLiteral("\n  --rcontact    1: the R contact opens the door too\n"
                        "  --devmode     0: standalone, 1: reader mode;  --msb (reader mode) 1: most significant bit first\n"
                        "  --aline       1: the A line is used standalone\n"
                        "  --free1..4    free protocol, hex digits;  --master: master card number, decimal");
    return s;
}

Command params()
{
    Command c;
    c.name = QStringLiteral("params");
    c.summary = QStringLiteral("\"Set parameters\": offline into the data file, or with --port into the reader");
    c.synopsis = {QStringLiteral("params set --folder DIR --reader R [--port P [--fast]] [--as N] [--relay CODE] [--rex CODE] [--rcontact 0|1]"),
                  QStringLiteral("  [--free1 HEX] ... [--free4 HEX] [--master N] [--devmode 0|1] [--msb 0|1] [--aline 0|1]")};
    // Option names here must match kValued and the names paramsRun reads, since the parser rejects
    // any option it was not given.
    c.options = readerOptions(PortOption::Optional);
    c.options << QCommandLineOption(QStringLiteral("as"), QStringLiteral("AS address, 0 to 63."), QStringLiteral("N"))
              << QCommandLineOption(QStringLiteral("relay"), QStringLiteral("Relay time code, 0 to 30 (half seconds)."), QStringLiteral("CODE"))
              << QCommandLineOption(QStringLiteral("rex"), QStringLiteral("REX function code, 0 to 3."), QStringLiteral("CODE"))
              << QCommandLineOption(QStringLiteral("rcontact"), QStringLiteral("R contact opens the door: 0 or 1."), QStringLiteral("0|1"));
    for (int i = 1; i <= 4; ++i)
        c.options << QCommandLineOption(QStringLiteral("free%1").arg(i), QStringLiteral("Free protocol %1, hex digits.").arg(i), QStringLiteral("HEX"));
    c.options << QCommandLineOption(QStringLiteral("master"), QStringLiteral("Master card number, decimal digits."), QStringLiteral("N"))
              << QCommandLineOption(QStringLiteral("devmode"), QStringLiteral("Device mode: 0 standalone, 1 reader."), QStringLiteral("0|1"))
              << QCommandLineOption(QStringLiteral("msb"), QStringLiteral("Reader mode bit order: 1 MSB first, 0 LSB first."), QStringLiteral("0|1"))
              << QCommandLineOption(QStringLiteral("aline"), QStringLiteral("A line standalone: 0 or 1."), QStringLiteral("0|1"));
    c.details = codedValues() + QStringLiteral("\nAt least one value option is required. Values not given keep the reader's own.");
    c.flags = Command::Json | Command::Bus;
    c.run = paramsRun;
    return c;
}
KDRCTL_COMMAND(params);

QString functionCodes()
{
    QString s = QStringLiteral("Function bytes (--func XX): 0x, or 4x to switch the R contact too; x is the function number:\n");
    // Each function number is printed as one lowercase hex digit, 0 to f.
    for (int n = 0; n < 16; ++n) s += QStringLiteral("  %1 = %2\n").arg(n, 0, 16).arg(FunctionText(n));
    return s + QStringLiteral("\"card func\" on one slot changes that card the way \"card set --func\" does.");
}

Command card()
{
    Command c;
    c.name = QStringLiteral("card");
    c.summary = QStringLiteral("change, delete or set the function of cards (offline, or with --port at once)");
    c.synopsis = {QStringLiteral("card set --folder DIR --reader R --slot K [--card N] [--person TEXT] [--func XX] [--port P]"),
                  QStringLiteral("card delete --folder DIR --reader R --slots LIST [--port P]"),
                  QStringLiteral("card func --folder DIR --reader R --slots LIST --func XX [--port P]")};
    c.options = readerOptions(PortOption::Optional);
    c.options << QCommandLineOption(QStringLiteral("slot"), QStringLiteral("card set: the slot to change."), QStringLiteral("K"))
              << QCommandLineOption(QStringLiteral("slots"), QStringLiteral("card delete|func: slots like 1,5-9."), QStringLiteral("LIST"))
              << QCommandLineOption(QStringLiteral("card"), QStringLiteral("Card number 1 to 16777214."), QStringLiteral("N"))
              << QCommandLineOption(QStringLiteral("person"), QStringLiteral("Card user."), QStringLiteral("TEXT"))
              << QCommandLineOption(QStringLiteral("func"), QStringLiteral("Function byte: 4x (R contact) or 0x, x = 0-F."), QStringLiteral("XX"));
    c.details = functionCodes() + QStringLiteral("\nWithout --port the change is kept in the data file and the slot marked for the next update.");
    c.flags = Command::Json | Command::Bus;
    c.run = cardRun;
    return c;
}
KDRCTL_COMMAND(card);

} // namespace
