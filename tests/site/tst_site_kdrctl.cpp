// The site commands of kdrctl through QSerialPort against kdrsim on a pseudo-terminal: revoke on a
// bus of three readers with a fourth that does not answer, the journal and find afterwards, update
// --all and read cards --all --save; the readers' memory (the simulator's state file) and the data
// files agree slot by slot.
#include "kdrsim/SimBus.h"
#include "store/Records.h"
#include "store/VtdFile.h"

#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace kdr;

namespace {

// Path of a built tool under KDR_TEST_BIN_DIR, with the tool name used twice: bin("kdrsim") gives
// "<dir>/tools/kdrsim/kdrsim".
QString bin(const char *tool) { return qEnvironmentVariable("KDR_TEST_BIN_DIR") + QStringLiteral("/tools/%1/%1").arg(tool); }

// Owns one kdrsim process for a test; start() must succeed before link is used, and the destructor
// kills a simulator still running when a failed check leaves the test early.
struct Sim {
    QProcess proc;
    QString link, state;
    bool start(const QString &dir, const QStringList &args)
    {
        // Both paths lie in the caller's directory, so the temporary directory removes them with
        // the test.
        link = dir + QStringLiteral("/kdr-tty");
        state = dir + QStringLiteral("/state.json");
        proc.start(bin("kdrsim"), args + QStringList{"--latency", "1", "--pty-link", link, "--state", state});
        // Ready only when the process has started and the pseudo-terminal link exists, each waited
        // for up to five seconds; kdrctl is given the link as its port, so it cannot be opened
        // before it appears.
        return proc.waitForStarted(5000) && QTest::qWaitFor([&] { return QFile::exists(link); }, 5000);
    }
    bool stop()
    {
        proc.terminate();
        // True only for an exit with code 0 within ten seconds; the test reads the state file only
        // after this has returned true.
        return proc.waitForFinished(10000) && proc.exitCode() == 0;
    }
    ~Sim()
    {
        // After a successful stop() the process is no longer running and nothing is done here.
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(2000);
        }
    }
};

// Output that is not a JSON object gives an empty object, so the lookups below yield 0 or empty
// values and the comparisons fail instead of crashing.
QJsonObject doc(const testutil::KdrctlRun &r) { return QJsonDocument::fromJson(r.out).object(); }

} // namespace

class TestSiteKdrctl : public QObject {
    Q_OBJECT
private slots:
    void revokeJournalUpdate_data();
    void revokeJournalUpdate();
    void usageErrors_data();
    void usageErrors();
};

void TestSiteKdrctl::revokeJournalUpdate_data()
{
    QTest::addColumn<QString>("bus");
    // Each row's string goes to kdrsim as --bus, so the whole sequence runs once per bus kind.
    QTest::newRow("HLX:BUS") << "hlx5";
    QTest::newRow("M:BUS") << "mbus";
}

void TestSiteKdrctl::revokeJournalUpdate()
{
    QFETCH(QString, bus);
    QTemporaryDir dir;
    const QString site = dir.filePath("site");
    QVERIFY(QDir().mkpath(site));
    QFile ini(site + "/KDR02.x64.ini");
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // The settings file kdrctl reads from the site folder, with Windows line endings and the three
    // [TimeSett] time-outs.
    ini.write("[TimeSett]\r\nTimeOutProtokol=10\r\nTimeOutRead=30\r\nTimeOutWrite=10\r\n");
    ini.close();
    QStringList simArgs{"--bus", bus};
    // Four reader files: row 0 carries serial and version, row 4 (slot 5) card 4711 on all but
    // 61003, row 5 (slot 6) the serial as a card number; only the first three get a simulated
    // reader, so 61004 never answers.
    for (int serial : {61001, 61002, 61003, 61004}) {
        CardTable t;
        t.resetToSlots(kSlots2000);
        t.setValue(0, CardField::KDRSerial, Value(qint32(serial)));
        t.setValue(0, CardField::Version, Value(qint32(0x20C)));
        if (serial != 61003) t.setValue(4, CardField::CardNoSaved, Value(qint32(4711)));
        t.setValue(5, CardField::CardNoSaved, Value(qint32(serial)));
        const QString file = site + QStringLiteral("/%1.vtd").arg(serial);
        QVERIFY(SaveTableToFile(t, file).isEmpty());
        if (serial != 61004) simArgs << "--reader-file" << file;
    }
    Sim sim;
    QVERIFY(sim.start(dir.path(), simArgs));

    // Without --yes the question is answered No: nothing changes.
    testutil::KdrctlRun r = testutil::runKdrctl({"revoke", "--json", "--folder", site, "--card", "4711", "--port", sim.link}, 240000);
    // Exit code 1 and no journal file show the revoke stopped before writing anything.
    QCOMPARE(r.code, 1);
    QVERIFY(!QFile::exists(site + "/journal.csv"));

    r = testutil::runKdrctl({"revoke", "--json", "--folder", site, "--card", "4711", "--port", sim.link, "--yes"}, 240000);
    QVERIFY2(r.code == 1, r.err.right(3000).constData()); // the fourth reader keeps its slot marked
    QJsonObject d = doc(r);
    // 61001 and 61002 hold 4711 and answer, so two writes; 61004 holds it but does not answer, so
    // one marked slot; 61003 never held it, which leaves three results with 61004 last.
    QCOMPARE(d["written"].toInt(), 2);
    QCOMPARE(d["marked"].toInt(), 1);
    const QJsonArray results = d["results"].toArray();
    QCOMPARE(results.size(), 3);
    QCOMPARE(results[2].toObject()["file"].toString(), QString("61004.vtd"));
    QCOMPARE(results[2].toObject()["result"].toString(), QString("marked"));

    r = testutil::runKdrctl({"journal", "--json", "--folder", site, "--card", "4711"});
    QCOMPARE(r.code, 0);
    const QJsonArray entries = doc(r)["entries"].toArray();
    // One entry per written reader; the marked slot on 61004 adds none.
    QCOMPARE(entries.size(), 2);
    for (const QJsonValue &e : entries) {
        QCOMPARE(e.toObject()["slot"].toInt(), 5);
        QCOMPARE(e.toObject()["oldCard"].toInt(), 4711);
        QVERIFY(e.toObject()["ok"].toBool());
    }
    r = testutil::runKdrctl({"find", "--json", "--folder", site, "--card", "4711"});
    QCOMPARE(r.code, 0);
    // No hits even for 61004: its file no longer shows 4711 although the reader itself was never
    // written.
    QCOMPARE(doc(r)["hits"].toArray().size(), 0);

    // The fourth reader still does not answer: update --all leaves its slot marked.
    r = testutil::runKdrctl({"update", "--all", "--json", "--folder", site, "--port", sim.link}, 240000);
    QCOMPARE(r.code, 1);
    // Only one reader is reported, and as offline, so the run still exits 1.
    QCOMPARE(doc(r)["readers"].toArray().size(), 1);
    QCOMPARE(doc(r)["readers"].toArray()[0].toObject()["result"].toString(), QString("offline"));

    // A backup of the site: every answering reader read and saved, the fourth listed.
    r = testutil::runKdrctl({"read", "cards", "--all", "--save", "--json", "--folder", site, "--port", sim.link}, 240000);
    QCOMPARE(r.code, 1);
    int saved = 0;
    // A bool added to an int counts 1 for each reader whose result is "saved"; 61004 is listed
    // with some other result.
    for (const QJsonValue &v : doc(r)["readers"].toArray()) saved += v.toObject()["result"].toString() == "saved";
    QCOMPARE(saved, 3);
    QVERIFY(sim.stop());

    QFile stateFile(sim.state);
    QVERIFY(stateFile.open(QIODevice::ReadOnly));
    const QJsonArray readers = QJsonDocument::fromJson(stateFile.readAll()).object().value("readers").toArray();
    // Only the three simulated readers are in the state file; 61004 exists only as a data file.
    QCOMPARE(readers.size(), 3);
    for (const QJsonValue &v : readers) {
        QString err;
        const auto reader = sim::Reader::fromJson(v.toObject(), &err);
        QVERIFY2(reader, qPrintable(err));
        CardTable t;
        QVERIFY(readVtdFile(site + QStringLiteral("/%1.vtd").arg(reader->serial()), t).ok);
        for (int slot = 1; slot <= kSlots2000; ++slot) {
            const Value saved = t.storedValue(slot - 1, CardField::CardNoSaved);
            const quint32 mem = reader->cardNumber(slot);
            // An empty slot in the file must be 0xFFFFFF in the reader's memory, a filled one the
            // same number; for example slot 6 of 61002 holds 61002 in both, and slot 5 of 61001
            // held 4711 and is now empty in both. Table rows are slot - 1.
            QVERIFY2(saved.isNull() ? mem == 0xFFFFFF : mem == quint32(saved.toInt()), qPrintable(QString("%1 slot %2").arg(reader->serial()).arg(slot)));
        }
        // Slot 5 is empty on all three, including 61003, which never held 4711.
        QCOMPARE(reader->cardNumber(5), 0xFFFFFFu);
    }
    // So the marked slot, update --all and read cards add no line to the journal.
    QCOMPARE(testutil::readAll(site + "/journal.csv").count("\r\n"), 3); // the header and the two writes
}

void TestSiteKdrctl::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("named");
    // Each row gives arguments that must be refused and the option name the error message has to
    // contain.
    QTest::newRow("revoke without card") << QStringList{"revoke", "--folder", "."} << "--card";
    // 0 is not accepted as a card number.
    QTest::newRow("revoke bad card") << QStringList{"revoke", "--folder", ".", "--card", "0"} << "--card";
    QTest::newRow("issue readers and all") << QStringList{"issue", "--folder", ".", "--card", "5", "--person", "x", "--all", "--readers", "1"} << "--readers";
    QTest::newRow("issue bad function") << QStringList{"issue", "--folder", ".", "--card", "5", "--person", "x", "--all", "--func", "4G"} << "--func";
    QTest::newRow("find both") << QStringList{"find", "--folder", ".", "--card", "5", "--person", "x"} << "--card";
    QTest::newRow("journal bad reader") << QStringList{"journal", "--folder", ".", "--reader", "abc"} << "--reader";
    QTest::newRow("update all and reader") << QStringList{"update", "--all", "--reader", "1", "--folder", ".", "--port", "ttyS0"} << "--reader";
    QTest::newRow("read all without save") << QStringList{"read", "cards", "--all", "--folder", ".", "--port", "ttyS0"} << "--all";
}

void TestSiteKdrctl::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, named);
    const testutil::KdrctlRun r = testutil::runKdrctl(args);
    // Code 2 marks a usage error, apart from the 1 that the site commands above return when a
    // reader does not answer.
    QCOMPARE(r.code, 2);
    QVERIFY2(QString::fromUtf8(r.err).contains(named), r.err.constData());
}

QTEST_GUILESS_MAIN(TestSiteKdrctl)
#include "tst_site_kdrctl.moc"
