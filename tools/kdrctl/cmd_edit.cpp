// kdrctl params set, card set|delete|func: the "Set parameters", "Change card", "Delete card(s)"
// and "Set function(s)" commands of the window on one reader. Without --port the change is kept
// in the data file (offline: marked for the next update, or the parameters flagged as waiting);
// with --port the reader is found on the bus and the change goes to it at once.
#include "BusSession.h"
#include "Command.h"
#include "ReaderOptions.h"

#include "store/Records.h"

#include <QRegularExpression>

using namespace kdr;
using namespace kdrctl;

namespace {

const char *kParamsUsage =
    "usage: kdrctl params set --folder DIR --reader R [--port P [--fast]] [--as N] [--relay CODE] [--rex CODE] [--rcontact 0|1]\n"
    "                         [--free1 HEX] ... [--free4 HEX] [--master N] [--devmode 0|1] [--msb 0|1] [--aline 0|1]";
const char *kCardUsage =
    "usage: kdrctl card set --folder DIR --reader R --slot K [--card N] [--person TEXT] [--func XX] [--port P]\n"
    "       kdrctl card delete --folder DIR --reader R --slots LIST [--port P]\n"
    "       kdrctl card func --folder DIR --reader R --slots LIST --func XX [--port P]";

int usageError(const QString &text, const char *usage)
{
    err() << "kdrctl: " << text << "\n" << usage << "\n";
    return 2;
}

// An option that takes a whole number in [lo, hi]; untouched when not given.
bool intOption(const QCommandLineParser &p, const char *name, int lo, int hi, qint32 *out, const char *usage)
{
    const QString n = QString::fromLatin1(name);
    if (!p.isSet(n)) return true;
    bool ok = false;
    const int v = p.value(n).toInt(&ok);
    if (!ok || v < lo || v > hi) {
        usageError(QStringLiteral("--%1 takes a number from %2 to %3").arg(n).arg(lo).arg(hi), usage);
        return false;
    }
    *out = v;
    return true;
}

// "4x" (R contact) or "0x", x the function number 0-F; nullopt otherwise.
std::optional<FuncCode> parseFunction(const QString &text)
{
    static const QRegularExpression code(QStringLiteral("^[04][0-9A-F]$"));
    const QString t = text.toUpper();
    if (!code.match(t).hasMatch()) return std::nullopt;
    return ParseFuncKDR(t);
}

// Runs an edit; when it started a bus command, waits for its end. 0 when it completed (or needed
// no bus work and logged no error), 1 otherwise.
int runEdit(BusSession &s, const std::function<void()> &action, const char *what)
{
    const qsizetype before = s.ws.log.lines().size();
    bool began = false;
    const bool completed = s.run([&] {
        action();
        began = s.engine.runningCommand() != BusCommand::None;
    });
    if (began) return finish(completed, what);
    const QStringList &lines = s.ws.log.lines();
    for (qsizetype i = before; i < lines.size(); ++i)
        if (lines.at(i).contains(QLatin1String("ERROR"))) return finish(false, what);
    return 0;
}

// Selects the reader, and with --port finds it on the bus. 0 when ready.
int openReader(BusSession &s, const QCommandLineParser &p)
{
    applyFast(s, p);
    if (p.isSet(QStringLiteral("port"))) return connectReader(s, p);
    return s.selectReader(p.value(QStringLiteral("reader"))) ? 0 : 2;
}

int paramsCmd(const QStringList &args)
{
    QCommandLineParser p;
    addReaderOptions(p, PortOption::Optional);
    p.addPositionalArgument(QStringLiteral("set"), QStringLiteral("set"));
    const char *valued[] = {"as", "relay", "rex", "rcontact", "free1", "free2", "free3", "free4", "master", "devmode", "msb", "aline"};
    for (const char *o : valued) p.addOption({QString::fromLatin1(o), QString::fromLatin1(o), QStringLiteral("V")});
    if (!parseArgs(p, args, kParamsUsage)) return 2;
    if (p.positionalArguments() != QStringList{QStringLiteral("set")}) return usageError(QStringLiteral("the command is \"params set\""), kParamsUsage);
    if (!checkReaderOptions(p, PortOption::Optional, kParamsUsage)) return 2;

    // Option values are checked before anything is opened; then applied to the reader's own.
    auto applyOptions = [&](Layout::ParameterValues &v) {
        qint32 rcontact = v.rcvOpenDoor ? 1 : 0;
        const bool ok = intOption(p, "as", 0, 63, &v.asAdr, kParamsUsage) && intOption(p, "relay", 0, 30, &v.relayT, kParamsUsage) &&
                        intOption(p, "rex", 0, 3, &v.rex, kParamsUsage) && intOption(p, "rcontact", 0, 1, &rcontact, kParamsUsage) &&
                        intOption(p, "devmode", 0, 1, &v.devMode, kParamsUsage) && intOption(p, "msb", 0, 1, &v.devModeMsb, kParamsUsage) &&
                        intOption(p, "aline", 0, 1, &v.isStandalone, kParamsUsage);
        v.rcvOpenDoor = rcontact == 1;
        return ok;
    };
    Layout::ParameterValues probe;
    if (!applyOptions(probe)) return 2;
    if (p.isSet(QStringLiteral("master")) && !QRegularExpression(QStringLiteral("^[0-9]*$")).match(p.value(QStringLiteral("master"))).hasMatch())
        return usageError(QStringLiteral("--master takes decimal digits only"), kParamsUsage);

    BusSession s(p.value(QStringLiteral("folder")), p.isSet(QStringLiteral("yes")));
    if (const int rc = openReader(s, p)) return rc;
    Layout::ParameterValues v = s.memory.readerParameters();
    applyOptions(v);
    // The bit order applies in reader mode only; standalone sends LSB.
    if (v.devMode == 0) {
        if (p.isSet(QStringLiteral("msb")) && v.devModeMsb == 1) return usageError(QStringLiteral("--msb 1 needs reader mode (--devmode 1)"), kParamsUsage);
        v.devModeMsb = 0;
    }
    for (int i = 0; i < 4; ++i) {
        const QString o = QStringLiteral("free%1").arg(i + 1);
        if (p.isSet(o)) v.freeProt[i] = p.value(o).toUpper(); // the field turns letters upper case
    }
    if (p.isSet(QStringLiteral("master"))) {
        QString m = p.value(QStringLiteral("master"));
        while (m.startsWith(QLatin1Char('0'))) m.remove(0, 1); // the field takes no leading 0
        v.masterCard = m;
    }
    const QString wrong = Layout::checkParameterInput(v);
    if (!wrong.isEmpty()) {
        err() << "kdrctl: " << wrong << "\n";
        return 2;
    }
    const bool online = s.ws.selectedReaderOnline();
    const int rc = runEdit(s, [&] { s.memory.btnSendParamsClick(v); }, "Set parameters");
    if (rc == 0 && !online)
        out() << "kdrctl: parameters kept in " << s.ws.readerFilePath() << "; they are written when sent with the reader online\n";
    return rc;
}

int cardSet(BusSession &s, const QCommandLineParser &p, int rec)
{
    s.ws.cards.setCurrent(rec);
    CardForm f;
    s.memory.fillCardForm(f);
    if (p.isSet(QStringLiteral("card"))) f.editCardText(CardForm::pasteText(p.value(QStringLiteral("card"))));
    if (p.isSet(QStringLiteral("person"))) f.userText = p.value(QStringLiteral("person")).left(CardForm::kMaxUserLength);
    if (p.isSet(QStringLiteral("func"))) {
        const FuncCode c = *parseFunction(p.value(QStringLiteral("func")));
        f.setR(c.r);
        f.setFunction(c.number);
    }
    CardMemory::FormResult result = CardMemory::FormResult::Close;
    const int rc = runEdit(s, [&] { result = s.memory.changeCardOk(f); }, "Change card");
    return result == CardMemory::FormResult::Stay ? 2 : rc;
}

int cardCmd(const QStringList &args)
{
    QCommandLineParser p;
    addReaderOptions(p, PortOption::Optional);
    p.addPositionalArgument(QStringLiteral("what"), QStringLiteral("set, delete or func"));
    p.addOption({QStringLiteral("slot"), QStringLiteral("The slot to change."), QStringLiteral("K")});
    p.addOption({QStringLiteral("slots"), QStringLiteral("Slots like 1,5-9."), QStringLiteral("LIST")});
    p.addOption({QStringLiteral("card"), QStringLiteral("Card number 1 to 16777214."), QStringLiteral("N")});
    p.addOption({QStringLiteral("person"), QStringLiteral("Card user."), QStringLiteral("TEXT")});
    p.addOption({QStringLiteral("func"), QStringLiteral("Function: 4x (R contact) or 0x, x = 0-F."), QStringLiteral("XX")});
    if (!parseArgs(p, args, kCardUsage)) return 2;
    const QStringList pos = p.positionalArguments();
    const QString what = pos.size() == 1 ? pos.first() : QString();
    if (what != QLatin1String("set") && what != QLatin1String("delete") && what != QLatin1String("func"))
        return usageError(QStringLiteral("give set, delete or func"), kCardUsage);
    if (!checkReaderOptions(p, PortOption::Optional, kCardUsage)) return 2;
    // Input errors first: nothing is opened or changed for them.
    if (p.isSet(QStringLiteral("func")) && !parseFunction(p.value(QStringLiteral("func"))))
        return usageError(QStringLiteral("--func takes 4x (R contact) or 0x, x the function number 0-F"), kCardUsage);
    if (p.isSet(QStringLiteral("card")) && !CardForm::validCardNumber(CardForm::pasteText(p.value(QStringLiteral("card"))))) {
        err() << "kdrctl: You must enter valid card number!\n";
        return 2;
    }
    QList<int> ids;
    if (what == QLatin1String("set")) {
        bool ok = false;
        const int k = p.value(QStringLiteral("slot")).toInt(&ok);
        if (!ok || k < 1) return usageError(QStringLiteral("--slot takes a slot number"), kCardUsage);
        ids << k;
    } else {
        if (!parseSlotList(p.value(QStringLiteral("slots")), &ids)) return usageError(QStringLiteral("--slots takes slot numbers like 1,5-9"), kCardUsage);
        if (what == QLatin1String("func") && !p.isSet(QStringLiteral("func"))) return usageError(QStringLiteral("--func is required"), kCardUsage);
    }

    BusSession s(p.value(QStringLiteral("folder")), p.isSet(QStringLiteral("yes")));
    if (!s.selectReader(p.value(QStringLiteral("reader")))) return 2;
    QList<int> recs;
    if (!recordsOfSlots(s, ids, &recs)) return 2;
    if (const int rc = openReader(s, p)) return rc;
    if (what == QLatin1String("set")) return cardSet(s, p, recs.first());

    if (what == QLatin1String("delete")) {
        s.prompter.setYes(true); // the command line asked for the delete
        if (recs.size() == 1) s.ws.cards.setCurrent(recs.first());
        const int rc = runEdit(s, [&] { s.memory.btnDelCardClick(recs); }, "Delete card(s)");
        if (rc == 0 && !s.ws.selectedReaderOnline())
            out() << "kdrctl: " << recs.size() << " slot(s) cleared and marked for update in " << s.ws.readerFilePath() << "\n";
        return rc;
    }
    const QString code = p.value(QStringLiteral("func")).toUpper();
    bool oneRow = false;
    const int rc = runEdit(s, [&] {
        oneRow = !s.memory.btnChangeFunctionClick(recs, [&] { return std::optional<QString>(code); });
    }, "Set function(s)");
    // One slot: the window opens "Change card" for it instead.
    return oneRow ? cardSet(s, p, recs.first()) : rc;
}

} // namespace

KDRCTL_COMMAND(params, "params",
               "  params set --folder DIR --reader R [--port P] [--as N] [--relay CODE] [--rex CODE] [--rcontact 0|1]\n"
               "             [--free1 HEX] ... [--free4 HEX] [--master N] [--devmode 0|1] [--msb 0|1] [--aline 0|1]\n"
               "                            \"Set parameters\": without --port kept in the data file for later,\n"
               "                            with --port written into the reader",
               paramsCmd);
KDRCTL_COMMAND(card, "card",
               "  card set --folder DIR --reader R --slot K [--card N] [--person TEXT] [--func XX] [--port P]\n"
               "  card delete --folder DIR --reader R --slots LIST [--port P]\n"
               "  card func --folder DIR --reader R --slots LIST --func XX [--port P]\n"
               "                            change, delete or set the function of cards; without --port offline\n"
               "                            (marked for the next update), with --port on the reader at once",
               cardCmd);
