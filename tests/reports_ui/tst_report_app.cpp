// "Print", "Design report" and the settings' report list in the running program: the list at
// start-up and after a refresh, a missing report file, the preview on a frozen card grid, and the
// designer opened on the definition in memory.
#include "app/AppController.h"
#include "reports/ReportDefinition.h"
#include "store/ScriptedPrompter.h"
#include "store/Workspace.h"
#include "ui/MainWindow.h"
#include "ui/ReportDesigner.h"
#include "ui/ReportPreviewDialog.h"
#include "ui/SettingsDialog.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPrintPreviewWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace kdr;

namespace {
bool writeIni(const QString &folder, int reportIndex)
{
    QFile ini(folder + QStringLiteral("KDR02.x64.ini"));
    return ini.open(QIODevice::WriteOnly) && ini.write(QStringLiteral("[ProgSett]\r\naReportIndx=%1\r\n").arg(reportIndex).toUtf8()) > 0;
}

// Runs `check` on the modal dialog the next command opens, then closes it.
template<typename Dialog>
void onModal(std::function<void(Dialog *)> check, bool *seen)
{
    QTimer::singleShot(0, [=] {
        auto *d = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        *seen = d != nullptr;
        if (!d) return;
        check(d);
        d->reject();
    });
}
} // namespace

class TestReportApp : public QObject {
    Q_OBJECT
private slots:
    void listAtStartAndAfterRefresh_data();
    void listAtStartAndAfterRefresh();
    void printAndDesign();
};

void TestReportApp::listAtStartAndAfterRefresh_data()
{
    QTest::addColumn<int>("saved");
    QTest::addColumn<int>("selected");
    QTest::newRow("saved choice") << 1 << 1;
    QTest::newRow("none saved: the first") << -1 << 0;
    QTest::newRow("beyond the list: the first") << 7 << 0;
}

void TestReportApp::listAtStartAndAfterRefresh()
{
    QFETCH(int, saved);
    QFETCH(int, selected);
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    QVERIFY(writeIni(folder, saved));
    for (const char *n : {"a.kdrrep", "b.kdrrep"}) QVERIFY(saveReportFile(folder + QLatin1String(n), builtInReport(), nullptr));
    AppController app(folder + QStringLiteral("KDR02.x64"));
    QListWidget *list = app.settingsDialog().findChild<QListWidget *>(QStringLiteral("cmbReportList"));
    QVERIFY(list);
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->currentRow(), selected);
    QVERIFY(saveReportFile(folder + QStringLiteral("c.kdrrep"), builtInReport(), nullptr));
    emit app.settingsDialog().refreshReportListRequested();
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->currentRow(), -1);
}

void TestReportApp::printAndDesign()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    ReportDefinition own = builtInReport();
    own.name = QStringLiteral("own");
    QVERIFY(saveReportFile(folder + QStringLiteral("own.kdrrep"), own, nullptr));
    AppController app(folder + QStringLiteral("KDR02.x64"));
    ScriptedPrompter prompter;
    Workspace &ws = app.workspace();
    ws.setPrompter(&prompter);
    ws.cards.resetToSlots(kSlots2000);
    for (int s = 1; s <= 50; ++s) ws.cards.setValue(s - 1, CardField::CardNoSaved, Value(qint32(s)));
    app.window().lastCardIdLabel()->setText(QStringLiteral("50"));
    QListWidget *list = app.settingsDialog().reportList();
    QCOMPARE(list->currentRow(), 0);
    QPushButton *print = app.window().button(QStringLiteral("btnPrint"));

    // The selected file: the preview of 50 rows on 2 pages while the card grid is frozen.
    bool seen = false, frozen = false;
    onModal<ReportPreviewDialog>([&](ReportPreviewDialog *d) {
        frozen = ws.cards.controlsDisabled();
        auto *w = d->findChild<QPrintPreviewWidget *>();
        w->updatePreview();
        QCOMPARE(w->pageCount(), 2);
        QVERIFY(d->windowTitle().contains(QStringLiteral("own")));
    }, &seen);
    emit print->clicked();
    QVERIFY(seen);
    QVERIFY(frozen);
    QVERIFY(!ws.cards.controlsDisabled());
    QVERIFY(prompter.asked.isEmpty());

    // The file is gone: an error, no preview, the grid live again.
    QVERIFY(QFile::remove(folder + QStringLiteral("own.kdrrep")));
    onModal<ReportPreviewDialog>([](ReportPreviewDialog *) {}, &seen);
    emit print->clicked();
    QCoreApplication::processEvents();
    QVERIFY(!seen);
    QCOMPARE(prompter.asked.size(), 1);
    QCOMPARE(prompter.asked.first().type, DlgType::Error);
    QVERIFY(prompter.asked.first().text.startsWith(QStringLiteral("Can't load report!")));
    QVERIFY(!ws.cards.controlsDisabled());

    // Design with the missing file: the message, then the designer on the definition printed last.
    onModal<ReportDesigner>([](ReportDesigner *d) { QCOMPARE(d->definition().name, QStringLiteral("own")); }, &seen);
    emit app.settingsDialog().designReportRequested();
    QVERIFY(seen);
    QCOMPARE(prompter.asked.size(), 2);
    QCOMPARE(prompter.asked.last().text, QStringLiteral("Can't load report! Loading default from memory."));
    ws.setPrompter(nullptr);
}

QTEST_MAIN(TestReportApp)
#include "tst_report_app.moc"
