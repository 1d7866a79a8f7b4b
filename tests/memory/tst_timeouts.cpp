// Every request that waits for an answer is timed, whichever step sent it: for each chain on
// both buses, the bus goes silent on one request after the other, and each time the command
// ends on its own (failed, with its error line) and the engine is free for the next command.
#include "MemoryRig.h"
#include "memory/MemoryLayout.h"

using namespace kdr;
using namespace kdrtest;

Q_DECLARE_METATYPE(sim::Model)

namespace {

enum class Chain { ReadCards, ReadFunctions, GetParams, Batch, ChangeCard, SendParams, ReadBack };

constexpr int kShortWatchdogMs = 150;
constexpr int kCeilingMs = 20000; // generous, and still inside Qt Test's function time-out

Layout::ParameterValues someParams(int round)
{
    Layout::ParameterValues v;
    v.asAdr = 1 + round % 60;
    v.relayT = 5;
    v.rex = 1;
    v.freeProt[1] = QStringLiteral("BEEF");
    v.masterCard = QStringLiteral("4711");
    return v;
}

// Starts the chain; `round` varies the data so that every run writes something new.
bool startChain(MemoryRig &rig, Chain chain, int round)
{
    const bool mbus = rig.mbus();
    switch (chain) {
    case Chain::ReadCards: rig.memory->btnReadKDRClick(); break;
    case Chain::ReadFunctions: rig.memory->btnReadKDRFuncClick(); break;
    case Chain::GetParams: rig.memory->btnGetParamsClick(); break;
    case Chain::Batch:
        // 9600: two cards, so the second card's chain starts from the first one's reset.
        // M:BUS: two groups (slots 1-2 and 4-5).
        for (int s : mbus ? QList<int>{1, 2, 4, 5} : QList<int>{1, 2}) rig.setSaved(s, 100 * round + s, QString(), true);
        rig.memory->btnUpdateCardsClick();
        break;
    case Chain::ChangeCard: {
        rig.ws.cards.setCurrent(2);
        CardForm form;
        if (!rig.memory->fillCardForm(form)) return false;
        form.editCardText(QString::number(5000 + round));
        if (rig.memory->changeCardOk(form) != CardMemory::FormResult::Close) return false;
        break;
    }
    case Chain::SendParams:
        if (!rig.memory->btnSendParamsClick(someParams(round))) return false;
        break;
    case Chain::ReadBack:
        rig.setSaved(500, 4711, QString(), true); // what the reader holds: the clean run verifies OK
        rig.ws.cards.setCurrent(499);
        if (!rig.engine->beginCommand(BusCommand::ChangeCard)) return false;
        rig.engine->op.ActiveCommand = BusCommand::ChangeCard;
        rig.engine->startStep(Step::VerifyWrite);
        break;
    }
    return rig.engine->runningCommand() != BusCommand::None;
}

// The reset ends a write; at 9600 it is never answered, over M:BUS its answer comes after the
// command has ended, so nothing waits for it.
bool isReset(const QString &telegram)
{
    return telegram == QStringLiteral("5100") || telegram.endsWith(Codec::MBusResetData);
}

} // namespace

class TestTimeouts : public QObject {
    Q_OBJECT
private slots:
    void everyRequestTimed_data();
    void everyRequestTimed();
};

void TestTimeouts::everyRequestTimed_data()
{
    QTest::addColumn<sim::Model>("model");
    QTest::addColumn<Chain>("chain");
    const struct {
        const char *name;
        Chain chain;
        bool mbusToo;
    } chains[] = {
        {"read cards", Chain::ReadCards, true},     {"read functions", Chain::ReadFunctions, false},
        {"get parameters", Chain::GetParams, true}, {"update batch", Chain::Batch, true},
        {"single write", Chain::ChangeCard, true},  {"parameter write", Chain::SendParams, true},
        {"read-back", Chain::ReadBack, false},
    };
    for (sim::Model m : {sim::Model::KIM3110, sim::Model::KIM3121}) {
        const bool mbus = m == sim::Model::KIM3121;
        for (const auto &c : chains)
            if (!mbus || c.mbusToo)
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(mbus ? "M:BUS" : "9600", c.name))) << m << c.chain;
    }
}

void TestTimeouts::everyRequestTimed()
{
    QFETCH(sim::Model, model);
    QFETCH(Chain, chain);
    MemoryRig rig(model);
    // Short steps; the clean run keeps the normal watchdog, so that a slow machine cannot turn it
    // into a failure.
    rig.ws.settings.timeOutProtokol = 2;
    rig.ws.settings.timeOutWrite = 2;
    rig.ws.settings.timeOutRead = 2;
    sim::Reader &r = rig.online(123456);
    for (int s = 1; s <= 3; ++s) r.setCard(s, quint32(900 + s), 0x41);
    if (chain == Chain::ReadBack) r.setCard(500, 4711); // a slot behind a subpage select
    rig.setSaved(3, 333, "40");

    // The clean run: which requests the chain sends.
    QVERIFY(startChain(rig, chain, 0));
    QVERIFY(rig.waitEnd(kCeilingMs));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.engine->operationRunning(), kCeilingMs);
    if (rig.mbus()) QTest::qWait(50); // the reset's late answer
    const QStringList requests = rig.telegrams();
    QVERIFY(!requests.isEmpty());

    rig.engine->setRequestTimeout(kShortWatchdogMs);
    for (int k = 0; k < requests.size(); ++k) {
        const QString what = QStringLiteral("request %1 (%2) unanswered").arg(k).arg(requests.at(k));
        rig.bus.clearTrace();
        rig.bus.clearFaults();
        QString err;
        QVERIFY2(rig.bus.setFault(QStringLiteral("nointerface=1,after=%1").arg(k), &err), qPrintable(err));
        const qsizetype logBefore = rig.ws.log.lines().size();
        QVERIFY2(startChain(rig, chain, k + 1), qPrintable(what));
        QTRY_VERIFY2_WITH_TIMEOUT(rig.engine->runningCommand() == BusCommand::None,
                                  qPrintable(what + ": the command never ends; log:\n" + rig.ws.log.lines().mid(logBefore).join('\n')),
                                  kCeilingMs);
        QTRY_VERIFY2_WITH_TIMEOUT(!rig.engine->operationRunning(), qPrintable(what + ": the engine stays busy"), kCeilingMs);
        if (!isReset(requests.at(k))) {
            QVERIFY2(!rig.ended.last().second, qPrintable(what + ": reported as completed"));
            const QStringList newLines = rig.ws.log.lines().mid(logBefore);
            QVERIFY2(!newLines.filter(QStringLiteral("> ERROR: ")).isEmpty(), qPrintable(what + ": no error line"));
        }
    }
}

QTEST_GUILESS_MAIN(TestTimeouts)
#include "tst_timeouts.moc"
