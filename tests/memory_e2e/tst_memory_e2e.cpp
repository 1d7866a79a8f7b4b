// A technician's round: read a reader's cards, save them, change and mark some slots, update the
// reader, all with kdrctl through QSerialPort against kdrsim on a pseudo-terminal. The reader's
// memory (the simulator's state file) and the data file must then agree slot by slot.
#include "kdrsim/SimBus.h"
#include "memory/MemoryLayout.h"
#include "store/Records.h"
#include "store/VtdFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace kdr;

namespace {

QString bin(const char *tool) { return qEnvironmentVariable("KDR_TEST_BIN_DIR") + QStringLiteral("/tools/%1/%1").arg(tool); }

struct Run {
    int code = -1;
    QString out, err;
};

Run kdrctl(const QStringList &args, int timeoutMs = 240000)
{
    QProcess p;
    p.start(bin("kdrctl"), args);
    Run r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        r.err = QStringLiteral("kdrctl did not end");
        return r;
    }
    r.code = p.exitCode();
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// The reader's memory from the simulator's state file.
std::unique_ptr<sim::Reader> readerInState(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return nullptr;
    const QJsonArray readers = QJsonDocument::fromJson(f.readAll()).object().value("readers").toArray();
    if (readers.size() != 1) return nullptr;
    QString err;
    return sim::Reader::fromJson(readers.first().toObject(), &err);
}

// kdrsim on a pty behind a link; its state file is written when it is stopped.
struct Sim {
    QProcess proc;
    QString link, state;

    bool start(const QString &dir, const QStringList &args)
    {
        link = dir + QStringLiteral("/kdr-tty");
        state = dir + QStringLiteral("/state.json");
        proc.start(bin("kdrsim"), args + QStringList{"--latency", "1", "--pty-link", link, "--state", state});
        return proc.waitForStarted(5000) && QTest::qWaitFor([&] { return QFile::exists(link); }, 5000);
    }
    bool stop()
    {
        proc.terminate();
        return proc.waitForFinished(10000) && proc.exitCode() == 0;
    }
    ~Sim()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(2000);
        }
    }
};

} // namespace

class TestMemoryE2E : public QObject {
    Q_OBJECT
private slots:
    void readSaveMarkUpdate_data();
    void readSaveMarkUpdate();
    void refusals_data();
    void refusals();
    void editOnline_data();
    void editOnline();
    void fastReadMatchesDefault_data();
    void fastReadMatchesDefault();
};

void TestMemoryE2E::readSaveMarkUpdate_data()
{
    QTest::addColumn<QString>("busKind");
    QTest::addColumn<int>("slotCount");
    QTest::addColumn<int>("readInterval");
    // Over M:BUS every block request is acknowledged before its data: the interval must leave
    // room for the whole answer.
    QTest::newRow("HLX:BUS 4000 slots") << "hlx" << 4000 << 4;
    QTest::newRow("HLX:BUS 2000 slots") << "hlx5" << 2000 << 4;
    QTest::newRow("M:BUS 4000 slots") << "mbus" << 4000 << 30;
}

void TestMemoryE2E::readSaveMarkUpdate()
{
    QFETCH(QString, busKind);
    QFETCH(int, slotCount);
    QFETCH(int, readInterval);
    QTemporaryDir dir;
    const qint32 serial = 74565;
    const QString work = dir.filePath("work");
    QVERIFY(QDir().mkpath(work));

    // The reader's memory: cards in the first few dozen slots, so the read stays short (reading the
    // whole memory is in bench/); the update below writes slots in every bank.
    CardTable source;
    source.resetToSlots(slotCount);
    source.setValue(0, CardField::KDRSerial, Value(serial));
    source.setValue(0, CardField::Version, Value(qint32(0x20C)));
    QRandomGenerator rng(7);
    QHash<int, qint32> cards;
    const int lastUsed = 40;
    for (int slot = 1; slot <= lastUsed; ++slot)
        if (slot == lastUsed || rng.bounded(4) == 0) cards.insert(slot, qint32(rng.bounded(1, 16777215)));
    for (auto it = cards.cbegin(); it != cards.cend(); ++it) {
        source.setValue(it.key() - 1, CardField::CardNoSaved, Value(it.value()));
        source.setValue(it.key() - 1, CardField::FuncKDR, Value(QStringLiteral("4%1").arg(it.key() % 16, 0, 16).toUpper()));
    }
    QVERIFY(SaveTableToFile(source, dir.filePath("source.vtd")).isEmpty());

    // The technician's folder: an empty data file and short step intervals.
    CardTable empty;
    empty.resetToSlots(slotCount);
    empty.setValue(0, CardField::KDRSerial, Value(serial));
    QVERIFY(SaveTableToFile(empty, work + "/74565.vtd").isEmpty());
    QFile ini(work + "/KDR02.x64.ini");
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[TimeSett]\r\nTimeOutProtokol=10\r\nTimeOutRead=%1\r\nTimeOutWrite=10\r\n").arg(readInterval).toLatin1());
    ini.close();

    Sim sim;
    QVERIFY(sim.start(dir.path(), {"--bus", busKind, "--reader-file", dir.filePath("source.vtd")}));
    const QStringList at{"--port", sim.link, "--folder", work, "--reader", "74565"};

    // 1. Read All Cards and save them (over M:BUS with the functions that come with them).
    const bool mbus = busKind == "mbus";
    Run r = kdrctl(QStringList{"read", "cards", mbus ? "--save-with-functions" : "--save"} + at);
    QVERIFY2(r.code == 0, qPrintable(r.err + r.out.right(2000)));
    QVERIFY(r.out.contains("Card writed in read column!"));
    CardTable disk;
    QVERIFY(readVtdFile(work + "/74565.vtd", disk).ok);
    QCOMPARE(disk.recordCount(), slotCount);
    for (int slot = 1; slot <= slotCount; ++slot)
        QVERIFY2(disk.storedValue(slot - 1, CardField::CardNoSaved) == (cards.contains(slot) ? Value(cards[slot]) : Value()),
                 qPrintable(QString("slot %1").arg(slot)));
    QCOMPARE(QDir(work + "/74565").entryList({"74565_*.vtd"}, QDir::Files).size(), 1); // the backup copy

    // 2. Offline changes: new numbers, a deleted card, a new card in an empty slot; then marks.
    QList<int> changed{1, 33, 480, 481, 1999, slotCount};
    for (int slot : changed) {
        const Value v = slot == 481 ? Value() : Value(qint32(900000 + slot));
        disk.setValue(slot - 1, CardField::CardNoSaved, v);
        disk.setValue(slot - 1, CardField::FuncKDR, slot == 33 ? Value() : Value("05"));
        disk.setValue(slot - 1, CardField::IsCardChanged, Value(true));
    }
    QVERIFY(SaveTableToFile(disk, work + "/74565.vtd").isEmpty());
    // Slots that keep their card are marked too: they are written again with what they hold.
    QList<int> kept = cards.keys();
    std::sort(kept.begin(), kept.end());
    kept = kept.mid(3, 3);
    r = kdrctl({"mark", "--folder", work, "--reader", "74565", "--slots",
                QStringLiteral("%1,%2-%3").arg(kept[0]).arg(kept[1]).arg(kept[2])});
    QVERIFY2(r.code == 0, qPrintable(r.err));

    // 3. Update cards.
    r = kdrctl(QStringList{"update"} + at);
    QVERIFY2(r.code == 0, qPrintable(r.err + r.out.right(3000)));
    QCOMPARE(r.out.count(">> Cards updating finished!"), 1);
    QVERIFY(sim.stop());

    // The reader's memory and the data file agree on every slot, and nothing is left marked.
    QFile stateFile(sim.state);
    QVERIFY(stateFile.open(QIODevice::ReadOnly));
    const QJsonArray readers = QJsonDocument::fromJson(stateFile.readAll()).object().value("readers").toArray();
    QCOMPARE(readers.size(), 1);
    QString err;
    const auto reader = sim::Reader::fromJson(readers.first().toObject(), &err);
    QVERIFY2(reader, qPrintable(err));
    QVERIFY(readVtdFile(work + "/74565.vtd", disk).ok);
    for (int slot = 1; slot <= slotCount; ++slot) {
        const Value saved = disk.storedValue(slot - 1, CardField::CardNoSaved);
        const quint32 inReader = reader->cardNumber(slot);
        QVERIFY2(saved.isNull() ? inReader == 0xFFFFFF : inReader == quint32(saved.toInt()),
                 qPrintable(QString("slot %1: file %2, reader %3").arg(slot).arg(saved.toText()).arg(inReader)));
        QVERIFY2(!disk.storedValue(slot - 1, CardField::IsCardChanged).toBool(), qPrintable(QString("slot %1 still marked").arg(slot)));
    }
    for (int slot : changed) QCOMPARE(int(reader->function(slot)), slot == 33 ? 0x40 : 0x05); // empty function -> 40
    // A slot written again keeps its function when the data file knows it (read over M:BUS);
    // without one it is written with 40.
    for (int slot : kept) QCOMPARE(int(reader->function(slot)), mbus ? 0x40 + slot % 16 : 0x40);
}

// Commands that cannot do their work say why and exit non-zero: 2 for what the command line got
// wrong, 1 for what the bus or the folder refused.
void TestMemoryE2E::refusals_data()
{
    QTest::addColumn<QString>("busKind");
    QTest::addColumn<QStringList>("args"); // PORT and DIR stand for the link and the folder
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    const QStringList at{"--port", "PORT", "--folder", "DIR", "--reader"};
    QTest::newRow("mark: bad list") << "hlx" << QStringList{"mark", "--folder", "DIR", "--reader", "74565", "--slots", "1,x"} << 2
                                    << "--slots takes slot numbers";
    QTest::newRow("mark: no such slot") << "hlx" << QStringList{"mark", "--folder", "DIR", "--reader", "74565", "--slots", "2001"} << 2
                                        << "the reader has no slot 2001";
    QTest::newRow("mark: two choices") << "hlx" << QStringList{"mark", "--folder", "DIR", "--reader", "74565", "--all", "--with-card"} << 2
                                       << "give one of";
    QTest::newRow("read: no reader") << "hlx" << QStringList{"read", "cards", "--port", "PORT", "--folder", "DIR"} << 2 << "--reader is required";
    QTest::newRow("read: no data file") << "hlx" << (QStringList{"read", "cards"} + at + QStringList{"55555"}) << 1
                                        << "there is no reader data file 55555.vtd";
    QTest::newRow("read: reader not on the bus") << "hlx" << (QStringList{"read", "params"} + at + QStringList{"99999"}) << 1
                                                 << "reader 99999 did not answer on the bus";
    QTest::newRow("update: nothing marked") << "hlx" << (QStringList{"update"} + at + QStringList{"74565"}) << 0 << "Nothing to update";
    QTest::newRow("functions over M:BUS") << "mbus" << (QStringList{"read", "functions"} + at + QStringList{"74565"}) << 1
                                          << "needs the HLX:BUS interface";
    QTest::newRow("card set: negative number") << "hlx" << (QStringList{"card", "set", "--slot", "3", "--card", "-5"} + at + QStringList{"74565"}) << 2
                                               << "You must enter valid card number!";
    QTest::newRow("card set: 16777215") << "hlx" << QStringList{"card", "set", "--folder", "DIR", "--reader", "74565", "--slot", "3", "--card", "16777215"}
                                        << 2 << "You must enter valid card number!";
    QTest::newRow("card set: bad function") << "hlx" << QStringList{"card", "set", "--folder", "DIR", "--reader", "74565", "--slot", "3", "--func", "85"}
                                            << 2 << "--func takes 4x";
    QTest::newRow("params set: free 1 with 3 digits") << "hlx" << (QStringList{"params", "set", "--free1", "123"} + at + QStringList{"74565"}) << 2
                                                      << "Irregular length of Free protokol 1!";
    QTest::newRow("params set: master too big") << "mbus" << (QStringList{"params", "set", "--master", "16777216"} + at + QStringList{"74565"}) << 2
                                                << "Irregular value of Master card [max. 16777215]! Input: 16777216";
    QTest::newRow("params set: AS 64") << "hlx" << QStringList{"params", "set", "--folder", "DIR", "--reader", "74565", "--as", "64"} << 2
                                       << "--as takes a number from 0 to 63";
    QTest::newRow("no interface") << "nointerface" << (QStringList{"read", "cards"} + at + QStringList{"74565"}) << 1
                                  << "no bus interface found";
}

void TestMemoryE2E::refusals()
{
    QFETCH(QString, busKind);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    QTemporaryDir dir;
    for (qint32 serial : {74565, 99999}) {
        CardTable t;
        t.resetToSlots(2000);
        t.setValue(0, CardField::KDRSerial, Value(serial));
        QVERIFY(SaveTableToFile(t, dir.filePath(QStringLiteral("%1.vtd").arg(serial))).isEmpty());
    }
    Sim sim;
    const QStringList simArgs = busKind == "nointerface" ? QStringList{"--bus", "hlx", "--reader", "74565", "--fault", "nointerface=1"}
                                                         : QStringList{"--bus", busKind, "--reader", "74565"};
    QVERIFY(sim.start(dir.path(), simArgs));
    args.replaceInStrings(QRegularExpression("^PORT$"), sim.link);
    args.replaceInStrings(QRegularExpression("^DIR$"), dir.path());
    const Run r = kdrctl(args, 30000);
    QVERIFY2(r.code == code, qPrintable(QString("exit %1: %2").arg(r.code).arg(r.err)));
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
}

// Parameters, a changed card and a deleted card go to the reader at once; the reader's memory
// (the simulator's state file) and the data file agree afterwards. An offline change waits marked
// until "Set function(s)" updates it with another card; a multi-card delete goes through the batch.
void TestMemoryE2E::editOnline_data()
{
    QTest::addColumn<QString>("busKind");
    QTest::newRow("HLX:BUS") << "hlx";
    QTest::newRow("M:BUS") << "mbus";
}

void TestMemoryE2E::editOnline()
{
    QFETCH(QString, busKind);
    QTemporaryDir dir;
    const QString work = dir.filePath("work");
    QVERIFY(QDir().mkpath(work));
    CardTable t;
    t.resetToSlots(2000);
    t.setValue(0, CardField::KDRSerial, Value(qint32(74565)));
    t.setValue(0, CardField::Version, Value(qint32(0x20C)));
    for (int slot : {3, 4, 9, 12, 13}) {
        t.setValue(slot - 1, CardField::CardNoSaved, Value(qint32(slot * 101)));
        t.setValue(slot - 1, CardField::FuncKDR, Value(QStringLiteral("41")));
    }
    QVERIFY(SaveTableToFile(t, work + "/74565.vtd").isEmpty());
    QFile ini(work + "/KDR02.x64.ini");
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[TimeSett]\r\nTimeOutProtokol=10\r\nTimeOutRead=30\r\nTimeOutWrite=10\r\n");
    ini.close();
    Sim sim;
    QVERIFY(sim.start(dir.path(), {"--bus", busKind, "--reader-file", work + "/74565.vtd"}));
    const QStringList at{"--port", sim.link, "--folder", work, "--reader", "74565"};

    Run r = kdrctl(QStringList{"params", "set", "--as", "17", "--relay", "5", "--rex", "1", "--rcontact", "1", "--free1", "abcd",
                               "--free2", "12345678", "--master", "654321", "--devmode", "1", "--msb", "1", "--aline", "0"} + at);
    QVERIFY2(r.code == 0, qPrintable(r.err + r.out.right(2000)));
    r = kdrctl(QStringList{"read", "params"} + at);
    QVERIFY2(r.code == 0, qPrintable(r.err + r.out.right(2000)));
    r = kdrctl(QStringList{"card", "set", "--slot", "3", "--card", "777", "--person", "Ann", "--func", "05"} + at);
    QVERIFY2(r.code == 0, qPrintable(r.err + r.out.right(2000)));
    r = kdrctl(QStringList{"card", "delete", "--slots", "4"} + at);
    QVERIFY2(r.code == 0, qPrintable(r.err + r.out.right(2000)));
    // A number another slot holds is refused; nothing changes.
    r = kdrctl(QStringList{"card", "set", "--slot", "9", "--card", "777"} + at);
    QCOMPARE(r.code, 2);
    QVERIFY(r.err.contains("Card number already exists!"));
    // Offline: stored and marked, the reader untouched.
    r = kdrctl({"card", "set", "--folder", work, "--reader", "74565", "--slot", "9", "--card", "999"});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    CardTable disk;
    QVERIFY(readVtdFile(work + "/74565.vtd", disk).ok);
    QCOMPARE(disk.storedValue(8, CardField::CardNoSaved).toInt(), 999);
    QVERIFY(disk.storedValue(8, CardField::IsCardChanged).toBool());
    // Several cards at once go through "Update cards": the marked slot 9 goes with them.
    r = kdrctl(QStringList{"card", "func", "--slots", "3,9", "--func", "0a"} + at);
    QVERIFY2(r.code == 0, qPrintable(r.err + r.out.right(2000)));
    QCOMPARE(r.out.count(">> Cards updating finished!"), 1);
    r = kdrctl(QStringList{"card", "delete", "--slots", "12-13"} + at);
    QVERIFY2(r.code == 0, qPrintable(r.err + r.out.right(2000)));
    QVERIFY(sim.stop());

    const auto reader = readerInState(sim.state);
    QVERIFY(reader);
    QVERIFY(readVtdFile(work + "/74565.vtd", disk).ok);
    // Parameters: written, read back into the data file, and in the reader's block 0.
    QCOMPARE(disk.storedValue(0, CardField::ASAdr).toInt(), 17);
    QCOMPARE(disk.storedValue(0, CardField::RelayT).toInt(), 5);
    QCOMPARE(disk.storedValue(0, CardField::REX).toInt(), 1);
    QVERIFY(disk.storedValue(0, CardField::FuncKDR_RcvOpenDoor).toBool());
    QCOMPARE(disk.storedValue(0, CardField::FreeProt1).toText(), QStringLiteral("ABCD"));
    QCOMPARE(disk.storedValue(0, CardField::FreeProt2).toText(), QStringLiteral("12345678"));
    QCOMPARE(disk.storedValue(0, CardField::MasterCard).toText(), QStringLiteral("654321"));
    QCOMPARE(disk.storedValue(0, CardField::DevMode).toInt(), 1);
    QCOMPARE(disk.storedValue(0, CardField::DevMode_MSB).toInt(), 1);
    QCOMPARE(disk.storedValue(0, CardField::IsStandalone).toInt(), 0);
    QVERIFY(!disk.storedValue(0, CardField::IsParamChanged).toBool());
    QCOMPARE(reader->parameterBlock().left(30).toHex().toUpper(),
             QByteArray("0011" "0501" "0024" "8800" "0000ABCD" "12345678" "00000000" "00000000" "0000" "0009FBF1"));
    // The changed card and the deleted one.
    QCOMPARE(reader->cardNumber(3), quint32(777));
    QCOMPARE(int(reader->function(3)), 0x0A);
    QCOMPARE(disk.storedValue(2, CardField::CardNoSaved).toInt(), 777);
    QCOMPARE(disk.storedValue(2, CardField::FuncKDR).toText(), QStringLiteral("0A"));
    QCOMPARE(disk.storedValue(2, CardField::CardHolder).toText(), QStringLiteral("Ann"));
    QVERIFY(!disk.storedValue(2, CardField::IsCardChanged).toBool());
    QCOMPARE(reader->cardNumber(4), quint32(0xFFFFFF));
    QVERIFY(disk.storedValue(3, CardField::CardNoSaved).isNull());
    QVERIFY(disk.storedValue(3, CardField::FuncKDR).isNull());
    QVERIFY(!disk.storedValue(3, CardField::IsCardChanged).toBool());
    // The offline change went with "Set function(s)"; the multi-card delete emptied its slots
    // with function FF.
    QCOMPARE(reader->cardNumber(9), quint32(999));
    QCOMPARE(int(reader->function(9)), 0x0A);
    for (int slot : {12, 13}) {
        QCOMPARE(reader->cardNumber(slot), quint32(0xFFFFFF));
        QVERIFY(disk.storedValue(slot - 1, CardField::CardNoSaved).isNull());
    }
    if (busKind == "hlx") QCOMPARE(int(reader->function(12)), 0xFF);
    for (int slot = 1; slot <= 2000; ++slot)
        QVERIFY2(!disk.storedValue(slot - 1, CardField::IsCardChanged).toBool(), qPrintable(QString("slot %1 still marked").arg(slot)));
}

// At line speed (kdrsim --pace) a fast read returns the card list of a read with the default pacing:
// each must give the reader's list. A few dozen slots show it; the whole memory at line speed, and
// how the two pacings compare, is in bench/.
void TestMemoryE2E::fastReadMatchesDefault_data()
{
    QTest::addColumn<bool>("fast");
    QTest::newRow("default pacing") << false;
    QTest::newRow("fast") << true;
}

void TestMemoryE2E::fastReadMatchesDefault()
{
    QFETCH(bool, fast);
    QTemporaryDir dir;
    CardTable source;
    source.resetToSlots(2000);
    source.setValue(0, CardField::KDRSerial, Value(qint32(74565)));
    source.setValue(0, CardField::Version, Value(qint32(0x20C)));
    QRandomGenerator rng(11);
    const int lastSlot = 48;
    for (int slot = 1; slot <= lastSlot; ++slot)
        if (slot == lastSlot || rng.bounded(3) == 0) source.setValue(slot - 1, CardField::CardNoSaved, Value(qint32(rng.bounded(1, 16777215))));
    QVERIFY(SaveTableToFile(source, dir.filePath("source.vtd")).isEmpty());
    Sim sim;
    QVERIFY(sim.start(dir.path(), {"--bus", "hlx", "--pace", "--reader-file", dir.filePath("source.vtd")}));

    const QString work = dir.filePath("work");
    QVERIFY(QDir().mkpath(work));
    CardTable empty;
    empty.resetToSlots(2000);
    empty.setValue(0, CardField::KDRSerial, Value(qint32(74565)));
    QVERIFY(SaveTableToFile(empty, work + "/74565.vtd").isEmpty());
    QFile ini(work + "/KDR02.x64.ini");
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[TimeSett]\r\nTimeOutProtokol=30\r\nTimeOutRead=30\r\nTimeOutWrite=30\r\n"); // the default pacing keeps up at 9600
    ini.close();
    QStringList args{"read", "cards", "--save", "--port", sim.link, "--folder", work, "--reader", "74565"};
    if (fast) args << "--fast";
    const Run r = kdrctl(args, 110000);
    QVERIFY2(r.code == 0, qPrintable(r.err + r.out.right(2000)));
    QVERIFY(r.out.contains(fast ? "> Bus pacing: fast" : "> Bus pacing: default"));
    CardTable disk;
    QVERIFY(readVtdFile(work + "/74565.vtd", disk).ok);
    for (int rec = 0; rec < 2000; ++rec)
        QVERIFY2(disk.storedValue(rec, CardField::CardNoSaved) == source.storedValue(rec, CardField::CardNoSaved),
                 qPrintable(QString("slot %1").arg(rec + 1)));
}

QTEST_GUILESS_MAIN(TestMemoryE2E)
#include "tst_memory_e2e.moc"
