// The update check against a real HTTPS server on 127.0.0.1 (test CA trusted through the SSL
// configuration), the version order, the error lines, and kdrctl update-check.
#include "TestUtil.h"
#include "UpdateFixture.h"

#include "store/Workspace.h"
#include "update/UpdateCheck.h"
#include "update/VersionFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using namespace kdr;
using namespace updatetest;

// Registers UpdateOutcome so it can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(kdr::UpdateOutcome)

namespace {
// Offers version 3.1 with an announced size of 1234, the length markerScript(1234) produces.
const QByteArray kVersion31 = "3.1;x;1234;";

// Expected lines: exact, or a regular expression when they start with "~"; "$FOLDER" stands for
// the program folder.
void compareLines(const QStringList &got, const QStringList &expected, const QString &folder)
{
    // If the counts differ, QCOMPARE returns here, before the loop could index expected past its
    // end.
    QCOMPARE(got.size(), expected.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        QString e = expected[i];
        e.replace(QStringLiteral("$FOLDER"), folder);
        // For example, "~^> IError protocol: .+; HTTP code: 401$" accepts any error text before
        // the code. A failure prints the actual line next to the pattern.
        if (e.startsWith(QLatin1Char('~')))
            QVERIFY2(QRegularExpression(e.mid(1)).match(got[i]).hasMatch(), qPrintable(got[i] + QStringLiteral(" !~ ") + e));
        else
            QCOMPARE(got[i], e);
    }
}

// Binds a port picked by the OS and releases it on return, so the tests use it as a loopback
// address with nothing listening.
quint16 closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort(); // closed again when `s` goes
}

// Includes dot-files so a left-over hidden temporary copy is seen. Sorting by name lets results be
// compared with fixed lists.
QStringList hiddenAndPlainFiles(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}
} // namespace

class TestUpdateCheck : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void versionOrder_data();
    void versionOrder();
    void sizeCap_data();
    void sizeCap();
    void errorLines_data();
    void errorLines();
    void serverFromSettings_data();
    void serverFromSettings();
    void check_data();
    void check();
    void secondCheckIgnoredWhileRunning();
    void destroyedWhileRunning();
    void kdrctl_data();
    void kdrctl();

private:
    // Made once in initTestCase and shared by every test function.
    TestPki m_pki;
    QStringList m_output; // everything a test logged or printed, checked for credentials
};

// Every test needs the generated certificates. A failure here reports openssl's error, and QtTest
// then skips the remaining tests.
void TestUpdateCheck::initTestCase()
{
    QVERIFY2(m_pki.make(), qPrintable(m_pki.error()));
}

// Runs after each test function, and after each data row of data-driven ones. mid(6) drops the six
// characters "Basic " from the Authorization value, leaving the token. Neither the token nor the
// password may appear in anything collected.
void TestUpdateCheck::cleanup()
{
    const QString token = QString::fromLatin1(basicAuthorization().mid(6));
    for (const QString &line : std::as_const(m_output)) {
        QVERIFY2(!line.contains(kUpdatePassword), qPrintable(line));
        QVERIFY2(!line.contains(token), qPrintable(line));
    }
    // Cleared so each row is checked only against its own output.
    m_output.clear();
}

// The value is the digits with the dot removed, so "3.10" gives 310 and ranks above "3.9" (39).
// Rejected: a second dot, a leading byte-order mark, a blank, a sign, empty text, and a number
// with too many digits to fit.
void TestUpdateCheck::versionOrder_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("value");
    QTest::newRow("3.0") << "3.0" << true << qint64(30);
    QTest::newRow("3.1") << "3.1" << true << qint64(31);
    QTest::newRow("3.10 is above 3.9") << "3.10" << true << qint64(310);
    QTest::newRow("no dot") << "4" << true << qint64(4);
    QTest::newRow("second dot") << "3.1.2" << false << qint64(0);
    QTest::newRow("byte-order mark") << QString(QChar(0xFEFF)) + "3.1" << false << qint64(0);
    QTest::newRow("blank") << " 3.1" << false << qint64(0);
    QTest::newRow("sign") << "-3.1" << false << qint64(0);
    QTest::newRow("empty") << "" << false << qint64(0);
    QTest::newRow("too long") << "1.0000000000000000000" << false << qint64(0);
}

void TestUpdateCheck::versionOrder()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(qint64, value);
    const VersionNumber v = versionNumber(text);
    QCOMPARE(v.ok, ok);
    if (ok) QCOMPARE(v.value, value);
    // ok and an empty error must agree in both directions; value is compared only for accepted
    // text.
    QCOMPARE(v.error.isEmpty(), ok);
}

// A trailing CR LF leaves the cap at 1234, text without digits gives 0, and a number too large for
// qint64 gives -1.
void TestUpdateCheck::sizeCap_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<qint64>("cap");
    QTest::newRow("plain") << "1234" << qint64(1234);
    QTest::newRow("line end kept in the field") << "1234\r\n" << qint64(1234);
    QTest::newRow("no digits") << "x" << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
    QTest::newRow("absurd") << "99999999999999999999" << qint64(-1);
}

void TestUpdateCheck::sizeCap()
{
    QFETCH(QString, field);
    QFETCH(qint64, cap);
    QCOMPARE(announcedSizeCap(field), cap);
}

// Shows the precedence in transferErrorLine. A closed connection wins even after status 200. Any
// other nonzero status gives the protocol line, even with NoError. Refused and proxy errors give
// the socket line. TLS and redirect failures give a line with no leading "> ".
void TestUpdateCheck::errorLines_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    const int none = int(QNetworkReply::NoError);
    QTest::newRow("HTTP status") << int(QNetworkReply::AuthenticationRequiredError) << 401 << "t" << "> IError protocol: t; HTTP code: 401";
    QTest::newRow("status without an error") << none << 304 << "t" << "> IError protocol: t; HTTP code: 304";
    QTest::newRow("closed") << int(QNetworkReply::RemoteHostClosedError) << 0 << "t" << "> IError: connection was closed gracefully!";
    QTest::newRow("closed after a good status") << int(QNetworkReply::RemoteHostClosedError) << 200 << "t" << "> IError: connection was closed gracefully!";
    QTest::newRow("refused") << int(QNetworkReply::ConnectionRefusedError) << 0 << "t" << "> Socket IError: t";
    QTest::newRow("proxy") << int(QNetworkReply::ProxyNotFoundError) << 0 << "t" << "> Socket IError: t";
    QTest::newRow("TLS") << int(QNetworkReply::SslHandshakeFailedError) << 0 << "t" << "General IError: t";
    QTest::newRow("redirect") << int(QNetworkReply::InsecureRedirectError) << 0 << "t" << "General IError: t";
    const QString token = QString::fromLatin1(basicAuthorization().mid(6));
    // The password and the token are both masked as *** wherever they occur in the error text.
    QTest::newRow("credentials in the text") << int(QNetworkReply::ConnectionRefusedError) << 0
                                             << "a " + kUpdatePassword + " b " + token << "> Socket IError: a *** b ***";
}

void TestUpdateCheck::errorLines()
{
    QFETCH(int, error);
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(QString, line);
    QCOMPARE(transferErrorLine(QNetworkReply::NetworkError(error), status, text), line);
}

// A missing key and a key holding only a blank both fall back to kDefaultUpdateServer.
void TestUpdateCheck::serverFromSettings_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("server");
    QTest::newRow("set") << QByteArray("[ProgSett]\r\naUpdateServer=https://updates.test:8443\r\n") << "https://updates.test:8443";
    QTest::newRow("missing") << QByteArray("[ProgSett]\r\naReportIndx=1\r\n") << kDefaultUpdateServer;
    QTest::newRow("blank") << QByteArray("[ProgSett]\r\naUpdateServer= \r\n") << kDefaultUpdateServer;
}

void TestUpdateCheck::serverFromSettings()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, server);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("KDR02.x64.ini"));
    QVERIFY(testutil::writeAll(path, ini));
    Settings s;
    QVERIFY(s.load(path));
    QCOMPARE(s.updateServer, server);
    // Saving the settings keeps the key as the file has it.
    const bool had = ini.contains("aUpdateServer");
    // An empty string from save means it succeeded.
    QCOMPARE(s.save(path), QString());
    QCOMPARE(testutil::readAll(path).contains("aUpdateServer"), had);
    Settings back;
    QVERIFY(back.load(path));
    QCOMPARE(back.updateServer, server);
}

void TestUpdateCheck::check_data()
{
    QTest::addColumn<QByteArray>("version");      // the version file's body
    QTest::addColumn<QByteArray>("program");      // the program file's body (no route when null)
    QTest::addColumn<QString>("special");         // how the server misbehaves
    QTest::addColumn<QStringList>("lines");       // the log between the thread's first and last line
    QTest::addColumn<UpdateOutcome>("outcome");
    const QString checking = QStringLiteral("> Checking version...");
    const QString none = QStringLiteral("> No new version found.");
    const QStringList found = {checking, "> New version 3.1 found.", "> Downloading. Please wait..."};
    const QStringList wrong = found + QStringList{"> Wrong size. Please, try again"};

    QTest::newRow("same version") << QByteArray("3.0;x;1234") << QByteArray() << "" << QStringList{checking, none} << UpdateOutcome::NoNewVersion;
    QTest::newRow("newer: saved and started") << kVersion31 << markerScript(1234) << ""
                                              << found + QStringList{"> New version saved in:", "$FOLDER"} << UpdateOutcome::Started;
    // Even though markerScript(1234) is exactly 1234 bytes, a CR LF after the announced size makes
    // the download end as wrong size.
    QTest::newRow("line end after the size") << QByteArray("3.1;x;1234\r\n") << markerScript(1234) << "" << wrong << UpdateOutcome::WrongSize;
    // Bodies 66 bytes longer and 34 bytes shorter than announced are both rejected.
    QTest::newRow("body longer than announced") << kVersion31 << markerScript(1300) << "" << wrong << UpdateOutcome::WrongSize;
    QTest::newRow("body shorter than announced") << kVersion31 << markerScript(1200) << "" << wrong << UpdateOutcome::WrongSize;
    // The error quotes the text with its first dot removed: "3.1.2" becomes "31.2".
    QTest::newRow("second dot") << QByteArray("3.1.2;x;1234") << markerScript(1234) << ""
                                << QStringList{checking, "> Error: '31.2' is not a valid integer value", none} << UpdateOutcome::Error;
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF" "3.1;x;1234;") << markerScript(1234) << ""
                                     << QStringList{checking, "> Error: '\\ufeff31' is not a valid integer value", none} << UpdateOutcome::Error;
    // The 401 answer is built in check(); the log keeps the error text but ends with the status.
    QTest::newRow("wrong credentials") << kVersion31 << markerScript(1234) << "401"
                                       << QStringList{checking, "~^> IError protocol: .+; HTTP code: 401$", none} << UpdateOutcome::Error;
    // With nothing listening, the run logs a single line and "Checking version..." never appears.
    QTest::newRow("no server") << kVersion31 << QByteArray() << "closed" << QStringList{"> Net connection failed."} << UpdateOutcome::NetFailed;
    // The 302 points at the plain http server; following it is refused, and that server must get
    // no request.
    QTest::newRow("redirect to http") << kVersion31 << markerScript(1234) << "redirect-http"
                                      << QStringList{checking, "~^General IError: Redirect to http://127\\.0\\.0\\.1:\\d+/\\S+ refused$", none}
                                      << UpdateOutcome::Error;
    // The Location is relative, so the client stays on the update server, and the download goes
    // ahead as in the plain case.
    QTest::newRow("redirect on the same server") << kVersion31 << markerScript(1234) << "redirect-same"
                                                 << found + QStringList{"> New version saved in:", "$FOLDER"} << UpdateOutcome::Started;
    // The other server answers with version 3.0 and must see no Authorization header.
    QTest::newRow("redirect to another server: no credentials there") << QByteArray("3.0;x;1234") << QByteArray() << "redirect-other"
                                                                      << QStringList{checking, none} << UpdateOutcome::NoNewVersion;
    // The configured address itself is http, so the check refuses it before any request.
    QTest::newRow("http server address refused") << kVersion31 << markerScript(1234) << "http-server"
                                                 << QStringList{checking, "~^> Error: The update server address \"http://127\\.0\\.0\\.1:\\d+\" does not begin with https://$", none}
                                                 << UpdateOutcome::Error;
    // A 70000-byte body is over the 65536-byte limit the message names.
    QTest::newRow("version file too long") << QByteArray(70000, '9') << QByteArray() << ""
                                           << QStringList{checking, "> Error: The version file is longer than 65536 bytes", none} << UpdateOutcome::Error;
    // The version answer comes after 3000 ms, while check() sets the idle timeout to 300 ms.
    QTest::newRow("server stalls") << kVersion31 << markerScript(1234) << "stall"
                                   << QStringList{checking, "> Socket IError: Connection timed out", none} << UpdateOutcome::Error;
    // The server presents the self-signed rogue certificate, which the test CA does not vouch for.
    QTest::newRow("untrusted certificate") << kVersion31 << markerScript(1234) << "rogue"
                                           << QStringList{checking, "~^General IError: .+", none} << UpdateOutcome::Error;
    QTest::newRow("connection closed") << kVersion31 << markerScript(1234) << "hang-up"
                                       << QStringList{checking, "> IError: connection was closed gracefully!", none} << UpdateOutcome::Error;
    // With no program route, the server's 404 fallback answers the download.
    QTest::newRow("program file missing") << kVersion31 << QByteArray() << ""
                                          << found + QStringList{"~^> IError protocol: .+; HTTP code: 404$"} << UpdateOutcome::Error;
}

void TestUpdateCheck::check()
{
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, program);
    QFETCH(QString, special);
    QFETCH(QStringList, lines);
    QFETCH(UpdateOutcome, outcome);

    TestServer server, plain, other;
    // Three servers: the one under test (with the rogue certificate for that row), a plain http
    // one that must never be contacted, and a second https one signed by the same CA as a redirect
    // target.
    QVERIFY(special == QLatin1String("rogue") ? server.listen(m_pki.rogueCert, m_pki.rogueKey) : server.listen(m_pki.serverCert, m_pki.serverKey));
    QVERIFY(plain.listen());
    QVERIFY(other.listen(m_pki.serverCert, m_pki.serverKey));
    Route v;
    v.body = version;
    if (special == QLatin1String("401")) {
        v.status = 401;
        v.body = "no";
        v.headers = {{"WWW-Authenticate", "Basic realm=\"kdr\""}};
    }
    if (special == QLatin1String("hang-up")) v.hangUp = true;
    if (special == QLatin1String("stall")) v.delayMs = 3000;
    // The version path answers 302 to /moved plus the version path. Every server serves the real
    // version route there, so whichever one the client follows can answer. For redirect-same, to
    // is empty and the Location stays relative.
    if (special.startsWith(QLatin1String("redirect-"))) {
        Route r;
        r.status = 302;
        const QByteArray moved = "/moved" + TestServer::versionPath();
        const QString to = special == QLatin1String("redirect-http") ? plain.base() : special == QLatin1String("redirect-other") ? other.base() : QString();
        r.headers = {{"Location", to.toUtf8() + moved}};
        server.routes.insert(TestServer::versionPath(), r);
        server.routes.insert(moved, v);
        plain.routes.insert(moved, v);
        other.routes.insert(moved, v);
    } else {
        server.routes.insert(TestServer::versionPath(), v);
    }
    if (!program.isNull()) {
        Route p;
        p.body = program;
        server.routes.insert(TestServer::programPath(), p);
    }

    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).absolutePath() + QLatin1Char('/');
    // Left by an earlier check: its download and the temporary file of one that was cut off.
    QVERIFY(testutil::writeAll(folder + kDownloadedFileName, "old download"));
    // A hidden file shaped like a cut-off temporary copy. hiddenAndPlainFiles will see it, so the
    // check has to remove it along with the old download.
    QVERIFY(testutil::writeAll(folder + QLatin1Char('.') + kDownloadedFileName + QStringLiteral(".Ab12Cd"), "cut off"));
    Workspace ws(folder + kProgramFileName);
    ws.settings.updateServer = special == QLatin1String("closed")        ? QStringLiteral("https://127.0.0.1:%1").arg(closedPort())
                               : special == QLatin1String("http-server") ? plain.base()
                                                                         : server.base();
    UpdateCheck check(ws);
    // Trusts the test CA for this check; without it, the server certificate does not verify, as
    // the kdrctl row "CA not trusted" shows.
    check.options.extraCaCertificates = m_pki.ca();
    if (special == QLatin1String("stall")) check.options.idleTimeoutMs = 300;
    QList<qint64> maxima, values;
    connect(&check, &UpdateCheck::progressMaximum, this, [&](qint64 m) { maxima << m; });
    // Set to any position above the last announced maximum; it must stay 0.
    qint64 overMaximum = 0; // a position above the transfer's expected size
    connect(&check, &UpdateCheck::progressValue, this, [&](qint64 v) {
        values << v;
        if (!maxima.isEmpty() && v > maxima.last()) overMaximum = v;
    });
    QSignalSpy done(&check, &UpdateCheck::finished);

    // The check runs asynchronously: downloadingFiles is already set on return and is cleared
    // before finished has been seen.
    check.Checkfornewversion1Click();
    QVERIFY(ws.downloadingFiles);
    QVERIFY(done.wait(30000));
    QVERIFY(!ws.downloadingFiles);
    m_output += ws.log.lines();

    // Only the first and last log lines carry the thread tag; the lines between are compared
    // without it.
    const QString tag = QStringLiteral(" [th%1]").arg(check.threadIdentifier());
    QVERIFY(check.threadIdentifier() > 0);
    QStringList got = ws.log.lines();
    QCOMPARE(got.takeFirst(), QStringLiteral("> Downloading files.") + tag);
    QCOMPARE(got.takeLast(), QStringLiteral("> Download completed.") + tag);
    compareLines(got, lines, folder);
    // compareLines's QCOMPARE returns only from the helper, so the failure is checked here to stop
    // misleading follow-up failures.
    if (QTest::currentTestFailed()) return;
    QCOMPARE(check.outcome(), outcome);
    // finished carries true only when the downloaded program was started.
    QCOMPARE(done.first().first().toBool(), outcome == UpdateOutcome::Started);
    // Never more received than expected: a longer body is cut off, not stored.
    QCOMPARE(overMaximum, qint64(0));

    const QString saved = folder + kDownloadedFileName;
    if (outcome == UpdateOutcome::Started) {
        QCOMPARE(testutil::readAll(saved), program);
        QVERIFY(QFileInfo(saved).isExecutable());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder + QStringLiteral("started")), 5000);
        // The maximum is the announced size. The position reaches 1234 and then returns to 0.
        QCOMPARE(maxima.last(), qint64(1234));
        QVERIFY(values.contains(1234));
        QCOMPARE(values.last(), qint64(0));
        QCOMPARE(hiddenAndPlainFiles(folder), (QStringList{kDownloadedFileName, QStringLiteral("started")}));
    } else {
        // Nothing saved, no temporary file left, nothing started.
        QCOMPARE(hiddenAndPlainFiles(folder), QStringList());
    }
    // Credentials on the first request to the update server; the http server got nothing.
    const bool reached = special != QLatin1String("closed") && special != QLatin1String("rogue") && special != QLatin1String("http-server");
    QCOMPARE(!server.requests.isEmpty(), reached);
    // Every request the update server got, including the program download and a relative redirect,
    // carries the Basic credentials.
    for (const Request &r : std::as_const(server.requests)) QCOMPARE(r.headers.value("authorization"), basicAuthorization());
    QVERIFY(plain.requests.isEmpty());
    // Another server, reached by a redirect, never gets them.
    QCOMPARE(other.requests.size(), special == QLatin1String("redirect-other") ? 1 : 0);
    for (const Request &r : std::as_const(other.requests)) QVERIFY(!r.headers.contains("authorization"));
}

void TestUpdateCheck::secondCheckIgnoredWhileRunning()
{
    TestServer server;
    QVERIFY(server.listen(m_pki.serverCert, m_pki.serverKey));
    // Version 3.0 with an announced size of 1, so the run ends with no download. The 300 ms delay
    // keeps the first run busy while the second click arrives.
    server.offer("3.0;x;1;");
    server.routes[TestServer::versionPath()].delayMs = 300;
    QTemporaryDir dir;
    Workspace ws(dir.filePath(kProgramFileName));
    ws.settings.updateServer = server.base();
    UpdateCheck check(ws);
    check.options.extraCaCertificates = m_pki.ca();
    QSignalSpy started(&check, &UpdateCheck::started);
    QSignalSpy done(&check, &UpdateCheck::finished);
    check.Checkfornewversion1Click();
    check.Checkfornewversion1Click();
    QVERIFY(done.wait(20000));
    // Gives a wrongly started second run time to show up in the counts below.
    QTest::qWait(100);
    m_output += ws.log.lines();
    QCOMPARE(started.count(), 1);
    QCOMPARE(done.count(), 1);
    QCOMPARE(ws.log.lines().filter(QStringLiteral("> Downloading files.")).size(), 1);
    QCOMPARE(server.requests.size(), 1);
    // Once ended, the command runs again.
    check.Checkfornewversion1Click();
    QVERIFY(done.wait(20000));
    QCOMPARE(server.requests.size(), 2);
    // The log still holds the first run's lines, so assigning keeps all of them for cleanup's
    // check.
    m_output = ws.log.lines();
}

void TestUpdateCheck::destroyedWhileRunning()
{
    // Closing is refused while a check runs, but kdrctl and the tests may end with one running:
    // the thread must stop promptly and start nothing.
    TestServer server;
    QVERIFY(server.listen(m_pki.serverCert, m_pki.serverKey));
    // The program answer is delayed 600000 ms, so the download is still pending when the check is
    // destroyed.
    server.offer(kVersion31, markerScript(1234), 600000); // the program never comes in time
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).absolutePath() + QLatin1Char('/');
    Workspace ws(folder + kProgramFileName);
    ws.settings.updateServer = server.base();
    auto check = std::make_unique<UpdateCheck>(ws);
    check->options.extraCaCertificates = m_pki.ca();
    check->Checkfornewversion1Click();
    // Waits until the download has begun, so destruction hits the running transfer rather than the
    // version request.
    QTRY_VERIFY_WITH_TIMEOUT(ws.log.contains(QStringLiteral("> Downloading. Please wait...")), 20000);
    QElapsedTimer t;
    t.start();
    // Destroying the UpdateCheck has to stop its thread; the elapsed time below shows it did not
    // wait out the delay.
    check.reset();
    // Far less than the server's delay: the thread did not wait for the download.
    QVERIFY2(t.elapsed() < 60000, qPrintable(QString::number(t.elapsed())));
    m_output += ws.log.lines();
    QTest::qWait(200);
    // Nothing was saved, no temporary copy is left, and no "started" file appeared.
    QCOMPARE(hiddenAndPlainFiles(folder), QStringList());
}

// Exit codes used here: 0 for no newer version or a finished download, 10 for a newer version not
// downloaded, 1 for any failure, 2 for a usage error.
void TestUpdateCheck::kdrctl_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QStringList>("options"); // "$DIR": a download folder, "$CA": the test CA
    QTest::addColumn<QString>("special");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("lastLine");     // the last line before "> Download completed."
    QTest::addColumn<int>("savedSize");        // -1: nothing saved
    const QStringList ca = {"--ca-file", "$CA"};
    QTest::newRow("no newer version") << QByteArray("3.0;x;1234") << ca << "" << 0 << "> No new version found." << -1;
    QTest::newRow("newer, not downloaded") << kVersion31 << ca << "" << 10 << "> New version 3.1 found." << -1;
    QTest::newRow("newer, downloaded") << kVersion31 << ca + QStringList{"--download", "$DIR"} << "" << 0 << "$DIR/" << 1234;
    QTest::newRow("wrong size") << QByteArray("3.1;x;1234\r\n") << ca + QStringList{"--download", "$DIR"} << "" << 1
                                << "> Wrong size. Please, try again" << -1;
    QTest::newRow("version error") << QByteArray("3.1.2;x;1234") << ca << "" << 1 << "> No new version found." << -1;
    // Without --ca-file the test CA is not trusted, so the version request fails and the run exits
    // with 1.
    QTest::newRow("CA not trusted") << kVersion31 << QStringList() << "" << 1 << "> No new version found." << -1;
    QTest::newRow("no server") << kVersion31 << ca << "closed" << 1 << "> Net connection failed." << -1;
    QTest::newRow("unknown option") << kVersion31 << QStringList{"--frobnicate"} << "" << 2 << "" << -1;
    QTest::newRow("stray argument") << kVersion31 << QStringList{"now"} << "" << 2 << "" << -1;
}

void TestUpdateCheck::kdrctl()
{
    QFETCH(QByteArray, version);
    QFETCH(QStringList, options);
    QFETCH(QString, special);
    QFETCH(int, code);
    QFETCH(QString, lastLine);
    QFETCH(int, savedSize);

    TestServer server;
    QVERIFY(server.listen(m_pki.serverCert, m_pki.serverKey));
    server.offer(version, markerScript(1234));
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).absolutePath();
    const QString url = special == QLatin1String("closed") ? QStringLiteral("https://127.0.0.1:%1").arg(closedPort()) : server.base();
    QStringList args = {"update-check", "--server", url};
    // o is a copy, so replace can change it in place; $DIR and $CA become the download folder and
    // the CA file.
    for (QString o : options) args << o.replace(QStringLiteral("$DIR"), folder).replace(QStringLiteral("$CA"), m_pki.caFile());

    QProcess proc;
    QSignalSpy ended(&proc, &QProcess::finished);
    proc.start(qEnvironmentVariable("KDR_TEST_BIN_DIR") + QStringLiteral("/tools/kdrctl/kdrctl"), args);
    QVERIFY(ended.wait(30000)); // the server answers from this thread's event loop meanwhile
    const QString out = QString::fromUtf8(proc.readAllStandardOutput());
    m_output += out;
    m_output += QString::fromUtf8(proc.readAllStandardError());
    QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(proc.exitCode(), code);
    QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (code == 2) {
        // A usage error: nothing was asked.
        QVERIFY(lines.isEmpty());
        QVERIFY(server.requests.isEmpty());
        return;
    }
    QVERIFY(lines.size() >= 3);
    QVERIFY(lines.first().startsWith(QStringLiteral("> Downloading files. [th")));
    QVERIFY(lines.last().startsWith(QStringLiteral("> Download completed. [th")));
    // The line before the last must match; for a download it is the folder path followed by "/".
    QCOMPARE(lines[lines.size() - 2], QString(lastLine).replace(QStringLiteral("$DIR"), folder));

    const QString saved = folder + QLatin1Char('/') + kDownloadedFileName;
    // qMax turns -1 into 0, and QFileInfo reports 0 for a missing file, so "nothing saved" means
    // size 0.
    QCOMPARE(QFileInfo(saved).size(), qint64(qMax(savedSize, 0)));
    // kdrctl never starts what it downloads.
    QTest::qWait(300);
    QVERIFY(!QFile::exists(folder + QStringLiteral("/started")));
    if (savedSize > 0) {
        QVERIFY(QFileInfo(saved).isExecutable());
        // After a download, only the saved program is in the folder; no hidden temporary copy
        // remains.
        QCOMPARE(hiddenAndPlainFiles(folder), QStringList{kDownloadedFileName});
    }
}

QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"
