// kdrctl vtd new / vtd dump, run as a user would run them.
#include "TestUtil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
using Run = testutil::KdrctlRun;
// Runs the kdrctl tool as a separate process through testutil::runKdrctl and checks its exit code,
// its stderr text, and the files or JSON it produces for the vtd new and vtd dump sub-commands.
// Data-driven rows cover the two slot counts and the messages for bad arguments. The other tests
// first build a table with vtd new, then change it on disk with testutil::writeAll, and run the
// tool again against it. Each test works in its own QTemporaryDir, so every file it makes vanishes
// when the test returns.
Run kdrctl(const QStringList &args) { return testutil::runKdrctl(args); }
} // namespace

class TestKdrctlVtd : public QObject {
    Q_OBJECT
private slots:
    void newFile_data();
    void newFile();
    void badArguments_data();
    void badArguments();
    void newKeepsExistingFileWithoutYes();
    void dumpShowsNullAsNull();
    void dumpOfTruncatedFile();
};

void TestKdrctlVtd::newFile_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("size");
    // The sizes fit 466 bytes before the records plus 100 bytes per slot: 466 + 2000 × 100 =
    // 200466. The row without --slots therefore expects 2000 slots by default.
    QTest::newRow("2000") << QStringList{} << 200466;
    QTest::newRow("4000") << QStringList{"--slots", "4000"} << 400466;
}

void TestKdrctlVtd::newFile()
{
    QFETCH(QStringList, extra);
    QFETCH(int, size);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("1.vtd"));
    // Extra arguments go after the file path, so the row with none tests the default slot count.
    const Run r = kdrctl(QStringList{"vtd", "new", file} + extra);
    QCOMPARE(r.code, 0);
    const QByteArray b = testutil::readAll(file);
    QCOMPARE(b.size(), size);
    // Only the first 16 bytes are compared, against a fixed prefix. Both rows expect the same
    // bytes, so the slot count does not change them.
    QCOMPARE(b.left(16).toHex(' '), QByteArray("03 00 18 00 02 00 49 44 03 00 00 00 00 00 00 00"));
}

void TestKdrctlVtd::badArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("no file") << QStringList{"vtd", "new"} << QByteArray("usage");
    // Only 2000 and 4000 are accepted as slot counts. 3000 must fail with a message that names
    // both.
    QTest::newRow("bad slots") << QStringList{"vtd", "new", "x.vtd", "--slots", "3000"} << QByteArray("2000 or 4000");
    QTest::newRow("unknown sub-command") << QStringList{"vtd", "frob"} << QByteArray("unknown vtd command");
    QTest::newRow("missing folder") << QStringList{"vtd", "new", "/nonexistent/dir/x.vtd"} << QByteArray("Cannot write");
    QTest::newRow("missing file") << QStringList{"vtd", "dump", "/nonexistent/x.vtd"} << QByteArray("cannot open");
}

void TestKdrctlVtd::badArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, message);
    const Run r = kdrctl(args);
    // Any non-zero exit counts as failure. The stderr message tells the cases apart, and it is
    // printed when it does not match.
    QVERIFY(r.code != 0);
    QVERIFY2(r.err.contains(message), r.err.constData());
}

void TestKdrctlVtd::newKeepsExistingFileWithoutYes()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("123456.vtd"));
    QCOMPARE(kdrctl({"vtd", "new", file, "--serial", "123456"}).code, 0);
    QByteArray before = testutil::readAll(file);
    // Setting the last byte makes the file differ from any fresh table. The later comparison then
    // proves that the refused run left it byte for byte.
    before[before.size() - 1] = '\x01'; // some content an empty table never has
    QVERIFY(testutil::writeAll(file, before));

    // Asking for a different slot count without --yes must exit with 1 and name both the existing
    // file and the --yes option.
    const Run refused = kdrctl({"vtd", "new", file, "--slots", "4000"});
    QCOMPARE(refused.code, 1);
    QVERIFY2(refused.err.contains("already exists") && refused.err.contains("--yes"), refused.err.constData());
    QCOMPARE(testutil::readAll(file), before);

    // With --yes the file is replaced. 400466 bytes is the 4000-slot size from newFile_data.
    QCOMPARE(kdrctl({"vtd", "new", file, "--slots", "4000", "--yes"}).code, 0);
    QCOMPARE(testutil::readAll(file).size(), 400466);
}

void TestKdrctlVtd::dumpShowsNullAsNull()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("7.vtd"));
    QCOMPARE(kdrctl({"vtd", "new", file, "--serial", "123456"}).code, 0);
    const Run r = kdrctl({"vtd", "dump", file});
    QCOMPARE(r.code, 0);
    const QJsonObject doc = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(doc.value("version").toInt(), 3);
    QCOMPARE(doc.value("definitions").toArray().size(), 24);
    QCOMPARE(doc.value("definitions").toArray().at(2).toObject().value("name").toString(), QStringLiteral("CardHolder"));
    QCOMPARE(doc.value("definitions").toArray().at(2).toObject().value("size").toInt(), 60);
    const QJsonArray records = doc.value("records").toArray();
    QCOMPARE(records.size(), 2000);
    // --serial lands only in record 0. Record 1 and the last record keep their fields null in the
    // JSON, not 0 or empty.
    QCOMPARE(records.at(0).toObject().value("KDRSerial").toInt(), 123456);
    QVERIFY(records.at(1).toObject().value("KDRSerial").isNull());
    QVERIFY(records.at(1999).toObject().value("CardHolder").isNull());
    // IDs count from 1, so the last of 2000 records has ID 2000 even though its other fields are
    // null.
    QCOMPARE(records.at(1999).toObject().value("ID").toInt(), 2000);
}

void TestKdrctlVtd::dumpOfTruncatedFile()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("7.vtd"));
    QCOMPARE(kdrctl({"vtd", "new", file}).code, 0);
    // 466 + 100 × 3 + 10 = 776 bytes keeps the header, three whole records and ten bytes of the
    // fourth. That is why the error names record 4 and why three records count as read.
    QVERIFY(testutil::writeAll(file, testutil::readAll(file).left(466 + 100 * 3 + 10)));
    const Run r = kdrctl({"vtd", "dump", file});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("ends inside record 4"), r.err.constData());
    // Even when it fails, the dump writes JSON to stdout holding the records read so far.
    const QJsonObject doc = QJsonDocument::fromJson(r.out).object();
    // toBool(true) makes a missing "ok" key read as true, so this check passes only if the key is
    // present and false.
    QCOMPARE(doc.value("ok").toBool(true), false);
    QCOMPARE(doc.value("recordsRead").toInt(), 3);
    QCOMPARE(doc.value("records").toArray().size(), 3);
}

QTEST_GUILESS_MAIN(TestKdrctlVtd)
#include "tst_kdrctl_vtd.moc"
