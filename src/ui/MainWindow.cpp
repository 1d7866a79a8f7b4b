/*
 * Builds the main window over a Workspace: a reader grid and a card grid, each a TableModel behind
 * a QSortFilterProxyModel, plus the command buttons with their "+" menus, the reader info panel
 * and the log. followCurrent links each grid's current row to its Table's cursor in both
 * directions and copies the grid's selection into the model. UpdateBtnState turns the workspace
 * state into CommandInputs and applies commandStates to the buttons that makeButton registered.
 * Timers blink the active-folder label, tick the elapsed-time display and delay the card grid's
 * scroll refresh. Startup runs from showEvent through firstLoadFinished to updateCheckFinished;
 * closeEvent refuses or defers closing while work runs.
 */
#include "ui/MainWindow.h"

#include "update/ProcessStart.h"
#include "store/Records.h"
#include "store/Search.h"
#include "store/SettingsActions.h"
#include "store/Settings.h"
#include "store/WindowLayout.h"
#include "store/Workspace.h"
#include "ui/AboutDialog.h"
#include "ui/ClickLabel.h"
#include "ui/GridDelegate.h"
#include "ui/ScreenFit.h"
#include "ui/TableModel.h"
#include "ui/WidgetPrompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTableView>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

namespace kdr {

namespace {
// The window title, also the caption of the window's own messages.
const QString kCaption = QStringLiteral("KDR02 simple programator");

// Column widths: wide enough for the title and for the widest value a column shows (`samples`, in
// the grid's font), so that nothing is cut. The grid is made wide enough for all its columns.
template <size_t N>
void fitColumns(QTableView *view, const int (&widths)[N], const char *const (&samples)[N])
{
    // Each width is the largest of the given minimum, the title plus 14 pixels and the sample plus
    // 10, e.g. minimum 84, a 40-pixel title and a 70-pixel sample give max(84, 54, 80) = 84.
    const QFontMetrics head(view->horizontalHeader()->font());
    const QFontMetrics body(view->font());
    int total = 0;
    for (int c = 0; c < int(N); ++c) {
        const QString title = view->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        const int w = std::max({widths[c], head.horizontalAdvance(title) + 14, body.horizontalAdvance(QString::fromLatin1(samples[c])) + 10});
        view->setColumnWidth(c, w);
        total += w;
    }
    // The minimum width adds the vertical scroll bar, both frame sides and 2 pixels, so all
    // columns still fit when the scroll bar shows.
    const int scrollBar = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    view->setMinimumWidth(total + scrollBar + 2 * view->frameWidth() + 2);
}

// First / prior / next / last over a table's visible records.
QWidget *navigator(Table &t, QWidget *parent, std::function<bool()> mayMove = {})
{
    auto *w = new QWidget(parent);
    auto *lay = new QHBoxLayout(w);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(1);
    struct Step {
        const char *text, *tip;
        int dir;
    };
    // dir -2 jumps to the first visible record and 2 to the last; -1 and 1 step one record.
    for (const Step &s : {Step{"|<", "First", -2}, Step{"<", "Prior", -1}, Step{">", "Next", 1}, Step{">|", "Last", 2}}) {
        auto *b = new QToolButton(w);
        b->setText(QString::fromLatin1(s.text));
        b->setToolTip(QString::fromLatin1(s.tip));
        b->setAutoRaise(true);
        lay->addWidget(b);
        const int dir = s.dir;
        // The lambda holds a reference to the table, so the table must live as long as the
        // buttons.
        QObject::connect(b, &QToolButton::clicked, w, [&t, dir, mayMove] {
            const QList<int> vis = t.visibleRecords();
            // mayMove can veto the move; the reader navigator passes mayChangeReader.
            if (vis.isEmpty() || (mayMove && !mayMove())) return;
            // indexOf gives -1 when the cursor is not among the visible records; Next then goes to
            // clamp(0) = the first record, and Prior clamps to the first as well.
            int pos = int(vis.indexOf(t.current()));
            if (dir == -2) pos = 0;
            else if (dir == 2) pos = int(vis.size()) - 1;
            else pos = std::clamp(pos + dir, 0, int(vis.size()) - 1);
            t.setCurrent(vis[pos]);
        });
    }
    return w;
}
} // namespace

MainWindow::MainWindow(Workspace &ws, QWidget *parent) : QMainWindow(parent), m_ws(ws), m_prompter(std::make_unique<WidgetPrompter>(this))
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(kCaption);
    // Both models read and write the workspace's own tables, so a cursor or record change there
    // shows in the grids.
    m_readerModel = new TableModel(ws.readers, GridKind::Readers, readerGridColumns(), this);
    m_cardModel = new TableModel(ws.cards, GridKind::Cards, cardGridColumns(), this);
    m_readerProxy = new QSortFilterProxyModel(this);
    m_readerProxy->setSourceModel(m_readerModel);
    // Clicking a header sorts by the model's SortRole values, not by the displayed text.
    m_readerProxy->setSortRole(TableModel::SortRole);
    m_cardProxy = new QSortFilterProxyModel(this);
    m_cardProxy->setSourceModel(m_cardModel);
    m_cardProxy->setSortRole(TableModel::SortRole);
    // Must run after the proxies exist, because the grids built here take them as models.
    buildUi();

    connect(&ws.log, &Log::lineAppended, this, &MainWindow::appendLogLine);
    // Lines logged before the window existed are replayed once; later ones arrive through
    // lineAppended.
    for (const QString &line : ws.log.lines()) appendLogLine(line);
    connect(&ws, &Workspace::buttonStateChanged, this, &MainWindow::UpdateBtnState);

    // The active-folder label blinks for as long as the program runs.
    m_blink.setInterval(1000);
    // Toggling visibility every second makes the label blink.
    connect(&m_blink, &QTimer::timeout, this, [this] { m_lblActiveFolder->setVisible(!m_lblActiveFolder->isVisible()); });
    m_blink.start();
    m_elapsedTick.setInterval(250);
    // The display shows the time from earlier stages plus the time since the last start, updated
    // four times a second.
    connect(&m_elapsedTick, &QTimer::timeout, this, [this] { m_timeElapsed->setText(formatElapsed(m_elapsedBase + m_elapsed.elapsed())); });
    // Single-shot and restarted on each request, so a burst of requests within 100 ms leads to one
    // refresh.
    m_scrollRefresh.setSingleShot(true);
    m_scrollRefresh.setInterval(100);
    connect(&m_scrollRefresh, &QTimer::timeout, this, &MainWindow::refreshScroll);

    // Start-time state: every command button except "Create file" is disabled.
    for (auto it = m_buttons.begin(); it != m_buttons.end(); ++it) it.value()->setEnabled(it.key() == QLatin1String("btnNewVTD"));
    // The two save items wait for a completed read; "Clear read cards" is always there.
    for (QAction *a : m_menuSaveRead->actions()) a->setEnabled(a->objectName() == QLatin1String("Clearreadcards1") || a->objectName() == QLatin1String("ReadAllReaders1"));

    // The smallest size at which the two columns and the command panel still fit.
    setMinimumSize(830, 550);
    restoreLayout();
}

QPushButton *MainWindow::makeButton(const QString &name, const QString &caption, QWidget *parent)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    // Every button is registered by object name. button() and UpdateBtnState look buttons up here,
    // so a button created without makeButton is never switched by the rules.
    m_buttons.insert(name, b);
    return b;
}

// Returns null for an unknown name.
QPushButton *MainWindow::button(const QString &name) const { return m_buttons.value(name); }

void MainWindow::buildUi()
{
    auto *central = new QWidget(this);
    auto *lay = new QHBoxLayout(central);
    lay->setContentsMargins(4, 4, 4, 2);
    lay->setSpacing(4);

    // Left: the two grids, as wide as their columns need. Right: the commands and, in the room that
    // is left, the reader info and the log.
    m_leftColumn = new QWidget(central);
    auto *left = new QVBoxLayout(m_leftColumn);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(2);
    m_gridSplitter = new QSplitter(Qt::Vertical, m_leftColumn);
    m_gridSplitter->setObjectName(QStringLiteral("GridSplitter"));
    m_gridSplitter->setChildrenCollapsible(false);
    m_gridSplitter->addWidget(buildReaderGroup());
    m_gridSplitter->addWidget(buildCardGroup());
    // Extra height is shared 2:5 between the reader grid and the card grid.
    m_gridSplitter->setStretchFactor(0, 2);
    m_gridSplitter->setStretchFactor(1, 5);
    left->addWidget(m_gridSplitter, 1);

    auto *info = new QGroupBox(QStringLiteral("KDR info"), central);
    info->setObjectName(QStringLiteral("GroupBox7"));
    auto *il = new QGridLayout(info);
    il->setContentsMargins(6, 2, 6, 4);
    il->addWidget(new QLabel(QStringLiteral("Last card ID:"), info), 0, 0);
    auto *lastId = new ClickLabel(QStringLiteral("?"), info);
    lastId->setObjectName(QStringLiteral("lblLastCardID"));
    lastId->setToolTip(QStringLiteral("Click to find"));
    m_lblLastCardID = lastId;
    connect(lastId, &ClickLabel::clicked, this, &MainWindow::lastCardIdClicked);
    il->addWidget(lastId, 0, 1);
    il->addWidget(new QLabel(QStringLiteral("KDR Serial:"), info), 1, 0);
    auto *serial = new ClickLabel(QString(), info);
    serial->setObjectName(QStringLiteral("txtKDRSerial"));
    m_txtKDRSerial = serial;
    connect(serial, &ClickLabel::clicked, this, &MainWindow::serialClicked);
    il->addWidget(serial, 1, 1);
    il->addWidget(new QLabel(QStringLiteral("Note:"), info), 2, 0);
    auto *note = new ClickLabel(QString(), info);
    note->setObjectName(QStringLiteral("txtNote"));
    note->setToolTip(QStringLiteral("Click to change"));
    note->setMinimumWidth(80);
    m_txtNote = note;
    connect(note, &ClickLabel::clicked, this, &MainWindow::noteClicked);
    il->addWidget(note, 2, 1);
    il->setColumnStretch(1, 1);
    il->setVerticalSpacing(1);

    m_commands = buildRightColumn();
    auto *logColumn = new QVBoxLayout;
    logColumn->setSpacing(4);
    logColumn->addWidget(info);
    logColumn->addWidget(m_memo, 1);
    // Its direction is switched later by arrangeLog, so the log sits beside or below the commands.
    m_rightArea = new QBoxLayout(QBoxLayout::LeftToRight);
    m_rightArea->setSpacing(4);
    m_rightArea->addWidget(m_commands, 0);
    m_rightArea->addLayout(logColumn, 1);

    // Splitters: the grids against the commands and log, and the reader grid against the card
    // grid; their positions are kept with the window's geometry.
    auto *right = new QWidget(central);
    right->setLayout(m_rightArea);
    m_rightArea->setContentsMargins(0, 0, 0, 0);
    m_columnSplitter = new QSplitter(Qt::Horizontal, central);
    m_columnSplitter->setObjectName(QStringLiteral("ColumnSplitter"));
    m_columnSplitter->setChildrenCollapsible(false);
    m_columnSplitter->addWidget(m_leftColumn);
    m_columnSplitter->addWidget(right);
    // The grid column keeps its width and the right side takes any extra width.
    m_columnSplitter->setStretchFactor(0, 0);
    m_columnSplitter->setStretchFactor(1, 1);
    lay->addWidget(m_columnSplitter, 1);
    // Moving the splitter changes the room left for the log, so the log is placed again.
    connect(m_columnSplitter, &QSplitter::splitterMoved, this, [this] { arrangeLog(); });
    setCentralWidget(central);

    buildMenus();
    buildStatusBar();

    // Reader info follows the card table's reader values record and the selected row.
    auto showInfo = [this] {
        const int row = m_ws.readers.current();
        // With no current reader (-1) both info labels are cleared.
        m_txtKDRSerial->setText(row >= 0 ? m_ws.readers.storedValue(row, ReaderField::KDRSerial).toText() : QString());
        m_txtNote->setText(row >= 0 ? m_ws.readers.storedValue(row, ReaderField::Note).toText() : QString());
    };
    connect(&m_ws.readers, &Table::currentChanged, this, showInfo);
    connect(&m_ws.readers, &Table::recordChanged, this, showInfo);
    connect(&m_ws.readers, &Table::reset, this, showInfo);
    connect(&m_ws.cards, &Table::currentChanged, this, &MainWindow::updateCardButtons);
    // Only a change to the current record can change the card buttons.
    connect(&m_ws.cards, &Table::recordChanged, this, [this](int rec) {
        if (rec == m_ws.cards.current()) updateCardButtons();
    });
}

QWidget *MainWindow::buildReaderGroup()
{
    auto *g = new QGroupBox(QStringLiteral("KDR data table"));
    g->setObjectName(QStringLiteral("GroupBox3"));
    auto *v = new QVBoxLayout(g);
    v->setContentsMargins(6, 4, 6, 4);
    v->setSpacing(3);

    auto *search = new QHBoxLayout;
    m_searchBox1 = new QLineEdit(g);
    m_searchBox1->setObjectName(QStringLiteral("SearchBox1"));
    m_searchBox1->setPlaceholderText(QStringLiteral("Search"));
    m_searchBox1->setClearButtonEnabled(true);
    m_searchBox1->setMinimumWidth(80);
    search->addWidget(m_searchBox1, 1);
    search->addWidget(new QLabel(QStringLiteral("by field:"), g));
    m_cbSearchField1 = new QComboBox(g);
    m_cbSearchField1->setObjectName(QStringLiteral("cbSearchField1"));
    m_cbSearchField1->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_cbSearchField1->setMinimumContentsLength(10);
    for (const SearchField &f : readerSearchFields()) m_cbSearchField1->addItem(f.item);
    m_cbSearchField1->setMaxVisibleItems(10);
    search->addWidget(m_cbSearchField1);
    v->addLayout(search);

    m_readerGrid = new QTableView(g);
    m_readerGrid->setObjectName(QStringLiteral("CRDBGrid2"));
    m_readerGrid->setModel(m_readerProxy);
    m_readerGrid->setItemDelegate(new GridDelegate(m_readerGrid));
    m_readerGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_readerGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_readerGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_readerGrid->setSortingEnabled(true);
    // Column -1 leaves rows in the model's order until a header is clicked.
    m_readerGrid->sortByColumn(-1, Qt::AscendingOrder);
    m_readerGrid->verticalHeader()->setDefaultSectionSize(20);
    m_readerGrid->verticalHeader()->setVisible(false);
    m_readerGrid->horizontalHeader()->setStretchLastSection(true);
    m_readerGrid->horizontalHeader()->setMinimumSectionSize(24);
    // Minimum widths; fitColumns widens any column that its title or sample needs.
    const int readerWidths[] = {84, 62, 48, 66, 44, 50, 96};
    const char *const readerSamples[] = {"1048575.vtd", "1048575", "2.0.12", "OFFLINE", "255", "25.5", "Door open sensor"};
    fitColumns(m_readerGrid, readerWidths, readerSamples);
    v->addWidget(m_readerGrid, 1);
    // Must follow setModel, because followCurrent connects to the selection model that setModel
    // installs.
    followCurrent(m_readerGrid, m_readerProxy, m_readerModel);

    auto *folder = new QHBoxLayout;
    folder->addWidget(new QLabel(QStringLiteral("Active folder: "), g));
    m_lblActiveFolder = new QLabel(g);
    m_lblActiveFolder->setObjectName(QStringLiteral("lblActiveFolder"));
    m_lblActiveFolder->setStyleSheet(QStringLiteral("color: rgb(0,0,128); font-weight: bold;"));
    folder->addWidget(m_lblActiveFolder);
    folder->addStretch(1);
    v->addLayout(folder);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(makeButton(QStringLiteral("btnNewVTD"), QStringLiteral("Create file"), g));
    buttons->addWidget(makeButton(QStringLiteral("btnRenameVTD"), QStringLiteral("Rename file"), g));
    buttons->addWidget(makeButton(QStringLiteral("btnRemoveVTD"), QStringLiteral("Remove file"), g));
    buttons->addStretch(1);
    // The reader navigator does nothing while mayChangeReader refuses, the same rule the grid
    // enforces.
    buttons->addWidget(navigator(m_ws.readers, g, [this] { return m_ws.mayChangeReader(); }));
    v->addLayout(buttons);
    return g;
}

QWidget *MainWindow::buildCardGroup()
{
    auto *g = new QGroupBox(QStringLiteral("KDR card table"));
    g->setObjectName(QStringLiteral("GroupBox8"));
    auto *v = new QVBoxLayout(g);
    v->setContentsMargins(6, 4, 6, 4);
    v->setSpacing(3);

    auto *search = new QHBoxLayout;
    m_searchBox2 = new QLineEdit(g);
    m_searchBox2->setObjectName(QStringLiteral("SearchBox2"));
    m_searchBox2->setPlaceholderText(QStringLiteral("Search"));
    m_searchBox2->setClearButtonEnabled(true);
    m_searchBox2->setMinimumWidth(80);
    search->addWidget(m_searchBox2, 1);
    search->addWidget(new QLabel(QStringLiteral("by field:"), g));
    m_cbSearchField2 = new QComboBox(g);
    m_cbSearchField2->setObjectName(QStringLiteral("cbSearchField2"));
    m_cbSearchField2->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_cbSearchField2->setMinimumContentsLength(10);
    for (const SearchField &f : cardSearchFields()) m_cbSearchField2->addItem(f.item);
    search->addWidget(m_cbSearchField2);
    m_cbCompare = new QCheckBox(QStringLiteral("Compare cards"), g);
    m_cbCompare->setObjectName(QStringLiteral("cbCompare"));
    m_cbCompare->setToolTip(QStringLiteral("is read = saved"));
    search->addWidget(m_cbCompare);
    // The navigator shares the search line: every line less is a card row more.
    search->addWidget(navigator(m_ws.cards, g));
    v->addLayout(search);

    m_cardGrid = new QTableView(g);
    m_cardGrid->setObjectName(QStringLiteral("CRDBGrid1"));
    m_cardGrid->setModel(m_cardProxy);
    m_cardGrid->setItemDelegate(new GridDelegate(m_cardGrid));
    m_cardGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Unlike the reader grid, several cards can be selected at once for the bulk commands.
    m_cardGrid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_cardGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_cardGrid->setSortingEnabled(true);
    m_cardGrid->sortByColumn(-1, Qt::AscendingOrder);
    m_cardGrid->setContextMenuPolicy(Qt::NoContextMenu); // the grid offers no menu of its own
    m_cardGrid->verticalHeader()->setDefaultSectionSize(20);
    m_cardGrid->verticalHeader()->setVisible(false);
    m_cardGrid->horizontalHeader()->setStretchLastSection(true);
    m_cardGrid->horizontalHeader()->setMinimumSectionSize(20);
    m_cardGrid->setToolTip(QStringLiteral("- Double click for change card\r\n- Use (CTRL + mouse click) or (SHIFT + arrow keys) to select multiple cards"));
    const int cardWidths[] = {38, 64, 64, 96, 22, 96};
    // The empty samples leave the last three columns at their given minimums or their titles.
    const char *const cardSamples[] = {"4000", "16777215", "16777215", "", "", ""};
    fitColumns(m_cardGrid, cardWidths, cardSamples);
    v->addWidget(m_cardGrid, 1);
    followCurrent(m_cardGrid, m_cardProxy, m_cardModel);


    auto *grid = new QGridLayout;
    grid->setSpacing(3);
    grid->addWidget(makeButton(QStringLiteral("btnSaveAs"), QStringLiteral("Export As..."), g), 0, 0);
    grid->addWidget(makeButton(QStringLiteral("btnImportAs"), QStringLiteral("Import As..."), g), 0, 1);
    grid->addWidget(makeButton(QStringLiteral("btnSmplAppend"), QStringLiteral("Add data..."), g), 0, 2);
    grid->addWidget(makeButton(QStringLiteral("btnRestoreCards"), QStringLiteral("Restore..."), g), 1, 0);
    grid->addWidget(makeButton(QStringLiteral("btnAutoFillPerson"), QStringLiteral("Auto-fill person"), g), 1, 1);
    grid->addWidget(makeButton(QStringLiteral("btnPrint"), QStringLiteral("Print"), g), 1, 2);
    v->addLayout(grid);
    return g;
}

QWidget *MainWindow::buildRightColumn()
{
    auto *col = new QWidget;
    // A fixed width, which arrangeLog subtracts when it works out the room left for the log.
    col->setFixedWidth(226);
    auto *v = new QVBoxLayout(col);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);

    auto *port = new QGroupBox(QStringLiteral("Select COM Port"), col);
    port->setObjectName(QStringLiteral("GroupBox1"));
    auto *pl = new QGridLayout(port);
    pl->setContentsMargins(6, 4, 6, 4);
    auto *cbPort = new PortComboBox(port);
    connect(cbPort, &PortComboBox::aboutToShowPopup, this, &MainWindow::portListAboutToShow);
    m_cbPort = cbPort;
    m_cbPort->setObjectName(QStringLiteral("cbPort"));
    m_cbPort->setMinimumWidth(100);
    pl->addWidget(m_cbPort, 0, 0);
    pl->addWidget(makeButton(QStringLiteral("btnScanPort"), QStringLiteral("Scan Port"), port), 0, 1);
    pl->addWidget(makeButton(QStringLiteral("btnFindKDR"), QStringLiteral("Check KDR status"), port), 1, 0, 1, 2);
    v->addWidget(port);

    // A command button with its "+" menu button beside it.
    auto withMenu = [this](QGridLayout *l, int row, QPushButton *main, const QString &plusName, QMenu **menu, QWidget *parent) {
        l->addWidget(main, row, 0);
        // The "+" button is registered too, so the command table enables and disables it like the
        // others.
        QPushButton *plus = makeButton(plusName, QStringLiteral("+"), parent);
        plus->setFixedWidth(24);
        *menu = new QMenu(plus);
        connect(plus, &QPushButton::clicked, this, [plus, m = *menu] {
            // An empty menu does not open; a non-empty one opens just below the button.
            if (!m->isEmpty()) m->popup(plus->mapToGlobal(QPoint(0, plus->height())));
        });
        l->addWidget(plus, row, 1);
    };

    auto *cards = new QGroupBox(QStringLiteral("Operations with cards"), col);
    cards->setObjectName(QStringLiteral("GroupBox2"));
    auto *cl = new QGridLayout(cards);
    cl->setContentsMargins(6, 4, 6, 4);
    cl->setSpacing(3);
    withMenu(cl, 0, makeButton(QStringLiteral("btnReadKDR"), QStringLiteral("Read All Cards"), cards), QStringLiteral("btnSaveReadCards"), &m_menuSaveRead, cards);
    // The object names are how menuAction and the start-time enabling in the constructor find each
    // action.
    for (const auto &[caption, name] : {std::pair{"Save read cards", "Savereadcards1"},
                                        std::pair{"Save read cards and functions", "Savereadcardsandfunctions1"},
                                        std::pair{"Clear read cards", "Clearreadcards1"}})
        m_menuSaveRead->addAction(QString::fromLatin1(caption))->setObjectName(QString::fromLatin1(name));
    m_menuSaveRead->addSeparator();
    m_menuSaveRead->addAction(QStringLiteral("Read all readers"))->setObjectName(QStringLiteral("ReadAllReaders1"));
    cl->addWidget(makeButton(QStringLiteral("btnReadKDRFunc"), QStringLiteral("Read All functions"), cards), 1, 0);
    withMenu(cl, 2, makeButton(QStringLiteral("btnUpdateCards"), QStringLiteral("Update cards"), cards), QStringLiteral("btnWriteAllCards"), &m_menuWriteAll, cards);
    m_menuWriteAll->addAction(QStringLiteral("Select card(s) for update"))->setObjectName(QStringLiteral("Selectcardsforupdate1"));
    m_menuWriteAll->addAction(QStringLiteral("Deselect card(s) for update"))->setObjectName(QStringLiteral("Deselectcardsforupdate1"));
    m_menuWriteAll->addSeparator();
    m_menuWriteAll->addAction(QStringLiteral("Select ALL cards for update"))->setObjectName(QStringLiteral("WriteALLcards1"));
    m_menuWriteAll->addAction(QStringLiteral("Deselect ALL cards for update"))->setObjectName(QStringLiteral("UnSetwriteALLcards1"));
    // The site form of "Update cards": every reader of the folder in one bus session.
    m_menuWriteAll->addSeparator();
    m_menuWriteAll->addAction(QStringLiteral("Update all readers"))->setObjectName(QStringLiteral("UpdateAllReaders1"));
    cl->addWidget(makeButton(QStringLiteral("btnChangeCard"), QStringLiteral("Change(Add) card"), cards), 3, 0);
    withMenu(cl, 4, makeButton(QStringLiteral("btnDelCard"), QStringLiteral("Delete card(s)"), cards), QStringLiteral("btnToSelForDel"), &m_menuSelForDel, cards);
    m_menuSelForDel->addAction(QStringLiteral("Select ALL cards to delete/set"))->setObjectName(QStringLiteral("Selectcardsfordelete"));
    m_menuSelForDel->addAction(QStringLiteral("Deselect ALL cards to delete/set"))->setObjectName(QStringLiteral("DeselectALLcardstodeleteset1"));
    cl->addWidget(makeButton(QStringLiteral("btnChangeFunction"), QStringLiteral("Set function(s)"), cards), 5, 0);
    v->addWidget(cards);

    auto *params = new QGroupBox(QStringLiteral("Operations with parameters"), col);
    params->setObjectName(QStringLiteral("GroupBox4"));
    auto *prl = new QHBoxLayout(params);
    prl->setContentsMargins(6, 4, 6, 4);
    prl->addWidget(makeButton(QStringLiteral("btnGetParams"), QStringLiteral("Get parameters"), params));
    prl->addWidget(makeButton(QStringLiteral("btnChangeParams"), QStringLiteral("Set parameters"), params));
    v->addWidget(params);

    // Created without a parent here; buildUi puts it into the log column after this returns, so
    // buildRightColumn must run first.
    m_memo = new QPlainTextEdit;
    m_memo->setObjectName(QStringLiteral("Memo1"));
    m_memo->setReadOnly(true);
    m_memo->setLineWrapMode(QPlainTextEdit::WidgetWidth); // long lines stay readable in a narrow log
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPointSize(8);
    m_memo->setFont(mono);
    m_memo->setMinimumSize(120, 60);
    // The log lives in memory only: its context menu can keep it in a file.
    m_memo->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_memo, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        QMenu *menu = m_memo->createStandardContextMenu(pos);
        // A new menu is built on each request, and this frees it once it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addSeparator();
        QAction *save = menu->addAction(QStringLiteral("Save log..."));
        save->setObjectName(QStringLiteral("actSaveLog"));
        connect(save, &QAction::triggered, this, &MainWindow::saveLogRequested);
        menu->popup(m_memo->viewport()->mapToGlobal(pos));
    });
    v->addStretch(1);
    return col;
}

void MainWindow::followCurrent(QTableView *view, QSortFilterProxyModel *proxy, TableModel *model)
{
    Table &t = model->table();
    // The view's current row drives the table's cursor, and the other way round.
    auto showCurrent = [view, proxy, model, &t] {
        // rowOf gives -1 when the cursor's record is not in the model, and nothing is shown.
        const int row = model->rowOf(t.current());
        if (row < 0) return;
        const QModelIndex idx = proxy->mapFromSource(model->index(row, 0));
        // A cursor moved from the view itself (click, Ctrl+click, Shift+arrows) keeps the view's
        // selection; a cursor moved elsewhere (search, navigator) selects just its row.
        if (view->selectionModel()->currentIndex().row() != idx.row())
            view->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Scrolls to the cursor row even when the view already had it current.
        view->scrollTo(idx);
    };
    // Only the reader grid is subject to the mayChangeReader veto.
    const bool readers = model == m_readerModel;
    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this, &t, proxy, model, view, readers, showCurrent](const QModelIndex &cur) {
        if (!cur.isValid()) return;
        const int rec = model->recordAt(proxy->mapToSource(cur).row());
        // Rows without a record are ignored, as is a row already under the cursor; the latter ends
        // the round trip when showCurrent moves the view to the cursor.
        if (rec < 0 || rec == t.current()) return;
        // The undo runs on the next event-loop pass, after this signal is handled. Clearing the
        // current index first makes showCurrent's row comparison fail, so it selects the cursor's
        // row again.
        if (readers && !m_ws.mayChangeReader()) {
            // The running command works on the selected reader's table: the row goes back.
            QTimer::singleShot(0, view, [view, showCurrent] {
                view->selectionModel()->clearCurrentIndex();
                showCurrent();
            });
            return;
        }
        // This emits currentChanged and so runs showCurrent, which finds the view already on the
        // row and only scrolls.
        t.setCurrent(rec);
    });
    // The current row's frame spans the row: repaint all of it.
    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, view, [view] { view->viewport()->update(); });
    connect(&t, &Table::currentChanged, view, showCurrent);
    // Queued, so the row is selected again after the view and proxy have handled the reset.
    connect(model, &QAbstractItemModel::modelReset, view, showCurrent, Qt::QueuedConnection);
    // Each selection change is copied to the model, which draws the selected rows in bold on pale
    // green.
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, view, model] { syncSelection(view, model); });
}

void MainWindow::syncSelection(QTableView *view, TableModel *model)
{
    auto *proxy = static_cast<QSortFilterProxyModel *>(view->model());
    QSet<int> recs;
    // Selected rows map back to records; a set keeps each record once.
    for (const QModelIndex &i : view->selectionModel()->selectedRows()) recs.insert(model->recordAt(proxy->mapToSource(i).row()));
    model->setSelectedRecords(recs);
}

QList<int> MainWindow::selectedCardRecords() const
{
    QList<int> recs;
    for (const QModelIndex &i : m_cardGrid->selectionModel()->selectedRows())
        recs << m_cardModel->recordAt(m_cardProxy->mapToSource(i).row());
    return recs;
}

void MainWindow::clearCardSelection()
{
    // Only a selection of more than one row is cleared; a single selected row stays with the
    // cursor.
    if (m_cardGrid->selectionModel()->selectedRows().size() > 1) m_cardGrid->clearSelection();
}

void MainWindow::selectCardRecords(const QSet<int> &records)
{
    QItemSelection sel;
    for (int rec : records) {
        const int row = m_cardModel->rowOf(rec);
        if (row < 0) continue;
        const QModelIndex idx = m_cardProxy->mapFromSource(m_cardModel->index(row, 0));
        // Records hidden by the proxy give an invalid index and are left out.
        if (idx.isValid()) sel.select(idx, idx);
    }
    // The current index is kept and set back with NoUpdate, so the cursor row stays the same and
    // the new selection is not changed.
    const QModelIndex current = m_cardGrid->selectionModel()->currentIndex();
    m_cardGrid->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_cardGrid->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
}

QAction *MainWindow::menuAction(QMenu *menu, const QString &name)
{
    for (QAction *a : menu->actions())
        if (a->objectName() == name) return a;
    // nullptr when no action in the menu has that object name.
    return nullptr;
}

void MainWindow::requestScrollRefresh()
{
    // Has an effect only while auto-scroll is on; each call restarts the 100 ms wait.
    if (m_actAutoScroll->isChecked()) m_scrollRefresh.start();
}

void MainWindow::setGridsDetached(bool detached)
{
    // Both grids are switched together.
    m_readerModel->setDetached(detached);
    m_cardModel->setDetached(detached);
}

void MainWindow::refreshScroll()
{
    // Nudging the width makes the grid lay out its scroll bar for the newly loaded table.
    m_cardGrid->resize(m_cardGrid->width() + 1, m_cardGrid->height());
    // The net width is unchanged; only the two layout passes matter.
    m_cardGrid->resize(m_cardGrid->width() - 1, m_cardGrid->height());
}

void MainWindow::UpdateBtnState()
{
    CommandInputs in;
    in.online = m_ws.selectedReaderOnline();
    in.bus9600 = m_bus9600;
    in.cardRecords = m_ws.cards.recordCount();
    // Backups are looked up only when there are cards, because the only rule that reads them also
    // needs cards.
    in.backupsInInactiveFolder = in.cardRecords > 0 && m_ws.hasRestorableBackups();
    const auto states = commandStates(in);
    // Buttons outside the table, such as btnDelCard, are left alone here; updateCardButtons sets
    // those two below.
    for (auto it = states.begin(); it != states.end(); ++it)
        if (QPushButton *b = button(it.key())) b->setEnabled(it.value());
    updateCardButtons();
}

void MainWindow::SetMainFileBtn(bool isEnabled)
{
    button(QStringLiteral("btnRenameVTD"))->setEnabled(isEnabled);
    button(QStringLiteral("btnRemoveVTD"))->setEnabled(isEnabled);
    m_txtNote->setEnabled(isEnabled);
}

void MainWindow::updateCardButtons()
{
    // Not while a search box steers the cursor.
    if (m_searchBox1->hasFocus() || m_searchBox2->hasFocus()) return;
    const int rec = m_ws.cards.current();
    // The two buttons need a current record whose saved card number is not null.
    const bool has = rec >= 0 && !m_ws.cards.storedValue(rec, CardField::CardNoSaved).isNull();
    button(QStringLiteral("btnDelCard"))->setEnabled(cardButtonsEnabled(has));
    button(QStringLiteral("btnChangeFunction"))->setEnabled(cardButtonsEnabled(has));
}

void MainWindow::setBus9600(bool on)
{
    // Stored first, because UpdateBtnState reads m_bus9600 for the OnlineHlxBus rule.
    m_bus9600 = on;
    UpdateBtnState();
}

void MainWindow::initLabel()
{
    QString text;
    // LOADING takes precedence over DOWNLOADING, and either takes precedence over the folder name.
    if (m_ws.loadingFiles)
        text = QStringLiteral("LOADING");
    else if (m_ws.downloadingFiles)
        text = QStringLiteral("DOWNLOADING");
    else
        text = folderChoiceLabel(m_ws.activeSubfolder());
    m_lblActiveFolder->setText(text);
}

QString MainWindow::formatElapsed(qint64 ms)
{
    // E.g. 3725000 ms is 3725 s, shown as "01:02:05"; hours do not wrap, so 100 hours show as
    // "100:00:00".
    const qint64 s = ms / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

void MainWindow::startElapsed(bool reset)
{
    // Without a reset the counter goes on from where it stopped (a command in several stages).
    if (reset || !m_elapsed.isValid()) {
        m_elapsedBase = 0;
    } else {
        // While the tick runs, the time since the last start is added; after stopElapsed, the time
        // measured up to the stop is added, e.g. a 5 s first stage makes the second stage start at
        // 00:00:05.
        m_elapsedBase += m_elapsedTick.isActive() ? m_elapsed.elapsed() : m_stoppedAt;
    }
    m_elapsed.start();
    m_timeElapsed->setText(formatElapsed(m_elapsedBase));
    m_elapsedTick.start();
}

void MainWindow::stopElapsed()
{
    // A second stop does nothing, so m_stoppedAt keeps the first stop's value.
    if (!m_elapsedTick.isActive()) return;
    m_stoppedAt = m_elapsed.elapsed();
    m_timeElapsed->setText(formatElapsed(m_elapsedBase + m_stoppedAt));
    m_elapsedTick.stop();
}

void MainWindow::resetElapsed()
{
    m_elapsedTick.stop();
    m_elapsed.invalidate();
    // With the timer invalid, the next startElapsed starts from zero even without a reset.
    m_elapsedBase = m_stoppedAt = 0;
    m_timeElapsed->setText(formatElapsed(0));
}

void MainWindow::firstLoadFinished()
{
    // Acts only during the startup chain; later loads do not ask about a new version.
    if (!m_ws.startupChainPending) return;
    emit newVersionRequested();
}

void MainWindow::updateCheckFinished(bool newVersionStarted)
{
    if (!m_ws.startupChainPending) return;
    // Cleared first, so the chain runs only once.
    m_ws.startupChainPending = false;
    if (newVersionStarted) {
        // Goes through closeEvent, whose checks still apply.
        close();
        return;
    }
    // "Scan Port" becomes available and scans the selected port unless it is "offline".
    emit startupScanRequested();
}

void MainWindow::showAbout()
{
    // Created on first use and kept for later calls.
    if (!m_about) m_about = new AboutDialog(this);
    m_about->exec();
}

void MainWindow::showEvent(QShowEvent *e)
{
    QMainWindow::showEvent(e);
    // The work below runs on the first show only.
    if (m_shown) return;
    m_shown = true;
    if (m_restoreMaximized) setWindowState(windowState() | Qt::WindowMaximized);
    // On screens 1024 pixels wide or less, the window is maximized and also given the screen's
    // available area by hand.
    if (QScreen *s = screen(); s && s->geometry().width() <= 1024) {
        // Maximized: top-left corner, the work area's height; also without a window manager.
        setWindowState(windowState() | Qt::WindowMaximized);
        setGeometry(s->availableGeometry());
    }
    initLabel();
    divideGrids();
    // The load and the port list run once the window is up.
    QTimer::singleShot(0, this, [this] {
        // Runs from the event loop once the window is on screen: the load is requested, then the
        // port type is logged and the port list is requested.
        emit refreshRequested();
        const QString line = portTypeLogLine(m_ws.settings.timeOutProtokol);
        // An empty line is not logged.
        if (!line.isEmpty()) m_ws.log.append(line);
        emit showPortsRequested();
    });
}

void MainWindow::closeEvent(QCloseEvent *e)
{
    // A running load or download refuses the close outright, with a log line naming its thread.
    const CloseDecision d = decideClose(m_ws.loadingFiles, m_loaderThreadId, m_ws.downloadingFiles, m_downloadThreadId);
    if (!d.allowed) {
        m_ws.log.append(d.logLine);
        e->ignore();
        return;
    }
    if (m_ws.busCommandRunning) {
        // The command is aborted first; the window closes once it has ended.
        e->ignore();
        // While an abort requested by an earlier close is pending, further close attempts are
        // ignored without asking.
        if (m_closeWhenIdle) return;
        Prompter *p = m_ws.prompter();
        // Without a prompter the close is refused and the command keeps running.
        if (!p || p->message(DlgType::Confirmation, QStringLiteral("A bus command is still running. Abort it and close the program?"),
                             {Btn::Yes, Btn::No}) != Btn::Yes)
            return;
        m_closeWhenIdle = true;
        m_ws.log.append(QStringLiteral("> Closing: the running bus command is aborted first."));
        emit abortRequested();
        return;
    }
    // Settings and layout are saved only on a close that is accepted.
    SaveSettingsIfMissing(m_ws);
    saveLayout();
    e->accept();
}

void MainWindow::resizeEvent(QResizeEvent *e)
{
    // The log is placed before the base class handles the resize, and the status panels are sized
    // after it.
    arrangeLog();
    QMainWindow::resizeEvent(e);
    layoutStatusPanels();
}

void MainWindow::arrangeLog()
{
    // Beside the commands when the log gets a useful width there, otherwise below them.
    const int room = width() - std::max(m_leftColumn->width(), m_leftColumn->minimumSizeHint().width()) - m_commands->width() - 20;
    const auto dir = room >= 220 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (m_rightArea->direction() != dir) m_rightArea->setDirection(dir);
}


} // namespace kdr
