// A technician's round: read a reader's cards, save them, change and mark some slots, update the
// reader, all with kdrctl through QSerialPort against kdrsim on a pseudo-terminal. The reader's
// memory (the simulator's state file) and the data file must then agree slot by slot.
#include "kdrsim/SimBus.h"
#include "store/Records.h"
#include "store/VtdFile.h"

#include <QDir>
#include <QElapsedTimer>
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

    // The reader's memory: cards spread over every bank, the last slot used.
    CardTable source;
    source.resetToSlots(slotCount);
    source.setValue(0, CardField::KDRSerial, Value(serial));
    source.setValue(0, CardField::Version, Value(qint32(0x20C)));
    QRandomGenerator rng(7);
    QHash<int, qint32> cards;
    for (int slot = 1; slot <= slotCount; ++slot)
        if (slot == slotCount || rng.bounded(10) == 0) cards.insert(slot, qint32(rng.bounded(1, 16777215)));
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
    QTest::newRow("read: no data file") << "hlx" << (QStringList{"read", "cards"} + at + QStringList{"55555"}) << 2
                                        << "there is no reader data file 55555.vtd";
    QTest::newRow("read: reader not on the bus") << "hlx" << (QStringList{"read", "params"} + at + QStringList{"99999"}) << 1
                                                 << "reader 99999 did not answer on the bus";
    QTest::newRow("update: nothing marked") << "hlx" << (QStringList{"update"} + at + QStringList{"74565"}) << 1 << "No cards to update!";
    QTest::newRow("functions over M:BUS") << "mbus" << (QStringList{"read", "functions"} + at + QStringList{"74565"}) << 1
                                          << "needs the HLX:BUS interface";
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

// At line speed (kdrsim --pace) a fast read returns the card list of a read with the default pacing.
void TestMemoryE2E::fastReadMatchesDefault()
{
    QTemporaryDir dir;
    CardTable source;
    source.resetToSlots(2000);
    source.setValue(0, CardField::KDRSerial, Value(qint32(74565)));
    source.setValue(0, CardField::Version, Value(qint32(0x20C)));
    QRandomGenerator rng(11);
    for (int slot = 1; slot <= 2000; ++slot)
        if (slot == 2000 || rng.bounded(3) == 0) source.setValue(slot - 1, CardField::CardNoSaved, Value(qint32(rng.bounded(1, 16777215))));
    QVERIFY(SaveTableToFile(source, dir.filePath("source.vtd")).isEmpty());
    Sim sim;
    QVERIFY(sim.start(dir.path(), {"--bus", "hlx", "--pace", "--reader-file", dir.filePath("source.vtd")}));

    QList<QByteArray> lists;
    for (const bool fast : {false, true}) {
        const QString work = dir.filePath(fast ? "fast" : "default");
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
        QElapsedTimer t;
        t.start();
        const Run r = kdrctl(args, 400000);
        QVERIFY2(r.code == 0, qPrintable(r.err + r.out.right(2000)));
        QVERIFY(r.out.contains(fast ? "> Bus pacing: fast" : "> Bus pacing: default"));
        qInfo("%s read of 2000 slots at line speed: %.1f s", fast ? "fast" : "default", t.elapsed() / 1000.0);
        CardTable disk;
        QVERIFY(readVtdFile(work + "/74565.vtd", disk).ok);
        QByteArray list;
        for (int rec = 0; rec < disk.recordCount(); ++rec) list += disk.storedValue(rec, CardField::CardNoSaved).toText().toLatin1() + ';';
        lists << list;
    }
    QCOMPARE(lists.at(1), lists.at(0));
    QByteArray expected;
    for (int rec = 0; rec < 2000; ++rec) expected += source.storedValue(rec, CardField::CardNoSaved).toText().toLatin1() + ';';
    QCOMPARE(lists.at(0), expected);
}

QTEST_GUILESS_MAIN(TestMemoryE2E)
#include "tst_memory_e2e.moc"
