// Writing card slots and the update batch, against the in-process simulator at both speeds:
// the exact telegrams, what lands in the reader's memory, and which marks are left.
#include "MemoryRig.h"
#include "memory/MemoryLayout.h"

using namespace kdr;
using namespace kdrtest;

// Registering sim::Model with Qt's metatype system lets it serve as a column type in the data
// tables below and be read back with QFETCH.
Q_DECLARE_METATYPE(sim::Model)

class TestWrites : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void init();
    void layout_data();
    void layout();
    void linearAndPagedAddressesAgree();
    void oneCard9600();
    void bankBoundary_data();
    void bankBoundary();
    void mbusGroups_data();
    void mbusGroups();
    void batchOfFive9600();
    void failedWriteEndsBatch_data();
    void failedWriteEndsBatch();
    void echoMismatchRetried();
    void abortDuringSecondCard_data();
    void abortDuringSecondCard();
    void slotWithoutLocation_data();
    void slotWithoutLocation();
    void functionNotAByteRefused_data();
    void functionNotAByteRefused();
    void deleteMode();
    void marking();
    void noCardsToUpdate();
    void readBack_data();
    void readBack();
};

// ---- layout ----

void TestWrites::layout_data()
{
    QTest::addColumn<int>("card");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QString>("record");
    // Card 654321 is 0x09FBF1: the three HLX parts are function+FF, FF+high byte (FF09) and the
    // low two bytes (FBF1), while the M:BUS record is function, FFFF, the three card bytes and a
    // FFFF tail.
    QTest::newRow("card and function") << 654321 << "05" << QStringList{"05FF", "FF09", "FBF1"} << "05FFFF09FBF1FFFF";
    // Card 0 means an empty slot, so its number bytes come out as FFFFFF.
    QTest::newRow("empty slot") << 0 << "40" << QStringList{"40FF", "FFFF", "FFFF"} << "40FFFFFFFFFFFFFF";
    // 16777214 is 0xFFFFFE, the largest number that stays distinct from the empty FFFFFF.
    QTest::newRow("largest card") << 16777214 << "4F" << QStringList{"4FFF", "FFFF", "FFFE"} << "4FFFFFFFFFFEFFFF";
    QTest::newRow("small card") << 1 << "00" << QStringList{"00FF", "FF00", "0001"} << "00FFFF000001FFFF";
}

void TestWrites::layout()
{
    QFETCH(int, card);
    QFETCH(QString, function);
    QFETCH(QStringList, parts);
    QFETCH(QString, record);
    const auto p = Layout::hlxWriteParts(card, function);
    // The three parts are gathered into a list so that one comparison checks both their order and
    // their contents.
    QCOMPARE((QStringList{p[0], p[1], p[2]}), parts);
    QCOMPARE(Layout::mbusSlotRecord(card, function), record);
    // These hold for every row: an empty function is written as 40, and in delete mode any
    // function is written as FF.
    QCOMPARE(Layout::writtenFunction(QString(), false), QStringLiteral("40"));
    QCOMPARE(Layout::writtenFunction(function, true), QStringLiteral("FF"));
}

// Both addressings name the same bytes for every slot; outside 1..4000 there is no address.
void TestWrites::linearAndPagedAddressesAgree()
{
    for (int id = 1; id <= 4000; ++id) {
        const auto h = Layout::hlxCardAddress(id);
        const auto l = Layout::mbusCardAddress(id);
        QVERIFY(h && l);
        // A slot reached without a subpage select (subPage -1) is in bank 0; otherwise each step
        // of 16 in the subpage above 0x8100 is one bank, so the "8110" select seen for slot 481 is
        // bank 1.
        const int bank = h->subPage == -1 ? 0 : (h->subPage - 0x8100) / 16;
        // The high byte of the linear M:BUS address counts 16 pages per bank plus the HLX page's
        // offset from 0x0810.
        QCOMPARE(*l / 256, 16 * bank + (h->page - 0x0810));
        // The low byte is two less than the read location's offset from 0x8400, matching the
        // read-back of slot 500 at "849A" (offset 0x98 + 2).
        QCOMPARE(*l % 256 + 2, h->readLocation - 0x8400);
        // The write location lies 0x0202 below the read location; oneCard9600 logs CardLoc 8402
        // and writes at 8200.
        QCOMPARE(h->writeLocation(), h->readLocation - 0x0202);
    }
    // Slot 0, negative IDs and anything above 4000 must give no address in either scheme, so a
    // caller cannot send to a wrapped or invented location.
    for (int id : {0, -1, 4001, 65535}) {
        QVERIFY(!Layout::hlxCardAddress(id));
        QVERIFY(!Layout::mbusCardAddress(id));
    }
}

// ---- 9600 writes ----

void TestWrites::oneCard9600()
{
    MemoryRig rig(sim::Model::KIM3110);
    rig.online(123456);
    rig.setSaved(1, 654321, "05", true);
    rig.memory->btnUpdateCardsClick();
    QVERIFY(rig.waitEnd());
    // Reader 123456 is 0x01E240, hence E240 in the page select; the three parts go to 8200, 8202
    // and 8204 and the chain ends with the 5100 reset.
    QCOMPARE(rig.telegrams(), (QStringList{"580B", "8111E240", "820005FF", "8202FF09", "8204FBF1", "5100"}));
    const sim::Reader *r = rig.bus.reader(123456);
    QCOMPARE(r->cardNumber(1), quint32(654321));
    QCOMPARE(r->function(1), quint8(0x05));
    QVERIFY(!rig.marked(1));
    // Record 0 on disk is slot 1: table records are numbered from 0, one below their slot.
    QVERIFY(!rig.onDisk()->storedValue(0, CardField::IsCardChanged).toBool());
    QCOMPARE(rig.logCount(">> Cards updating finished!"), 1);
    QVERIFY(rig.logHasInOrder({"Page: 811", "SubPage FFFFFFFF", "CardLoc: 8402", "> Initializing HLX:BUS...",
                               "> Data to write(params): 05FF|FF09|FBF1", "> Location to write card ID: 8200",
                               "> Reset device", ">> Cards updating finished!"}));
    // The update batch filters the table while it runs; the filter must be gone once it ends.
    QVERIFY(!rig.ws.cards.isFiltered());
    QCOMPARE(rig.engine->runningCommand(), BusCommand::None);
}

void TestWrites::bankBoundary_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<QStringList>("selects");
    QTest::addColumn<QString>("firstPart");
    // Slot 480 still fits without a subpage, so one page select is enough and its first part lands
    // at F8 of the page.
    QTest::newRow("480: last slot without subpage") << 480 << QStringList{"81F1E240"} << "82F840FF";
    // Slot 481 needs a subpage select after the page select, and its first part starts again at
    // 8200.
    QTest::newRow("481: first slot of bank 1") << 481 << QStringList{"8101E240", "8110"} << "820040FF";
    QTest::newRow("2017: bank 4") << 2017 << QStringList{"8101E240", "8140"} << "820040FF";
    QTest::newRow("4000: last slot") << 4000 << QStringList{"81D1E240", "817D"} << "82F840FF";
}

void TestWrites::bankBoundary()
{
    QFETCH(int, slot);
    QFETCH(QStringList, selects);
    QFETCH(QString, firstPart);
    MemoryRig rig(sim::Model::KIM3110);
    // kSlots4000 gives the simulated reader enough slots for the high rows.
    rig.online(123456, kSlots4000);
    rig.setSaved(slot, 777, QString(), true);
    rig.memory->btnUpdateCardsClick();
    QVERIFY(rig.waitEnd());
    // Index 0 is the initializing telegram, so the selects start at index 1 and the first part
    // follows right after them.
    QCOMPARE(rig.telegrams().mid(1, selects.size()), selects);
    QCOMPARE(rig.telegrams().at(1 + selects.size()), firstPart);
    QCOMPARE(rig.bus.reader(123456)->cardNumber(slot), quint32(777));
    // The slot was saved with no function, so the reader must hold 0x40.
    QCOMPARE(rig.bus.reader(123456)->function(slot), quint8(0x40)); // empty function is written as 40
}

// ---- M:BUS groups ----

void TestWrites::mbusGroups_data()
{
    QTest::addColumn<QList<int>>("markedSlots");
    QTest::addColumn<QStringList>("writes"); // location and data of each write telegram
    QTest::addColumn<int>("progressMax");
    // Slots 1 and 2 are adjacent, so their two 8-byte records go out in one telegram at 0100.
    QTest::newRow("slots 1 and 2") << QList<int>{1, 2} << QStringList{"0100 05FFFF09FBF1FFFF40FFFFFFFFFFFFFF"} << 0;
    // Four records (32 bytes) at most go in one telegram, so six adjacent slots are split at 0100
    // and 0100 + 0x20 = 0120.
    QTest::newRow("six slots: 4 + 2") << QList<int>{1, 2, 3, 4, 5, 6}
                                      << QStringList{"0100 05FFFF09FBF1FFFF40FFFFFFFFFFFFFF40FFFF000003FFFF40FFFF000004FFFF",
                                                     "0120 40FFFF000005FFFF40FFFF000006FFFF"}
                                      << 1;
    // Slot 7 sits at 0x100 + 6*8 = 0x130; slot 20 at 0x100 + 19*8 = 0x198 is not adjacent to slot
    // 8, so it gets its own telegram.
    QTest::newRow("slots 7, 8 and 20") << QList<int>{7, 8, 20}
                                       << QStringList{"0130 40FFFF000007FFFF40FFFF000008FFFF", "0198 40FFFF000014FFFF"} << 0;
}

void TestWrites::mbusGroups()
{
    QFETCH(QList<int>, markedSlots);
    QFETCH(QStringList, writes);
    QFETCH(int, progressMax);
    MemoryRig rig(sim::Model::KIM3121);
    rig.online(123456, kSlots4000);
    // Each marked slot saves its own slot number as card, which makes every record easy to read in
    // the expected data; slots 1 and 2 are overridden next.
    for (int s : markedSlots) rig.setSaved(s, s, QString(), true);
    if (markedSlots.contains(1)) rig.setSaved(1, 654321, "05", true);
    if (markedSlots.contains(2)) rig.setSaved(2, 0, QString(), true); // emptied in the table
    // The spy is made before the click so that the first progress maximum of this batch is
    // captured.
    QSignalSpy pbMax(rig.engine.get(), &BusEngine::progressMaximumChanged);
    rig.memory->btnUpdateCardsClick();
    QVERIFY(rig.waitEnd());
    QCOMPARE(pbMax.first().at(0).toInt(), progressMax);

    QStringList sent;
    // Only write telegrams to reader 01E240 start with this prefix; the reset and other requests
    // are skipped.
    for (const QString &t : rig.telegramsStartingWith("FFFFFF01E240080000")) {
        // 080000 LL 00 0000 AAAA data 00
        const int len = t.mid(18, 2).toInt(nullptr, 16);
        // The data runs from character 30 up to the trailing 00 byte, which the size minus 32
        // leaves out.
        const QString data = t.mid(30, t.size() - 32);
        QCOMPARE(len, int(data.size()) / 2 + 5);
        sent << t.mid(26, 4) + " " + data;
    }
    QCOMPARE(sent, writes);
    const sim::Reader *r = rig.bus.reader(123456);
    for (int s : markedSlots) {
        QVERIFY(!rig.marked(s));
        // Slot 2 was emptied in the table, so its record writes FFFFFF and the reader reports an
        // empty slot.
        QCOMPARE(r->cardNumber(s), s == 1 ? quint32(654321) : s == 2 ? quint32(0xFFFFFF) : quint32(s));
    }
    // Each write telegram is answered and then verified once, so the OK count equals the number of
    // groups.
    QCOMPARE(rig.logCount("> Write verify OK"), int(writes.size()));
    QCOMPARE(rig.telegrams().last(), QStringLiteral("FFFFFF01E240020000010000")); // the reset request
    QVERIFY(rig.logHasInOrder({"> Data to write: " + writes.first().mid(5), "> Response to WriteCards OK!", "> Write verify OK",
                               "> Reset device", ">> Cards updating finished!"}));
}

void TestWrites::batchOfFive9600()
{
    MemoryRig rig(sim::Model::KIM3110);
    rig.online(123456);
    // These slots spread over several pages and, at 600, beyond bank 0; their functions come out
    // as 42, 43, 40, 41 and 40.
    const QList<int> slots5{2, 3, 40, 41, 600};
    for (int s : slots5) rig.setSaved(s, 10 + s, "4" + QString::number(s % 10), true);
    rig.setSaved(50, 5050, "40", false); // not marked: not written
    rig.memory->btnUpdateCardsClick();
    // At 9600 every card runs its own chain, so five cards need a longer ceiling than the default.
    QVERIFY(rig.waitEnd(60000));
    // Each card's chain starts with the initializing 580B and ends with the 5100 reset, so both
    // appear once per card.
    QCOMPARE(int(rig.telegrams().count("580B")), 5);
    QCOMPARE(int(rig.telegrams().count("5100")), 5);
    QCOMPARE(rig.logCount(">> Cards updating finished!"), 1);
    for (int s : slots5) {
        QCOMPARE(rig.bus.reader(123456)->cardNumber(s), quint32(10 + s));
        QVERIFY(!rig.marked(s));
    }
    // The unmarked slot 50 is left untouched and still reads empty.
    QCOMPARE(rig.bus.reader(123456)->cardNumber(50), quint32(0xFFFFFF));
    auto disk = rig.onDisk();
    for (int s : slots5) QVERIFY(!disk->storedValue(s - 1, CardField::IsCardChanged).toBool());
}

// A write that fails for good ends the batch: the failed slot and the ones after it stay marked,
// the log names the slot, and the batch's end steps run.
void TestWrites::failedWriteEndsBatch_data()
{
    QTest::addColumn<sim::Model>("model");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("telegramsOfSecond"); // what the second card's chain sent
    QTest::addColumn<QString>("failedSlot");
    // Part 2 of the second card refused: sent four times in all, then the reset request.
    QTest::newRow("9600 part 2 refused") << sim::Model::KIM3110 << "nak.write=4,after=4"
                                         << QStringList{"580B", "8111E240", "820840FF", "820AFF00", "820AFF00", "820AFF00", "820AFF00", "5100"}
                                         << "slot 2";
    // Four refused page selects end the second card's chain there; no parts and no reset follow.
    QTest::newRow("9600 page select refused") << sim::Model::KIM3110 << "nak.page=4,after=1"
                                              << QStringList{"580B", "8111E240", "8111E240", "8111E240", "8111E240"} << "slot 2";
    // The answer to the second card's first part comes after the watchdog has given up.
    QTest::newRow("9600 reader stops answering") << sim::Model::KIM3110 << "delay=1,after=7,ms=1500" << QStringList{} << "slot 2";
    // Over M:BUS the first group (slots 1-2) is written, and the refused one is named by its slot
    // range.
    QTest::newRow("M:BUS write refused") << sim::Model::KIM3121 << "nak.write=4,after=1" << QStringList{} << "slots 4-5";
}

void TestWrites::failedWriteEndsBatch()
{
    QFETCH(sim::Model, model);
    QFETCH(QString, fault);
    QFETCH(QStringList, telegramsOfSecond);
    QFETCH(QString, failedSlot);
    MemoryRig rig(model);
    // With a 300 ms watchdog the 1500 ms delayed answer of the third row arrives only after the
    // request has been given up.
    rig.engine->setRequestTimeout(300); // the delayed answer comes after it
    rig.online(123456);
    const bool mbus = rig.mbus();
    // 9600: slot 1 goes through, slot 2 fails. M:BUS: slots 1-2 and 4-5 are apart, so two groups.
    const QList<int> marked = mbus ? QList<int>{1, 2, 4, 5} : QList<int>{1, 2, 3};
    for (int s : marked) rig.setSaved(s, 100 + s, QString(), true);
    QString err;
    QVERIFY2(rig.bus.setFault(fault, &err), qPrintable(err));
    QSignalSpy captions(rig.engine.get(), &BusEngine::commandCaptionChanged);
    rig.memory->btnUpdateCardsClick();
    // waitEnd reports false because the batch ends without completing.
    QVERIFY(!rig.waitEnd(60000));
    QCOMPARE(rig.engine->runningCommand(), BusCommand::None);
    const QStringList errors = rig.ws.log.lines().filter("> ERROR: Writing ");
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith("> ERROR: Writing " + failedSlot + " failed"), qPrintable(errors.first()));
    QCOMPARE(rig.logCount(">> Cards updating finished!"), 1);
    // The command's caption goes back to "Update cards" when the batch ends, the same button that
    // acts as "Abort" while it runs.
    QCOMPARE(captions.last().at(1).toString(), QStringLiteral("Update cards"));
    QVERIFY(!rig.ws.cards.isFiltered());
    if (!telegramsOfSecond.isEmpty()) {
        const QStringList t = rig.telegrams();
        // The first card took six telegrams, so the second card's chain starts at index 6.
        QCOMPARE(t.mid(6), telegramsOfSecond); // the first card took six telegrams
    }
    auto disk = rig.onDisk();
    if (mbus) {
        // Slots 1-2 were written as a group, so both lose their marks while the failed group 4-5
        // keeps them.
        QVERIFY(!disk->storedValue(0, CardField::IsCardChanged).toBool());
        QVERIFY(!disk->storedValue(1, CardField::IsCardChanged).toBool());
        for (int s : {4, 5}) QVERIFY2(disk->storedValue(s - 1, CardField::IsCardChanged).toBool(), qPrintable(QString::number(s)));
    } else {
        QVERIFY(!disk->storedValue(0, CardField::IsCardChanged).toBool());
        QVERIFY(disk->storedValue(1, CardField::IsCardChanged).toBool());
        QVERIFY(disk->storedValue(2, CardField::IsCardChanged).toBool());
    }
    // Nothing more goes out after the end.
    const int sent = int(rig.telegrams().size());
    // Waiting as long as the watchdog shows that no retry or late step fires after the end.
    QTest::qWait(300);
    QCOMPARE(int(rig.telegrams().size()), sent);
}

// A wrong echo is written again with the same telegram, three times at most.
void TestWrites::echoMismatchRetried()
{
    // Two bad echoes are followed by a good one; four outlast the retries.
    for (int faults : {2, 4}) {
        MemoryRig rig(sim::Model::KIM3121);
        rig.online(123456);
        rig.setSaved(9, 909, "05", true);
        QString err;
        QVERIFY(rig.bus.setFault(QStringLiteral("badecho=%1").arg(faults), &err));
        rig.memory->btnUpdateCardsClick();
        const bool completed = rig.waitEnd();
        const QStringList writes = rig.telegramsStartingWith("FFFFFF01E240080000");
        // With two faults the third telegram succeeds; with four, the first send and three retries
        // all fail, which makes four telegrams.
        QCOMPARE(writes.size(), faults == 2 ? 3 : 4);
        // Every retry must repeat the first telegram exactly.
        QCOMPARE(writes.count(writes.first()), writes.size());
        QCOMPARE(rig.logCount("> ERROR: Write verify FAILED"), faults == 2 ? 2 : 4);
        QCOMPARE(completed, faults == 2);
        QCOMPARE(rig.marked(9), faults != 2);
        QCOMPARE(rig.bus.reader(123456)->cardNumber(9), faults == 2 ? quint32(909) : quint32(0xFFFFFF));
        // The reset request is still sent after a failed write.
        QCOMPARE(rig.telegrams().last(), QStringLiteral("FFFFFF01E240020000010000"));
    }
}

// "Abort" during the second card: that card is finished, then the batch ends with the rest marked.
void TestWrites::abortDuringSecondCard_data()
{
    QTest::addColumn<sim::Model>("model");
    QTest::newRow("9600") << sim::Model::KIM3110;
    QTest::newRow("M:BUS") << sim::Model::KIM3121;
}

void TestWrites::abortDuringSecondCard()
{
    QFETCH(sim::Model, model);
    MemoryRig rig(model);
    rig.online(123456);
    // Pacing slows the bus so that the second click lands while the second card is still being
    // written.
    rig.bus.setPacing(true); // the batch must still be on its second card when "Abort" comes
    const bool mbus = rig.mbus();
    // Over M:BUS a "card" is a group: slots 1, 3, 5, 7 are four groups.
    const QList<int> marked{1, 3, 5, 7};
    for (int s : marked) rig.setSaved(s, 100 + s, "41", true);
    rig.memory->btnUpdateCardsClick();
    // Slot 3's M:BUS record starts at 0x110; at 9600 every card logs "Page: 811", so its second
    // appearance marks the second card.
    const QString secondStart = mbus ? QStringLiteral("> Location to write card ID: 110") : QStringLiteral("Page: 811");
    QVERIFY(QTest::qWaitFor([&] {
        // QStringList::count counts whole lines equal to the text, not substrings.
        return rig.ws.log.lines().count(secondStart) >= (mbus ? 1 : 2);
    }, 5000));
    QSignalSpy enabled(rig.engine.get(), &BusEngine::commandEnabledChanged);
    rig.memory->btnUpdateCardsClick(); // "Abort"
    // While the abort is pending the command button is disabled, and it is enabled again once the
    // batch has ended.
    QCOMPARE(enabled.last().at(1).toBool(), false);
    QVERIFY(!rig.waitEnd());
    QCOMPARE(enabled.last().at(1).toBool(), true);
    QCOMPARE(rig.logCount(">> Cards updating finished!"), 1);
    const sim::Reader *r = rig.bus.reader(123456);
    QCOMPARE(r->cardNumber(1), quint32(101));
    QCOMPARE(r->cardNumber(3), quint32(103));
    // Slot 5 is the third card, never started after the abort, so the reader still holds it empty.
    QCOMPARE(r->cardNumber(5), quint32(0xFFFFFF));
    auto disk = rig.onDisk();
    QVERIFY(!disk->storedValue(0, CardField::IsCardChanged).toBool());
    QVERIFY(!disk->storedValue(2, CardField::IsCardChanged).toBool());
    // Records 4 and 6 are slots 5 and 7, left marked for a later run.
    QVERIFY(disk->storedValue(4, CardField::IsCardChanged).toBool());
    QVERIFY(disk->storedValue(6, CardField::IsCardChanged).toBool());
    QVERIFY(!rig.ws.cards.isFiltered());
}

// A slot that cannot be addressed (no ID, or one outside 1..4000 from a foreign data file):
// nothing is sent, the batch ends, the marks stay.
void TestWrites::slotWithoutLocation_data()
{
    QTest::addColumn<sim::Model>("model");
    QTest::addColumn<QString>("id");
    for (sim::Model m : {sim::Model::KIM3110, sim::Model::KIM3121}) {
        const char *bus = m == sim::Model::KIM3121 ? "M:BUS" : "9600";
        QTest::addRow("%s empty ID", bus) << m << "";
        QTest::addRow("%s ID 5000", bus) << m << "5000";
        QTest::addRow("%s ID 0", bus) << m << "0";
    }
}

void TestWrites::slotWithoutLocation()
{
    QFETCH(sim::Model, model);
    QFETCH(QString, id);
    MemoryRig rig(model);
    rig.online(123456);
    // An earlier operation left targets behind; they must not be used.
    rig.engine->CalcCardLocation(100, false);
    rig.engine->CalcMBusCardLocation(100, false);
    rig.setSaved(3, 303, "40", true);
    // Record 2 is slot 3: its ID is replaced by an empty, too large or zero value while its saved
    // card stays marked.
    rig.ws.cards.setValue(2, CardField::ID, id.isEmpty() ? Value::null() : Value(qint32(id.toInt())));
    rig.memory->btnUpdateCardsClick();
    QVERIFY(!rig.waitEnd(2000));
    QVERIFY(rig.ws.log.contains("> ERROR calculating location!"));
    // The short wait lets any late step send something; not even the initializing telegram may
    // appear.
    QTest::qWait(100);
    QVERIFY(rig.telegrams().isEmpty());
    QVERIFY(rig.marked(3));
    QCOMPARE(rig.ws.log.lines().filter("> ERROR: Writing slot").size(), 1);
}

// A function that is not one byte would change the telegram's length or put text on the bus:
// nothing of that slot is sent, the batch stops there and the slot keeps its mark.
void TestWrites::functionNotAByteRefused_data()
{
    QTest::addColumn<sim::Model>("model");
    QTest::addColumn<QString>("function"); // in the table (batch); empty: the change form's function 16
    for (sim::Model m : {sim::Model::KIM3110, sim::Model::KIM3121}) {
        const char *bus = m == sim::Model::KIM3121 ? "M:BUS" : "9600";
        for (const char *f : {"4000000000", "ZZ", "4", "4A0"}) QTest::addRow("%s batch %s", bus, f) << m << f;
        QTest::addRow("%s single write", bus) << m << "";
    }
}

void TestWrites::functionNotAByteRefused()
{
    QFETCH(sim::Model, model);
    QFETCH(QString, function);
    MemoryRig rig(model);
    const sim::Reader &r = rig.online(123456);
    if (function.isEmpty()) {
        rig.setSaved(3, 303, "40");
        // Saving first puts slot 3's values on disk, so that the checks below can show the refused
        // form changed nothing there.
        rig.ws.saveCards();
        rig.ws.cards.setCurrent(2);
        CardForm f;
        QVERIFY(rig.memory->fillCardForm(f));
        QVERIFY(f.online);
        f.function = 16; // "410"
        rig.memory->changeCardOk(f);
        // The single write is refused before the command sends anything, so it has already ended
        // when changeCardOk returns.
        QCOMPARE(rig.engine->runningCommand(), BusCommand::None); // ended before anything was sent
        QVERIFY(rig.telegrams().isEmpty());
        QVERIFY2(rig.ws.log.lines().filter("> ERROR: Card ID 3 is not written: its card function '410' is not a function byte").size() == 1,
                 qPrintable(rig.ws.log.lines().join('\n')));
        const auto disk = rig.onDisk();
        QCOMPARE(disk->storedValue(2, CardField::FuncKDR).toText(), QStringLiteral("40"));
        QCOMPARE(disk->storedValue(2, CardField::CardNoSaved).toInt(), 303);
        return;
    }
    // Slot 2 goes before the faulty slot 3 and slot 4 after it, to show where the batch stops.
    rig.setSaved(2, 202, "40", true);
    rig.setSaved(3, 303, function, true);
    rig.setSaved(4, 404, "41", true);
    rig.memory->btnUpdateCardsClick();
    // The end is awaited by its log line, with a wide ceiling to cover the slow 9600 rows.
    QTRY_VERIFY_WITH_TIMEOUT(rig.ws.log.contains(">> Cards updating finished!"), 300000);
    QCOMPARE(r.cardNumber(2), quint32(202));
    QVERIFY(r.cardNumber(3) != 303);
    QVERIFY(r.cardNumber(4) != 404);
    QVERIFY(!rig.marked(2));
    QVERIFY(rig.marked(3));
    QVERIFY(rig.marked(4));
    // Record 2 on disk is slot 3, which must still be marked there.
    QVERIFY(rig.onDisk()->storedValue(2, CardField::IsCardChanged).toBool());
    const QStringList log = rig.ws.log.lines();
    QCOMPARE(log.filter("> ERROR: Card ID 3 is not written: its card function '" + function + "' is not a function byte").size(), 1);
    QCOMPARE(log.filter("> ERROR: Writing slot 3 failed").size(), 1);
    // 303 is 0x12F, so no telegram may carry slot 3's card number.
    for (const QString &t : rig.telegrams()) QVERIFY2(!t.contains("012F"), qPrintable(t)); // card 303
}

// Delete mode writes function FF into emptied slots at 9600 and ends with the batch; a marked slot
// that still holds a card keeps its function.
void TestWrites::deleteMode()
{
    MemoryRig rig(sim::Model::KIM3110);
    sim::Reader &r = rig.online(123456);
    r.setCard(3, 333, 0x41);
    r.setCard(4, 444, 0x41);
    rig.setSaved(3, 0, QString(), true);  // deleted
    rig.setSaved(4, 4444, "05", true);    // changed
    // Delete mode is switched on only for this batch; it is expected to be off again afterwards.
    rig.memory->DeleteMode = true;
    rig.memory->btnUpdateCardsClick();
    QVERIFY(rig.waitEnd());
    // Slot 3's record starts 0x10 past slot 1 at 8200, so the emptied slot's first two parts are
    // written as FFFF at 8210 and 8212.
    QVERIFY(rig.telegrams().contains("8210FFFF"));
    QVERIFY(rig.telegrams().contains("8212FFFF"));
    // Slot 4 at 8218 still holds a card, so its first part keeps function 05.
    QVERIFY(rig.telegrams().contains("821805FF"));
    QCOMPARE(r.cardNumber(3), quint32(0xFFFFFF));
    QCOMPARE(r.function(3), quint8(0xFF));
    QCOMPARE(r.cardNumber(4), quint32(4444));
    QCOMPARE(r.function(4), quint8(0x05));
    QVERIFY(!rig.memory->DeleteMode);
}

void TestWrites::marking()
{
    MemoryRig rig(sim::Model::KIM3110);
    // A reader file is added without bringing the reader online; marking needs no bus.
    rig.addReaderFile(123456);
    rig.setSaved(1, 11);
    rig.setSaved(2, 0);   // no card
    rig.setSaved(3, 33);
    rig.setSaved(5, 0, QString(), true); // marked, no card (a deleted slot)
    rig.ws.cards.setValue(3, CardField::CardNoSaved, Value(qint32(0))); // slot 4: the number 0 counts as filled

    // The list holds record indexes 2, 0 and 1, that is slots 3, 1 and 2; slot 2 holds no card and
    // stays unmarked, and the current record ends at 1.
    rig.memory->SetChangeCards({2, 0, 1}, true);
    QCOMPARE(rig.ws.cards.current(), 1);
    QVERIFY(rig.marked(1) && !rig.marked(2) && rig.marked(3));
    // The mark reaches the disk at once, not only the table.
    QVERIFY(rig.onDisk()->storedValue(2, CardField::IsCardChanged).toBool());
    // Unmarking record 0 clears slot 1 and leaves slot 3 marked.
    rig.memory->SetChangeCards({0}, false);
    QVERIFY(!rig.marked(1) && rig.marked(3));

    struct Case {
        bool select;
        Btn answer;
        int markedCount;
    };
    // With every slot marked or none, "with CardNo" touches only slots 1, 3 and 4.
    for (const Case &c : {Case{true, Btn::Yes, kSlots2000}, Case{false, Btn::No, kSlots2000 - 3}, Case{false, Btn::Yes, 0},
                          Case{true, Btn::No, 3}, Case{true, Btn::Cancel, 3}}) {
        rig.prompter.queueButton(c.answer);
        if (c.select)
            rig.memory->WriteALLcards1Click();
        else
            rig.memory->UnSetwriteALLcards1Click();
        int n = 0;
        for (int rec = 0; rec < rig.ws.cards.recordCount(); ++rec) n += rig.ws.cards.storedValue(rec, CardField::IsCardChanged).toBool();
        QCOMPARE(n, c.markedCount);
        QCOMPARE(rig.prompter.asked.last().text, c.select ? QStringLiteral("Select ALL cards to update?") : QStringLiteral("Deselect ALL cards to update?"));
        QCOMPARE(rig.prompter.asked.last().buttons, (BtnSet{Btn::Yes, Btn::No, Btn::Cancel}));
    }
}

void TestWrites::noCardsToUpdate()
{
    MemoryRig rig(sim::Model::KIM3110);
    rig.online(123456);
    rig.memory->btnUpdateCardsClick();
    // With nothing marked the command never starts: one prompt, no telegram, and the filter is not
    // left on.
    QVERIFY(rig.prompter.wasAsked("No cards to update!"));
    QVERIFY(!rig.ws.cards.isFiltered());
    QVERIFY(rig.telegrams().isEmpty());
    QCOMPARE(rig.engine->runningCommand(), BusCommand::None);
}

// The read-back after a changed card at 9600: one location read through the chain of a card read.
void TestWrites::readBack_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("saved");      // 0: empty
    QTest::addColumn<int>("inReader");   // 0xFFFFFF: empty
    QTest::addColumn<bool>("ok");
    // Equal numbers verify OK; an empty saved slot matches the reader's FFFFFF.
    QTest::newRow("equal") << 0x20C << 4711 << 4711 << true;
    QTest::newRow("empty reads FFFFFF") << 0x20C << 0 << 0xFFFFFF << true;
    QTest::newRow("differs") << 0x20C << 4711 << 4712 << false;
    // Software below 12 makes the engine ask for the slot count, answered by the queued input.
    QTest::newRow("old software asks the count") << 0x00B << 4711 << 4711 << true;
}

void TestWrites::readBack()
{
    QFETCH(int, version);
    QFETCH(int, saved);
    QFETCH(int, inReader);
    QFETCH(bool, ok);
    MemoryRig rig(sim::Model::KIM3110);
    sim::Reader &r = rig.online(123456, kSlots2000, version);
    r.setCard(1, 1);
    r.setCard(500, quint32(inReader));
    r.setCard(600, 1);
    rig.setSaved(500, saved, QString(), true);
    rig.ws.cards.setCurrent(499);
    // Only the old-software row consumes this queued answer; the prompt count below checks that.
    rig.prompter.queueInput(QStringLiteral("600"));
    // The verify step is started by hand on a ChangeCard command, as if a single write had just
    // finished.
    QVERIFY(rig.engine->beginCommand(BusCommand::ChangeCard));
    rig.engine->op.ActiveCommand = BusCommand::ChangeCard;
    rig.engine->startStep(Step::VerifyWrite);
    QCOMPARE(rig.waitEnd(), ok);
    // The read-back reads just the one location of slot 500, after selecting its subpage 8110.
    QCOMPARE(rig.telegramsStartingWith("84"), QStringList{"849A"}); // slot 500: block 16, offset 0x98 + 2
    QVERIFY(rig.telegrams().contains("8110")); // its subpage
    QCOMPARE(rig.prompter.inputPrompts.size(), version < 12 ? 1 : 0);
    // An empty slot is logged with no number after the colon.
    QVERIFY(rig.ws.log.contains(QStringLiteral("> Received CardID(500): ") + (inReader == 0xFFFFFF ? QString() : QString::number(inReader))));
    QVERIFY(rig.ws.log.contains(ok ? "> Write verify OK" : "> ERROR: Write verify FAILED"));
    // A failed verify puts the mark back on the slot, in the table only.
    QCOMPARE(rig.marked(500), !ok);
    QCOMPARE(rig.onDisk()->storedValue(499, CardField::IsCardChanged).toBool(), false); // never saved marked here
}

// Every test runs with the default pacing and in fast bus mode: the same telegrams, log lines and
// table results are expected in both.
void TestWrites::initTestCase_data()
{
    // Each test function runs once per row of this global table.
    QTest::addColumn<bool>("fast");
    QTest::newRow("default") << false;
    QTest::newRow("fast") << true;
}

void TestWrites::init()
{
    QFETCH_GLOBAL(bool, fast);
    // init runs before every test function, so the static flag holds this row's mode for the whole
    // test.
    MemoryRig::fastMode = fast;
}

// QTEST_GUILESS_MAIN builds a main with a QCoreApplication, giving the tests an event loop without
// a GUI.
QTEST_GUILESS_MAIN(TestWrites)
#include "tst_writes.moc"
