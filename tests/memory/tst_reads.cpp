// "Get parameters", "Read All Cards", "Read All functions" and the read column, against the
// in-process simulator at both interface speeds.
#include "MemoryRig.h"
#include "memory/MemoryLayout.h"

#include <QDir>

using namespace kdr;
using namespace kdrtest;

Q_DECLARE_METATYPE(sim::Model)

class TestReads : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void init();
    void decodeParameterBlock_data();
    void decodeParameterBlock();
    void getParams_data();
    void getParams();
    void readCards_data();
    void readCards();
    void readCardsOldSoftwareExtendsCount();
    void readFunctions();
    void incompleteReadChangesNothing_data();
    void incompleteReadChangesNothing();
    void noiseOnTheLine_data();
    void noiseOnTheLine();
    void abortRead();
    void fastModeKeepsOneRequestOutstanding_data();
    void fastModeKeepsOneRequestOutstanding();
    void secondCommandRefused();
    void saveReadCards();
    void saveReadCardsAndFunctions();
    void saveReadCardsWithoutBackupChangesNothing();
};

// ---- parameter block ----

void TestReads::decodeParameterBlock_data()
{
    QTest::addColumn<QString>("block");
    QTest::addColumn<bool>("withModes");
    QTest::addColumn<QStringList>("expected"); // as, relay, rex, R, devMode, msb, standalone, prot1..4, master
    const QString prots = "000012341234567800000000FFFFFFFF";
    QTest::newRow("R contact") << "00050702" "00200000" + prots + "00000009FBF10000" << true
                               << QStringList{"5", "7", "2", "1", "0", "0", "0", "1234", "12345678", "", "", "654321"};
    QTest::newRow("modes MSB") << "00010000" "00008800" + prots + "0000000000000000" << true
                               << QStringList{"1", "0", "0", "0", "1", "1", "0", "1234", "12345678", "", "", "0"};
    QTest::newRow("modes ignored before 2.0.6") << "00010000" "00009800" + prots + "0000000000000000" << false
                                                << QStringList{"1", "0", "0", "0", "0", "0", "0", "1234", "12345678", "", "", "0"};
    QTest::newRow("all mode bits") << "003F0000" "00009800" + prots + "000000FFFFFE0000" << true
                                   << QStringList{"63", "0", "0", "0", "1", "1", "1", "1234", "12345678", "", "", "16777214"};
    // A flag byte that is not hex only loses the R contact.
    QTest::newRow("flag not hex") << "00050000" "00X00000" + prots + "0000000000000000" << true
                                  << QStringList{"5", "0", "0", "0", "0", "0", "0", "1234", "12345678", "", "", "0"};
}

void TestReads::decodeParameterBlock()
{
    QFETCH(QString, block);
    QFETCH(bool, withModes);
    QFETCH(QStringList, expected);
    const Layout::ParameterValues v = Layout::decodeParameterBlock(block, withModes);
    const QStringList got{QString::number(v.asAdr), QString::number(v.relayT), QString::number(v.rex),
                          v.rcvOpenDoor ? "1" : "0", QString::number(v.devMode), QString::number(v.devModeMsb),
                          QString::number(v.isStandalone), v.freeProt[0], v.freeProt[1], v.freeProt[2], v.freeProt[3],
                          v.masterCard};
    QCOMPARE(got, expected);
    // A field the decode cannot do without ends the handling of the answer.
    QVERIFY_THROWS_EXCEPTION(ConversionError, Layout::decodeParameterBlock("00ZZ" + block.mid(4), withModes));
}

void TestReads::getParams_data()
{
    QTest::addColumn<sim::Model>("model");
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QStringList>("tailLog");
    const QByteArray prots = "000012341234567800000000FFFFFFFF";
    const QByteArray msb = "00050702" "00208800" + prots + "00000009FBF10000";
    const QStringList common{"> AS address: 5", "> R contact active: True", "> Free protokol 1: 1234",
                             "> Free protokol 2: 12345678", "> Free protokol 3: ", "> Free protokol 4: ", "> Master card: 654321"};
    for (sim::Model m : {sim::Model::KIM3110, sim::Model::KIM3121}) {
        const char *bus = m == sim::Model::KIM3121 ? "M:BUS" : "9600";
        QTest::addRow("%s 2.0.6 MSB", bus) << m << 0x206 << msb
                                           << (common + QStringList{"> Checking A line: True", "> Reader mode active: True(MSB)"});
        QTest::addRow("%s 2.0.5", bus) << m << 0x205 << msb << common;
    }
}

void TestReads::getParams()
{
    QFETCH(sim::Model, model);
    QFETCH(int, version);
    QFETCH(QByteArray, block);
    QFETCH(QStringList, tailLog);
    MemoryRig rig(model);
    sim::Reader &r = rig.online(123456, kSlots2000, version);
    r.setParameterBlock(QByteArray::fromHex(block));
    rig.ws.readers.setValue(rig.ws.selectedReaderRow(), ReaderField::ChangeParam, Value(true));
    rig.memory->btnGetParamsClick();
    QVERIFY(rig.waitEnd());

    const int row = rig.ws.selectedReaderRow();
    const ReaderList &rl = rig.ws.readers;
    QCOMPARE(rl.storedValue(row, ReaderField::Version).toInt(), version);
    QCOMPARE(rl.storedValue(row, ReaderField::ASAdr).toInt(), 5);
    QCOMPARE(rl.storedValue(row, ReaderField::RelayT).toInt(), 7);
    QCOMPARE(rl.storedValue(row, ReaderField::MasterCard).toText(), QStringLiteral("654321"));
    QCOMPARE(rl.storedValue(row, ReaderField::DevMode).toInt(), version >= 0x206 ? 1 : 0);
    QCOMPARE(rl.storedValue(row, ReaderField::DevMode_MSB).toInt(), version >= 0x206 ? 1 : 0);
    QCOMPARE(rl.storedValue(row, ReaderField::ChangeParam).toBool(), false);
    QVERIFY(rig.logHasInOrder(tailLog));
    QCOMPARE(rig.ws.log.lines().last(), tailLog.last()); // no mode lines before 2.0.6
    QCOMPARE(rig.engine->op.OperationState, kIdle);

    // The data file holds the parameters and the version in its first record.
    auto disk = rig.onDisk();
    QCOMPARE(disk->storedValue(0, CardField::ASAdr).toInt(), 5);
    QCOMPARE(disk->storedValue(0, CardField::FreeProt2).toText(), QStringLiteral("12345678"));
    // 00000000 and FFFFFFFF are no protocol: NULL, as in the reader list row.
    for (int f : {int(CardField::FreeProt3), int(CardField::FreeProt4)}) QVERIFY(disk->storedValue(0, f).isNull());
    QVERIFY(rl.storedValue(row, ReaderField::FreeProt3).isNull());
    QCOMPARE(disk->storedValue(0, CardField::Version).toInt(), version);
    QCOMPARE(disk->storedValue(0, CardField::IsParamChanged).toBool(), false);

    if (model == sim::Model::KIM3110) {
        // Exactly eight 4-byte reads of block 0 after its page select.
        QCOMPARE(rig.telegramsStartingWith("84"), (QStringList{"8400", "8404", "8408", "840C", "8410", "8414", "8418", "841C"}));
        QCOMPARE(rig.telegramsStartingWith("81"), QStringList{"8101E240"});
    } else {
        QCOMPARE(rig.telegrams().filter("0600000600000000").size(), 1); // one block read at address 0
    }
}

void TestReads::readCards_data()
{
    QTest::addColumn<sim::Model>("model");
    QTest::addColumn<QList<int>>("cardSlots");     // slots holding a card (card = 1000 + slot)
    QTest::addColumn<int>("readValues");           // entries collected
    QTest::addColumn<QStringList>("selects");      // page and subpage selects (9600)
    QTest::addColumn<QStringList>("lastReads");    // the last read requests
    QTest::newRow("9600 one card") << sim::Model::KIM3110 << QList<int>{1} << 1 << QStringList{"8111E240"} << QStringList{"8402"};
    QTest::newRow("9600 slots up to 32") << sim::Model::KIM3110 << QList<int>{2, 32} << 32 << QStringList{"8111E240"}
                                         << QStringList{"84F2", "84FA"};
    QStringList bank0;
    for (int p = 0x811; p <= 0x81F; ++p) bank0 << QString::number(p, 16).toUpper() + "1E240";
    QTest::newRow("9600 480 stays in bank 0") << sim::Model::KIM3110 << QList<int>{5, 480} << 480 << bank0 << QStringList{"84FA"};
    QTest::newRow("9600 481 needs the subpage") << sim::Model::KIM3110 << QList<int>{481} << 481
                                                << (bank0 + QStringList{"8101E240", "8110"}) << QStringList{"84FA", "8402"};
    QTest::newRow("M:BUS five cards, two blocks") << sim::Model::KIM3121 << QList<int>{1, 5} << 8 << QStringList{} << QStringList{};
    // At line speed the answers fall behind the 5 ms stream: the next page is selected only once
    // the last answer of the page is in, or that answer would be taken for the select's acknowledge.
    QTest::newRow("9600 at line speed, answers behind") << sim::Model::KIM3110 << QList<int>{1, 31, 32, 33, 70} << 70
                                                        << QStringList{"8111E240", "8121E240", "8131E240"} << QStringList{"842A"};
}

void TestReads::readCards()
{
    QFETCH(sim::Model, model);
    QFETCH(QList<int>, cardSlots);
    QFETCH(int, readValues);
    QFETCH(QStringList, selects);
    QFETCH(QStringList, lastReads);
    MemoryRig rig(model);
    sim::Reader &r = rig.online(123456);
    rig.bus.setPacing(QByteArray(QTest::currentDataTag()).contains("line speed"));
    for (int s : cardSlots) r.setCard(s, quint32(1000 + s), 0x05);
    rig.ws.cards.setValue(1999, CardField::CardNoRead, Value(qint32(77))); // an old read value, cleared
    rig.memory->btnReadKDRClick();
    QVERIFY(rig.waitEnd(60000));

    QCOMPARE(rig.engine->op.ReceivedValues.size(), readValues);
    QVERIFY(rig.ws.log.contains("Card writed in read column!"));
    for (int slot = 1; slot <= kSlots2000; ++slot) {
        const Value v = rig.ws.cards.storedValue(slot - 1, CardField::CardNoRead);
        const bool hasCard = cardSlots.contains(slot) && slot <= readValues;
        QVERIFY2(hasCard ? v == Value(qint32(1000 + slot)) : v.isNull(), qPrintable(QString("slot %1").arg(slot)));
    }
    // The read column is not saved.
    QVERIFY(rig.onDisk()->storedValue(cardSlots.first() - 1, CardField::CardNoRead).isNull());
    QCOMPARE(rig.engine->op.OperationState, kIdle);
    QCOMPARE(rig.engine->progressValue(), 0);

    if (model == sim::Model::KIM3110) {
        QStringList sel;
        for (const QString &t : rig.telegrams())
            if (t.startsWith("81")) sel << t;
        QCOMPARE(sel, selects);
        const QStringList reads = rig.telegramsStartingWith("84");
        QCOMPARE(reads.size(), readValues);
        QCOMPARE(reads.mid(reads.size() - lastReads.size()), lastReads);
    } else {
        // Blocks at 256 and 288; a block is taken whole, so slots 6 to 8 are read too.
        QCOMPARE(rig.telegrams().filter(QRegularExpression("^FFFFFF01E24006000006000000")),
                 (QStringList{"FFFFFF01E240060000060000000100" "8000", "FFFFFF01E240060000060000000120" "2000"}));
        QCOMPARE(rig.engine->op.ReceivedFunctions.mid(0, 5), (QStringList{"05", "", "", "", "05"}));
    }
}

// Old software reports the cards in use: every empty slot met moves the end of the read on.
void TestReads::readCardsOldSoftwareExtendsCount()
{
    MemoryRig rig(sim::Model::KIM3110);
    sim::Reader &r = rig.online(123456, kSlots2000, 0x00B);
    for (int s = 1; s <= 12; ++s)
        if (s != 3 && s != 5) r.setCard(s, quint32(500 + s));
    rig.prompter.queueInput(QStringLiteral("10"));
    rig.memory->btnReadKDRClick();
    QVERIFY(rig.waitEnd());
    QCOMPARE(rig.prompter.inputPrompts, QStringList{"Please, input last card number (Values 1-2000)"});
    QCOMPARE(rig.engine->op.LastCardId, 12);
    QCOMPARE(rig.engine->progressMaximum(), 12);
    QCOMPARE(rig.telegramsStartingWith("84").size(), 12);
    QVERIFY(rig.telegramsStartingWith("6").isEmpty()); // no count request
    QCOMPARE(rig.ws.cards.storedValue(11, CardField::CardNoRead).toInt(), 512);
    QVERIFY(rig.ws.cards.storedValue(2, CardField::CardNoRead).isNull());
}

void TestReads::readFunctions()
{
    MemoryRig rig(sim::Model::KIM3110);
    sim::Reader &r = rig.online(123456);
    r.setCard(1, 11, 0x05);
    r.setCard(2, 12, 0x4A);
    r.setCard(34, 44, 0xFF);
    r.setCard(35, 45, 0x03);
    rig.ws.cards.setValue(35, CardField::FuncKDR, Value("40")); // slot 36: beyond the count, cleared
    rig.memory->btnReadKDRFuncClick();
    QVERIFY(rig.waitEnd());
    QVERIFY(rig.ws.log.contains("All card function received!"));
    QCOMPARE(rig.ws.cards.storedValue(0, CardField::FuncKDR).toText(), QStringLiteral("05"));
    QCOMPARE(rig.ws.cards.storedValue(1, CardField::FuncKDR).toText(), QStringLiteral("4A"));
    QVERIFY(rig.ws.cards.storedValue(33, CardField::FuncKDR).isNull());
    QCOMPARE(rig.ws.cards.storedValue(34, CardField::FuncKDR).toText(), QStringLiteral("03"));
    QVERIFY(rig.ws.cards.storedValue(35, CardField::FuncKDR).isNull());
    // Function reads start at the slot's first byte; the page ends 2 bytes earlier.
    const QStringList reads = rig.telegramsStartingWith("84");
    QCOMPARE(reads.first(), QStringLiteral("8400"));
    QCOMPARE(reads.at(31), QStringLiteral("84F8"));
    QCOMPARE(reads.at(32), QStringLiteral("8400"));
    QCOMPARE(reads.size(), 35);
    QCOMPARE(rig.onDisk()->storedValue(1, CardField::FuncKDR).toText(), QStringLiteral("4A")); // saved
}

// Answers that stop coming: the read ends with an error, the table and the file stay as they were.
void TestReads::incompleteReadChangesNothing_data()
{
    QTest::addColumn<sim::Model>("model");
    QTest::addColumn<bool>("functions");
    QTest::addColumn<QString>("fault");
    QTest::newRow("9600 cards, one answer lost") << sim::Model::KIM3110 << false << "drop=1,after=20";
    QTest::newRow("9600 functions, one answer lost") << sim::Model::KIM3110 << true << "drop=1,after=20";
    QTest::newRow("9600 cards, reader vanishes") << sim::Model::KIM3110 << false << "vanish=1,after=10";
    QTest::newRow("M:BUS cards, one answer lost") << sim::Model::KIM3121 << false << "drop=1,after=12";
}

void TestReads::incompleteReadChangesNothing()
{
    QFETCH(sim::Model, model);
    QFETCH(bool, functions);
    QFETCH(QString, fault);
    MemoryRig rig(model);
    sim::Reader &r = rig.online(123456, kSlots4000); // an M:BUS read grows a 2000-slot table first
    for (int s = 1; s <= 40; ++s) r.setCard(s, quint32(2000 + s), 0x41);
    rig.ws.cards.setValue(4, CardField::CardNoRead, Value(qint32(4242)));
    rig.ws.cards.setValue(4, CardField::FuncKDR, Value("07"));
    const QByteArray before = writeVtd(rig.ws.cards);
    const QByteArray fileBefore = writeVtd(*rig.onDisk());
    QString err;
    QVERIFY2(rig.bus.setFault(fault, &err), qPrintable(err));
    if (functions)
        rig.memory->btnReadKDRFuncClick();
    else
        rig.memory->btnReadKDRClick();
    QVERIFY(!rig.waitEnd(60000));
    QCOMPARE(rig.ws.log.lines().filter(QRegularExpression("^> ERROR: (Card|Function) reading (incomplete|stopped)")).size(), 1);
    QCOMPARE(writeVtd(rig.ws.cards), before);
    QCOMPARE(writeVtd(*rig.onDisk()), fileBefore);
    QCOMPARE(rig.engine->runningCommand(), BusCommand::None);
    QVERIFY(!rig.engine->stepActive(Step::ReadCards));
    // The command can be started again.
    rig.bus.clearFaults();
    rig.bus.reader(123456)->setPresent(true);
    if (functions)
        rig.memory->btnReadKDRFuncClick();
    else
        rig.memory->btnReadKDRClick();
    QVERIFY(rig.waitEnd(60000));
}

void TestReads::abortRead()
{
    MemoryRig rig(sim::Model::KIM3110);
    rig.ws.settings.timeOutRead = 30;
    sim::Reader &r = rig.online(123456);
    rig.bus.setPacing(true); // a fast read must still be running when "Abort" comes
    for (int s = 1; s <= 64; ++s) r.setCard(s, quint32(s));
    QSignalSpy captions(rig.engine.get(), &BusEngine::commandCaptionChanged);
    rig.memory->btnReadKDRClick();
    QVERIFY(QTest::qWaitFor([&] { return rig.engine->op.ReceivedValues.size() >= 5; }, 5000));
    rig.memory->btnReadKDRClick(); // "Abort"
    QVERIFY(!rig.waitEnd(100));
    const int sent = int(rig.telegramsStartingWith("84").size());
    const int got = int(rig.engine->op.ReceivedValues.size());
    QTest::qWait(200);
    QCOMPARE(int(rig.telegramsStartingWith("84").size()), sent);
    QCOMPARE(int(rig.engine->op.ReceivedValues.size()), got); // late answers are not collected
    QVERIFY(rig.ws.cards.storedValue(0, CardField::CardNoRead).isNull());
    QCOMPARE(captions.last().at(1).toString(), QStringLiteral("Read All Cards"));
    QCOMPARE(rig.engine->progressValue(), 0);
}

// Garbage lines and M:BUS progress dots between the answers: the read still completes, the
// right card in every slot.
void TestReads::noiseOnTheLine_data()
{
    QTest::addColumn<sim::Model>("model");
    QTest::addColumn<QString>("fault");
    QTest::newRow("9600 garbage") << sim::Model::KIM3110 << "garbage=0.2";
    QTest::newRow("M:BUS dots") << sim::Model::KIM3121 << "dots=0.5";
}

void TestReads::noiseOnTheLine()
{
    QFETCH(sim::Model, model);
    QFETCH(QString, fault);
    MemoryRig rig(model);
    sim::Reader &r = rig.online(123456);
    for (int s = 1; s <= 40; ++s) r.setCard(s, quint32(7000 + s));
    QString err;
    QVERIFY(rig.bus.setFault(fault, &err));
    rig.memory->btnReadKDRClick();
    QVERIFY(rig.waitEnd(60000));
    for (int s = 1; s <= 40; ++s) QCOMPARE(rig.ws.cards.storedValue(s - 1, CardField::CardNoRead).toInt(), 7000 + s);
    if (model == sim::Model::KIM3110) QVERIFY(!rig.ws.log.lines().filter("> Received other protocol: ").isEmpty());
}

// In fast mode the next read request leaves only after the answer to the previous one; with the
// default pacing a read interval shorter than the round trip sends ahead of the answers.
void TestReads::fastModeKeepsOneRequestOutstanding_data()
{
    QTest::addColumn<sim::Model>("model");
    QTest::newRow("9600") << sim::Model::KIM3110;
    QTest::newRow("M:BUS") << sim::Model::KIM3121;
}

void TestReads::fastModeKeepsOneRequestOutstanding()
{
    QFETCH_GLOBAL(bool, fast);
    QFETCH(sim::Model, model);
    MemoryRig rig(model);
    // Fast mode waits for the answer up to the read time-out, longer than a round trip here; the
    // default 9600 stream sends on its shorter interval regardless (M:BUS needs the whole answer).
    rig.ws.settings.timeOutRead = fast || rig.mbus() ? 300 : 5;
    sim::Reader &r = rig.online(123456);
    rig.bus.setPacing(true);
    for (int s = 1; s <= 70; ++s) r.setCard(s, quint32(3000 + s));
    rig.memory->btnReadKDRClick();
    QVERIFY(rig.waitEnd(60000));
    QVERIFY(rig.ws.log.contains(fast ? "> Bus pacing: fast (next request as soon as the answer is in; " + QString::number(rig.ws.settings.timeOutRead) + " ms without one)"
                                     : QString("> Bus pacing: default (steps 20 ms, reads %1 ms, writes 20 ms)").arg(rig.ws.settings.timeOutRead)));
    QCOMPARE(rig.ws.cards.storedValue(69, CardField::CardNoRead).toInt(), 3070);
    // Count the read requests that left while an earlier one was still unanswered.
    int outstanding = 0, overlaps = 0;
    for (const sim::TraceEntry &e : rig.bus.trace()) {
        const bool read = rig.mbus() ? e.text.contains("06000006000000") : e.text.startsWith("84");
        if (e.dir == sim::TraceEntry::In && read) overlaps += outstanding++ > 0;
        else if (e.dir == sim::TraceEntry::Out && outstanding > 0 && !e.text.startsWith("(") && e.text != ".")
            --outstanding; // an answer line (the M:BUS acknowledge comes before it)
    }
    if (fast)
        QCOMPARE(overlaps, 0);
    else if (!rig.mbus())
        QVERIFY(overlaps > 0);
}

// One command at a time: a second bus command is refused with a log line and sends nothing.
void TestReads::secondCommandRefused()
{
    MemoryRig rig(sim::Model::KIM3110);
    rig.ws.settings.timeOutRead = 20;
    sim::Reader &r = rig.online(123456);
    rig.bus.setPacing(true);
    for (int s = 1; s <= 40; ++s) r.setCard(s, quint32(s));
    rig.setSaved(3, 333, "40", true);
    rig.memory->btnReadKDRClick();
    QVERIFY(QTest::qWaitFor([&] { return rig.telegramsStartingWith("84").size() >= 3; }, 3000));
    const int initsBefore = int(rig.telegrams().count("580B"));
    rig.memory->btnGetParamsClick();
    rig.memory->btnUpdateCardsClick();
    rig.memory->btnReadKDRFuncClick();
    rig.engine->btnFindKDRClick();
    QCOMPARE(rig.logCount("ERROR: Bus operation is still in progress!"), 4);
    QVERIFY(rig.waitEnd());
    QCOMPARE(rig.ended.size(), 1);
    QCOMPARE(int(rig.telegrams().count("580B")), initsBefore);
    QVERIFY(rig.marked(3));
    QVERIFY(!rig.ws.cards.isFiltered());
}

void TestReads::saveReadCards()
{
    MemoryRig rig(sim::Model::KIM3110);
    sim::Reader &r = rig.online(123456);
    for (int s = 1; s <= 9; ++s)
        if (s != 7) r.setCard(s, quint32(100 + s));
    rig.setSaved(7, 7777);
    rig.setSaved(20, 2020);
    rig.ws.saveCards();
    QSignalSpy enabled(rig.memory.get(), &CardMemory::saveReadCardsEnabled);
    rig.memory->btnReadKDRClick();
    QVERIFY(rig.waitEnd());
    QCOMPARE(enabled.last().at(0).toBool(), true);

    // Cancel: nothing happens.
    rig.prompter.queueButton(Btn::Cancel);
    rig.memory->Savereadcards1Click();
    QCOMPARE(rig.ws.cards.storedValue(6, CardField::CardNoSaved).toInt(), 7777);
    QVERIFY(!QDir(rig.ws.inactiveFolder()).exists());

    rig.memory->Savereadcards1Click();
    QVERIFY(rig.prompter.wasAsked("Activating this option will overwrite all cards in saved column!"));
    for (int s = 1; s <= 9; ++s) {
        const Value v = rig.ws.cards.storedValue(s - 1, CardField::CardNoSaved);
        QVERIFY2(s == 7 ? v.isNull() : v == Value(qint32(100 + s)), qPrintable(QString::number(s)));
        QVERIFY(rig.ws.cards.storedValue(s - 1, CardField::CardNoRead).isNull());
    }
    QVERIFY(rig.ws.cards.storedValue(19, CardField::CardNoSaved).isNull()); // beyond the read: emptied
    QCOMPARE(rig.onDisk()->storedValue(0, CardField::CardNoSaved).toInt(), 101);
    QCOMPARE(enabled.last().at(0).toBool(), false);

    // The backup copy holds the table as it was before.
    const QStringList copies = QDir(rig.ws.inactiveFolder()).entryList({"123456_*.vtd"}, QDir::Files);
    QCOMPARE(copies.size(), 1);
    QVERIFY(QRegularExpression("^123456_\\d{8}_\\d{6}\\.vtd$").match(copies.first()).hasMatch());
    CardTable backup;
    QVERIFY(readVtdFile(rig.ws.inactiveFolder() + "/" + copies.first(), backup).ok);
    QCOMPARE(backup.storedValue(6, CardField::CardNoSaved).toInt(), 7777);
    QCOMPARE(backup.storedValue(19, CardField::CardNoSaved).toInt(), 2020);

    // A second save in the same second keeps the first copy.
    rig.memory->Savereadcards1Click();
    QCOMPARE(QDir(rig.ws.inactiveFolder()).entryList({"123456_*.vtd"}, QDir::Files).size(), 2);

    // Clear read cards: no question, the saved column stays.
    rig.ws.cards.setValue(2, CardField::CardNoRead, Value(qint32(9)));
    rig.ws.cards.setValue(2, CardField::CardNoSaved, Value(qint32(103)));
    const int asked = int(rig.prompter.asked.size());
    rig.memory->Clearreadcards1Click();
    QCOMPARE(int(rig.prompter.asked.size()), asked);
    QVERIFY(rig.ws.cards.storedValue(2, CardField::CardNoRead).isNull());
    QCOMPARE(rig.ws.cards.storedValue(2, CardField::CardNoSaved).toInt(), 103);
}

void TestReads::saveReadCardsAndFunctions()
{
    MemoryRig rig(sim::Model::KIM3121);
    sim::Reader &r = rig.online(123456);
    r.setCard(1, 11, 0x05);
    r.setCard(2, 12, 0xFF);
    r.setCard(3, 13, 0x4F);
    rig.setSaved(2, 99, "40");
    rig.setSaved(4, 44, "41"); // slot 4 is in the block read: its function is emptied
    rig.setSaved(9, 99, "42"); // beyond the block: keeps its function
    QSignalSpy withFunctions(rig.memory.get(), &CardMemory::saveReadCardsAndFunctionsEnabled);
    rig.memory->btnReadKDRClick();
    QVERIFY(rig.waitEnd());
    QCOMPARE(withFunctions.last().at(0).toBool(), true);
    rig.memory->Savereadcardsandfunctions1Click();
    QVERIFY(rig.prompter.wasAsked("Activating this option will overwrite all cards and functions in saved column!"));
    auto disk = rig.onDisk();
    const QList<QPair<Value, Value>> expected{{Value(qint32(11)), Value("05")}, {Value(qint32(12)), Value()},
                                              {Value(qint32(13)), Value("4F")}, {Value(), Value()}};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(disk->storedValue(i, CardField::CardNoSaved), expected.at(i).first);
        QCOMPARE(disk->storedValue(i, CardField::FuncKDR), expected.at(i).second);
    }
    QCOMPARE(disk->storedValue(8, CardField::FuncKDR), Value("42"));
    QVERIFY(rig.engine->op.ReceivedFunctions.isEmpty());
    QCOMPARE(withFunctions.last().at(0).toBool(), false);
}

// Without its backup copy the saved column is not overwritten.
void TestReads::saveReadCardsWithoutBackupChangesNothing()
{
    MemoryRig rig(sim::Model::KIM3110);
    sim::Reader &r = rig.online(123456);
    r.setCard(1, 11);
    rig.setSaved(1, 5555);
    rig.ws.saveCards();
    rig.memory->btnReadKDRClick();
    QVERIFY(rig.waitEnd());
    QFile blocker(rig.ws.inactiveFolder()); // a file where the inactive folder should be
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    rig.prompter.queueButton(Btn::Ok);
    rig.memory->Savereadcards1Click();
    QCOMPARE(rig.prompter.asked.last().type, DlgType::Error);
    QVERIFY(rig.prompter.asked.last().text.startsWith("The backup copy of the data file could not be written"));
    QCOMPARE(rig.ws.cards.storedValue(0, CardField::CardNoSaved).toInt(), 5555);
    QCOMPARE(rig.ws.cards.storedValue(0, CardField::CardNoRead).toInt(), 11);
    QCOMPARE(rig.onDisk()->storedValue(0, CardField::CardNoSaved).toInt(), 5555);
}

// Every test runs with the default pacing and in fast bus mode: the same telegrams, log lines and
// table results are expected in both.
void TestReads::initTestCase_data()
{
    QTest::addColumn<bool>("fast");
    QTest::newRow("default") << false;
    QTest::newRow("fast") << true;
}

void TestReads::init()
{
    QFETCH_GLOBAL(bool, fast);
    MemoryRig::fastMode = fast;
}

QTEST_GUILESS_MAIN(TestReads)
#include "tst_reads.moc"
