// kdrctl report on a folder of data files: PDF, CSV and text outputs, a report file, and the
// errors a user can run into.
#include "TestUtil.h"

#include "reports/ReportDefinition.h"
#include "store/Records.h"
#include "store/VtdFile.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace kdr;

namespace {
using Run = testutil::KdrctlRun;
// Tests the kdrctl report command on a temporary folder that holds one reader data file.
// initTestCase builds that file, and every other test reads it, so it has to run first. Each test
// starts kdrctl through testutil::runKdrctl with a 60-second limit. It then checks the exit code,
// the text on standard error and the files that were written.
Run kdrctl(const QStringList &args) { return testutil::runKdrctl(args, 60000); }
} // namespace

class TestReportKdrctl : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void writesPdfCsvAndText();
    void withReportFile();
    void errors_data();
    void errors();

private:
    // The folder lives as long as the test object, so the data file and every output file share it
    // across all tests and data rows.
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }
};

void TestReportKdrctl::initTestCase()
{
    CardTable t;
    t.resetToSlots(kSlots2000);
    t.setValue(0, CardField::KDRSerial, Value(qint32(65001)));
    // Slots 1 to 40 are filled. Slot 5 gets card number 0, which the CSV shows as an empty field,
    // and slot 3 gets function 02 instead of 40.
    for (int s = 1; s <= 40; ++s) {
        t.setValue(s - 1, CardField::CardNoSaved, Value(qint32(s == 5 ? 0 : 700000 + s)));
        t.setValue(s - 1, CardField::CardHolder, Value(QStringLiteral("Holder %1").arg(s)));
        t.setValue(s - 1, CardField::FuncKDR, Value(s == 3 ? QStringLiteral("02") : QStringLiteral("40")));
    }
    QCOMPARE(SaveTableToFile(t, path(QStringLiteral("R65001.vtd"))), QString());
}

void TestReportKdrctl::writesPdfCsvAndText()
{
    const Run r = kdrctl({"report", "--folder", m_dir.path(), "--reader", "R65001", "--pdf", path("a.pdf"), "--csv", path("a.csv"),
                          "--text", path("a.txt")});
    QVERIFY2(r.code == 0, r.err.constData());
    QVERIFY(r.err.contains("40 card rows on 2 pages"));
    QVERIFY(testutil::readAll(path("a.pdf")).startsWith("%PDF-"));
    // Each CSV line ends in CR LF, so splitting on '\n' leaves a trailing '\r' on every line, as
    // the expected lines below show.
    const QList<QByteArray> lines = testutil::readAll(path("a.csv")).split('\n');
    QCOMPARE(lines.size(), 41); // 40 lines and the empty rest after the last line end
    QCOMPARE(lines[0], QByteArray("1;700001;Holder 1;True;" + FunctionText(0).toUtf8() + "\r"));
    QCOMPARE(lines[2], QByteArray("3;700003;Holder 3;False;" + FunctionText(2).toUtf8() + "\r"));
    QVERIFY(lines[4].startsWith("5;;Holder 5;"));
    const QByteArray txt = testutil::readAll(path("a.txt"));
    QVERIFY(txt.contains("KDR DATA FILE") && txt.contains("Page 2 of 2") && txt.contains("65001"));
}

void TestReportKdrctl::withReportFile()
{
    ReportDefinition d = builtInReport();
    // Removing element 2 of the card-row band drops the person column, so the CSV goes from card
    // number straight to the True field.
    d.band(BandKind::CardRows)->elements.removeAt(2); // no person column
    QString error;
    QVERIFY(saveReportFile(path("short.kdrrep"), d, &error));
    // Here the reader is named with its .vtd suffix, while writesPdfCsvAndText names it without
    // one.
    const Run r = kdrctl({"report", "--folder", m_dir.path(), "--reader", "R65001.vtd", "--csv", path("b.csv"), "--definition", path("short.kdrrep")});
    QVERIFY2(r.code == 0, r.err.constData());
    QVERIFY(testutil::readAll(path("b.csv")).startsWith("1;700001;True;"));
}

void TestReportKdrctl::errors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    const QString dir = m_dir.path();
    // Exit code 2 marks a wrong command line, and 1 marks a missing file or an output that cannot
    // be written.
    QTest::newRow("no output") << QStringList{"report", "--folder", dir, "--reader", "R65001"} << 2 << "give at least one of";
    QTest::newRow("no reader option") << QStringList{"report", "--folder", dir, "--pdf", path("x.pdf")} << 2 << "reader";
    QTest::newRow("unknown reader") << QStringList{"report", "--folder", dir, "--reader", "R1", "--pdf", path("x.pdf")} << 1 << "no reader data file R1.vtd";
    QTest::newRow("missing definition") << QStringList{"report", "--folder", dir, "--reader", "R65001", "--pdf", path("x.pdf"), "--definition", path("none.kdrrep")}
                                        << 1 << "\"none.kdrrep\" does not exist";
    QTest::newRow("output is a folder") << QStringList{"report", "--folder", dir, "--reader", "R65001", "--pdf", dir} << 1 << "cannot be written";
}

void TestReportKdrctl::errors()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    const Run r = kdrctl(args);
    QCOMPARE(r.code, code);
    QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
    // A failed run must leave no x.pdf, and because the folder is shared, one left by an earlier
    // row would fail every later row.
    QVERIFY(!QFile::exists(path("x.pdf")));
}

QTEST_MAIN(TestReportKdrctl)
#include "tst_report_kdrctl.moc"
