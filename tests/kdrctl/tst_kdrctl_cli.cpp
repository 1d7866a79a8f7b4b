// Every kdrctl command as a script meets it: its help, a bad option, and the one JSON document
// of --json; then the exit code table and the defaults that keep a technician's files.
#include "TestUtil.h"

#include "store/Records.h"
#include "store/VtdFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace kdr;

namespace {

using Run = testutil::KdrctlRun;
// Every run in this file goes through here, so each one passes the same 120000 to runKdrctl; the
// tests then check its code, its stdout in out and its stderr in err.
Run kdrctl(const QStringList &args) { return testutil::runKdrctl(args, 120000); }

// A folder with reader 74565: cards in slots 1-5, slot 2 marked; an empty reader 11111.
struct Folder {
    // QTemporaryDir removes the folder with its contents when the Folder is destroyed, so each
    // test row starts from fresh files and never sees another run's output.
    QTemporaryDir dir;
    QString path() const { return dir.path(); }
    QString file(const QString &name) const { return dir.filePath(name); }
    bool make()
    {
        // Builds reader 74565 with 2000 slots, its serial in row 0. Slots 1-5 hold cards 501-505,
        // and slot 2 is marked. It also builds reader 11111 with no cards and nothing marked, plus
        // two card lists. Returns true only when both tables save with an empty error text and
        // both lists are written.
        CardTable t;
        t.resetToSlots(2000);
        t.setValue(0, CardField::KDRSerial, Value(qint32(74565)));
        // Table rows are zero-based, so slot 3 is row 2 and holds 500 + 3 = 503, the value
        // oneSlotFunction expects to survive.
        for (int slot = 1; slot <= 5; ++slot) t.setValue(slot - 1, CardField::CardNoSaved, Value(qint32(500 + slot)));
        t.setValue(1, CardField::IsCardChanged, Value(true));
        CardTable empty;
        empty.resetToSlots(2000);
        empty.setValue(0, CardField::KDRSerial, Value(qint32(11111)));
        // list.txt has the two lines "9001" and "9002;Bo"; bad.txt adds 99999999, the one line
        // exitCodes expects the add command to refuse (exit 3, "1 line(s) refused").
        return SaveTableToFile(t, file("74565.vtd")).isEmpty() && SaveTableToFile(empty, file("11111.vtd")).isEmpty() &&
               testutil::writeAll(file("list.txt"), "9001\n9002;Bo\n") && testutil::writeAll(file("bad.txt"), "9003\n99999999\n");
    }
    // DIR, READER, LIST, BAD and OUT/<name> in args stand for the fixture's paths.
    QStringList expand(QStringList args) const
    {
        // Only whole tokens are replaced, so an argument like "--folder" stays as it is;
        // "OUT/e.csv" loses its four leading characters and becomes dir.filePath("e.csv"). The
        // list is taken by value, so a test can expand the same row several times.
        for (QString &a : args) {
            if (a == "DIR") a = path();
            else if (a == "LIST") a = file("list.txt");
            else if (a == "BAD") a = file("bad.txt");
            else if (a.startsWith("OUT/")) a = file(a.mid(4));
        }
        return args;
    }
};

// The folder and reader pair appended to commands that work on the 74565 data file; expand() turns
// DIR into the temporary folder.
const QStringList kAt{"--folder", "DIR", "--reader", "74565"};

// Writes to *error only on failure, so the caller must pass an empty string. A parse error also
// shows up to the first 400 bytes of the output. A valid document that is not an object gives an
// empty object.
QJsonObject parseDocument(const QByteArray &out, QString *error)
{
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(out, &e);
    if (e.error != QJsonParseError::NoError) *error = e.errorString() + QStringLiteral(" in: ") + QString::fromUtf8(out.left(400));
    else if (!doc.isObject()) *error = QStringLiteral("not an object");
    return doc.object();
}

} // namespace

class TestKdrctlCli : public QObject {
    Q_OBJECT
private slots:
    void everyCommandHasARow();
    void commands_data();
    void commands();
    void exitCodes_data();
    void exitCodes();
    void versionAndMainHelp();
    void keepsFiles_data();
    void keepsFiles();
    void oneSlotFunction();
};

// The rows of commands(): a command without one would go untested.
static QStringList rowNames()
{
    // Compared in order with the command list printed by --help, so a new command must go here in
    // the same position as in the help text.
    return {"add", "autofill", "card", "export", "find", "folder", "import", "issue", "journal", "mark", "params", "ports", "read",
            "report", "restore", "revoke", "scan", "search", "udev-rule", "update", "update-check", "vtd"};
}

void TestKdrctlCli::everyCommandHasARow()
{
    const Run r = kdrctl({"--help"});
    QCOMPARE(r.code, 0);
    const QString help = QString::fromUtf8(r.out);
    // The list is the text after the first "commands:\n" up to the next blank line. The first word
    // of each line is the command, so a line such as "  add   ..." gives "add".
    const QString list = help.section("commands:\n", 1).section("\n\n", 0, 0);
    QStringList listed;
    for (const QString &line : list.split('\n', Qt::SkipEmptyParts)) listed << line.trimmed().section(' ', 0, 0);
    QCOMPARE(listed, rowNames());
}

void TestKdrctlCli::commands_data()
{
    // Rows that need a port get one that does not exist, so they can run without hardware and
    // their expected codes include the failing ones.
    QTest::addColumn<QStringList>("args");        // a --json run that needs no bus
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("keys");        // fields of its document besides command, exitCode, errors
    // Port-bound rows below expect exit 1 on this path, except update for reader 11111, which has
    // nothing marked and ends with 0.
    const QString noPort = "/nonexistent/ttyKDR";
    QTest::newRow("add") << (QStringList{"add", "LIST"} + kAt) << 0 << QStringList{"file", "linesRead", "cardsChanged", "refused", "refusedCount", "summary"};
    QTest::newRow("autofill") << (QStringList{"autofill", "--from", "1", "--count", "3", "--start", "1"} + kAt) << 0
                              << QStringList{"cardsChanged", "summary"};
    QTest::newRow("card") << (QStringList{"card", "set", "--slot", "7", "--card", "777"} + kAt) << 0 << QStringList{"what", "slots", "card", "person", "function", "online"};
    QTest::newRow("export") << (QStringList{"export", "OUT/e.csv"} + kAt) << 0 << QStringList{"file", "slots", "summary"};
    QTest::newRow("find") << QStringList{"find", "--folder", "DIR", "--card", "4711"} << 0 << QStringList{"hits", "unreadable", "summary"};
    QTest::newRow("folder") << QStringList{"folder", "list", "DIR"} << 0 << QStringList{"readers"};
    QTest::newRow("issue") << QStringList{"issue", "--folder", "DIR", "--card", "4711", "--person", "A", "--all"} << 0 << QStringList{"card", "results", "summary"};
    QTest::newRow("journal") << QStringList{"journal", "--folder", "DIR"} << 0 << QStringList{"entries", "skippedLines", "summary"};
    QTest::newRow("import") << (QStringList{"import", "OUT/none.csv"} + kAt) << 2 << QStringList{};
    QTest::newRow("mark") << (QStringList{"mark", "--slots", "1-3"} + kAt) << 0 << QStringList{"file", "marked", "skippedWithoutCard", "summary"};
    QTest::newRow("params") << (QStringList{"params", "set", "--as", "5"} + kAt) << 0 << QStringList{"file", "parameters", "online", "summary"};
    QTest::newRow("ports") << QStringList{"ports"} << 0 << QStringList{"ports"};
    QTest::newRow("read") << (QStringList{"read", "params", "--port", noPort} + kAt) << 1 << QStringList{"what"};
    QTest::newRow("report") << (QStringList{"report", "--csv", "OUT/r.csv"} + kAt) << 0 << QStringList{"files", "rows", "pages", "summary"};
    QTest::newRow("restore") << (QStringList{"restore", "OUT/none.vtd"} + kAt) << 1 << QStringList{};
    QTest::newRow("revoke") << QStringList{"revoke", "--folder", "DIR", "--card", "4711", "--yes"} << 0 << QStringList{"card", "results", "written", "marked", "failed", "summary"};
    QTest::newRow("scan") << QStringList{"scan", "--port", noPort} << 1 << QStringList{"port", "found", "interface", "baud"};
    QTest::newRow("search") << QStringList{"search", "--port", noPort, "--folder", "DIR"} << 1 << QStringList{"port", "found"};
    QTest::newRow("udev-rule") << QStringList{"udev-rule", "--port", noPort} << 1 << QStringList{"port"};
    QTest::newRow("update") << QStringList{"update", "--port", noPort, "--folder", "DIR", "--reader", "11111"} << 0
                            << QStringList{"written", "failed", "stillMarked", "summary"};
    // Port 1 on the loopback address gives the update check no server; the row still expects
    // outcome, currentVersion and newerAvailable in its document.
    QTest::newRow("update-check") << QStringList{"update-check", "--server", "http://127.0.0.1:1"} << 1 << QStringList{"outcome", "currentVersion", "newerAvailable"};
    QTest::newRow("vtd") << QStringList{"vtd", "new", "OUT/n.vtd"} << 0 << QStringList{"what", "file", "slots", "summary"};
}

// --help and `help CMD` explain every option; a bad option is a usage error naming it; --json
// gives exactly one document whose exit code is the process's.
void TestKdrctlCli::commands()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QStringList, keys);
    Folder f;
    QVERIFY(f.make());
    const QString name = args.first();

    const Run help = kdrctl({name, "--help"});
    QCOMPARE(help.code, 0);
    QVERIFY2(help.out.startsWith("usage: kdrctl " + name.toUtf8() + ' '), help.out.constData());
    QVERIFY(help.out.contains("--json"));
    QVERIFY(help.out.contains("--quiet"));
    QVERIFY(help.err.isEmpty());
    // Every option in the usage line is explained below it.
    static const QRegularExpression option("--([a-z0-9-]+)");
    // The usage part is the help text before its first blank line. Each --name found there must
    // start an indented line below it, optionally after a short form, as in "\n  -c, --card". \b
    // keeps "--card" from being satisfied by "--cards".
    const QString usage = QString::fromUtf8(help.out).section("\n\n", 0, 0);
    for (auto it = option.globalMatch(usage); it.hasNext();) {
        const QString o = it.next().captured(1);
        QVERIFY2(QRegularExpression("\n  (-\\w, )?--" + QRegularExpression::escape(o) + "\\b").match(QString::fromUtf8(help.out)).hasMatch(),
                 qPrintable(name + ": --" + o + " is not explained"));
    }
    const Run helpCmd = kdrctl({"help", name});
    QCOMPARE(helpCmd.code, 0);
    // `help CMD` must print byte for byte what `CMD --help` prints.
    QCOMPARE(helpCmd.out, help.out);

    // The unknown option is appended to otherwise valid arguments, so it is the only thing that
    // can cause exit 2. Stdout stays empty, and stderr names the option along with the command's
    // usage.
    const Run bad = kdrctl(f.expand(args) + QStringList{"--no-such-option"});
    QCOMPARE(bad.code, 2);
    QVERIFY(bad.out.isEmpty());
    QVERIFY2(bad.err.contains("no-such-option") && bad.err.contains("usage: kdrctl " + name.toUtf8()), bad.err.constData());

    const Run r = kdrctl(f.expand(args) + QStringList{"--json"});
    QVERIFY2(r.code == code, qPrintable(QString("exit %1: %2").arg(r.code).arg(QString::fromUtf8(r.err))));
    QString error;
    const QJsonObject doc = parseDocument(r.out, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(doc.value("command").toString(), name);
    QCOMPARE(doc.value("exitCode").toInt(-1), code);
    QVERIFY(doc.value("errors").isArray());
    // The errors array is empty exactly when the exit code is 0; rows that expect 1 or 2 must
    // report at least one error.
    QCOMPARE(doc.value("errors").toArray().isEmpty(), code == 0);
    for (const QString &k : keys) QVERIFY2(doc.contains(k), qPrintable(name + ": no \"" + k + "\" in " + QString::fromUtf8(r.out)));

    // A usage error with --json is a document too.
    const Run badJson = kdrctl(f.expand(args) + QStringList{"--json", "--no-such-option"});
    // With --json the usage error also comes out on stdout as one document, and its first error
    // text names the bad option.
    QCOMPARE(badJson.code, 2);
    const QJsonObject badDoc = parseDocument(badJson.out, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(badDoc.value("exitCode").toInt(), 2);
    QVERIFY(badDoc.value("errors").toArray().first().toString().contains("no-such-option"));
}

void TestKdrctlCli::exitCodes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message"); // on stderr
    // Each message is matched as a substring of stderr, not of stdout.
    QTest::newRow("0 done") << (QStringList{"mark", "--all"} + kAt) << 0 << "marked for update";
    // Reader 11111 from make() has no marked slot, so this ends with 0 and "Nothing to update"
    // even though the port does not exist.
    QTest::newRow("0 update with nothing marked") << QStringList{"update", "--port", "/nonexistent/tty", "--folder", "DIR", "--reader", "11111"} << 0
                                                  << "Nothing to update";
    // make() writes no data file for reader 99999, so this fails with 1 rather than a usage error.
    QTest::newRow("1 missing data file") << QStringList{"mark", "--all", "--folder", "DIR", "--reader", "99999"} << 1 << "no reader data file 99999.vtd";
    QTest::newRow("1 port that is not there") << QStringList{"scan", "--port", "/nonexistent/tty"} << 1 << "no bus interface";
    QTest::newRow("2 unknown option") << QStringList{"mark", "--bogus"} << 2 << "Unknown option 'bogus'";
    QTest::newRow("2 missing option") << QStringList{"mark", "--all", "--folder", "DIR"} << 2 << "--reader is required";
    QTest::newRow("2 params set without a value") << (QStringList{"params", "set"} + kAt) << 2 << "give at least one value";
    QTest::newRow("2 unknown command") << QStringList{"frobnicate"} << 2 << "unknown command";
    // With no command at all, the main help text, which includes the exit code table, goes to
    // stderr with exit 2.
    QTest::newRow("2 no command") << QStringList{} << 2 << "exit codes:";
    QTest::newRow("3 add with a refused line") << (QStringList{"add", "BAD"} + kAt) << 3 << "1 line(s) refused";
}

void TestKdrctlCli::exitCodes()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    Folder f;
    QVERIFY(f.make());
    const Run r = kdrctl(f.expand(args));
    QVERIFY2(r.code == code, qPrintable(QString("exit %1: %2").arg(r.code).arg(QString::fromUtf8(r.err))));
    QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
}

void TestKdrctlCli::versionAndMainHelp()
{
    const Run v = kdrctl({"--version"});
    QCOMPARE(v.code, 0);
    // The whole stdout must be exactly one line, such as "kdrctl 1.2 (Qt 6.5.3)"; the regex is
    // anchored at both ends.
    QVERIFY2(QRegularExpression("^kdrctl \\d+\\.\\d+ \\(Qt \\d+\\.\\d+\\.\\d+\\)\n$").match(QString::fromUtf8(v.out)).hasMatch(), v.out.constData());
    const Run h = kdrctl({"--help"});
    // Each row of the exit code table is matched with its exact indentation, so realigning the
    // table breaks this test.
    for (const char *row : {"   0  done", "   1  failed", "   2  usage error", "   3  done with refused input", "  10  a newer version"})
        QVERIFY2(h.out.contains(row), row);
    QCOMPARE(kdrctl({"help", "nothing-like-this"}).code, 2);
}

// Files that hold a technician's work are replaced only when asked for.
void TestKdrctlCli::keepsFiles_data()
{
    // A report writes text, so its target is old.txt; the others replace old.vtd. In every case
    // the target is created before the run.
    QTest::addColumn<QStringList>("args"); // TARGET: an existing file that must stay as it is
    QTest::newRow("vtd new over a data file") << QStringList{"vtd", "new", "TARGET"};
    QTest::newRow("report over an output") << (QStringList{"report", "--text", "TARGET"} + kAt);
    QTest::newRow("export over a file") << (QStringList{"export", "TARGET"} + kAt);
}

void TestKdrctlCli::keepsFiles()
{
    QFETCH(QStringList, args);
    Folder f;
    QVERIFY(f.make());
    const QString target = f.file(args.first() == "report" ? "old.txt" : "old.vtd");
    QVERIFY(testutil::writeAll(target, "kept as it is\n"));
    const QByteArray before = testutil::readAll(target);
    // The anchored regex replaces only a whole "TARGET" token; expand() leaves any other token it
    // does not know unchanged.
    args.replaceInStrings(QRegularExpression("^TARGET$"), target);
    Run r = kdrctl(f.expand(args));
    // Without --yes the run fails with 1, names the existing file and leaves its bytes as they
    // were; only the second run with --yes may change it.
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("already exists; give --yes"), r.err.constData());
    QCOMPARE(testutil::readAll(target), before);
    r = kdrctl(f.expand(args) + QStringList{"--yes"});
    QVERIFY2(r.code == 0, r.err.constData());
    QVERIFY(testutil::readAll(target) != before);
}

// "card func" on one slot changes that card as "card set --func" does, without the window's text.
void TestKdrctlCli::oneSlotFunction()
{
    Folder f;
    QVERIFY(f.make());
    // Only one slot is given. The window's "Set function(s)" refuses a single row (see
    // setFunctions in tst_editing), while this command must accept it.
    const Run r = kdrctl(f.expand(QStringList{"card", "func", "--slots", "3", "--func", "0a", "--json"} + kAt));
    QVERIFY2(r.code == 0, r.err.constData());
    QVERIFY(!r.err.contains("You must select more than one record!"));
    CardTable t;
    QVERIFY(readVtdFile(f.file("74565.vtd"), t).ok);
    // Row 2 is slot 3. The lower-case "0a" is stored as "0A", the card number 503 from make()
    // stays, and the slot is marked for the next update.
    QCOMPARE(t.storedValue(2, CardField::FuncKDR).toText(), QStringLiteral("0A"));
    QCOMPARE(t.storedValue(2, CardField::CardNoSaved).toInt(), 503);
    QVERIFY(t.storedValue(2, CardField::IsCardChanged).toBool());
}

QTEST_MAIN(TestKdrctlCli)
#include "tst_kdrctl_cli.moc"
