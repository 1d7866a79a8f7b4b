// The running program's bus trace (a file per day in the data folder's trace subfolder, switched
// in the settings) and "Save log..." of the log's context menu.
#include "TestUtil.h"

#include "app/AppController.h"
#include "store/ScriptedPrompter.h"
#include "store/Settings.h"
#include "ui/MainWindow.h"
#include "ui/SettingsDialog.h"

#include <QCheckBox>
#include <QDate>
#include <QTemporaryDir>
#include <QtTest>

using namespace kdr;

class TestSupportWindow : public QObject {
    Q_OBJECT
private slots:
    void dailyTraceFollowsTheSetting();
    void saveLog();
};

void TestSupportWindow::dailyTraceFollowsTheSetting()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    QVERIFY(testutil::writeAll(folder + "KDR02.x64.ini", "[ProgSett]\r\naBusTrace=1\r\n"));
    AppController app(folder + QStringLiteral("KDR02.x64"));
    Workspace &ws = app.workspace();
    ScriptedPrompter prompter;
    ws.setPrompter(&prompter);
    const QString trace = ws.activeFolderPath() + "trace/trace-" + QDate::currentDate().toString("yyyy-MM-dd") + ".txt";
    ws.log.append("> first line");
    QVERIFY2(testutil::readAll(trace).contains(" # > first line\n"), qPrintable(trace));

    // Off in the settings: nothing more is written; on again: the same day's file goes on.
    SettingsDialog &settings = app.settingsDialog();
    settings.show();
    QVERIFY(settings.busTraceBox()->isChecked());
    settings.busTraceBox()->setChecked(false);
    settings.applySettings();
    Settings saved;
    QVERIFY(saved.load(ws.settingsPath()));
    QVERIFY(!saved.busTrace);
    ws.log.append("> while off");
    settings.show();
    settings.busTraceBox()->setChecked(true);
    settings.applySettings();
    QVERIFY(saved.load(ws.settingsPath()));
    QVERIFY(saved.busTrace);
    ws.log.append("> on again");
    const QByteArray text = testutil::readAll(trace);
    QVERIFY(!text.contains("while off"));
    QVERIFY(text.indexOf("first line") < text.indexOf("on again"));
    ws.setPrompter(nullptr);
}

void TestSupportWindow::saveLog()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    AppController app(folder + QStringLiteral("KDR02.x64"));
    Workspace &ws = app.workspace();
    ScriptedPrompter prompter;
    ws.setPrompter(&prompter);
    ws.log.append("> one");
    ws.log.append("> two");
    const QStringList before = ws.log.lines();

    prompter.queueFile(QString()); // cancelled
    emit app.window().saveLogRequested();
    QCOMPARE(QDir(folder).entryList({"*.txt"}, QDir::Files).size(), 0);

    prompter.queueFile(folder + "support.txt");
    emit app.window().saveLogRequested();
    QCOMPARE(QString::fromUtf8(testutil::readAll(folder + "support.txt")), before.join('\n') + '\n');
    QVERIFY(ws.log.lines().last().contains("support.txt"));

    // A file that cannot be written: the user is told, nothing is left behind.
    prompter.queueFile(folder + "no/such/folder/log.txt");
    emit app.window().saveLogRequested();
    QVERIFY(!prompter.asked.isEmpty());
    QVERIFY(prompter.asked.last().text.startsWith("The log could not be saved"));
    ws.setPrompter(nullptr);
}

QTEST_MAIN(TestSupportWindow)
#include "tst_support_window.moc"
