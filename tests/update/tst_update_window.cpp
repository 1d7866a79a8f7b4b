// The update check in the running program: the start-up chain after the first load, the window's
// state while it downloads, closing for a started new version, the port scan after a failed check,
// and a later check from the menu that does not close the program.
#include "UpdateFixture.h"

#include "app/AppController.h"
#include "bus/BusEngine.h"
#include "store/Workspace.h"
#include "ui/MainWindow.h"
#include "update/UpdateCheck.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QtTest>

using namespace kdr;
using namespace updatetest;

namespace {
// A program folder whose settings name the update server and a port that is not there.
QString makeProgramFolder(const QTemporaryDir &dir, const QString &server)
{
    const QString folder = QDir(dir.path()).absolutePath() + QLatin1Char('/');
    QFile ini(folder + kProgramFileName + QStringLiteral(".ini"));
    if (!ini.open(QIODevice::WriteOnly)) return QString();
    const QString port = folder + QStringLiteral("ttyNONE");
    ini.write(QStringLiteral("[ProgSett]\r\naUpdateServer=%1\r\naExtraPorts=%2\r\naLastPort=%2\r\n").arg(server, port).toUtf8());
    return folder;
}

qsizetype indexOfPrefix(const QStringList &lines, const QString &prefix)
{
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith(prefix)) return i;
    return -1;
}

// The program in that folder, shown: the start-up chain runs.
struct Program {
    Program(const QString &folder, const QList<QSslCertificate> &ca)
        : app(folder + kProgramFileName), w(app.window()), ws(app.workspace()), scan(&w, &MainWindow::startupScanRequested)
    {
        app.updateCheck().options.extraCaCertificates = ca;
        w.show();
    }
    AppController app;
    MainWindow &w;
    Workspace &ws;
    QSignalSpy scan;
};

void verifyNoCredentials(const QStringList &lines)
{
    const QString token = QString::fromLatin1("cmFkaXI6UnE0dkhwS2U="); // radir:<password> in base64
    for (const QString &l : lines) {
        QVERIFY2(!l.contains(kUpdatePassword), qPrintable(l));
        QVERIFY2(!l.contains(token), qPrintable(l));
    }
}
} // namespace

class TestUpdateWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void startupCheckStartsNewVersionAndCloses();
    void startupWithoutServerGoesOnToPortScan();

private:
    TestPki m_pki;
};

void TestUpdateWindow::initTestCase()
{
    QVERIFY2(m_pki.make(), qPrintable(m_pki.error()));
}

void TestUpdateWindow::startupCheckStartsNewVersionAndCloses()
{
    TestServer server;
    QVERIFY(server.listen(m_pki.serverCert, m_pki.serverKey));
    server.offer("3.1;x;1234;", markerScript(1234), 4000); // time to look at the window while it downloads
    QTemporaryDir dir;
    const QString folder = makeProgramFolder(dir, server.base());
    QVERIFY(!folder.isEmpty());
    Program prog(folder, m_pki.ca());
    AppController &app = prog.app;
    MainWindow &w = prog.w;
    Workspace &ws = prog.ws;
    QSignalSpy &scan = prog.scan;

    QTRY_VERIFY_WITH_TIMEOUT(ws.log.contains(QStringLiteral("> Downloading. Please wait...")), 20000);
    QVERIFY(ws.downloadingFiles);
    QCOMPARE(w.activeFolderLabel()->text(), QStringLiteral("DOWNLOADING"));
    QTRY_COMPARE_WITH_TIMEOUT(w.progressBar()->maximum(), 1234, 10000); // set once the download has begun
    const QString tag = QStringLiteral(" [th%1]").arg(app.updateCheck().threadIdentifier());
    QVERIFY(ws.log.contains(QStringLiteral("> Downloading files.") + tag));
    // Closing, the bus search and a second check are refused while it runs.
    QVERIFY(!w.close());
    QCOMPARE(ws.log.lines().last(), QStringLiteral("> Operation running!") + tag);
    app.bus().btnFindKDRClick();
    QCOMPARE(ws.log.lines().last(), QStringLiteral("ERROR: Downloading files is still in progress!"));
    w.newVersionAction()->trigger();
    QCOMPARE(ws.log.lines().filter(QStringLiteral("> Downloading files.")).size(), 1);

    // The new version is saved and started, and the program closes without a port scan.
    QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder + QStringLiteral("started")), 5000);
    QCOMPARE(scan.count(), 0);
    QVERIFY(!ws.startupChainPending);
    QVERIFY(!ws.downloadingFiles);
    QCOMPARE(w.progressBar()->value(), 0);
    QCOMPARE(w.elapsedLabel()->text(), QStringLiteral("00:00:00"));
    const QStringList lines = ws.log.lines();
    const qsizetype loaded = indexOfPrefix(lines, QStringLiteral("> Loading completed."));
    const qsizetype check = indexOfPrefix(lines, QStringLiteral("> Downloading files."));
    QVERIFY(loaded >= 0 && check > loaded);
    QVERIFY(lines.indexOf(QStringLiteral("> New version saved in:")) > check);
    QCOMPARE(lines.last(), QStringLiteral("> Download completed.") + tag);
    verifyNoCredentials(lines);
}

void TestUpdateWindow::startupWithoutServerGoesOnToPortScan()
{
    quint16 closed;
    {
        QTcpServer s;
        QVERIFY(s.listen(QHostAddress::LocalHost));
        closed = s.serverPort();
    }
    QTemporaryDir dir;
    const QString folder = makeProgramFolder(dir, QStringLiteral("https://127.0.0.1:%1").arg(closed));
    QVERIFY(!folder.isEmpty());
    Program prog(folder, m_pki.ca());
    MainWindow &w = prog.w;
    Workspace &ws = prog.ws;
    QSignalSpy &scan = prog.scan;

    QTRY_COMPARE_WITH_TIMEOUT(scan.count(), 1, 20000);
    QStringList lines = ws.log.lines();
    const qsizetype failed = lines.indexOf(QStringLiteral("> Net connection failed."));
    QVERIFY(failed > indexOfPrefix(lines, QStringLiteral("> Downloading files.")));
    QVERIFY(indexOfPrefix(lines, QStringLiteral("> Download completed.")) > failed);
    QVERIFY(w.isVisible());
    QVERIFY(!ws.startupChainPending);
    QVERIFY(w.activeFolderLabel()->text() != QStringLiteral("DOWNLOADING"));

    // A later check from the menu that starts a new version leaves the program open.
    TestServer server;
    QVERIFY(server.listen(m_pki.serverCert, m_pki.serverKey));
    server.offer("3.1;x;1234;", markerScript(1234));
    ws.settings.updateServer = server.base();
    w.newVersionAction()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(ws.log.lines().filter(QStringLiteral("> Download completed.")).size(), 2, 20000);
    QVERIFY(ws.log.contains(QStringLiteral("> New version saved in:")));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder + QStringLiteral("started")), 5000);
    QTest::qWait(200);
    QVERIFY(w.isVisible());
    QCOMPARE(scan.count(), 1);
    QCOMPARE(server.requests.first().headers.value("authorization"), QByteArray("Basic cmFkaXI6UnE0dkhwS2U="));
    verifyNoCredentials(ws.log.lines());
    QVERIFY(w.close());
}

QTEST_MAIN(TestUpdateWindow)
#include "tst_update_window.moc"
