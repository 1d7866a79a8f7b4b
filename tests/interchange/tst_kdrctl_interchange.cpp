// kdrctl export, import, restore, add and autofill, run as a user would run them.
#include "TestUtil.h"
#include "store/FileNames.h"
#include "store/Records.h"
#include "store/VtdFile.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace kdr;

namespace {
struct Run {
    int code = -1;
    QString out, err;
};

Run kdrctl(const QStringList &args)
{
    const testutil::KdrctlRun k = testutil::runKdrctl(args);
    return {k.code, QString::fromUtf8(k.out), QString::fromUtf8(k.err)};
}

// A folder with reader 123456 (2000 slots, cards in slots 1 to 10, persons P1..).
struct Folder {
    QTemporaryDir dir;
    QString path(const QString &n) const { return dir.filePath(n); }
    QString reader() const { return path(QStringLiteral("123456.vtd")); }
    Folder()
    {
        CardTable t;
        t.resetToSlots(kSlots2000);
        t.setValue(0, CardField::KDRSerial, Value(qint32(123456)));
        for (int id = 1; id <= 10; ++id) {
            t.setValue(id - 1, CardField::CardNoSaved, Value(qint32(id)));
            t.setValue(id - 1, CardField::CardHolder, Value(QStringLiteral("P%1").arg(id)));
        }
        SaveTableToFile(t, reader());
    }
    QStringList common() const { return {QStringLiteral("--folder"), dir.path(), QStringLiteral("--reader"), QStringLiteral("123456")}; }
    std::unique_ptr<CardTable> table(const QString &file = QString()) const
    {
        auto t = std::make_unique<CardTable>();
        readVtdFile(file.isEmpty() ? reader() : file, *t);
        return t;
    }
};
} // namespace

class TestKdrctlInterchange : public QObject {
    Q_OBJECT
private slots:
    void usageErrors_data();
    void usageErrors();
    void exportFormats();
    void exportNewReaderAsksSerial_data();
    void exportNewReaderAsksSerial();
    void importIncompleteNeedsYes();
    void importVtdThenRestore();
    void addAndAutofill();
    void textsOutsideTheCodePageAreRefused();
    void namesThatAreNotUtf8_data();
    void namesThatAreNotUtf8();
};

void TestKdrctlInterchange::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::newRow("export without file") << QStringList{"export"} << 2;
    QTest::newRow("export other extension") << QStringList{"export", "x.txt"} << 2;
    QTest::newRow("import missing file") << QStringList{"import", "nope.csv"} << 2;
    QTest::newRow("add .eep") << QStringList{"add", "x.eep"} << 2;
    QTest::newRow("autofill without count") << QStringList{"autofill", "--from", "1"} << 2;
    QTest::newRow("autofill repeat 10") << QStringList{"autofill", "--from", "1", "--count", "2", "--repeat", "10"} << 2;
    QTest::newRow("autofill no such slot") << QStringList{"autofill", "--from", "2001", "--count", "2"} << 2;
}

void TestKdrctlInterchange::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    Folder f;
    const QByteArray before = testutil::readAll(f.reader());
    const Run r = kdrctl(args + f.common());
    QCOMPARE(r.code, code);
    QVERIFY(!r.err.isEmpty());
    QCOMPARE(testutil::readAll(f.reader()), before);
}

void TestKdrctlInterchange::exportFormats()
{
    Folder f;
    const QString csv = f.path(QStringLiteral("out/cards.csv"));
    QVERIFY(QDir().mkpath(f.path(QStringLiteral("out"))));
    Run r = kdrctl(QStringList{"export", csv} + f.common());
    QCOMPARE(r.code, 0);
    const QByteArray data = testutil::readAll(csv);
    QVERIFY(data.startsWith("\xEF\xBB\xBF" "KDRSerial;123456\r\n\r\nID;CardNoSaved;CardHolder;FuncKDR\r\n1;1;P1;40\r\n"));
    QVERIFY(r.out.contains(QLatin1String("> KDR cards exported to csv file: cards.csv")));
    // An existing file is replaced only with --yes.
    QVERIFY(testutil::writeAll(csv, "old"));
    r = kdrctl(QStringList{"export", csv} + f.common());
    QCOMPARE(r.code, 1);
    QCOMPARE(testutil::readAll(csv), QByteArray("old"));
    r = kdrctl(QStringList{"export", csv, "--yes"} + f.common());
    QCOMPARE(r.code, 0);
    QCOMPARE(testutil::readAll(csv), data);
    const QString eep = f.path(QStringLiteral("out/img.eep"));
    r = kdrctl(QStringList{"export", eep} + f.common());
    QCOMPARE(r.code, 0);
    QVERIFY(testutil::readAll(eep).startsWith("0100 FF FF FF 00 00 01 FF FF\r\n0108 FF FF FF 00 00 02 FF FF\r\n"));
}

void TestKdrctlInterchange::exportNewReaderAsksSerial_data()
{
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("answer");
    QTest::newRow("cancel") << false << "Cancel";
    QTest::newRow("--yes") << true << "OK";
}

void TestKdrctlInterchange::exportNewReaderAsksSerial()
{
    QFETCH(bool, yes);
    QFETCH(QString, answer);
    Folder f;
    QStringList args = QStringList{"export", f.path(QStringLiteral("333333.vtd"))} + f.common();
    if (yes) args << QStringLiteral("--yes");
    const Run r = kdrctl(args);
    QCOMPARE(r.code, 0);
    QVERIFY2(r.err.contains(QLatin1String("New file is added to active folder!")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("Do you want to also change his serial number to 333333? -> ") + answer), qPrintable(r.err));
    QCOMPARE(f.table(f.path(QStringLiteral("333333.vtd")))->storedValue(0, CardField::KDRSerial).toInt(), 123456);
}

void TestKdrctlInterchange::importIncompleteNeedsYes()
{
    Folder f;
    const QString part = f.path(QStringLiteral("part.csv"));
    QVERIFY(testutil::writeAll(part, "1;99;New;41\r\n2;;;\r\n"));
    const QByteArray before = testutil::readAll(f.reader());
    Run r = kdrctl(QStringList{"import", part} + f.common());
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(QLatin1String("Last ID found in file part.csv is 2 and file length is 2 < 2000 records")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("-> Exit")), qPrintable(r.err));
    QCOMPARE(testutil::readAll(f.reader()), before);
    r = kdrctl(QStringList{"import", part, "--yes"} + f.common());
    QCOMPARE(r.code, 0);
    QVERIFY(r.err.contains(QLatin1String("-> Import")));
    auto t = f.table();
    QCOMPARE(t->storedValue(0, CardField::CardNoSaved).toInt(), 99);
    QCOMPARE(t->storedValue(0, CardField::CardHolder).toText(), QStringLiteral("New"));
    QVERIFY(t->storedValue(1, CardField::CardNoSaved).isNull());
    QVERIFY(t->storedValue(2, CardField::IsCardChanged).toBool()); // every slot with a card is marked
    QVERIFY(r.out.contains(QLatin1String("> File: part.csv imported.")));
}

void TestKdrctlInterchange::importVtdThenRestore()
{
    Folder f;
    CardTable other;
    other.resetToSlots(kSlots4000);
    other.setValue(0, CardField::CardNoSaved, Value(qint32(4242)));
    QVERIFY(SaveTableToFile(other, f.path(QStringLiteral("other.vtd"))).isEmpty());
    Run r = kdrctl(QStringList{"import", f.path(QStringLiteral("other.vtd"))} + f.common());
    QCOMPARE(r.code, 0);
    QCOMPARE(f.table()->recordCount(), kSlots4000);
    const QStringList copies = QDir(f.path(QStringLiteral("123456"))).entryList({QStringLiteral("*.vtd")}, QDir::Files);
    QCOMPARE(copies.size(), 1);
    // The reader's own file and files elsewhere are not restored.
    r = kdrctl(QStringList{"restore", f.reader()} + f.common());
    QCOMPARE(r.code, 1);
    QVERIFY(QFile::exists(f.reader()));
    r = kdrctl(QStringList{"restore", f.path(QStringLiteral("other.vtd"))} + f.common());
    QCOMPARE(r.code, 1);
    QVERIFY(QFile::exists(f.path(QStringLiteral("other.vtd"))));
    // A bare name comes from the inactive folder and is consumed.
    r = kdrctl(QStringList{"restore", copies.first()} + f.common());
    QCOMPARE(r.code, 0);
    QVERIFY(!QFile::exists(f.path(QStringLiteral("123456/")) + copies.first()));
    auto t = f.table();
    QCOMPARE(t->recordCount(), kSlots2000);
    QCOMPARE(t->storedValue(0, CardField::CardNoSaved).toInt(), 1);
}

void TestKdrctlInterchange::addAndAutofill()
{
    Folder f;
    const QString list = f.path(QStringLiteral("list.txt"));
    QVERIFY(testutil::writeAll(list, "1001\n5\n1002;Ann;41\n"));
    Run r = kdrctl(QStringList{"add", list} + f.common());
    QCOMPARE(r.code, 1); // the duplicate question is answered with Exit
    QVERIFY(r.err.contains(QLatin1String("Duplicate card 5 found in file list.txt on row: 2")));
    QVERIFY(f.table()->storedValue(10, CardField::CardNoSaved).isNull());
    r = kdrctl(QStringList{"add", list, "--yes"} + f.common());
    QCOMPARE(r.code, 3); // done, the duplicate line skipped
    QVERIFY((r.out + r.err).contains(QLatin1String("Total 1 duplicate cards found and not imported!")));
    auto t = f.table();
    QCOMPARE(t->storedValue(10, CardField::CardNoSaved).toInt(), 1001);
    QCOMPARE(t->storedValue(11, CardField::CardNoSaved).toInt(), 1002);
    QCOMPARE(t->storedValue(11, CardField::FuncKDR).toText(), QStringLiteral("41"));

    r = kdrctl(QStringList{"autofill", "--from", "3", "--count", "5", "--start", "7", "--repeat", "1"} + f.common());
    QCOMPARE(r.code, 0);
    t = f.table();
    QStringList p;
    for (int rec = 2; rec <= 7; ++rec) p << t->storedValue(rec, CardField::CardHolder).toText();
    QCOMPARE(p, (QStringList{"Key_7", "Key_7", "Key_8", "Key_8", "Key_9", "P8"}));
    // Clearing needs --yes.
    r = kdrctl(QStringList{"autofill", "--from", "1", "--count", "2"} + f.common());
    QCOMPARE(r.code, 1);
    QVERIFY(r.err.contains(QLatin1String("Start number is missing. This will delete person names?! -> Cancel")));
    QCOMPARE(f.table()->storedValue(0, CardField::CardHolder).toText(), QStringLiteral("P1"));
    r = kdrctl(QStringList{"autofill", "--from", "1", "--count", "2", "--yes"} + f.common());
    QCOMPARE(r.code, 0);
    QVERIFY(f.table()->storedValue(0, CardField::CardHolder).isNull());
    QCOMPARE(f.table()->storedValue(2, CardField::CardHolder).toText(), QStringLiteral("Key_7"));
}

void TestKdrctlInterchange::textsOutsideTheCodePageAreRefused()
{
    // Windows-1252 (the default) has Ž but no Č: the text is refused, naming it, instead of
    // being stored as "Žiga ?eh".
    Folder f;
    const QByteArray before = testutil::readAll(f.reader());
    Run r = kdrctl(QStringList{"card", "set", "--slot", "3", "--person", QString::fromUtf8("Žiga Čeh")} + f.common());
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains(QString::fromUtf8("\"Č\"")) && r.err.contains(QLatin1String("Windows-1252")), qPrintable(r.err));
    QCOMPARE(testutil::readAll(f.reader()), before);

    const QString list = f.path(QStringLiteral("list.txt"));
    QVERIFY(testutil::writeAll(list, QString::fromUtf8("\xEF\xBB\xBF" "1001;Žiga Čeh\n1002;Žiga Novak\n").toUtf8()));
    r = kdrctl(QStringList{"add", list} + f.common());
    QVERIFY2(r.out.contains(QString::fromUtf8("\"Č\"")) && r.out.contains(QLatin1String("line: 0")), qPrintable(r.out));
    auto t = f.table();
    QCOMPARE(t->storedValue(10, CardField::CardNoSaved).toInt(), 1002); // the refused line takes no slot
    QCOMPARE(t->storedValue(10, CardField::CardHolder).toText(), QString::fromUtf8("Žiga Novak"));
    QVERIFY(t->storedValue(11, CardField::CardNoSaved).isNull());

    const QString csv = f.path(QStringLiteral("cards.csv"));
    QVERIFY(testutil::writeAll(csv, QString::fromUtf8("\xEF\xBB\xBF" "123456\r\n4;44;Žiga Čeh;\r\n5;55;Ana;\r\n").toUtf8()));
    r = kdrctl(QStringList{"import", csv, "--yes"} + f.common());
    QVERIFY2(r.out.contains(QString::fromUtf8("\"Č\"")) && r.out.contains(QLatin1String("line: 4")), qPrintable(r.out + r.err));
    t = f.table();
    QCOMPARE(t->storedValue(3, CardField::CardNoSaved).toInt(), 4); // the line changed nothing
    QCOMPARE(t->storedValue(3, CardField::CardHolder).toText(), QStringLiteral("P4"));
    QCOMPARE(t->storedValue(4, CardField::CardNoSaved).toInt(), 55);
}

void TestKdrctlInterchange::namesThatAreNotUtf8_data()
{
    // A reader file whose name is the bytes 12 FF 34 (from an older system), chosen by its bytes or
    // as the listing shows it; an export to a name that is not UTF-8 gets exactly that name.
    QTest::addColumn<QString>("reader"); // shell words; \377 is the byte FF
    QTest::newRow("reader by its bytes") << "\"$(printf '12\\37734')\"";
    QTest::newRow("reader by its file name's bytes") << "\"$(printf '12\\37734.vtd')\"";
    QTest::newRow("reader as listed") << QString::fromUtf8("12ÿ34");
}

void TestKdrctlInterchange::namesThatAreNotUtf8()
{
    QFETCH(QString, reader);
    Folder f;
    const QByteArray dir = QFile::encodeName(f.dir.path());
    QCOMPARE(::rename(QFile::encodeName(f.reader()).constData(), (dir + "/12\xff" "34.vtd").constData()), 0);
    // The arguments go in as bytes, as a shell passes them.
    QProcess p;
    p.setProgram(QStringLiteral("/bin/sh"));
    p.setArguments({QStringLiteral("-c"),
                    QStringLiteral("exec \"$0\" export \"$1/$(printf 'out\\377.csv')\" --folder \"$1\" --reader %1").arg(reader),
                    qEnvironmentVariable("KDR_TEST_BIN_DIR") + QStringLiteral("/tools/kdrctl/kdrctl"), f.dir.path()});
    p.start();
    QVERIFY(p.waitForFinished(120000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput()), err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 0);
    QVERIFY2((out + err).contains(QString::fromUtf8("to %1/outÿ.csv").arg(f.dir.path())), qPrintable(out + err));
    QByteArray csv;
    {
        const QByteArray exact = dir + "/out\xff.csv";
        QFile file;
        QVERIFY2(::access(exact.constData(), F_OK) == 0, "the export has exactly the name given");
        QVERIFY(openForReading(file, decodeNameBytes(exact)).isEmpty());
        csv = file.readAll();
    }
    QVERIFY2(csv.contains("P10"), csv.constData());
    QVERIFY(::access((dir + "/out\xEF\xBF\xBD.csv").constData(), F_OK) != 0); // not a replacement character
}

QTEST_GUILESS_MAIN(TestKdrctlInterchange)
#include "tst_kdrctl_interchange.moc"
