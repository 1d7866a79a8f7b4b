// kdrctl on the bus as scripts and support meet it, through QSerialPort against kdrsim on a pty:
// the search's JSON, SIGTERM and SIGHUP during an update, and a bus trace compared line by line
// with what the simulator itself received and sent.
#include "TestUtil.h"

#include "bus/BusTrace.h"
#include "store/Records.h"
#include "store/VtdFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace kdr;

namespace {

constexpr int kMinutes = 60 * 1000;

QString bin(const char *tool) { return qEnvironmentVariable("KDR_TEST_BIN_DIR") + QStringLiteral("/tools/%1/%1").arg(tool); }

// kdrsim on a pty behind a link, tracing on stderr; its state file is written when it is stopped.
struct Sim {
    QProcess proc;
    QString link, state;
    QByteArray traced;
    bool start(const QString &dir, const QStringList &args)
    {
        link = dir + QStringLiteral("/kdr-tty");
        state = dir + QStringLiteral("/state.json");
        proc.start(bin("kdrsim"), args + QStringList{"--latency", "1", "--trace", "--pty-link", link, "--state", state});
        return proc.waitForStarted(kMinutes) && QTest::qWaitFor([&] { return QFile::exists(link); }, kMinutes);
    }
    bool stop()
    {
        proc.terminate();
        return proc.waitForFinished(kMinutes) && proc.exitCode() == 0;
    }
    // The simulator's own record: "<-" what it received, "->" what it sent, normalised payloads.
    QStringList record(const char *dir)
    {
        QStringList out;
        static const QRegularExpression line(QStringLiteral("^\\S+\\s+\\d+ (<-|->) (.*)$"));
        traced += proc.readAllStandardError();
        for (const QString &l : QString::fromUtf8(traced).split('\n')) {
            const auto m = line.match(l);
            if (m.hasMatch() && m.captured(1) == QLatin1String(dir)) out << m.captured(2);
        }
        return out;
    }
    ~Sim()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(kMinutes);
        }
    }
};

// A folder with reader 74565: cards in slots 1..marked, all marked, and short step intervals.
bool makeFolder(const QString &dir, int marked)
{
    CardTable t;
    t.resetToSlots(2000);
    t.setValue(0, CardField::KDRSerial, Value(qint32(74565)));
    for (int slot = 1; slot <= marked; ++slot) {
        t.setValue(slot - 1, CardField::CardNoSaved, Value(qint32(100000 + slot)));
        t.setValue(slot - 1, CardField::IsCardChanged, Value(true));
    }
    return SaveTableToFile(t, dir + "/74565.vtd").isEmpty() &&
           testutil::writeAll(dir + "/KDR02.x64.ini", "[TimeSett]\r\nTimeOutProtokol=10\r\nTimeOutRead=4\r\nTimeOutWrite=10\r\n");
}

QJsonObject document(const QByteArray &out)
{
    QJsonParseError e;
    const QJsonDocument d = QJsonDocument::fromJson(out, &e);
    return e.error == QJsonParseError::NoError ? d.object() : QJsonObject();
}

QSet<int> slotSet(const QJsonValue &v)
{
    QSet<int> s;
    for (const QJsonValue &x : v.toArray()) s.insert(x.toInt());
    return s;
}

} // namespace

class TestKdrctlBus : public QObject {
    Q_OBJECT
private slots:
    void searchJson_data();
    void searchJson();
    void signalDuringUpdate_data();
    void signalDuringUpdate();
    void saveThatWouldEmptyCards();
    void traceMatchesSimulator();
    void traceKeepsNoCredentials();
};

void TestKdrctlBus::searchJson_data()
{
    QTest::addColumn<QString>("bus");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("baud");
    QTest::newRow("HLX:BUS") << "hlx" << "KDR-01" << 9600;
    QTest::newRow("M:BUS") << "mbus" << "KDR-M" << 28800;
}

// A known reader and a new one (not added without --yes), each with its kind.
void TestKdrctlBus::searchJson()
{
    QFETCH(QString, bus);
    QFETCH(QString, kind);
    QFETCH(int, baud);
    QTemporaryDir dir;
    QVERIFY(makeFolder(dir.path(), 0));
    Sim sim;
    QVERIFY(sim.start(dir.path(), {"--bus", bus, "--reader", "74565", "--reader", "222222"}));
    const auto r = testutil::runKdrctl({"search", "--json", "--port", sim.link, "--folder", dir.path()}, 5 * kMinutes);
    QVERIFY2(r.code == 0, r.err.constData());
    const QJsonObject doc = document(r.out);
    QVERIFY2(!doc.isEmpty(), r.out.constData());
    QCOMPARE(doc.value("baud").toInt(), baud);
    QVERIFY(r.err.contains("Found 2 reader(s)"));
    QHash<int, QJsonObject> readers;
    for (const QJsonValue &v : doc.value("readers").toArray()) readers.insert(v.toObject().value("serial").toInt(), v.toObject());
    QCOMPARE(readers.size(), 2);
    QCOMPARE(readers[74565].value("file").toString(), QStringLiteral("74565.vtd"));
    QCOMPARE(readers[74565].value("new").toBool(), false);
    QCOMPARE(readers[222222].value("file"), QJsonValue(QJsonValue::Null));
    QCOMPARE(readers[222222].value("new").toBool(), true);
    for (const QJsonObject &o : readers) QCOMPARE(o.value("kind").toString(), kind);
    QVERIFY(!QFile::exists(dir.filePath("222222.vtd")));
}

void TestKdrctlBus::signalDuringUpdate_data()
{
    QTest::addColumn<QList<int>>("signals_");
    QTest::newRow("SIGTERM") << QList<int>{SIGTERM};
    QTest::newRow("SIGHUP") << QList<int>{SIGHUP};
    QTest::newRow("SIGINT") << QList<int>{SIGINT};
    // Two different signals: two of the same kind may arrive as one.
    QTest::newRow("second signal") << QList<int>{SIGTERM, SIGHUP};
}

// The first signal aborts like "Abort"; a second one ends the program at once. Either way the data
// file stays whole.
void TestKdrctlBus::signalDuringUpdate()
{
    QFETCH(QList<int>, signals_);
    const int marked = 300;
    QTemporaryDir dir;
    QVERIFY(makeFolder(dir.path(), marked));
    Sim sim;
    QVERIFY(sim.start(dir.path(), {"--bus", "hlx", "--reader", "74565"}));
    QProcess ctl;
    ctl.start(bin("kdrctl"), {"update", "--json", "--port", sim.link, "--folder", dir.path(), "--reader", "74565"});
    QVERIFY(ctl.waitForStarted(kMinutes));
    // A few cards in: the log (stderr with --json) says so.
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += ctl.readAllStandardError()).count("> Response to WriteData OK!, Part: 2") >= 3 ||
                                 ctl.state() == QProcess::NotRunning,
                             5 * kMinutes);
    const qint64 pid = ctl.processId();
    QVERIFY2(pid > 0, err.right(2000).constData());
    for (int s : signals_) ::kill(pid_t(pid), s);
    QVERIFY(ctl.waitForFinished(5 * kMinutes));
    err += ctl.readAllStandardError();
    QCOMPARE(ctl.exitStatus(), QProcess::NormalExit);

    CardTable disk;
    const VtdReadResult read = readVtdFile(dir.filePath("74565.vtd"), disk);
    QVERIFY2(read.ok, qPrintable(read.error));
    QCOMPARE(disk.recordCount(), 2000);
    for (int slot = 1; slot <= marked; ++slot) QCOMPARE(disk.storedValue(slot - 1, CardField::CardNoSaved).toInt(), 100000 + slot);
    if (signals_.size() > 1) {
        QVERIFY2(ctl.exitCode() == 128 + SIGTERM || ctl.exitCode() == 128 + SIGHUP, qPrintable(QString::number(ctl.exitCode())));
        return;
    }

    QCOMPARE(ctl.exitCode(), 1);
    const QJsonObject doc = document(ctl.readAllStandardOutput());
    QVERIFY(!doc.isEmpty());
    QCOMPARE(doc.value("interrupted").toBool(), true);
    const QSet<int> written = slotSet(doc.value("written")), still = slotSet(doc.value("stillMarked"));
    QVERIFY(written.size() >= 3);
    QVERIFY(!still.isEmpty());
    QCOMPARE(written.size() + still.size(), marked);
    for (int slot = 1; slot <= marked; ++slot) {
        QVERIFY(written.contains(slot) || still.contains(slot));
        QVERIFY2(disk.storedValue(slot - 1, CardField::IsCardChanged).toBool() == still.contains(slot), qPrintable(QString("slot %1").arg(slot)));
    }
    QVERIFY(err.contains("Updated " + QByteArray::number(written.size()) + " of 300 marked slots"));
    // The reader got its reset after the last card written.
    QVERIFY(sim.stop());
    const QStringList received = sim.record("<-");
    QVERIFY(!received.isEmpty());
    QCOMPARE(received.last(), QStringLiteral("5100"));
}

// A reader that answers with fewer cards than the data file holds: "read cards --save" would empty
// saved numbers, so it saves only with --yes.
void TestKdrctlBus::saveThatWouldEmptyCards()
{
    QTemporaryDir dir;
    QVERIFY(makeFolder(dir.path(), 5));
    const QByteArray before = testutil::readAll(dir.filePath("74565.vtd"));
    Sim sim;
    QVERIFY(sim.start(dir.path(), {"--bus", "hlx", "--reader", "74565"})); // an empty reader
    const QStringList args{"read", "cards", "--save", "--json", "--port", sim.link, "--folder", dir.path(), "--reader", "74565"};
    auto r = testutil::runKdrctl(args, 5 * kMinutes);
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("saving would empty 5 saved card number(s)"), r.err.constData());
    QCOMPARE(document(r.out).value("saved").toBool(true), false);
    QCOMPARE(testutil::readAll(dir.filePath("74565.vtd")), before);

    r = testutil::runKdrctl(args + QStringList{"--yes"}, 5 * kMinutes);
    QVERIFY2(r.code == 0, r.err.constData());
    QCOMPARE(document(r.out).value("saved").toBool(), true);
    CardTable disk;
    QVERIFY(readVtdFile(dir.filePath("74565.vtd"), disk).ok);
    for (int slot = 1; slot <= 5; ++slot) QVERIFY(disk.storedValue(slot - 1, CardField::CardNoSaved).isNull());
}

// Every telegram sent and every line received, in order, as the simulator recorded them; time
// stamps to the millisecond and the log lines in between.
void TestKdrctlBus::traceMatchesSimulator()
{
    QTemporaryDir dir;
    QVERIFY(makeFolder(dir.path(), 3));
    const QString traceFile = dir.filePath("trace.txt");
    QVERIFY(testutil::writeAll(traceFile, "earlier run\n"));
    Sim sim;
    QVERIFY(sim.start(dir.path(), {"--bus", "hlx", "--reader", "74565"}));
    const auto r = testutil::runKdrctl({"update", "--port", sim.link, "--folder", dir.path(), "--reader", "74565", "--trace", traceFile}, 5 * kMinutes);
    QVERIFY2(r.code == 0, r.err.constData());
    QVERIFY(sim.stop());
    const QStringList simIn = sim.record("<-"), simOut = sim.record("->");

    const QStringList lines = QString::fromUtf8(testutil::readAll(traceFile)).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.first(), QStringLiteral("earlier run")); // appended
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ([<>#*]) (.*)$"));
    QStringList sent, received, logged;
    for (const QString &l : lines.mid(1)) {
        const auto m = shape.match(l);
        QVERIFY2(m.hasMatch(), qPrintable(l));
        // On the wire a telegram is <01>payload<04>; the simulator records the payload without
        // the blanks around it.
        QString payload = m.captured(2);
        if (m.captured(1) == "#") logged << payload;
        if (m.captured(1) != ">" && m.captured(1) != "<") continue;
        QVERIFY2(payload.startsWith("<01>") && payload.endsWith("<04>"), qPrintable(l));
        payload = payload.mid(4, payload.size() - 8).trimmed();
        (m.captured(1) == ">" ? sent : received) << payload;
    }
    QCOMPARE(sent, simIn);
    QCOMPARE(received, simOut);
    QVERIFY(sent.contains("5100"));
    const QStringList stdoutLines = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(logged, stdoutLines); // every log line, and only those
}

void TestKdrctlBus::traceKeepsNoCredentials()
{
    QTemporaryDir dir;
    BusTrace trace;
    QString error;
    QVERIFY(trace.open(dir.filePath("t.txt"), &error));
    trace.setSecrets({"Rq4vHpKe"});
    trace.logLine("> Downloading https://radir:Rq4vHpKe@update.example/x and Rq4vHpKe again");
    trace.logLine("> https://someone:other-secret@host/y");
    trace.sent(QByteArray("\x01" "580B\x04", 6));
    const QByteArray text = testutil::readAll(dir.filePath("t.txt"));
    QVERIFY(!text.contains("Rq4vHpKe"));
    QVERIFY(!text.contains("other-secret"));
    QVERIFY(!text.contains("radir"));
    QVERIFY(text.contains("https://***@update.example/x and *** again"));
    QVERIFY(text.contains("> <01>580B<04>\n"));
}

QTEST_MAIN(TestKdrctlBus)
#include "tst_kdrctl_bus.moc"
