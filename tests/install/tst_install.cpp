// The two ways the program lives: a portable folder keeps everything beside the program; an
// installed copy (unwritable program folder, or the installed name) uses the user's XDG places,
// makes and names them at its first start, and never downloads or replaces itself.
#include "TestUtil.h"
#include "UpdateFixture.h"

#include "app/AppController.h"
#include "store/Places.h"
#include "store/Workspace.h"
#include "update/UpdateCheck.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <unistd.h>

using namespace kdr;
using namespace updatetest;

Q_DECLARE_METATYPE(kdr::UpdateOutcome)

namespace {
QProcessEnvironment envWith(const QString &home, const QString &config, const QString &state)
{
    QProcessEnvironment e;
    e.insert(QStringLiteral("HOME"), home);
    if (!config.isNull()) e.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    if (!state.isNull()) e.insert(QStringLiteral("XDG_STATE_HOME"), state);
    return e;
}

QStringList filesUnder(const QString &dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}
} // namespace

class TestInstall : public QObject {
    Q_OBJECT
private slots:
    void places_data();
    void places();
    void toolFollowsTheProgramBesideIt();
    void firstStart_data();
    void firstStart();
    void installedCopyNeverDownloads_data();
    void installedCopyNeverDownloads();
};

void TestInstall::places_data()
{
    QTest::addColumn<QString>("program");      // file name in the program folder
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::addColumn<QString>("config");       // XDG_CONFIG_HOME ("$HOME" replaced; null: unset)
    QTest::addColumn<QString>("state");        // XDG_STATE_HOME
    QTest::addColumn<QString>("settings");     // expected; "$PROG" the program folder
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("crash");
    const QString n;
    QTest::newRow("portable folder") << "KDR02.x64" << false << "$HOME/cfg" << "$HOME/st" << "$PROG/KDR02.x64.ini"
                                     << "$PROG/" << "$PROG/bugreports/";
    QTest::newRow("installed name") << "kdr02" << false << "$HOME/cfg" << "$HOME/st" << "$HOME/cfg/kdr02/KDR02.x64.ini"
                                    << "$HOME/KDR02/" << "$HOME/st/kdr02/";
    QTest::newRow("unwritable folder") << "KDR02.x64" << true << "$HOME/cfg" << "$HOME/st" << "$HOME/cfg/kdr02/KDR02.x64.ini"
                                       << "$HOME/KDR02/" << "$HOME/st/kdr02/";
    QTest::newRow("XDG unset") << "kdr02" << false << n << n << "$HOME/.config/kdr02/KDR02.x64.ini" << "$HOME/KDR02/"
                               << "$HOME/.local/state/kdr02/";
    // A relative XDG_CONFIG_HOME or XDG_STATE_HOME is not valid and falls back to the home defaults.
    QTest::newRow("XDG relative") << "kdr02" << false << "cfg" << "st" << "$HOME/.config/kdr02/KDR02.x64.ini" << "$HOME/KDR02/"
                                  << "$HOME/.local/state/kdr02/";
}

void TestInstall::places()
{
    QFETCH(QString, program);
    QFETCH(bool, readOnlyFolder);
    QFETCH(QString, config);
    QFETCH(QString, state);
    QFETCH(QString, settings);
    QFETCH(QString, data);
    QFETCH(QString, crash);
    if (readOnlyFolder && ::geteuid() == 0) {
        // Root may write any folder: the row runs again as an unprivileged user.
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) QSKIP("root, and setpriv is not installed");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
        env.insert(QStringLiteral("HOME"), QStringLiteral("/tmp"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QStringLiteral("/"));
        p.start(QStringLiteral("setpriv"), {"--reuid=65534", "--regid=65534", "--clear-groups", QCoreApplication::applicationFilePath(),
                                            QStringLiteral("places:") + QString::fromLatin1(QTest::currentDataTag())});
        QVERIFY(p.waitForFinished(120000));
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
        QVERIFY2(p.exitCode() == 0, qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("PASS   : TestInstall::places(%1)").arg(QString::fromLatin1(QTest::currentDataTag()))), qPrintable(out));
        return;
    }

    QTemporaryDir home, prog;
    const QString progDir = QDir(prog.path()).absolutePath();
    const QString path = progDir + QLatin1Char('/') + program;
    QVERIFY(testutil::writeAll(path, "program"));
    if (readOnlyFolder) QVERIFY(QFile::setPermissions(progDir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    auto fill = [&](QString s) {
        s.replace(QStringLiteral("$HOME"), home.path());
        s.replace(QStringLiteral("$PROG"), progDir);
        return s;
    };
    const Places p = Places::forProgram(path, envWith(home.path(), config.isNull() ? config : fill(config), state.isNull() ? state : fill(state)));
    if (readOnlyFolder) QFile::setPermissions(progDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(p.installed, settings.startsWith(QStringLiteral("$HOME")));
    QCOMPARE(p.settingsFile, fill(settings));
    QCOMPARE(p.dataFolder, fill(data));
    QCOMPARE(p.crashFolder, fill(crash));
    QCOMPARE(p.programPath, path);
    // The workspace follows: settings, active folder and report definitions in those places.
    Workspace ws(p);
    QCOMPARE(ws.settingsPath(), p.settingsFile);
    QCOMPARE(ws.programFolder(), p.dataFolder);
    ws.setActiveSubfolder(QStringLiteral("site"));
    QCOMPARE(ws.activeFolderPath(), p.dataFolder + QStringLiteral("site/"));
    QCOMPARE(ws.installedCopy(), p.installed);
}

void TestInstall::toolFollowsTheProgramBesideIt()
{
    // kdrctl beside an installed kdr02 reads the installed copy's settings; in a portable folder
    // the folder's.
    QTemporaryDir home, bin, portable;
    QVERIFY(testutil::writeAll(bin.filePath(QStringLiteral("kdr02")), "program"));
    const QProcessEnvironment env = envWith(home.path(), QString(), QString());
    const Places installed = Places::forTool(bin.path(), env);
    QVERIFY(installed.installed);
    QCOMPARE(installed.settingsFile, home.path() + QStringLiteral("/.config/kdr02/KDR02.x64.ini"));
    // kdrctl keeps the last port before the program ever ran: the config folder is made then.
    Settings s;
    s.lastPort = QStringLiteral("ttyUSB0");
    QCOMPARE(s.saveLastPort(installed.settingsFile), QString());
    Settings back;
    QVERIFY(back.load(installed.settingsFile));
    QCOMPARE(back.lastPort, QStringLiteral("ttyUSB0"));
    const Places here = Places::forTool(portable.path(), env);
    QVERIFY(!here.installed);
    QCOMPARE(here.settingsFile, QDir(portable.path()).absoluteFilePath(QStringLiteral("KDR02.x64.ini")));
}

void TestInstall::firstStart_data()
{
    QTest::addColumn<bool>("installed");
    QTest::newRow("portable") << false;
    QTest::newRow("installed") << true;
}

void TestInstall::firstStart()
{
    QFETCH(bool, installed);
    QTemporaryDir home, prog;
    const QString progDir = QDir(prog.path()).absolutePath();
    const Places p = Places::make(progDir + QStringLiteral("/KDR02.x64"), installed,
                                  envWith(home.path(), home.filePath(QStringLiteral("cfg")), home.filePath(QStringLiteral("st"))));
    {
        AppController app(p);
        const QStringList lines = app.workspace().log.lines();
        if (installed) {
            // Made and named at once, so the user finds them.
            QVERIFY(QFileInfo(p.settingsFile).isFile());
            QVERIFY(QFileInfo(p.dataFolder).isDir());
            for (const QString &line : p.describe()) QVERIFY2(lines.contains(line), qPrintable(lines.join('\n')));
            QVERIFY(lines.join('\n').contains(p.settingsFile));
            QVERIFY(lines.join('\n').contains(p.dataFolder));
        } else {
            // A portable folder writes its settings when it is closed, as it always did.
            QVERIFY(!QFileInfo::exists(p.settingsFile));
            QVERIFY(!lines.join('\n').contains(QStringLiteral("Installed copy")));
        }
    }
    // The program folder of an installed copy stays as it was.
    QCOMPARE(filesUnder(progDir), QStringList());
    if (!installed) return;
    QCOMPARE(filesUnder(home.path()), QStringList{QStringLiteral("cfg/kdr02/KDR02.x64.ini")});
    // A second start finds its file and says nothing about the places.
    AppController again(p);
    QVERIFY(!again.workspace().log.lines().join('\n').contains(QStringLiteral("Installed copy")));
}

void TestInstall::installedCopyNeverDownloads_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<UpdateOutcome>("outcome");
    QTest::newRow("portable downloads") << false << UpdateOutcome::Saved;
    QTest::newRow("installed only tells") << true << UpdateOutcome::NewerFound;
}

void TestInstall::installedCopyNeverDownloads()
{
    QFETCH(bool, installed);
    QFETCH(UpdateOutcome, outcome);
    TestPki pki;
    QVERIFY2(pki.make(), qPrintable(pki.error()));
    TestServer server;
    QVERIFY(server.listen(pki.serverCert, pki.serverKey));
    server.offer("3.1;x;4;", "new!");

    QTemporaryDir home, prog;
    const QString progDir = QDir(prog.path()).absolutePath();
    Workspace ws(Places::make(progDir + QStringLiteral("/KDR02.x64"), installed,
                              envWith(home.path(), QString(), QString())));
    ws.settings.updateServer = server.base();
    UpdateCheck check(ws);
    check.options.extraCaCertificates = pki.ca();
    // Even when asked to download and start (the window's check does), an installed copy does not.
    check.options.download = true;
    check.options.start = false;
    QSignalSpy done(&check, &UpdateCheck::finished);
    check.Checkfornewversion1Click();
    QVERIFY(done.wait(60000));
    QCOMPARE(check.outcome(), outcome);

    const QString log = ws.log.lines().join('\n');
    QVERIFY2(log.contains(QStringLiteral("3.1")), qPrintable(log));
    QStringList paths;
    for (const Request &r : std::as_const(server.requests)) paths << QString::fromLatin1(r.path);
    if (installed) {
        // Only the version file was asked for; nothing written anywhere; the log says how to update.
        QCOMPARE(paths, QStringList{QString::fromLatin1(TestServer::versionPath())});
        QCOMPARE(filesUnder(progDir), QStringList());
        QCOMPARE(filesUnder(home.path()), QStringList());
        QVERIFY2(log.contains(QStringLiteral("installed from a package")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("apt install")), qPrintable(log));
    } else {
        QVERIFY(paths.contains(QString::fromLatin1(TestServer::programPath())));
        QCOMPARE(filesUnder(progDir), QStringList{kDownloadedFileName});
        QVERIFY(!log.contains(QStringLiteral("installed from a package")));
    }
}

QTEST_MAIN(TestInstall)
#include "tst_install.moc"
