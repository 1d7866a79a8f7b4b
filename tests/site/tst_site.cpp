// Site operations against the simulator with several readers on one bus, in both bus kinds: the
// readers' memory and their data files must agree slot by slot afterwards, and the write journal
// must hold one line per write attempt.
#include "memory/MemoryRig.h"
#include "site/SiteOperation.h"
#include "store/WriteJournal.h"
#include "memory/MemoryLayout.h"

using namespace kdr;
using namespace kdrtest;

namespace {

struct Site : MemoryRig {
    SiteOperation op{ws, *engine, *memory};
    QList<bool> finishedWith;

    explicit Site(sim::Model m) : MemoryRig(m)
    {
        QObject::connect(&op, &SiteOperation::finished, &op, [this](bool ok) { finishedWith << ok; });
    }

    // A reader in the folder with these cards (slot -> card), and on the bus when onBus.
    void reader(quint32 serial, const QMap<int, qint32> &cards, bool onBus, int marks = kSlots2000)
    {
        addReaderFile(qint32(serial), marks);
        sim::Reader *r = onBus ? &bus.addReader(serial, marks) : nullptr;
        for (auto it = cards.cbegin(); it != cards.cend(); ++it) {
            setSaved(it.key(), it.value(), QStringLiteral("40"));
            if (r) r->setCard(it.key(), quint32(it.value()), 0x40);
        }
        ws.saveCards();
    }

    bool run(const std::function<bool()> &start)
    {
        const qsizetype before = finishedWith.size();
        if (!start()) return false;
        const bool ended = QTest::qWaitFor([&] { return finishedWith.size() > before; }, 240000);
        if (!ended) qWarning("%s", qPrintable(ws.log.lines().mid(ws.log.lines().size() - 60).join(QLatin1Char('\n'))));
        return ended;
    }

    std::unique_ptr<CardTable> file(quint32 serial) const
    {
        auto t = std::make_unique<CardTable>();
        readVtdFile(ws.activeFolderPath() + QString::number(serial) + QStringLiteral(".vtd"), *t);
        return t;
    }

    // Slots of the data file whose saved card differs from the reader's memory; marked marks too
    // when withMarked.
    QList<int> disagreeing(quint32 serial, bool withMarked = true) const
    {
        QList<int> out;
        const auto owned = file(serial);
        const CardTable &t = *owned;
        const sim::Reader *r = bus.reader(serial);
        for (int rec = 0; rec < t.recordCount(); ++rec) {
            if (!withMarked && t.storedValue(rec, CardField::IsCardChanged).toBool()) continue;
            const Value v = t.storedValue(rec, CardField::CardNoSaved);
            const quint32 mem = r->cardNumber(rec + 1);
            if (v.isNull() ? mem != 0xFFFFFF : mem != quint32(v.toInt())) out << rec + 1;
        }
        return out;
    }
    QList<int> markedSlots(quint32 serial) const
    {
        QList<int> out;
        const auto owned = file(serial);
        const CardTable &t = *owned;
        for (int rec = 0; rec < t.recordCount(); ++rec)
            if (t.storedValue(rec, CardField::IsCardChanged).toBool()) out << rec + 1;
        return out;
    }
    QList<JournalEntry> journal() const { return WriteJournal::read(ws.activeFolderPath()); }
    const SiteResult *result(quint32 serial, int slot) const
    {
        for (const SiteResult &r : op.results())
            if (r.serial == qint32(serial) && r.slot == slot) return &r;
        return nullptr;
    }
};

} // namespace

class TestSite : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void revokeThenUpdateOffline();
    void issueToThree();
    void updateAllWithVanishingReader();
    void readAll();
    void withoutBus();
    void oneReaderCommandsJournal();
};

void TestSite::initTestCase_data()
{
    QTest::addColumn<int>("model");
    QTest::newRow("HLX:BUS") << int(sim::Model::KIM3110);
    QTest::newRow("M:BUS") << int(sim::Model::KIM3121);
}

// Card 4711 in three of four readers, one of them not on the bus: the two that answer are written
// at once, the third keeps its emptied slot marked until an update once it answers.
void TestSite::revokeThenUpdateOffline()
{
    QFETCH_GLOBAL(int, model);
    Site s{sim::Model(model)};
    s.reader(1001, {{3, 4711}, {4, 5000}}, true);
    s.reader(1002, {{10, 4711}, {1200, 4711}}, true, kSlots4000); // held twice, one slot beyond the first bank
    s.reader(1003, {{1, 6000}}, true);
    s.reader(1004, {{5, 4711}, {6, 7000}}, false);
    QVERIFY(s.scan());

    QVERIFY(s.run([&] { return s.op.startRevoke(4711); }));
    QCOMPARE(s.finishedWith.last(), false); // one reader keeps a marked slot
    for (auto [serial, slot] : QList<QPair<quint32, int>>{{1001, 3}, {1002, 10}, {1002, 1200}}) {
        const SiteResult *r = s.result(serial, slot);
        QVERIFY2(r && r->outcome == SiteResult::Written, qPrintable(QString("%1/%2 %3").arg(serial).arg(slot).arg(r ? r->text() : "none")));
    }
    QVERIFY(s.result(1004, 5) && s.result(1004, 5)->outcome == SiteResult::Marked);
    QVERIFY(!s.result(1003, 1));
    for (quint32 serial : {1001u, 1002u, 1003u}) {
        QCOMPARE(s.disagreeing(serial), QList<int>());
        QCOMPARE(s.markedSlots(serial), QList<int>());
    }
    QCOMPARE(s.bus.reader(1001)->cardNumber(4), 5000u); // the neighbour is untouched
    QCOMPARE(s.markedSlots(1004), QList<int>{5});
    QVERIFY(s.file(1004)->storedValue(4, CardField::CardNoSaved).isNull());
    // Each changed reader got its backup copy first.
    for (quint32 serial : {1001u, 1002u, 1004u})
        QCOMPARE(QDir(s.ws.activeFolderPath() + QString::number(serial)).entryList({"*.vtd"}, QDir::Files).size(), 1);
    QVERIFY(!QDir(s.ws.activeFolderPath() + "1003").exists());

    QList<JournalEntry> j = s.journal();
    QCOMPARE(j.size(), 3);
    for (const JournalEntry &e : j) {
        QVERIFY(e.ok);
        QCOMPARE(e.oldCard, QString("4711"));
        QCOMPARE(e.newCard, QString());
    }
    QCOMPARE((QList<int>{j[0].slot, j[1].slot, j[2].slot}), (QList<int>{3, 10, 1200}));

    // The fourth reader answers now: the next update takes the card out of it.
    s.bus.addReader(1004).setCard(5, 4711, 0x40);
    s.bus.reader(1004)->setCard(6, 7000, 0x40);
    QVERIFY(s.run([&] { return s.op.startUpdateAll(); }));
    QVERIFY(s.finishedWith.last());
    QCOMPARE(s.disagreeing(1004), QList<int>());
    QCOMPARE(s.markedSlots(1004), QList<int>());
    QCOMPARE(s.bus.reader(1004)->cardNumber(5), 0xFFFFFFu);
    j = s.journal();
    QCOMPARE(j.size(), 4);
    QCOMPARE(j.last().serial, 1004);
    QCOMPARE(j.last().slot, 5);
    QVERIFY(j.last().ok);
    // Where was 4711 and when was it taken out: every line names it.
    JournalFilter f;
    f.card = 4711;
    QCOMPARE(WriteJournal::read(s.ws.activeFolderPath(), f).size(), 3); // the update's line has the last read value, none
}

// Issue to three readers: two take the card in their first free slot, a full one is reported;
// a reader that already holds the card is not given a second slot.
void TestSite::issueToThree()
{
    QFETCH_GLOBAL(int, model);
    Site s{sim::Model(model)};
    s.reader(2001, {{1, 100}, {2, 101}, {4, 103}}, true);
    s.reader(2002, {}, true);
    QMap<int, qint32> full;
    for (int slot = 1; slot <= kSlots2000; ++slot) full.insert(slot, 10000 + slot);
    s.reader(2003, full, true);
    s.reader(2004, {{7, 555}}, true);
    QVERIFY(s.scan());

    QVERIFY(s.run([&] { return s.op.startIssue(555, "Ann Example", "43", {"2001.vtd", "2002.vtd", "2003.vtd", "2004.vtd"}); }));
    QVERIFY(s.result(2001, 3) && s.result(2001, 3)->outcome == SiteResult::Written);
    QVERIFY(s.result(2002, 1) && s.result(2002, 1)->outcome == SiteResult::Written);
    QVERIFY(s.result(2003, 0) && s.result(2003, 0)->outcome == SiteResult::Full);
    QVERIFY(s.result(2004, 7) && s.result(2004, 7)->outcome == SiteResult::Held);
    QCOMPARE(s.finishedWith.last(), false);
    for (quint32 serial : {2001u, 2002u, 2003u, 2004u}) {
        QCOMPARE(s.disagreeing(serial), QList<int>());
        QCOMPARE(s.markedSlots(serial), QList<int>());
    }
    QCOMPARE(s.bus.reader(2001)->function(3), quint8(0x43));
    QCOMPARE(s.file(2002)->storedValue(0, CardField::CardHolder).toText(), QString("Ann Example"));
    const QList<JournalEntry> j = s.journal();
    QCOMPARE(j.size(), 2);
    QCOMPARE(j[0].newCard, QString("555"));
    QCOMPARE(j[0].function, QString("43"));

    // Bad input is refused before anything changes.
    QVERIFY(!s.op.startIssue(556, "x", "47x", {}));
    QVERIFY(!s.op.startIssue(556, "x", "40", {"9999.vtd"}));
    QVERIFY(!s.op.startIssue(0, "x", "40", {}));
    QCOMPARE(s.journal().size(), 2);
}

// Three readers with marked marks; the second leaves the bus after its first card. The others
// complete, its unwritten marks stay marked, and the journal has one line per attempt.
void TestSite::updateAllWithVanishingReader()
{
    QFETCH_GLOBAL(int, model);
    Site s{sim::Model(model)};
    const QList<int> marks{2, 4, 6, 8, 10}; // apart: each its own write over M:BUS too
    for (quint32 serial : {3001u, 3002u, 3003u}) {
        s.reader(serial, {}, true);
        for (int slot : marks) s.setSaved(slot, qint32(serial * 10 + slot), "40", true);
        s.ws.saveCards();
    }
    QVERIFY(s.scan());
    const bool mbus = s.mbus();
    int writesToSecond = 0;
    bool second = false;
    QObject::connect(&s.op, &SiteOperation::readerProgress, &s.op, [&](int i, int, const QString &) { second = i == 2; });
    QObject::connect(&s.bus, &sim::Bus::traced, &s.op, [&](const sim::TraceEntry &e) {
        if (!second || e.dir != sim::TraceEntry::In) return;
        const bool write = mbus ? e.text.mid(12).startsWith("080000") : (e.text.size() == 8 && e.text.startsWith("82"));
        // Over HLX:BUS a card is three location writes: it vanishes within the second card.
        if (write && ++writesToSecond == (mbus ? 2 : 4)) s.bus.reader(3002)->setPresent(false);
    });
    QVERIFY(s.run([&] { return s.op.startUpdateAll(); }));
    QCOMPARE(s.finishedWith.last(), false);
    for (quint32 serial : {3001u, 3003u}) {
        QCOMPARE(s.disagreeing(serial), QList<int>());
        QCOMPARE(s.markedSlots(serial), QList<int>());
    }
    const QList<int> left = s.markedSlots(3002);
    QVERIFY2(!left.isEmpty() && left.size() < marks.size(), qPrintable(QString::number(left.size())));
    QCOMPARE(s.disagreeing(3002, false), QList<int>());
    QVERIFY(s.result(3002, 0) && s.result(3002, 0)->outcome == SiteResult::Failed);

    const QList<JournalEntry> j = s.journal();
    const int writtenSecond = int(marks.size() - left.size());
    QCOMPARE(j.size(), 5 + writtenSecond + 1 + 5);
    int failed = 0;
    for (const JournalEntry &e : j) failed += !e.ok;
    QCOMPARE(failed, 1);
    QCOMPARE(j[5 + writtenSecond].serial, 3002);
    QCOMPARE(j[5 + writtenSecond].slot, left.first());
}

// Every answering reader's cards read and saved, each after its backup copy; the one that does
// not answer is listed.
void TestSite::readAll()
{
    QFETCH_GLOBAL(int, model);
    Site s{sim::Model(model)};
    s.reader(4001, {}, true);
    s.reader(4002, {}, true);
    s.reader(4003, {{9, 99}}, false);
    s.bus.reader(4001)->setCard(1, 111);
    s.bus.reader(4001)->setCard(2000, 112);
    s.bus.reader(4002)->setCard(17, 222);
    QVERIFY(s.scan());
    QVERIFY(s.run([&] { return s.op.startReadAll(); }));
    QVERIFY(s.result(4001, 0) && s.result(4001, 0)->outcome == SiteResult::Saved);
    QVERIFY(s.result(4002, 0) && s.result(4002, 0)->outcome == SiteResult::Saved);
    QVERIFY(s.result(4003, 0) && s.result(4003, 0)->outcome == SiteResult::Offline);
    QCOMPARE(s.disagreeing(4001), QList<int>());
    QCOMPARE(s.disagreeing(4002), QList<int>());
    QCOMPARE(s.file(4003)->storedValue(8, CardField::CardNoSaved), Value(qint32(99)));
    for (quint32 serial : {4001u, 4002u})
        QCOMPARE(QDir(s.ws.activeFolderPath() + QString::number(serial)).entryList({"*.vtd"}, QDir::Files).size(), 1);
    QCOMPARE(s.journal().size(), 0); // reading writes nothing
    QCOMPARE(s.ws.log.lines().filter(QRegularExpression("^> Reader \\d+\\.vtd \\(\\d of 3\\)")).size(), 3);
}

// Without a bus: revoke and issue change the files and mark; update and read refuse to start.
void TestSite::withoutBus()
{
    QFETCH_GLOBAL(int, model);
    Site s{sim::Model(model)};
    s.reader(5001, {{2, 42}}, false);
    s.reader(5002, {{1, 1}}, false);
    QVERIFY(!s.op.startUpdateAll());
    QVERIFY(!s.op.startReadAll());
    QVERIFY(s.run([&] { return s.op.startRevoke(42); }));
    QCOMPARE(s.markedSlots(5001), QList<int>{2});
    QVERIFY(s.run([&] { return s.op.startIssue(43, "B", "", {"5002.vtd"}); }));
    QCOMPARE(s.markedSlots(5002), QList<int>{2});
    QCOMPARE(s.file(5002)->storedValue(1, CardField::CardNoSaved), Value(qint32(43)));
    QCOMPARE(s.markedSlots(5001), QList<int>{2}); // not chosen
    QCOMPARE(s.journal().size(), 0);
}

// The one-reader commands journal their writes too: a change, a single delete, parameters, and a
// change the reader refuses.
void TestSite::oneReaderCommandsJournal()
{
    QFETCH_GLOBAL(int, model);
    Site s{sim::Model(model)};
    sim::Reader &r = s.online(6001);
    CardForm f;
    s.ws.cards.setCurrent(2);
    QVERIFY(s.memory->fillCardForm(f));
    f.editCardText("555");
    s.memory->changeCardOk(f);
    QVERIFY(s.waitEnd());
    QCOMPARE(r.cardNumber(3), 555u);
    s.ws.cards.setCurrent(2);
    s.memory->btnDelCardClick({});
    QVERIFY(s.waitEnd());
    QCOMPARE(r.cardNumber(3), 0xFFFFFFu);
    Layout::ParameterValues v = s.memory->readerParameters();
    v.asAdr = 7;
    QVERIFY(s.memory->btnSendParamsClick(v));
    QVERIFY(s.waitEnd());
    QString err;
    QVERIFY(s.bus.setFault("nak.write=4", &err));
    s.ws.cards.setCurrent(3);
    QVERIFY(s.memory->fillCardForm(f));
    f.editCardText("777");
    s.memory->changeCardOk(f);
    QVERIFY(!s.waitEnd());

    const QList<JournalEntry> j = s.journal();
    QCOMPARE(j.size(), 4);
    QCOMPARE((QStringList{j[0].oldCard, j[0].newCard, j[1].oldCard, j[1].newCard}), (QStringList{"", "555", "555", ""}));
    QCOMPARE(j[1].function, QString("FF"));
    QCOMPARE(j[2].slot, 0);
    QCOMPARE(j[2].function, QString("parameters"));
    for (int i = 0; i < 3; ++i) {
        QVERIFY(j[i].ok);
        QCOMPARE(j[i].serial, 6001);
    }
    QVERIFY(!j[3].ok);
    QCOMPARE(j[3].slot, 4);
    QCOMPARE(j[3].newCard, QString("777"));
}

QTEST_GUILESS_MAIN(TestSite)
#include "tst_site.moc"
