// The install step of a downloaded program ("_KDR02.x64"): it replaces the installed program only
// when that no longer runs, waiting a little for it to end, and through a temporary copy, so a copy
// cut off half-way leaves the old program whole.
#include "TestUtil.h"
#include "UpdateFixture.h"

#include "update/ProcessStart.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <sys/resource.h>

using namespace kdr;

class TestHandOver : public QObject {
    Q_OBJECT
private slots:
    void install_data();
    void install();
    void interruptedCopyKeepsOldProgram();
};

void TestHandOver::install_data()
{
    QTest::addColumn<bool>("targetExists");
    QTest::addColumn<QString>("runningFor"); // the installed program runs this many seconds ("": not running)
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<bool>("installed");
    QTest::newRow("not running") << true << "" << 0 << true;
    QTest::newRow("not installed yet") << false << "" << 0 << true;
    QTest::newRow("old program ends while waiting") << true << "1" << 5000 << true;
    QTest::newRow("old program keeps running") << true << "30" << 700 << false;
}

void TestHandOver::install()
{
    QFETCH(bool, targetExists);
    QFETCH(QString, runningFor);
    QFETCH(int, waitMs);
    QFETCH(bool, installed);
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).absolutePath() + QLatin1Char('/');
    const QString target = folder + kProgramFileName;
    const QString copy = folder + kDownloadedFileName;
    QVERIFY(testutil::writeAll(copy, updatetest::markerScript(300)));
    QVERIFY(QFile::setPermissions(copy, QFile::permissions(copy) | QFile::ExeOwner));

    QProcess old;
    if (targetExists) QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), target));
    if (!runningFor.isEmpty()) {
        old.start(target, {runningFor});
        QVERIFY(old.waitForStarted());
    }
    const QByteArray before = testutil::readAll(target);

    QElapsedTimer t;
    t.start();
    QVERIFY(runHandOver(copy, waitMs));
    const qint64 took = t.elapsed();
    if (installed) {
        QCOMPARE(testutil::readAll(target), testutil::readAll(copy));
        QVERIFY(QFileInfo(target).isExecutable());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder + QStringLiteral("started")), 5000);
        if (!runningFor.isEmpty()) QVERIFY2(took >= 500, qPrintable(QString::number(took)));
    } else {
        QVERIFY2(took >= waitMs, qPrintable(QString::number(took)));
        QCOMPARE(testutil::readAll(target), before);
        QTest::qWait(300);
        QVERIFY(!QFile::exists(folder + QStringLiteral("started")));
    }
    // No temporary copy is left beside the program.
    QStringList expected = {kDownloadedFileName, kProgramFileName};
    if (installed) expected << QStringLiteral("started");
    expected.sort();
    QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    QCOMPARE(files, expected);
    if (old.state() != QProcess::NotRunning) {
        old.kill();
        old.waitForFinished();
    }
}

void TestHandOver::interruptedCopyKeepsOldProgram()
{
    // The real program, started as "_KDR02.x64", is killed half-way through its copy by a file
    // size limit (SIGXFSZ), as a power cut or a full disk would stop it.
    const QString program = qEnvironmentVariable("KDR_TEST_BIN_DIR") + QStringLiteral("/src/") + kProgramFileName;
    QVERIFY2(QFileInfo(program).size() > 256 * 1024, qPrintable(program));
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).absolutePath() + QLatin1Char('/');
    const QString target = folder + kProgramFileName;
    const QString copy = folder + kDownloadedFileName;
    QVERIFY(QFile::copy(program, copy));
    QVERIFY(testutil::writeAll(target, "#!/bin/sh\necho old program\n"));
    QVERIFY(QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner));

    QProcess p;
    p.setChildProcessModifier([] {
        const rlimit limit{128 * 1024, 128 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
    });
    p.start(copy, {});
    QVERIFY(p.waitForStarted());
    QVERIFY(p.waitForFinished(20000));
    QVERIFY(p.exitStatus() == QProcess::CrashExit || p.exitCode() != 0);
    QCOMPARE(testutil::readAll(target), QByteArray("#!/bin/sh\necho old program\n"));
    QVERIFY(QFileInfo(target).isExecutable());
    // It was cut off during the copy: its temporary file is still there.
    const QStringList left = QDir(folder).entryList({QLatin1Char('.') + kProgramFileName + QStringLiteral(".*")}, QDir::Files | QDir::Hidden);
    QCOMPARE(left.size(), 1);
    QCOMPARE(QFileInfo(folder + left.first()).size(), qint64(128 * 1024));

    // The next start cleans up after the cut-off copy and installs.
    QCOMPARE(installHandOverCopy(copy, 0), target);
    QCOMPARE(testutil::readAll(target), testutil::readAll(copy));
    QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    QCOMPARE(files, (QStringList{kProgramFileName, kDownloadedFileName}));
}

QTEST_GUILESS_MAIN(TestHandOver)
#include "tst_handover.moc"
