// The main window as a user drives it: selections in the card grid, the reader rules after a
// search adds readers, the elapsed counter through a batch, the reader list during a bus command,
// the designer's Enter key, and every window within the screen's work area.
#include "app/AppController.h"
#include "bus/BusEngine.h"
#include "kdrsim/SimBus.h"
#include "kdrsim/SimSerialLink.h"
#include "reports/ReportEngine.h"
#include "store/Records.h"
#include "store/VtdFile.h"
#include "store/Workspace.h"
#include "ui/AboutDialog.h"
#include "ui/AutoFillDialog.h"
#include "ui/ChangeCardDialog.h"
#include "ui/FileDialogs.h"
#include "ui/MainWindow.h"
#include "ui/ParametersDialog.h"
#include "ui/ReportDesigner.h"
#include "ui/ReportPreviewDialog.h"
#include "ui/SetFunctionsDialog.h"
#include "ui/SettingsDialog.h"
#include "ui/TableModel.h"
#include "memory/CardMemory.h"
#include "memory/MemoryRig.h"
#include "store/WindowLayout.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTcpServer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include "ProgramTestUtil.h"

using namespace kdr;

namespace {
// Answers every modal dialog that comes up, once each, with its first button.
class Answerer : public QObject {
public:
    // Starts a 30 ms poll that looks at the active modal widget. Because a QTimer fires inside
    // whatever event loop is running, the poll also reaches a dialog whose exec() is blocking the
    // test.
    Answerer()
    {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            QWidget *w = QApplication::activeModalWidget();
            // Each modal widget is handled once. m_last is a QPointer, so it turns null when a
            // dialog is destroyed, and a later dialog created at the same address still counts as
            // new.
            if (!w || !w->isVisible() || w == m_last) return;
            m_last = w;
            // For a message box, the text is recorded and the box's first button is clicked. Which
            // answer that is depends on the order QMessageBox gives its buttons.
            if (auto *box = qobject_cast<QMessageBox *>(w)) {
                texts << box->text();
                box->buttons().first()->click();
            } else if (auto *dlg = qobject_cast<QDialog *>(w)) {
                // Any other modal dialog is accepted, and nothing of it is recorded.
                dlg->accept();
            }
        });
        m_poll.start(30);
    }
    // The texts of the message boxes, in the order they were answered. The tests compare these
    // against the exact questions they expect.
    QStringList texts;

private:
    QPointer<QWidget> m_last;
    // The timer is a member, so the answering stops when the Answerer goes out of scope.
    // closeAbortsCommandFirst relies on this by putting it in a block.
    QTimer m_poll;
};

// A program folder whose update server does not answer and whose last port is the simulated one,
// with a data file for each serial.
QString programFolder(const QTemporaryDir &dir, const QList<qint32> &serials, int slotCount = kSlots2000)
{
    // The last port is ttyS0, which is also the only port Program's lister reports, so the
    // start-up scan reaches the simulated bus.
    const QString folder = testutil::writeProgramIni(dir, QStringLiteral("aLastPort=ttyS0\r\n"));
    // An empty string signals failure; every caller checks it with QVERIFY before going on.
    if (folder.isEmpty()) return QString();
    // Writes one file per serial, named "<serial>.vtd", which is the name later looked up with
    // readers.findFile.
    for (qint32 serial : serials) {
        CardTable t;
        t.resetToSlots(slotCount);
        // Record 0 holds the reader's serial.
        t.setValue(0, CardField::KDRSerial, Value(serial));
        // Records 0 to 9 get saved card numbers 1001 to 1010. For example, id 1 goes to record 0
        // with 1001, and id 10 goes to record 9 with 1010.
        for (int id = 1; id <= 10; ++id) t.setValue(id - 1, CardField::CardNoSaved, Value(qint32(1000 + id)));
        // Any non-empty result from the save is treated as failure, and the whole folder is given
        // up.
        if (!SaveTableToFile(t, folder + QString::number(serial) + QStringLiteral(".vtd")).isEmpty()) return QString();
    }
    return folder;
}

// The whole program on a simulated HLX:BUS.
struct Program {
    // The bus is declared before app, so it is built first and destroyed last. The link factory
    // passed to app keeps a pointer to it.
    sim::Bus bus{sim::Model::KIM3110};
    AppController app;
    // The factory gives each serial link over the simulated bus the parent app asks for. The port
    // lister reports ttyS0 alone.
    explicit Program(const QString &folder)
        : app(folder + QStringLiteral("KDR02.x64"), [this](QObject *parent) -> SerialLink * { return new sim::SimSerialLink(&bus, parent); },
              [] { return QStringList{QStringLiteral("ttyS0")}; })
    {
        // With no latency, start-up and search finish quickly. Tests raise the latency later when
        // a command must stay running long enough to interact with it.
        bus.setLatency(0);
    }
    MainWindow &w() { return app.window(); }
    Workspace &ws() { return app.workspace(); }
    // Shown, loaded, and the start-up scan of ttyS0 done.
    bool start()
    {
        w().show();
        // All four conditions must hold together: files loaded, start-up chain finished, the
        // search button enabled and no scan running. The wait returns false after 60 s, and
        // callers check it with QVERIFY.
        return QTest::qWaitFor([this] { return !ws().loadingFiles && !ws().startupChainPending && app.bus().findKdrEnabled() && !app.bus().scanning(); },
                               60000);
    }
    // "Check KDR status" to its end.
    bool search()
    {
        w().button(QStringLiteral("btnFindKDR"))->click();
        // The search counts as finished only when OperationState is 1, no acknowledgement is
        // awaited and no operation runs.
        return QTest::qWaitFor([this] { return app.bus().op.OperationState == 1 && !app.bus().op.AwaitAck && !app.bus().operationRunning(); }, 60000);
    }
};

// The centre of a grid row, in the viewport's coordinates.
QPoint rowCentre(QTableView *view, int row) { return view->visualRect(view->model()->index(row, 1)).center(); }

// The window's selection order is not relied on; sorting lets the result be compared with the
// ascending lists in the test data.
QList<int> sortedRecords(const MainWindow &w)
{
    QList<int> r = w.selectedCardRecords();
    std::sort(r.begin(), r.end());
    return r;
}
} // namespace

class TestWindow : public QObject {
    Q_OBJECT
private slots:
    // Each _data slot feeds the test slot of the same name, and that slot runs once per row.
    void cardGridSelection_data();
    void cardGridSelection();
    void searchEnablesFileCommands();
    void elapsedRunsThroughBatch();
    void readerKeptDuringCommand();
    void designerEnterAddsNoElement();
    void windowsFitScreen();
    void closeAbortsCommandFirst();
    void errorsStandOut();
    void layoutRemembered();
    void longBatchAsksFirst_data();
    void longBatchAsksFirst();
    void screenshots();
};

void TestWindow::cardGridSelection_data()
{
    QTest::addColumn<QString>("steps"); // c: click, C: Ctrl+click, S: Shift+click, a: Ctrl+A, d: Shift+Down; then the row
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<int>("current");
    QTest::newRow("Ctrl+click adds rows") << "c1 C3 C5" << QList<int>{1, 3, 5} << 5;
    // Ctrl+clicking row 3 a second time takes it out of the selection, yet it stays the current
    // row, so the expected current is 3.
    QTest::newRow("Ctrl+click takes a row out") << "c1 C3 C5 C3" << QList<int>{1, 5} << 3;
    // Clicking row 2 and Shift+clicking row 5 selects 2, 3, 4 and 5, and row 5 becomes current.
    QTest::newRow("Shift+click extends") << "c2 S5" << QList<int>{2, 3, 4, 5} << 5;
    // Each Shift+Down extends the selection by one row: from 2, two presses give 2, 3 and 4, with
    // 4 current.
    QTest::newRow("Shift+Down extends") << "c2 d d" << QList<int>{2, 3, 4} << 4;
    // An empty expected list stands for "every slot"; the check further down tests the count
    // instead.
    QTest::newRow("Ctrl+A selects all") << "c0 a" << QList<int>{} << 0;
    QTest::newRow("a plain click starts again") << "c1 C3 c4" << QList<int>{4} << 4;
}

void TestWindow::cardGridSelection()
{
    QFETCH(QString, steps);
    QFETCH(QList<int>, selected);
    QFETCH(int, current);
    QTemporaryDir dir;
    const QString folder = programFolder(dir, {123456});
    QVERIFY(!folder.isEmpty());
    Program p(folder);
    QVERIFY(p.start());
    QTableView *grid = p.w().cardGrid();
    // Clicks are made only after the card table holds all 2000 slots, so that the rows the steps
    // aim at exist in the grid.
    QTRY_VERIFY(p.ws().cards.recordCount() == kSlots2000);
    for (const QString &step : steps.split(QLatin1Char(' '))) {
        // The row is read from the characters after the letter, so "C3" gives 3. Steps with a
        // single letter ("a", "d") get 0, which they do not use.
        const int row = step.size() > 1 ? step.mid(1).toInt() : 0;
        switch (step.at(0).toLatin1()) {
        case 'c': QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rowCentre(grid, row)); break;
        case 'C': QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(grid, row)); break;
        case 'S': QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ShiftModifier, rowCentre(grid, row)); break;
        case 'd': QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier); break;
        case 'a': QTest::keyClick(grid, Qt::Key_A, Qt::ControlModifier); break;
        }
    }
    if (selected.isEmpty()) // Ctrl+A: every slot
        QCOMPARE(p.w().selectedCardRecords().size(), kSlots2000);
    else
        QCOMPARE(sortedRecords(p.w()), selected);
    // The current record follows the last row that was clicked or reached with a key.
    QCOMPARE(p.ws().cards.current(), current);
    // The model's own selection and the window's must agree in size.
    QCOMPARE(p.w().cardModel()->selectedRecords().size(), p.w().selectedCardRecords().size());
}

// An empty folder; the search finds a reader and it is added: the file commands follow the list.
void TestWindow::searchEnablesFileCommands()
{
    QTemporaryDir dir;
    const QString folder = programFolder(dir, {});
    QVERIFY(!folder.isEmpty());
    Program p(folder);
    // The reader is on the simulated bus, but no data file exists for it, so the search reports it
    // as new.
    p.bus.addReader(654321);
    QVERIFY(p.start());
    // Before the search the reader list is empty, so the rename command is disabled.
    QVERIFY(!p.w().button(QStringLiteral("btnRenameVTD"))->isEnabled());
    // The Answerer is created before the search so that the "new reader" box gets its first
    // button; the test expects that button to add the reader.
    Answerer answer;
    QVERIFY(p.search());
    QTRY_COMPARE(p.ws().readers.recordCount(), 1);
    QVERIFY(answer.texts.contains(QStringLiteral("New reader found. Do you want to add it in KDR data table?")));
    QTRY_VERIFY(p.w().button(QStringLiteral("btnRenameVTD"))->isEnabled());
    QVERIFY(p.w().button(QStringLiteral("btnRemoveVTD"))->isEnabled());
    QVERIFY(p.w().findChild<QLabel *>(QStringLiteral("txtNote"))->isEnabled());
    // The added reader gets a card table of kSlots2000 slots.
    QCOMPARE(p.ws().cards.recordCount(), kSlots2000);
}

// Four cards written one by one, each taking a while: the counter keeps running through the batch
// instead of starting again with every card.
void TestWindow::elapsedRunsThroughBatch()
{
    QTemporaryDir dir;
    const QString folder = programFolder(dir, {123456});
    QVERIFY(!folder.isEmpty());
    Program p(folder);
    p.bus.addReader(123456);
    QVERIFY(p.start());
    QVERIFY(p.search());
    QTRY_VERIFY(p.ws().selectedReaderOnline());
    // Four records are marked as changed and saved, so "Update cards" has a batch of four to
    // write.
    for (int rec = 0; rec < 4; ++rec) p.ws().cards.setValue(rec, CardField::IsCardChanged, Value(true));
    QVERIFY(p.ws().saveCards());
    p.bus.setLatency(150); // every answer takes its time: the batch lasts well over a second
    QTRY_VERIFY(p.w().button(QStringLiteral("btnUpdateCards"))->isEnabled());
    p.w().button(QStringLiteral("btnUpdateCards"))->click();
    // The command is already running right after the click, so sampling can start at once.
    QCOMPARE(p.app.bus().runningCommand(), BusCommand::UpdateCards);
    QStringList shown;
    // Samples the label every 50 ms until the command ends.
    while (p.app.bus().runningCommand() == BusCommand::UpdateCards) {
        shown << p.w().elapsedLabel()->text();
        QTest::qWait(50);
        // The cap of 4800 samples, at 50 ms or more each, stops the loop after roughly four
        // minutes.
        QVERIFY2(shown.size() < 240 * 20, "the batch did not end");
    }
    // Reaching 00:00:01 shows the counter kept running across cards. With per-card restarts and
    // 150 ms answers, it could stay below a second.
    QVERIFY2(shown.contains(QStringLiteral("00:00:01")), qPrintable(shown.join(QLatin1Char(' '))));
    // The label is a zero-padded "hh:mm:ss", so comparing the strings orders them the same way as
    // the times.
    QVERIFY(p.w().elapsedLabel()->text() >= QStringLiteral("00:00:01"));
    // Record 3 is the last of the four; its cleared flag shows the whole batch was written.
    QCOMPARE(p.ws().cards.storedValue(3, CardField::IsCardChanged).toBool(), false);
}

// While "Read All Cards" runs, the reader list keeps its row; afterwards it moves again.
void TestWindow::readerKeptDuringCommand()
{
    QTemporaryDir dir;
    const QString folder = programFolder(dir, {111111, 222222}, kSlots4000);
    QVERIFY(!folder.isEmpty());
    Program p(folder);
    p.bus.addReader(111111, kSlots4000);
    p.bus.addReader(222222, kSlots4000); // after the search the list shows the readers that answered
    QVERIFY(p.start());
    QVERIFY(p.search());
    QTableView *grid = p.w().readerGrid();
    // findFile returns the reader's record, which is also what readers.current() reports.
    const int online = p.ws().readers.findFile(QStringLiteral("111111.vtd"));
    p.ws().readers.setCurrent(online);
    QTRY_VERIFY(p.ws().selectedReaderOnline());
    const QString file = p.ws().readerFilePath();
    const int otherRow = p.w().readerModel()->rowOf(p.ws().readers.findFile(QStringLiteral("222222.vtd")));
    // The grid shows a proxy model, so the source row is mapped to the row that is actually on
    // screen before it is clicked.
    const int otherView = static_cast<QSortFilterProxyModel *>(grid->model())->mapFromSource(p.w().readerModel()->index(otherRow, 0)).row();
    // A mapped row of -1 would mean the proxy hides that reader.
    QVERIFY(otherView >= 0);

    // At 40 ms per answer, reading 4000 slots lasts long enough to click and press keys while the
    // command runs.
    p.bus.setLatency(40);
    QPushButton *read = p.w().button(QStringLiteral("btnReadKDR"));
    QTRY_VERIFY(read->isEnabled());
    Answerer answer;
    read->click();
    QCOMPARE(p.app.bus().runningCommand(), BusCommand::ReadKDR);
    // Refusals already in the log are counted first, so the later check sees only the new ones.
    const qsizetype refusalsBefore = p.ws().log.lines().count(QStringLiteral("ERROR: Bus operation is still in progress!"));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rowCentre(grid, otherView));
    QTest::keyClick(grid, Qt::Key_Down);
    // Neither the click nor the Down key moves the selected reader while the read runs.
    QCOMPARE(p.ws().readers.current(), online);
    QCOMPARE(p.ws().readerFilePath(), file);
    QVERIFY(p.ws().log.lines().count(QStringLiteral("ERROR: Bus operation is still in progress!")) > refusalsBefore);
    // The grid's current index comes back to the online reader's row, mapped through the proxy.
    QTRY_COMPARE(static_cast<QSortFilterProxyModel *>(grid->model())->mapToSource(grid->currentIndex()).row(), p.w().readerModel()->rowOf(online));

    // Clicking the same button a second time while the read runs aborts it.
    read->click(); // "Abort"
    QTRY_VERIFY_WITH_TIMEOUT(p.app.bus().runningCommand() == BusCommand::None, 120000);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rowCentre(grid, otherView));
    // Once the command has ended, the same click does change the selected reader.
    QTRY_COMPARE(p.ws().readers.current(), p.ws().readers.findFile(QStringLiteral("222222.vtd")));
}

// Enter in a property field commits the field; it does not press "Add element".
void TestWindow::designerEnterAddsNoElement()
{
    QTemporaryDir dir;
    CardTable cards;
    cards.resetToSlots(kSlots2000);
    ReaderList readers;
    ReportData data;
    data.cards = &cards;
    data.readers = &readers;
    data.rows = 20;
    // The designer gets a throwaway folder ending in a slash, and no parent.
    ReportDesigner d(builtInReport(), data, dir.path() + QLatin1Char('/'), QString(), nullptr);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // select(2, 2) picks band 2, element 2, which is the element whose colour is checked below.
    d.select(2, 2);
    // Counts the elements over all bands, so an element added anywhere would show.
    const auto countElements = [&d] {
        int n = 0;
        for (const auto &b : d.definition().bands) n += int(b.elements.size());
        return n;
    };
    const int before = countElements();
    auto *colour = d.propertyPanel()->findChild<QLineEdit *>(QStringLiteral("Colour"));
    QVERIFY(colour);
    colour->setFocus();
    colour->selectAll();
    QTest::keyClicks(colour, QStringLiteral("#0000ff"));
    // Both Return and the keypad's Enter are pressed, since either could trigger a default button.
    QTest::keyClick(colour, Qt::Key_Return);
    QTest::keyClick(colour, Qt::Key_Enter);
    QCOMPARE(countElements(), before);
    QVERIFY(d.isVisible());
    // The typed colour is committed to the selected element.
    QCOMPARE(d.definition().bands[2].elements[2].color, QColor(Qt::blue));
    // No push button is default or auto-default, so Enter in a field cannot press any of them.
    for (QPushButton *b : d.findChildren<QPushButton *>()) QVERIFY2(!b->isDefault() && !b->autoDefault(), qPrintable(b->text()));
}

// Every top-level window of the program opens within the screen's work area.
void TestWindow::windowsFitScreen()
{
    const QString screen = qEnvironmentVariable("KDR_TEST_SCREEN");
    if (screen.isEmpty()) QSKIP("KDR_TEST_SCREEN not set: runs on the screens the CTest entries configure");
    const QSize size = QApplication::primaryScreen()->size();
    // The variable must match the real screen in "WxH" form, for example "1366x768", so a wrong
    // configuration fails instead of testing some other size.
    QCOMPARE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()), screen);
    // The available geometry leaves out the parts of the screen the desktop reserves, so the
    // window frames must fit inside what remains.
    const QRect area = QApplication::primaryScreen()->availableGeometry();

    QTemporaryDir dir;
    const QString folder = programFolder(dir, {123456, 222222, 333333}, kSlots4000);
    QVERIFY(!folder.isEmpty());
    Program p(folder);
    QVERIFY(p.start());
    QTRY_VERIFY(p.ws().cards.recordCount() == kSlots4000);
    MainWindow &w = p.w();
    // Shows the window, waits until it is exposed plus 50 ms, and then checks that the frame,
    // including decorations, lies inside the work area.
    auto within = [&area](QWidget *win, const char *what) {
        win->show();
        QVERIFY2(QTest::qWaitForWindowExposed(win), what);
        QTest::qWait(50);
        const QRect frame = win->frameGeometry();
        QVERIFY2(area.contains(frame), qPrintable(QStringLiteral("%1: %2,%3 %4x%5 outside %6x%7")
                                                     .arg(QLatin1String(what)).arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                                                     .arg(area.width()).arg(area.height())));
        // Nothing of the window's own content is cut off by its size either.
        QVERIFY2(win->width() >= win->minimumSizeHint().width() || win->minimumSizeHint().width() > area.width(), what);
    };
    within(&w, "main window");
    // A failing QVERIFY inside the lambda only leaves the lambda, so the test itself stops here.
    if (QTest::currentTestFailed()) return;
    if (size.width() >= 1366) {
        // Rows in view at the size the window opens with.
        auto rows = [](QTableView *g) { return g->viewport()->height() / g->verticalHeader()->defaultSectionSize(); };
        QVERIFY2(rows(w.readerGrid()) >= 6, qPrintable(QString::number(rows(w.readerGrid()))));
        QVERIFY2(rows(w.cardGrid()) >= 15, qPrintable(QString::number(rows(w.cardGrid()))));
        QVERIFY2(w.logView()->width() >= 400, qPrintable(QString::number(w.logView()->width())));
    }

    std::vector<std::unique_ptr<QWidget>> dialogs;
    // The lambda is called at once, so the engine gets data with the current reader row and 60
    // rows.
    const ReportEngine engine(builtInReport(), [&] {
        ReportData d;
        d.cards = &p.ws().cards;
        d.readers = &p.ws().readers;
        d.readerRow = p.ws().readers.current();
        d.rows = 60;
        return d;
    }());
    ReportData data;
    data.cards = &p.ws().cards;
    data.readers = &p.ws().readers;
    data.rows = 60;
    // Each dialog is parented to the main window, or owned by app, so hiding it is enough and no
    // deletion is needed.
    auto *preview = new ReportPreviewDialog(engine, nullptr, folder, &w);
    within(preview, "print preview");
    preview->hide();
    auto *designer = new ReportDesigner(builtInReport(), data, folder, QString(), nullptr, &p.app.settingsDialog());
    within(designer, "report designer");
    designer->hide();
    within(&p.app.settingsDialog(), "settings");
    p.app.settingsDialog().hide();
    auto *params = new ParametersDialog(p.app.memory(), false, 0x20C, &w);
    within(params, "set parameters");
    params->hide();
    auto *card = new ChangeCardDialog(p.app.memory(), &w);
    // The change-card dialog is shown only after its load succeeds.
    QVERIFY(card->load());
    within(card, "change card");
    card->hide();
    auto *functions = new SetFunctionsDialog(&w);
    within(functions, "set functions");
    functions->hide();
    auto *about = new AboutDialog(&w);
    within(about, "about");
    about->hide();
    within(&p.app.autoFillDialog(), "auto-fill");
    p.app.autoFillDialog().hide();
    auto *rename = new NewFileNameDialog(&w);
    within(rename, "rename");
    rename->hide();
    auto *serial = new SerialNumberDialog(&w);
    within(serial, "serial number");
    serial->hide();
    auto *note = new NoteDialog(QStringLiteral("Door 1"), &w);
    within(note, "note");
    note->hide();
}

// Closing while "Read All Cards" runs: asked first, the read is aborted (and says how far it got),
// then the window closes.
void TestWindow::closeAbortsCommandFirst()
{
    QTemporaryDir dir;
    const QString folder = programFolder(dir, {111111}, kSlots4000);
    QVERIFY(!folder.isEmpty());
    Program p(folder);
    p.bus.addReader(111111, kSlots4000);
    QVERIFY(p.start());
    QVERIFY(p.search());
    QTRY_VERIFY(p.ws().selectedReaderOnline());
    // Slow answers keep "Read All Cards" running while the close is tried.
    p.bus.setLatency(40);
    QPushButton *read = p.w().button(QStringLiteral("btnReadKDR"));
    QTRY_VERIFY(read->isEnabled());
    read->click();
    QCOMPARE(p.app.bus().runningCommand(), BusCommand::ReadKDR);
    {
        Answerer answer;
        // The first close is refused: the window waits for the command to end after the user has
        // agreed.
        QVERIFY(!p.w().close()); // not yet: the command ends first
        QTRY_VERIFY_WITH_TIMEOUT(!p.w().isVisible(), 120000);
        // Exactly one question is asked during the close.
        QCOMPARE(answer.texts, QStringList{QStringLiteral("A bus command is still running. Abort it and close the program?")});
    }
    QCOMPARE(p.app.bus().runningCommand(), BusCommand::None);
    bool aborted = false;
    for (const QString &l : p.ws().log.lines()) aborted |= l.startsWith(QLatin1String("> Read aborted at location "));
    // On failure, the last 12 log lines are shown.
    QVERIFY2(aborted, qPrintable(p.ws().log.lines().mid(p.ws().log.lines().size() - 12).join(QLatin1Char('\n'))));
}

// A refusal is red in the log and shown in the status bar for a while; other lines are not.
void TestWindow::errorsStandOut()
{
    QTemporaryDir dir;
    // A Workspace and MainWindow without an AppController are enough to test how the log is shown.
    Workspace ws(dir.filePath(QStringLiteral("KDR02.x64")));
    MainWindow w(ws);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // A line that is not an error leaves the status note hidden.
    ws.log.append(QStringLiteral("> Reading card..."));
    QVERIFY(!w.statusNote()->isVisible());
    ws.log.append(QStringLiteral("ERROR: Bus operation is still in progress!"));
    QVERIFY(w.statusNote()->isVisible());
    QCOMPARE(w.statusNote()->text(), QStringLiteral("ERROR: Bus operation is still in progress!"));
    ws.log.append(QStringLiteral("> Done"));
    const QTextDocument *doc = w.logView()->document();
    // Reads the text colour of a log block's first fragment.
    auto colourOf = [doc](int block) { return doc->findBlockByNumber(block).begin().fragment().charFormat().foreground().color(); };
    // "> Done" was appended after the error, so the error is the second-to-last block.
    QCOMPARE(doc->findBlockByNumber(doc->blockCount() - 2).text(), QStringLiteral("ERROR: Bus operation is still in progress!"));
    QCOMPARE(colourOf(doc->blockCount() - 2), QColor(192, 0, 0));
    QVERIFY(colourOf(doc->blockCount() - 1) != QColor(192, 0, 0));
    QVERIFY(colourOf(doc->blockCount() - 3) != QColor(192, 0, 0));
    // The note hides by itself, within 60 s.
    QTRY_VERIFY_WITH_TIMEOUT(!w.statusNote()->isVisible(), 60000);
}

// Geometry and splitter positions are kept in a section of their own; the program's settings
// stay as they were.
void TestWindow::layoutRemembered()
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("KDR02.x64"));
    QFile ini(program + QStringLiteral(".ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // The ini holds only the program's settings at first; the layout section is written when the
    // window closes.
    ini.write("[ProgSett]\r\naLastPort=ttyS0\r\n");
    ini.close();
    QList<int> columns, grids;
    {
        Workspace ws(program);
        ws.settings.load(ws.settingsPath());
        MainWindow w(ws);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.setGeometry(QRect(40, 50, 1000, 640));
        QTest::qWait(50);
        auto *cols = w.findChild<QSplitter *>(QStringLiteral("ColumnSplitter"));
        auto *rows = w.findChild<QSplitter *>(QStringLiteral("GridSplitter"));
        // Moves 40 px from the second pane to the first, keeping the total width; the grid
        // splitter below moves 30 px the same way.
        cols->setSizes({cols->sizes()[0] + 40, cols->sizes()[1] - 40});
        rows->setSizes({rows->sizes()[0] + 30, rows->sizes()[1] - 30});
        // The sizes are read back after setting them, because a splitter can adjust the requested
        // values.
        columns = cols->sizes();
        grids = rows->sizes();
        QVERIFY(w.close());
    }
    const WindowLayout saved = WindowLayout::load(program + QStringLiteral(".ini"));
    // Only the size of the saved geometry is compared.
    QCOMPARE(saved.geometry.size(), QSize(1000, 640));
    QCOMPARE(saved.columns, columns);
    QCOMPARE(saved.grids, grids);
    Settings st;
    // The settings still load from the same file, and the last port survives the layout write.
    QVERIFY(st.load(program + QStringLiteral(".ini")));
    QCOMPARE(st.lastPort, QStringLiteral("ttyS0"));

    // A fresh Workspace and window read the same ini and must restore the size and both splitters.
    Workspace ws(program);
    MainWindow w(ws);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.size(), QSize(1000, 640));
    QCOMPARE(w.findChild<QSplitter *>(QStringLiteral("ColumnSplitter"))->sizes(), columns);
    QCOMPARE(w.findChild<QSplitter *>(QStringLiteral("GridSplitter"))->sizes(), grids);
}

void TestWindow::longBatchAsksFirst_data()
{
    QTest::addColumn<int>("marked");
    QTest::addColumn<bool>("fast");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("question"); // empty: not asked
    // 50 marked cards is the limit that is not asked about; at 51 the question comes.
    QTest::newRow("50 cards: no question") << 50 << false << int(Btn::No) << QString();
    QTest::newRow("51 cards, default pacing, No") << 51 << false << int(Btn::No)
        << QStringLiteral("51 cards are marked for update. Writing them takes about 1 min 17 s (default bus pacing). Start the update?");
    QTest::newRow("120 cards, fast mode, Yes") << 120 << true << int(Btn::Yes)
        << QStringLiteral("120 cards are marked for update. Writing them takes about 18 s (fast bus mode). Start the update?");
}

// More than 50 marked cards: the count and an estimate from the current pacing, asked once.
void TestWindow::longBatchAsksFirst()
{
    QFETCH(int, marked);
    QFETCH(bool, fast);
    QFETCH(int, answer);
    QFETCH(QString, question);
    // A MemoryRig drives the card commands without a main window, and its prompter records each
    // question.
    kdrtest::MemoryRig rig(sim::Model::KIM3110);
    rig.ws.settings.fastBus = fast;
    // Both timeouts are fixed, so the estimate in the question does not depend on stored settings.
    rig.ws.settings.timeOutProtokol = 300;
    rig.ws.settings.timeOutWrite = 300;
    rig.memory->setConfirmLongBatch(true);
    rig.online(123456);
    // Slots 1 to marked get card numbers 5001 and up, and are marked for update.
    for (int slot = 1; slot <= marked; ++slot) rig.setSaved(slot, 5000 + slot, QString(), true);
    // The answer is queued before the click, so the prompter returns it when the question comes.
    rig.prompter.queueButton(Btn(answer));
    rig.memory->btnUpdateCardsClick(0);
    QStringList asked;
    for (const auto &a : rig.prompter.asked) asked << a.text;
    QCOMPARE(asked, question.isEmpty() ? QStringList{} : QStringList{question});
    // The batch starts when nothing is asked or the answer is Yes.
    const bool started = question.isEmpty() || answer == int(Btn::Yes);
    QCOMPARE(rig.engine->runningCommand() == BusCommand::UpdateCards, started);
    if (!started) {
        QVERIFY(rig.ws.log.lines().contains(QStringLiteral("> Update of %1 marked cards not started.").arg(marked)));
        // After a No, all the marked cards stay marked.
        QVERIFY(rig.marked(marked));
        return;
    }
    // A second click while the batch runs aborts it.
    rig.memory->btnUpdateCardsClick(0); // "Abort": the card in progress finishes, then the batch ends
    QVERIFY(rig.waitEnd(120000) == false);
    bool logged = false;
    // The abort is logged with a line that begins "> Update aborted: ".
    for (const QString &l : rig.ws.log.lines()) logged |= l.startsWith(QLatin1String("> Update aborted: "));
    QVERIFY(logged);
}

// With KDR_SCREENSHOT_DIR set (under Xvfb with the xcb platform and a window manager): the main
// window with eight readers and a 4000-slot table, the small input dialogs, the print preview and
// the designer, grabbed from the screen.
void TestWindow::screenshots()
{
    const QString dir = qEnvironmentVariable("KDR_SCREENSHOT_DIR");
    if (dir.isEmpty()) QSKIP("KDR_SCREENSHOT_DIR not set");
    // The folder is created if missing; the shots are saved with the screen size in their names.
    QDir().mkpath(dir);
    QTemporaryDir tmp;
    const QString folder = programFolder(tmp, {100001, 100002, 100003, 100004, 100005, 100006, 100007, 1048575}, kSlots4000);
    QVERIFY(!folder.isEmpty());
    Program p(folder);
    // Every reader with a data file is also on the bus, so the search finds all eight online.
    for (quint32 serial : {100001, 100002, 100003, 100004, 100005, 100006, 100007, 1048575}) p.bus.addReader(serial, kSlots4000);
    QVERIFY(p.start());
    QVERIFY(p.search());
    MainWindow &w = p.w();
    p.ws().readers.setCurrent(p.ws().readers.findFile(QStringLiteral("1048575.vtd")));
    QTRY_VERIFY(p.ws().cards.recordCount() == kSlots4000);
    // An error line is added so that the status note appears in the main window shot.
    p.ws().log.append(QStringLiteral("ERROR: Bus operation is still in progress!"));
    // Rows 3, 5 and 7 are added to the selection as whole rows.
    for (int rec : {3, 5, 7}) w.cardGrid()->selectionModel()->select(w.cardGrid()->model()->index(rec, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QSize size = w.screen()->size();
    // The suffix carries the screen size, for example "-1920x1080.png".
    const QString suffix = QStringLiteral("-%1x%2.png").arg(size.width()).arg(size.height());
    auto shoot = [&](const QString &name) {
        // Waits 600 ms before each grab.
        QTest::qWait(600);
        // grabWindow(0) captures the whole screen, window manager frames included.
        QVERIFY(w.screen()->grabWindow(0).save(dir + QLatin1Char('/') + name + suffix));
    };
    shoot(QStringLiteral("main-window"));
    // Each dialog is shown, grabbed once it is exposed, and hidden before the next.
    auto showDialog = [&](QDialog *d, const QString &name) {
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        shoot(name);
        d->hide();
    };
    NewFileNameDialog rename(&w);
    rename.setCurrent(QStringLiteral("1048575"));
    showDialog(&rename, QStringLiteral("rename-dialog"));
    SerialNumberDialog serial(&w);
    serial.setCurrent(QStringLiteral("1048575"));
    showDialog(&serial, QStringLiteral("serial-dialog"));
    NoteDialog note(QStringLiteral("Main door, ground floor"), &w);
    showDialog(&note, QStringLiteral("note-dialog"));
    ReportData data;
    data.cards = &p.ws().cards;
    data.readers = &p.ws().readers;
    data.readerRow = p.ws().readers.current();
    data.rows = 60;
    const ReportEngine engine(builtInReport(), data);
    ReportPreviewDialog preview(engine, nullptr, folder, &w);
    showDialog(&preview, QStringLiteral("print-preview"));
    ReportDesigner designer(builtInReport(), data, folder, QString(), nullptr, &p.app.settingsDialog());
    showDialog(&designer, QStringLiteral("report-designer"));

    // A box opened from the settings dialog ("Settings are sucessfully saved!" through the
    // prompter) paints over it.
    SettingsDialog &settings = p.app.settingsDialog();
    QStringList seen;
    // Modal loops nest: a timer drives the steps from inside whichever loop runs.
    int step = 0;
    // busy stops re-entry: shoot calls qWait, which runs the event loop, so the timer can fire
    // again inside the handler.
    bool busy = false, done = false;
    QTimer drive;
    connect(&drive, &QTimer::timeout, &w, [&] {
        if (busy) return;
        busy = true;
        QWidget *modal = QApplication::activeModalWidget();
        // Step 0 waits until the settings dialog is the modal widget.
        if (step == 0 && modal == &settings) {
            step = 1;
            // The Apply click is queued, not made here. The box it opens runs its own loop, which
            // would block this handler while busy is still set.
            QTimer::singleShot(0, &settings, [&] { settings.applyButton()->click(); });
        } else if (step == 1 && qobject_cast<QMessageBox *>(modal)) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            seen << box->text();
            shoot(QStringLiteral("settings-saved-box"));
            box->buttons().first()->click();
            step = 2;
        }
        busy = false;
    });
    drive.start(100);
    // exec() starts from a queued call, so the test function goes on to the wait. done turns true
    // only once the dialog's loop returns.
    QTimer::singleShot(0, &w, [&] {
        settings.exec();
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
    // Exactly one box opened, with this text.
    QCOMPARE(seen, QStringList{QStringLiteral("Settings are sucessfully saved!")});
}

// QTEST_MAIN makes the main function that creates the application and runs every private slot of
// TestWindow in order.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
