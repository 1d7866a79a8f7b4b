// kdrctl read params|cards|functions, mark, update: the card memory commands of the window on one
// reader. Each bus command opens the port, scans it for the interface, searches the bus, then
// runs the command on the reader and exits 0 only when it completed.
#include "BusSession.h"
#include "Command.h"
#include "ReaderOptions.h"

#include "store/Records.h"


using namespace kdr;
using namespace kdrctl;

namespace {

const char *kReadUsage = "usage: kdrctl read params|cards|functions --port P --folder DIR --reader R [--save | --save-with-functions] [--yes] [--fast]";
const char *kMarkUsage = "usage: kdrctl mark --folder DIR --reader R (--slots LIST | --all | --with-card) [--clear]";
const char *kUpdateUsage = "usage: kdrctl update --port P --folder DIR --reader R [--yes] [--fast]";

int readCmd(const QStringList &args)
{
    QCommandLineParser p;
    addReaderOptions(p, PortOption::Required);
    p.addOption({QStringLiteral("save"), QStringLiteral("Save the read cards into the saved column.")});
    p.addOption({QStringLiteral("save-with-functions"), QStringLiteral("Save the read cards and functions (M:BUS).")});
    p.addPositionalArgument(QStringLiteral("what"), QStringLiteral("params, cards or functions"));
    if (!kdrctl::parseArgs(p, args, kReadUsage)) return 2;
    const QStringList pos = p.positionalArguments();
    const QString what = pos.size() == 1 ? pos.first() : QString();
    if (what != QLatin1String("params") && what != QLatin1String("cards") && what != QLatin1String("functions")) {
        kdrctl::err() << kReadUsage << "\n";
        return 2;
    }
    const bool save = p.isSet(QStringLiteral("save")), saveFunctions = p.isSet(QStringLiteral("save-with-functions"));
    if ((save || saveFunctions) && what != QLatin1String("cards")) {
        kdrctl::err() << "kdrctl: --save and --save-with-functions go with \"read cards\"\n";
        return 2;
    }
    if (save && saveFunctions) {
        kdrctl::err() << "kdrctl: give --save or --save-with-functions, not both\n";
        return 2;
    }
    if (!checkReaderOptions(p, PortOption::Required, kReadUsage)) return 2;

    BusSession s(p.value(QStringLiteral("folder")), p.isSet(QStringLiteral("yes")));
    applyFast(s, p);
    if (const int rc = connectReader(s, p)) return rc;
    if (what == QLatin1String("params")) return finish(s.run([&] { s.memory.btnGetParamsClick(); }), "Get parameters");
    if (what == QLatin1String("functions")) {
        if (s.engine.isMBus()) {
            kdrctl::err() << "kdrctl: Read All functions needs the HLX:BUS interface (9600 baud)\n";
            return 1;
        }
        auto click = [&] { s.memory.btnReadKDRFuncClick(); };
        return finish(s.run(click, click), "Read All functions");
    }
    if (saveFunctions && !s.engine.isMBus()) {
        kdrctl::err() << "kdrctl: --save-with-functions needs the M:BUS interface; use --save and \"read functions\"\n";
        return 1;
    }
    auto click = [&] { s.memory.btnReadKDRClick(); };
    if (!s.run(click, click)) return finish(false, "Read All Cards");
    if (!save && !saveFunctions) return 0;
    // The user asked for the save on the command line: its overwrite question is answered.
    s.prompter.setYes(true);
    const bool saved = save ? s.memory.Savereadcards1Click() : s.memory.Savereadcardsandfunctions1Click();
    if (!saved) return finish(false, "Saving the read cards");
    kdrctl::out() << "kdrctl: read cards saved in " << s.ws.readerFilePath() << "\n";
    return 0;
}

int markCmd(const QStringList &args)
{
    QCommandLineParser p;
    addReaderOptions(p, PortOption::None);
    p.addOption({QStringLiteral("slots"), QStringLiteral("Slots like 1,5-9."), QStringLiteral("LIST")});
    p.addOption({QStringLiteral("all"), QStringLiteral("Every slot.")});
    p.addOption({QStringLiteral("with-card"), QStringLiteral("Every slot with a saved card number.")});
    p.addOption({QStringLiteral("clear"), QStringLiteral("Remove the marks instead.")});
    if (!kdrctl::parseArgs(p, args, kMarkUsage) || !checkReaderOptions(p, PortOption::None, kMarkUsage)) return 2;
    const int choices = int(p.isSet(QStringLiteral("slots"))) + int(p.isSet(QStringLiteral("all"))) + int(p.isSet(QStringLiteral("with-card")));
    if (choices != 1 || !p.positionalArguments().isEmpty()) {
        kdrctl::err() << "kdrctl: give one of --slots, --all, --with-card\n" << kMarkUsage << "\n";
        return 2;
    }
    BusSession s(p.value(QStringLiteral("folder")), p.isSet(QStringLiteral("yes")));
    if (!s.selectReader(p.value(QStringLiteral("reader")))) return 2;
    const bool value = !p.isSet(QStringLiteral("clear"));
    const CardTable &t = s.ws.cards;
    bool saved = false;
    if (p.isSet(QStringLiteral("slots"))) {
        QList<int> ids;
        if (!parseSlotList(p.value(QStringLiteral("slots")), &ids)) {
            kdrctl::err() << "kdrctl: --slots takes slot numbers like 1,5-9\n";
            return 2;
        }
        QList<int> recs, noCard;
        if (!recordsOfSlots(s, ids, &recs)) return 2;
        for (int i = 0; i < recs.size(); ++i)
            if (t.storedValue(recs.at(i), CardField::CardNoSaved).isNull()) noCard << ids.at(i);
        if (!noCard.isEmpty()) kdrctl::err() << "kdrctl: " << noCard.size() << " slot(s) without a saved card number left as they are\n";
        saved = s.memory.SetChangeCards(recs, value);
    } else {
        saved = s.memory.SetALLChangeCards(value, p.isSet(QStringLiteral("all")));
    }
    if (!saved) return finish(false, "Marking");
    int marked = 0;
    for (int rec = 0; rec < t.recordCount(); ++rec) marked += t.storedValue(rec, CardField::IsCardChanged).toBool();
    kdrctl::out() << "kdrctl: " << marked << " slot(s) marked for update in " << s.ws.readerFilePath() << "\n";
    return 0;
}

int updateCmd(const QStringList &args)
{
    QCommandLineParser p;
    addReaderOptions(p, PortOption::Required);
    if (!kdrctl::parseArgs(p, args, kUpdateUsage) || !checkReaderOptions(p, PortOption::Required, kUpdateUsage)) return 2;
    BusSession s(p.value(QStringLiteral("folder")), p.isSet(QStringLiteral("yes")));
    applyFast(s, p);
    if (const int rc = connectReader(s, p)) return rc;
    auto click = [&] { s.memory.btnUpdateCardsClick(0); };
    return finish(s.run(click, click), "Update cards");
}

} // namespace

KDRCTL_COMMAND(read, "read",
               "  read params|cards|functions --port P --folder DIR --reader R [--save | --save-with-functions] [--yes] [--fast]\n"
               "                            read the reader's parameters, card numbers or functions; --save copies\n"
               "                            the read cards into the saved column (after a backup copy)",
               readCmd);
KDRCTL_COMMAND(mark, "mark",
               "  mark --folder DIR --reader R (--slots LIST | --all | --with-card) [--clear]\n"
               "                            mark slots for the next update (LIST like 1,5-9), offline",
               markCmd);
KDRCTL_COMMAND(update, "update",
               "  update --port P --folder DIR --reader R [--yes] [--fast]\n"
               "                            write every marked slot to the reader (\"Update cards\"); --fast: the\n"
               "                            next request as soon as the answer is in (overrides the settings)",
               updateCmd);
