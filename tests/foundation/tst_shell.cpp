// The main window shell: command availability, closing, the start-up chain, the label, the log,
// geometry, and the hand-over start of a downloaded copy.
#include "ui/CommandRules.h"
#include "app/CrashReporter.h"
#include "update/ProcessStart.h"
#include "store/ScriptedPrompter.h"
#include "store/VtdFile.h"
#include "store/Workspace.h"
#include "ui/AboutDialog.h"
#include "ui/GridStyle.h"
#include "ui/MainWindow.h"
#include "ui/TableModel.h"
#include "ui/WidgetPrompter.h"
#include "TestUtil.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace kdr;

namespace {
// Tests the main window shell and the free helpers behind it: the commandStates and decideClose
// rules, formatElapsed, the hand-over install of a downloaded copy, grid cell styles, and
// TableModel following its tables. Many tests build a Workspace in a QTemporaryDir with a
// MainWindow over it, change the workspace directly, and then check widgets, because the window is
// expected to follow those changes. Others drive the window's own slots, such as
// firstLoadFinished, updateCheckFinished, UpdateBtnState and close, to check signals, the log and
// the settings file. kAllRuleButtons lists every button that commandStates must report, enabled or
// not.
const QStringList kAllRuleButtons = {"btnToSelForDel", "btnSaveReadCards", "btnWriteAllCards", "btnChangeParams",
                                     "btnChangeCard", "btnGetParams", "btnReadKDR", "btnReadKDRFunc", "btnUpdateCards",
                                     "btnSaveAs", "btnImportAs", "btnSmplAppend", "btnRestoreCards",
                                     "btnAutoFillPerson", "btnPrint"};

// Keeps only the keys whose value is true and sorts them, so the result does not depend on QHash
// iteration order.
QStringList enabledOf(const QHash<QString, bool> &states)
{
    QStringList out;
    for (auto it = states.begin(); it != states.end(); ++it)
        if (it.value()) out << it.key();
    out.sort();
    return out;
}

// Takes the list by value and returns a sorted copy, so the caller's list is left unchanged.
QStringList sorted(QStringList l)
{
    l.sort();
    return l;
}
} // namespace

class TestShell : public QObject {
    Q_OBJECT
private slots:
    void commandTable_data();
    void commandTable();
    void closingRules_data();
    void closingRules();
    void elapsedFormat();
    void handOverReplacesProgram();
    void handOverFailsOnBusyTarget();
    void cellColours_data();
    void cellColours();
    void windowElements();
    void layoutFitsContent_data();
    void layoutFitsContent();
    void saveDialogTypedNameIsFile_data();
    void saveDialogTypedNameIsFile();
    void startTimeState();
    void updateBtnStateFollowsWorkspace();
    void restoreNeedsBackupFile();
    void cardButtonsFollowCursor();
    void labelTexts();
    void closeRefusedWhileLoading();
    void startupChainScansUnlessOffline_data();
    void startupChainScansUnlessOffline();
    void sortingReordersDisplayOnly();
    void aboutDialog();
    void bugReports();
    void elapsedCounter();
    void modelsFollowTheirTables();
};

void TestShell::commandTable_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("bus9600");
    QTest::addColumn<int>("cards");
    QTest::addColumn<bool>("backups");
    QTest::addColumn<QStringList>("enabled");
    // These five are enabled in every row, even with an empty folder and offline.
    const QStringList always = {"btnToSelForDel", "btnSaveReadCards", "btnWriteAllCards", "btnChangeParams", "btnChangeCard"};
    const QStringList withCards = {"btnSaveAs", "btnImportAs", "btnSmplAppend", "btnAutoFillPerson", "btnPrint"};
    QTest::newRow("empty folder") << false << false << 0 << false << always;
    // With zero cards, backups do not enable btnRestoreCards.
    QTest::newRow("empty folder, backups do not count") << false << true << 0 << true << always;
    QTest::newRow("offline reader") << false << true << 2000 << false << always + withCards;
    QTest::newRow("offline reader with backups") << false << true << 2000 << true << always + withCards + QStringList{"btnRestoreCards"};
    // The four columns feed the rule inputs in the order {online, bus9600, cards, backups}.
    // btnReadKDRFunc needs both online and bus9600.
    QTest::newRow("online on M:BUS") << true << false << 4000 << false
                                     << always + withCards + QStringList{"btnGetParams", "btnReadKDR", "btnUpdateCards"};
    QTest::newRow("online on HLX:BUS") << true << true << 2000 << false
                                       << always + withCards + QStringList{"btnGetParams", "btnReadKDR", "btnUpdateCards", "btnReadKDRFunc"};
}

void TestShell::commandTable()
{
    QFETCH(bool, online);
    QFETCH(bool, bus9600);
    QFETCH(int, cards);
    QFETCH(bool, backups);
    QFETCH(QStringList, enabled);
    const auto states = commandStates({online, bus9600, cards, backups});
    // The key set must equal kAllRuleButtons exactly, so a rule added or dropped without updating
    // the list fails here.
    QCOMPARE(sorted(states.keys()), sorted(kAllRuleButtons));
    QCOMPARE(enabledOf(states), sorted(enabled));
}

void TestShell::closingRules_data()
{
    QTest::addColumn<bool>("loading");
    QTest::addColumn<bool>("downloading");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QString>("line");
    QTest::newRow("idle") << false << false << true << "";
    QTest::newRow("loading") << true << false << false << "> Operation running! [th11]";
    QTest::newRow("downloading") << false << true << false << "> Operation running! [th22]";
    // With both flags set, the loader's thread id (11) is named, not the downloader's (22). An
    // allowed close has an empty log line.
    QTest::newRow("both: the loader is named") << true << true << false << "> Operation running! [th11]";
}

void TestShell::closingRules()
{
    QFETCH(bool, loading);
    QFETCH(bool, downloading);
    QFETCH(bool, allowed);
    QFETCH(QString, line);
    const CloseDecision d = decideClose(loading, 11, downloading, 22);
    QCOMPARE(d.allowed, allowed);
    QCOMPARE(d.logLine, line);
}

void TestShell::elapsedFormat()
{
    QCOMPARE(MainWindow::formatElapsed(0), QStringLiteral("00:00:00"));
    // 61999 ms gives 61 s: the fractional second is dropped, not rounded.
    QCOMPARE(MainWindow::formatElapsed(61999), QStringLiteral("00:01:01"));
    // Hours do not wrap at 24: 90123 s shows as 25:02:03.
    QCOMPARE(MainWindow::formatElapsed((25 * 3600 + 2 * 60 + 3) * 1000LL), QStringLiteral("25:02:03"));
}

void TestShell::handOverReplacesProgram()
{
    QTemporaryDir dir;
    const QString installed = dir.filePath(QStringLiteral("KDR02.x64"));
    const QString copy = dir.filePath(QStringLiteral("_KDR02.x64"));
    QVERIFY(testutil::writeAll(installed, "old program"));
    // A stand-in program that leaves a mark when started.
    QVERIFY(testutil::writeAll(copy, QByteArray("#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n")));
    QVERIFY(QFile::setPermissions(copy, QFile::permissions(copy) | QFile::ExeOwner));
    // Only the shown cases are checked: the underscore-prefixed copy counts as a hand-over copy
    // and the installed name does not.
    QVERIFY(isHandOverCopy(copy));
    QVERIFY(!isHandOverCopy(installed));
    // The hand-over copies the copy's bytes over the installed file, makes it executable and
    // starts it. The script then touches "started" beside itself, which QTRY waits up to 5 s to
    // see.
    QVERIFY(runHandOver(copy));
    QCOMPARE(testutil::readAll(installed), testutil::readAll(copy));
    QVERIFY(QFileInfo(installed).isExecutable());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("started"))), 5000);
    // Called on the installed program itself, it must refuse.
    QVERIFY(!runHandOver(installed));
}

void TestShell::handOverFailsOnBusyTarget()
{
    QTemporaryDir dir;
    const QString installed = dir.filePath(QStringLiteral("KDR02.x64"));
    // A running copy of sleep keeps the installed file busy while the hand-over tries to replace
    // it.
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), installed));
    QProcess running;
    running.start(installed, {QStringLiteral("10")});
    QVERIFY(running.waitForStarted());
    const QByteArray before = testutil::readAll(installed);
    const QString copy = dir.filePath(QStringLiteral("_KDR02.x64"));
    QVERIFY(testutil::writeAll(copy, "new program"));
    // An empty result means failure, and the installed bytes must stay unchanged.
    QVERIFY(installHandOverCopy(copy).isEmpty());
    QCOMPARE(testutil::readAll(installed), before);
    // Kills the 10-second sleep and waits for it, so no process outlives the test.
    running.kill();
    running.waitForFinished();
}

void TestShell::cellColours_data()
{
    QTest::addColumn<int>("column"); // index into the card grid columns
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<bool>("compare");
    QTest::addColumn<QVariant>("read"); // invalid: NULL
    QTest::addColumn<int>("recordNumber");
    QTest::addColumn<QColor>("back");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<bool>("bold");
    // Column indexes follow the card grid titles: 0 ID, 1 Card saved, 2 Card read, 3 Person.
    // Record number 1 gets the odd background and 2 the even one.
    QTest::newRow("odd row") << 3 << false << false << false << QVariant() << 1 << GridColor::OddBack << GridColor::Black << false;
    QTest::newRow("even row") << 3 << false << false << false << QVariant() << 2 << GridColor::EvenBack << GridColor::Black << false;
    QTest::newRow("read column is green") << 2 << false << false << false << QVariant() << 1 << GridColor::OddBack << GridColor::Green << false;
    // A changed slot on a selected row shows its ID in red bold on the selected background.
    // Unselected, as in the next row, it is red but not bold.
    QTest::newRow("marked ID selected") << 0 << true << true << false << QVariant() << 1 << GridColor::SelectedBack << GridColor::Red << true;
    QTest::newRow("marked saved") << 1 << true << false << false << QVariant() << 2 << GridColor::EvenBack << GridColor::Red << false;
    QTest::newRow("marked person stays black") << 3 << true << false << false << QVariant() << 1 << GridColor::OddBack << GridColor::Black << false;
    // The saved card number is always 100, so read 200 differs and gets the compare background.
    // Read 100, a NULL read, or compare switched off all keep the plain background.
    QTest::newRow("compare differs") << 3 << false << false << true << QVariant(200) << 1 << GridColor::CompareBack << GridColor::Black << false;
    QTest::newRow("compare equal") << 3 << false << false << true << QVariant(100) << 1 << GridColor::OddBack << GridColor::Black << false;
    QTest::newRow("compare with NULL read") << 3 << false << false << true << QVariant() << 1 << GridColor::OddBack << GridColor::Black << false;
    QTest::newRow("compare off") << 3 << false << false << false << QVariant(200) << 1 << GridColor::OddBack << GridColor::Black << false;
}

void TestShell::cellColours()
{
    QFETCH(int, column);
    QFETCH(bool, changed);
    QFETCH(bool, selected);
    QFETCH(bool, compare);
    QFETCH(QVariant, read);
    QFETCH(int, recordNumber);
    QFETCH(QColor, back);
    QFETCH(QColor, text);
    QFETCH(bool, bold);
    CardTable t;
    t.resetToSlots(1);
    t.setValue(0, CardField::CardNoSaved, Value(qint32(100)));
    if (changed) t.setValue(0, CardField::IsCardChanged, Value(true));
    if (read.isValid()) t.setValue(0, CardField::CardNoRead, Value(qint32(read.toInt())));
    // The record number (1 or 2) is passed apart from the row index 0, so the odd/even colour
    // follows the displayed number.
    const CellStyle s = cellStyle(GridKind::Cards, t, 0, recordNumber, cardGridColumns().at(column), selected, compare);
    QCOMPARE(s.back, back);
    QCOMPARE(s.text, text);
    QCOMPARE(s.bold, bold);

    // Reader grid: status and parameter colours.
    ReaderList readers;
    readers.appendFromCardTable(QStringLiteral("a.vtd"), t);
    const auto cols = readerGridColumns();
    // cols[3] is the Status column. A reader fresh from appendFromCardTable shows it in red.
    QCOMPARE(cellStyle(GridKind::Readers, readers, 0, 1, cols[3], false, false).text, GridColor::Red);
    readers.setValue(0, ReaderField::Status, Value(kStatusOnline));
    readers.setValue(0, ReaderField::ChangeParam, Value(true));
    // After the status is set to online and ChangeParam to true, the same cell turns green.
    QCOMPARE(cellStyle(GridKind::Readers, readers, 0, 1, cols[3], false, false).text, GridColor::Green);
    // The AS address, relay time and REX function columns are always navy, and KDRSerial stays
    // black.
    for (int c : {4, 5, 6}) QCOMPARE(cellStyle(GridKind::Readers, readers, 0, 1, cols[c], false, false).text, GridColor::Navy);
    QCOMPARE(cellStyle(GridKind::Readers, readers, 0, 1, cols[1], false, false).text, GridColor::Black);
}

void TestShell::windowElements()
{
    QTemporaryDir dir;
    Workspace ws(dir.filePath(QStringLiteral("KDR02.x64")));
    MainWindow w(ws);
    QCOMPARE(w.windowTitle(), QStringLiteral("KDR02 simple programator"));
    const QHash<QString, QString> groups = {{"GroupBox3", "KDR data table"}, {"GroupBox7", "KDR info"},
                                            {"GroupBox8", "KDR card table"}, {"GroupBox2", "Operations with cards"},
                                            {"GroupBox4", "Operations with parameters"}, {"GroupBox1", "Select COM Port"}};
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        auto *g = w.findChild<QGroupBox *>(it.key());
        QVERIFY2(g, qPrintable(it.key()));
        QCOMPARE(g->title(), it.value());
    }
    const QHash<QString, QString> buttons = {
        {"btnNewVTD", "Create file"}, {"btnRenameVTD", "Rename file"}, {"btnRemoveVTD", "Remove file"},
        {"btnSaveAs", "Export As..."}, {"btnImportAs", "Import As..."}, {"btnSmplAppend", "Add data..."},
        {"btnRestoreCards", "Restore..."}, {"btnAutoFillPerson", "Auto-fill person"}, {"btnPrint", "Print"},
        {"btnReadKDR", "Read All Cards"}, {"btnSaveReadCards", "+"}, {"btnReadKDRFunc", "Read All functions"},
        {"btnUpdateCards", "Update cards"}, {"btnWriteAllCards", "+"}, {"btnChangeCard", "Change(Add) card"},
        {"btnDelCard", "Delete card(s)"}, {"btnToSelForDel", "+"}, {"btnChangeFunction", "Set function(s)"},
        {"btnGetParams", "Get parameters"}, {"btnChangeParams", "Set parameters"}, {"btnScanPort", "Scan Port"},
        {"btnFindKDR", "Check KDR status"}};
    for (auto it = buttons.begin(); it != buttons.end(); ++it) {
        QPushButton *b = w.button(it.key());
        QVERIFY2(b, qPrintable(it.key()));
        QCOMPARE(b->text(), it.value());
    }
    // Ties the rule table to the window: every button named in kCommandRules must exist with that
    // row's caption.
    for (const CommandRuleRow &row : kCommandRules) QCOMPARE(w.button(QString::fromLatin1(row.button))->text(), QString::fromLatin1(row.caption));

    QCOMPARE(w.findChild<QLabel *>("lblLastCardID")->text(), QStringLiteral("?"));
    QCOMPARE(w.findChild<QLabel *>("lblLastCardID")->toolTip(), QStringLiteral("Click to find"));
    QCOMPARE(w.findChild<QLabel *>("txtNote")->toolTip(), QStringLiteral("Click to change"));
    QCOMPARE(w.compareBox()->text(), QStringLiteral("Compare cards"));
    QCOMPARE(w.compareBox()->toolTip(), QStringLiteral("is read = saved"));
    QCOMPARE(w.readerSearchBox()->placeholderText(), QStringLiteral("Search"));
    QCOMPARE(w.readerSearchField()->currentText(), QStringLiteral("File name (*.vtd)"));
    QCOMPARE(w.cardSearchField()->currentText(), QStringLiteral("ID"));
    QCOMPARE(w.statusBar()->objectName(), QStringLiteral("SB"));
    QCOMPARE(w.elapsedLabel()->text(), QStringLiteral("00:00:00"));

    QStringList menus;
    for (QAction *a : w.menuBar()->actions()) {
        menus << a->text();
        // Submenu entries are indented by two spaces and separators written as "-", so one flat
        // list records the whole menu tree.
        for (QAction *sub : a->menu()->actions()) menus << QStringLiteral("  ") + (sub->isSeparator() ? QStringLiteral("-") : sub->text());
    }
    QCOMPARE(menus, (QStringList{"Functions", "  Settings", "  New version", "  Auto-scroll refresh", "  Refresh .vtd list",
                                 "  -", "  Find card in all readers", "  Issue card to readers", "  Show journal", "  -", "  Exit", "Commands", "  Read All Cards", "  Update cards", "  Delete card(s)", "  Print",
                                 "  -", "  Search", "  Abort", "About", "  About"}));
    // The keys are shown beside the menu texts.
    QStringList keys;
    for (const char *name : {"actReadKDR", "actUpdateCards", "actDelCard", "actPrint", "actSearch", "actAbort"})
        keys << w.findChild<QAction *>(QLatin1String(name))->shortcut().toString();
    QCOMPARE(keys, (QStringList{"Ctrl+R", "Ctrl+U", "Del", "Ctrl+P", "Ctrl+F", "Esc"}));
    QCOMPARE(w.refreshAction()->shortcut(), QKeySequence(Qt::Key_F5));
    QVERIFY(w.autoScrollAction()->isCheckable());
    QVERIFY(w.autoScrollAction()->isChecked());

    QStringList readerTitles, cardTitles;
    for (int c = 0; c < w.readerModel()->columnCount(); ++c) readerTitles << w.readerModel()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    for (int c = 0; c < w.cardModel()->columnCount(); ++c) cardTitles << w.cardModel()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    QCOMPARE(readerTitles, (QStringList{".vtd FileName", "KDRSerial:", "Version:", "Status:", "AS adr.:", "Rel. time:", "REX function:"}));
    QCOMPARE(cardTitles, (QStringList{"ID:", "Card saved:", "Card read:", "Person:", "R:", "Card function:"}));
}

void TestShell::layoutFitsContent_data()
{
    QTest::addColumn<QSize>("size"); // empty: the window's own default size
    QTest::newRow("default size") << QSize();
    QTest::newRow("minimum size") << QSize(830, 550);
}

void TestShell::layoutFitsContent()
{
    QFETCH(QSize, size);
    QTemporaryDir dir;
    Workspace ws(dir.filePath(QStringLiteral("KDR02.x64")));
    ws.cards.resetToSlots(4000);
    ws.readers.appendFromCardTable(QStringLiteral("1048575.vtd"), ws.cards);
    MainWindow w(ws);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The test screen is small, which maximizes the window: set the size under test afterwards.
    w.setWindowState(Qt::WindowNoState);
    // With no size given, the expected default is 1110 wide and 562 plus the menu bar and status
    // bar heights.
    if (!size.isValid()) size = QSize(1110, 562 + w.menuBar()->sizeHint().height() + w.statusBar()->sizeHint().height());
    w.resize(size);
    // Lets the resize and relayout settle before the size and geometry are read.
    QTest::qWait(50);
    QCOMPARE(w.size(), size);
    const QRect inside = w.rect();
    // Every column of both grids is in view: no horizontal scrolling, nothing past the window's edge.
    for (QTableView *grid : {w.readerGrid(), w.cardGrid()}) {
        int columns = 0;
        // The column widths are summed and must fit the viewport, so no grid needs a horizontal
        // scroll bar.
        for (int c = 0; c < grid->model()->columnCount(); ++c) columns += grid->columnWidth(c);
        QVERIFY2(columns <= grid->viewport()->width(), qPrintable(QString("%1: %2 > %3").arg(grid->objectName()).arg(columns).arg(grid->viewport()->width())));
        QVERIFY(inside.contains(QRect(grid->mapTo(&w, QPoint(0, 0)), grid->size())));
    }
    // A four-digit slot number fits its column.
    QVERIFY(w.cardGrid()->columnWidth(0) >= w.cardGrid()->fontMetrics().horizontalAdvance(QStringLiteral("4000")) + 6);
    // No caption is cut, and every button lies inside the window.
    for (QPushButton *b : w.findChildren<QPushButton *>()) {
        if (!b->isVisibleTo(&w)) continue;
        const int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b);
        // The style's button margin is added to the text width, so a caption that only just
        // overflows still fails.
        QVERIFY2(b->fontMetrics().horizontalAdvance(b->text()) + margin <= b->width(), qPrintable(b->text()));
        QVERIFY2(inside.contains(QRect(b->mapTo(&w, QPoint(0, 0)), b->size())), qPrintable(b->text()));
    }
    // The log gets the room that is left, and a useful part of it.
    QPlainTextEdit *log = w.logView();
    QVERIFY(inside.contains(QRect(log->mapTo(&w, QPoint(0, 0)), log->size())));
    // 200×80 is the smallest log area counted as usable.
    QVERIFY2(log->width() >= 200 && log->height() >= 80, qPrintable(QString("%1x%2").arg(log->width()).arg(log->height())));
}

void TestShell::saveDialogTypedNameIsFile_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("result"); // relative to the folder
    QTest::newRow("name of a folder there") << "123456" << "123456.vtd";
    QTest::newRow("new name") << "777" << "777";
}

void TestShell::saveDialogTypedNameIsFile()
{
    // A reader's inactive folder carries the base name of its data file: typing that name in the
    // save dialog names a file, it does not open the folder.
    QFETCH(QString, typed);
    QFETCH(QString, result);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("123456")));
    WidgetPrompter prompter(nullptr);
    FileDialogRequest req;
    req.title = QStringLiteral("Input new file name");
    req.folder = dir.path();
    req.filters = {QStringLiteral("VTD File (*.vtd)")};
    bool typedIn = false;
    // The dialog is modal and saveFile blocks, so a timer types the name into the widget dialog's
    // fileNameEdit and accepts it.
    QTimer::singleShot(200, this, [&] {
        auto *dlg = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dlg) return;
        auto *edit = dlg->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!edit) return;
        edit->setText(typed);
        typedIn = true;
        QMetaObject::invokeMethod(dlg, "accept");
        // If accepting only went into the folder, the dialog is still open. Rejecting it lets
        // saveFile return, and the path check below fails.
        if (dlg->isVisible()) dlg->reject(); // it opened the folder instead: the test fails below
    });
    const FileDialogResult res = prompter.saveFile(req);
    QVERIFY(typedIn);
    // "123456" matches the existing folder and comes back as 123456.vtd. "777" comes back as
    // typed, with no extension added.
    QCOMPARE(res.path, QDir(dir.path()).filePath(result));
}

void TestShell::startTimeState()
{
    QTemporaryDir dir;
    Workspace ws(dir.filePath(QStringLiteral("KDR02.x64")));
    MainWindow w(ws);
    for (QPushButton *b : w.findChildren<QPushButton *>()) {
        if (b->objectName().isEmpty() || !b->objectName().startsWith(QLatin1String("btn"))) continue;
        // Every "btn" button except btnNewVTD starts disabled. Unnamed buttons and other names are
        // skipped.
        QCOMPARE(b->isEnabled(), b->objectName() == QLatin1String("btnNewVTD"));
    }
    // Saving waits for a completed read; clearing the read column and reading every reader are
    // always possible.
    for (QAction *a : w.saveReadCardsMenu()->actions())
        if (!a->isSeparator())
            QCOMPARE(a->isEnabled(), a->objectName() == QLatin1String("Clearreadcards1") || a->objectName() == QLatin1String("ReadAllReaders1"));
    QCOMPARE(w.saveReadCardsMenu()->actions().size(), 5); // with the separator before "Read all readers"
    QVERIFY(w.portSelector()->isEnabled());
    QVERIFY(w.readerSearchBox()->isEnabled());
    QVERIFY(w.compareBox()->isEnabled());
}

void TestShell::updateBtnStateFollowsWorkspace()
{
    QTemporaryDir dir;
    Workspace ws(dir.filePath(QStringLiteral("KDR02.x64")));
    MainWindow w(ws);
    // Empty folder after the load.
    w.UpdateBtnState();
    w.SetMainFileBtn(ws.readers.recordCount() > 0);
    for (const char *n : {"btnChangeParams", "btnChangeCard", "btnToSelForDel", "btnSaveReadCards", "btnWriteAllCards"})
        QVERIFY2(w.button(n)->isEnabled(), n);
    for (const char *n : {"btnRenameVTD", "btnRemoveVTD", "btnSaveAs", "btnPrint", "btnReadKDR", "btnRestoreCards"})
        QVERIFY2(!w.button(n)->isEnabled(), n);
    QVERIFY(!w.findChild<QLabel *>("txtNote")->isEnabled());

    // An online reader on M:BUS, created through the workspace (which asks for UpdateBtnState).
    ws.CreateNewTable(ws.activeFolderPath() + QStringLiteral("5.vtd"));
    ws.readers.appendFromCardTable(QStringLiteral("5.vtd"), ws.cards);
    ws.readers.setValue(0, ReaderField::Status, Value(kStatusOnline));
    ws.readers.setCurrent(0);
    // Only btnReadKDRFunc depends on the bus flag; the other five are enabled either way.
    w.setBus9600(false);
    for (const char *n : {"btnReadKDR", "btnGetParams", "btnUpdateCards", "btnSaveAs", "btnPrint"}) QVERIFY2(w.button(n)->isEnabled(), n);
    QVERIFY(!w.button("btnReadKDRFunc")->isEnabled());
    w.setBus9600(true);
    QVERIFY(w.button("btnReadKDRFunc")->isEnabled());
}

void TestShell::restoreNeedsBackupFile()
{
    QTemporaryDir dir;
    Workspace ws(dir.filePath(QStringLiteral("KDR02.x64")));
    MainWindow w(ws);
    ws.CreateNewTable(ws.activeFolderPath() + QStringLiteral("9.vtd"));
    QVERIFY(QDir().mkpath(ws.inactiveFolder()));
    // A non-.vtd file in the inactive folder does not count as a backup.
    testutil::writeAll(ws.inactiveFolder() + QStringLiteral("/note.txt"), "x");
    w.UpdateBtnState();
    QVERIFY(!w.button("btnRestoreCards")->isEnabled());
    // A copy of the reader's .vtd whose name starts with the reader's base name does count, and
    // enables Restore.
    QVERIFY(QFile::copy(ws.readerFilePath(), ws.inactiveFolder() + QStringLiteral("/9_20261211_101500.vtd")));
    w.UpdateBtnState();
    QVERIFY(w.button("btnRestoreCards")->isEnabled());
}

void TestShell::cardButtonsFollowCursor()
{
    QTemporaryDir dir;
    Workspace ws(dir.filePath(QStringLiteral("KDR02.x64")));
    MainWindow w(ws);
    ws.cards.resetToSlots(10);
    ws.cards.setValue(4, CardField::CardNoSaved, Value(qint32(1234)));
    // Only slot 4 holds a saved card number. No UpdateBtnState call follows, so moving the cursor
    // alone must update both buttons.
    ws.cards.setCurrent(3);
    QVERIFY(!w.button("btnDelCard")->isEnabled());
    QVERIFY(!w.button("btnChangeFunction")->isEnabled());
    ws.cards.setCurrent(4);
    QVERIFY(w.button("btnDelCard")->isEnabled());
    QVERIFY(w.button("btnChangeFunction")->isEnabled());
    ws.cards.setCurrent(5);
    QVERIFY(!w.button("btnDelCard")->isEnabled());
}

void TestShell::labelTexts()
{
    QTemporaryDir dir;
    Workspace ws(dir.filePath(QStringLiteral("KDR02.x64")));
    MainWindow w(ws);
    w.initLabel();
    QCOMPARE(w.activeFolderLabel()->text(), QStringLiteral("root folder"));
    ws.setActiveSubfolder(QStringLiteral("site/door1"));
    w.initLabel();
    QCOMPARE(w.activeFolderLabel()->text(), QStringLiteral("site/door1"));
    QCOMPARE(ws.activeFolderPath(), QDir(dir.path()).absolutePath() + QStringLiteral("/site/door1/"));
    ws.downloadingFiles = true;
    w.initLabel();
    QCOMPARE(w.activeFolderLabel()->text(), QStringLiteral("DOWNLOADING"));
    // Downloading is still true here, so LOADING takes priority when both flags are set.
    ws.loadingFiles = true;
    w.initLabel();
    QCOMPARE(w.activeFolderLabel()->text(), QStringLiteral("LOADING"));
}

void TestShell::closeRefusedWhileLoading()
{
    QTemporaryDir dir;
    Workspace ws(dir.filePath(QStringLiteral("KDR02.x64")));
    MainWindow w(ws);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ws.loadingFiles = true;
    w.setLoaderThreadId(4242);
    // close() returns false and the window stays shown. The log line carries the loader's thread
    // id, and no settings file is written yet.
    QVERIFY(!w.close());
    QVERIFY(w.isVisible());
    QCOMPARE(ws.log.lines().last(), QStringLiteral("> Operation running! [th4242]"));
    QCOMPARE(w.logView()->toPlainText().split('\n').last(), QStringLiteral("> Operation running! [th4242]"));
    QVERIFY(!QFile::exists(ws.settingsPath()));
    ws.loadingFiles = false;
    // Once loading ends, closing succeeds and writes the settings file, which is read back to
    // check two of its values.
    QVERIFY(w.close());
    // Closing writes the missing settings file with the current values.
    Settings back;
    QVERIFY(QFile::exists(ws.settingsPath()));
    QVERIFY(back.load(ws.settingsPath()));
    QCOMPARE(back.timeOutProtokol, 300);
    QCOMPARE(back.usbOrSerial, 1);
}

void TestShell::startupChainScansUnlessOffline_data()
{
    QTest::addColumn<bool>("newVersion");
    QTest::addColumn<int>("scans");
    QTest::newRow("no new version: go on to the port scan") << false << 1;
    QTest::newRow("new version started: the window closes") << true << 0;
}

void TestShell::startupChainScansUnlessOffline()
{
    QFETCH(bool, newVersion);
    QFETCH(int, scans);
    QTemporaryDir dir;
    Workspace ws(dir.filePath(QStringLiteral("KDR02.x64")));
    MainWindow w(ws);
    w.show();
    QSignalSpy scan(&w, &MainWindow::startupScanRequested);
    QSignalSpy check(&w, &MainWindow::newVersionRequested);
    w.firstLoadFinished();
    QCOMPARE(check.count(), 1);
    // true stands for a new version that was started: the window closes and the port scan is
    // skipped. false leads on to one scan.
    w.updateCheckFinished(newVersion);
    QCOMPARE(scan.count(), scans);
    QCOMPARE(w.isVisible(), !newVersion);
    // The pending flag is cleared either way, so repeated calls below emit nothing more.
    QVERIFY(!ws.startupChainPending);
    // Later loads and checks do not repeat the chain.
    w.firstLoadFinished();
    w.updateCheckFinished(false);
    QCOMPARE(check.count(), 1);
    QCOMPARE(scan.count(), scans);
}

void TestShell::sortingReordersDisplayOnly()
{
    QTemporaryDir dir;
    Workspace ws(dir.filePath(QStringLiteral("KDR02.x64")));
    MainWindow w(ws);
    ws.cards.resetToSlots(5);
    const int values[] = {30, 10, 50, 20, 40};
    for (int i = 0; i < 5; ++i) ws.cards.setValue(i, CardField::CardNoSaved, Value(qint32(values[i])));
    // Column 1 is Card saved. The view sorts to 10…50 while the table below keeps its stored
    // order.
    w.cardGrid()->sortByColumn(1, Qt::AscendingOrder);
    QCOMPARE(w.cardGrid()->model()->index(0, 1).data().toString(), QStringLiteral("10"));
    QCOMPARE(w.cardGrid()->model()->index(4, 1).data().toString(), QStringLiteral("50"));
    // The table itself keeps its order: the reader values record stays first.
    QCOMPARE(ws.cards.value(0, CardField::CardNoSaved).toInt(), 30);
    // Writing the table and reading it back shows that record 0 still has ID 1, so sorting never
    // moved the first record in the file.
    const QByteArray image = writeVtd(ws.cards);
    CardTable back;
    QVERIFY(readVtd(image, back).ok);
    QCOMPARE(back.value(0, CardField::ID).toInt(), 1);
}

void TestShell::aboutDialog()
{
    AboutDialog d;
    // The version text contains a CRLF line break between the two parts.
    QCOMPARE(AboutDialog::versionText(), QStringLiteral("ver. 3.0\r\n64bit"));
    auto *changes = d.findChild<QPlainTextEdit *>("memoChanges");
    QVERIFY(changes);
    QVERIFY(changes->isReadOnly());
    QVERIFY(!changes->toPlainText().isEmpty());
    d.show();
    // The changes memo is filled but hidden at first, and each btnChanges click toggles it.
    QVERIFY(!changes->isVisible());
    d.findChild<QPushButton *>("btnChanges")->click();
    QVERIFY(changes->isVisible());
    d.findChild<QPushButton *>("btnChanges")->click();
    QVERIFY(!changes->isVisible());
}

void TestShell::bugReports()
{
    QTemporaryDir dir;
    Log log;
    log.append(QStringLiteral("> Reading card 7"));
    ScriptedPrompter prompts;
    CrashReporter r;
    r.product = QStringLiteral("KDR02. Version 3.0; 64bit");
    r.folder = dir.filePath(QStringLiteral("bugreports"));
    r.log = &log;
    r.prompter = &prompts;

    // Automatic: the error is shown and the report written without a question.
    const QString path = r.report(QStringLiteral("vector::_M_range_check"));
    QVERIFY(!path.isEmpty());
    const QString text = QString::fromUtf8(testutil::readAll(path));
    QVERIFY(text.contains(QStringLiteral("Subject: bug report - KDR")));
    QVERIFY(text.contains(QStringLiteral("Product: KDR02. Version 3.0; 64bit")));
    QVERIFY(text.contains(QStringLiteral("Error: vector::_M_range_check")));
    QVERIFY(text.contains(QStringLiteral("> Reading card 7")));
    QCOMPARE(prompts.asked.size(), 1);
    QCOMPARE(prompts.asked[0].type, DlgType::Error);

    // Not automatic: the user decides.
    r.autoSend = false;
    // The folder is removed first, so the check after "No" proves that declining creates nothing.
    QDir(r.folder).removeRecursively();
    prompts.queueButton(Btn::No);
    QVERIFY(r.report(QStringLiteral("boom")).isEmpty());
    QVERIFY(!QDir(r.folder).exists());
    prompts.queueButton(Btn::Yes);
    QVERIFY(!r.report(QStringLiteral("boom")).isEmpty());
}

void TestShell::elapsedCounter()
{
    QTemporaryDir dir;
    Workspace ws(dir.filePath(QStringLiteral("KDR02.x64")));
    MainWindow w(ws);
    w.startElapsed();
    // Waits up to 3 s for the counter to reach one second.
    QTRY_COMPARE_WITH_TIMEOUT(w.elapsedLabel()->text(), QStringLiteral("00:00:01"), 3000);
    w.stopElapsed();
    const QString stopped = w.elapsedLabel()->text();
    QTest::qWait(1100);
    QCOMPARE(w.elapsedLabel()->text(), stopped); // a stopped counter stands still
    // false resumes from the stopped value, and true resets the display to zero at once.
    w.startElapsed(false);                        // ... and goes on without a reset
    QCOMPARE(w.elapsedLabel()->text(), stopped);
    w.startElapsed(true);
    QCOMPARE(w.elapsedLabel()->text(), QStringLiteral("00:00:00"));
}

void TestShell::modelsFollowTheirTables()
{
    ReaderList readers;
    CardTable cards;
    cards.resetToSlots(3);
    for (const char *n : {"a.vtd", "b.vtd", "c.vtd"}) readers.appendFromCardTable(QString::fromLatin1(n), cards);
    TableModel rm(readers, GridKind::Readers, readerGridColumns());
    QCOMPARE(rm.rowCount(), 3);

    // The online filter: only ONLINE rows, and a row that goes online appears.
    readers.setValue(2, ReaderField::Status, Value(kStatusOnline));
    // With the filter on, only online rows are shown. Rows that go online later appear without a
    // new filter call.
    readers.setFiltered(true);
    QCOMPARE(rm.rowCount(), 1);
    QCOMPARE(rm.index(0, 0).data().toString(), QStringLiteral("c.vtd"));
    readers.setValue(0, ReaderField::Status, Value(kStatusOnline));
    QCOMPARE(rm.rowCount(), 2);
    // recordAt maps view row 0 back to record 0, which is listed before record 2 once both are
    // online.
    QCOMPARE(rm.recordAt(0), 0);
    readers.setFiltered(false);
    QCOMPARE(rm.rowCount(), 3);

    // Detached while a table is refilled: no rows, nothing read; attached again: the new content.
    rm.setDetached(true);
    QCOMPARE(rm.rowCount(), 0);
    readers.disableControls();
    readers.clear();
    readers.appendFromCardTable(QStringLiteral("z.vtd"), cards);
    readers.enableControls();
    // A detached model reports no rows even after the table is refilled and unfrozen. The new
    // content shows only on reattach.
    QCOMPARE(rm.rowCount(), 0);
    rm.setDetached(false);
    QCOMPARE(rm.rowCount(), 1);
    QCOMPARE(rm.index(0, 0).data().toString(), QStringLiteral("z.vtd"));

    // A frozen table that shrank is never read past its end by a stale view.
    TableModel cm(cards, GridKind::Cards, cardGridColumns());
    QCOMPARE(cm.rowCount(), 3);
    cards.disableControls();
    cards.clear();
    // While the shrunk table is frozen, the model still reports its old row count. Data past the
    // table's end comes back invalid instead of being read.
    QVERIFY(!cm.index(2, 1).data().isValid());
    QVERIFY(!cm.index(2, 1).data(Qt::BackgroundRole).isValid());
    cards.enableControls();
    QCOMPARE(cm.rowCount(), 0);

    // The R column is a check box: ticked, empty, or nothing for a slot without function.
    cards.resetToSlots(3);
    cards.setValue(0, CardField::FuncKDR, Value(QStringLiteral("41")));
    cards.setValue(1, CardField::FuncKDR, Value(QStringLiteral("01")));
    // Column 4 (R) is a check state only: FuncKDR "41" is ticked, "01" is unticked, and an empty
    // function gives none. Column 4 has no display text, while column 5 shows the text for the
    // function.
    QCOMPARE(cm.index(0, 4).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QCOMPARE(cm.index(1, 4).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QVERIFY(!cm.index(2, 4).data(Qt::CheckStateRole).isValid());
    QCOMPARE(cm.index(0, 5).data().toString(), QStringLiteral("control function no. 1 with own serial number"));
    QVERIFY(!cm.index(0, 4).data(Qt::DisplayRole).isValid());
}

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
