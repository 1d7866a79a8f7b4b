// The main window's frame: menus with their keys, the status bar with its error note, the log's
// colours, and the window's remembered geometry and splitter positions.
#include "ui/MainWindow.h"

#include "store/WindowLayout.h"
#include "store/Workspace.h"
#include "ui/ScreenFit.h"
#include "ui/TableModel.h"
#include "ui/WidgetPrompter.h"

#include <QLabel>
#include <QLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>

namespace kdr {

// Applies the layout saved under the workspace's settings path. The saved rectangle is used only
// when it is valid and lies wholly inside the current work area; otherwise the window is fitted
// fresh. The maximized flag is only stored here, and this method does not maximize the window.
void MainWindow::restoreLayout()
{
    const WindowLayout saved = WindowLayout::load(m_ws.settingsPath());
    // For example, a 1920×1040 work area asks for 1632×1040, with each side raised to the classic
    // client size plus menu bar and status bar heights if that is larger.
    const QRect area = workArea(this);
    if (saved.geometry.isValid() && area.contains(saved.geometry)) {
        setGeometry(saved.geometry);
    } else {
        // A size that suits the screen: most of the work area, at least the classic client size.
        const QSize classic(kClientWidth, kClientHeight + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
        // The full height: the grids want rows more than the window wants a margin.
        fitToScreen(this, QSize(int(area.width() * 0.85), area.height()).expandedTo(classic));
    }
    m_restoreMaximized = saved.maximized;
    // A list with any count other than two is ignored, leaving the splitter as built.
    // m_gridsRestored records whether the grid split came from the file, so divideGrids knows
    // whether to compute one.
    if (saved.columns.size() == 2) m_columnSplitter->setSizes(saved.columns);
    if (saved.grids.size() == 2) m_gridSplitter->setSizes(saved.grids);
    m_gridsRestored = saved.grids.size() == 2;
}

void MainWindow::divideGrids()
{
    if (m_gridsRestored) return;
    // The reader grid gets room for six readers, the card grid the rest.
    centralWidget()->layout()->activate();
    QWidget *readers = m_gridSplitter->widget(0);
    const int total = m_gridSplitter->height() - m_gridSplitter->handleWidth();
    // The header, six default-height rows, both frame edges and 4 px of slack: with a 24 px
    // header, 22 px rows and a 1 px frame, that is 24 + 132 + 2 + 4 = 162.
    const int rowsWanted = m_readerGrid->horizontalHeader()->height() + 6 * m_readerGrid->verticalHeader()->defaultSectionSize() +
                           2 * m_readerGrid->frameWidth() + 4;
    const int chrome = readers->height() - m_readerGrid->height();
    // Capped at half the splitter: a total of 600, chrome of 30 and 162 wanted give min(192, 300)
    // = 192, leaving 408 for the cards.
    const int top = std::min(chrome + rowsWanted, total / 2);
    // A splitter not yet laid out, with little or no height, keeps its sizes.
    if (top > 0 && total > top) m_gridSplitter->setSizes({top, total - top});
}

// normalGeometry stores the restored size even while the window is maximized, and the maximized
// flag is saved separately. A failed save is only reported, with a prefix that isErrorLine
// recognises.
void MainWindow::saveLayout() const
{
    WindowLayout l;
    l.geometry = normalGeometry();
    l.maximized = isMaximized();
    l.columns = m_columnSplitter->sizes();
    l.grids = m_gridSplitter->sizes();
    const QString err = l.save(m_ws.settingsPath());
    if (!err.isEmpty()) m_ws.log.append(QStringLiteral("> ERROR: The window layout was not saved: ") + err);
}

MainWindow::~MainWindow() = default;


// Builds the Functions and About menus around the Commands menu and connects their actions to the
// window's request signals. It also ties the scan-port button, fetched through button() by its
// name, to scanPortRequested.
void MainWindow::buildMenus()
{
    QMenu *fn = menuBar()->addMenu(QStringLiteral("Functions"));
    m_menuFunctions = fn;
    m_actSettings = fn->addAction(QStringLiteral("Settings"));
    m_actSettings->setObjectName(QStringLiteral("Settings1"));
    m_actNewVersion = fn->addAction(QStringLiteral("New version"));
    m_actNewVersion->setObjectName(QStringLiteral("NewVersion1"));
    m_actAutoScroll = fn->addAction(QStringLiteral("Auto-scroll refresh"));
    m_actAutoScroll->setObjectName(QStringLiteral("AutoScrollRefresh1"));
    m_actAutoScroll->setCheckable(true);
    // The check mark starts from the workspace setting, and each toggle writes straight back into
    // it.
    m_actAutoScroll->setChecked(m_ws.settings.refreshScroll);
    m_actRefresh = fn->addAction(QStringLiteral("Refresh .vtd list"));
    m_actRefresh->setObjectName(QStringLiteral("Refresh1"));
    fn->addSeparator();
    fn->addAction(QStringLiteral("Find card in all readers"))->setObjectName(QStringLiteral("FindCardAll1"));
    fn->addAction(QStringLiteral("Issue card to readers"))->setObjectName(QStringLiteral("IssueCard1"));
    fn->addAction(QStringLiteral("Show journal"))->setObjectName(QStringLiteral("ShowJournal1"));
    fn->addSeparator();
    m_actExit = fn->addAction(QStringLiteral("Exit"));
    m_actExit->setObjectName(QStringLiteral("Exit1"));
    m_actRefresh->setShortcut(QKeySequence(Qt::Key_F5));
    buildCommandsMenu();
    QMenu *about = menuBar()->addMenu(QStringLiteral("About"));
    QAction *aboutAct = about->addAction(QStringLiteral("About"));
    aboutAct->setObjectName(QStringLiteral("Abaout1"));

    connect(m_actSettings, &QAction::triggered, this, &MainWindow::settingsRequested);
    connect(m_actNewVersion, &QAction::triggered, this, &MainWindow::newVersionRequested);
    connect(m_actAutoScroll, &QAction::toggled, this, [this](bool on) { m_ws.settings.refreshScroll = on; });
    connect(m_actRefresh, &QAction::triggered, this, &MainWindow::refreshRequested);
    connect(m_actExit, &QAction::triggered, this, &QWidget::close);
    connect(aboutAct, &QAction::triggered, this, &MainWindow::showAbout);
    connect(button(QStringLiteral("btnScanPort")), &QPushButton::clicked, this, &MainWindow::scanPortRequested);
}

// The main commands with their keys; each runs its button, and only while the button is enabled.
void MainWindow::buildCommandsMenu()
{
    m_menuCommands = menuBar()->addMenu(QStringLiteral("Commands"));
    m_menuCommands->setObjectName(QStringLiteral("CommandsMenu"));
    struct Entry {
        const char *button;
        QKeySequence key;
    };
    // Button object names paired with their keys. Each button must exist, because its text is read
    // without a null check.
    const Entry entries[] = {{"btnReadKDR", QKeySequence(Qt::CTRL | Qt::Key_R)}, {"btnUpdateCards", QKeySequence(Qt::CTRL | Qt::Key_U)},
                             {"btnDelCard", QKeySequence(Qt::Key_Delete)}, {"btnPrint", QKeySequence(Qt::CTRL | Qt::Key_P)}};
    QList<QPair<QAction *, QPushButton *>> linked;
    for (const Entry &e : entries) {
        QPushButton *b = button(QString::fromLatin1(e.button));
        QAction *a = m_menuCommands->addAction(b->text());
        // The action is named after the button without its three-letter prefix: btnReadKDR becomes
        // actReadKDR.
        a->setObjectName(QStringLiteral("act") + QString::fromLatin1(e.button).mid(3));
        a->setShortcut(e.key);
        // Not while a text field or a dialog has the keys.
        a->setShortcutContext(Qt::WindowShortcut);
        // The button is the connection's context, so the action stops clicking once the button is
        // destroyed. A disabled or hidden button ignores the key.
        connect(a, &QAction::triggered, b, [b] {
            if (b->isEnabled() && b->isVisible()) b->click();
        });
        linked.append({a, b});
    }
    m_menuCommands->addSeparator();
    QAction *search = m_menuCommands->addAction(QStringLiteral("Search"));
    search->setObjectName(QStringLiteral("actSearch"));
    search->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    connect(search, &QAction::triggered, this, [this] {
        // The card search when the card grid has the focus, otherwise the reader search.
        QLineEdit *box = m_cardGrid->hasFocus() || m_searchBox2->hasFocus() ? m_searchBox2 : m_searchBox1;
        box->setFocus(Qt::ShortcutFocusReason);
        box->selectAll();
    });
    QAction *abort = m_menuCommands->addAction(QStringLiteral("Abort"));
    abort->setObjectName(QStringLiteral("actAbort"));
    abort->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(abort, &QAction::triggered, this, [this] {
        if (m_ws.busCommandRunning) emit abortRequested();
    });
    // The menu shows the buttons' current captions and states.
    connect(m_menuCommands, &QMenu::aboutToShow, this, [linked, abort, this] {
        for (const auto &[a, b] : linked) {
            // While a button's caption reads Abort, the action keeps its earlier caption; aborting
            // has its own entry.
            a->setText(b->text() == QLatin1String("Abort") ? a->text() : b->text());
            a->setEnabled(b->isEnabled());
        }
        abort->setEnabled(m_ws.busCommandRunning);
    });
}

// When m_closeWhenIdle is set, closes the window once. The flag is cleared first, so a second call
// does nothing, and the zero-delay timer lets the current event finish before the window closes.
void MainWindow::busCommandEnded()
{
    if (!m_closeWhenIdle) return;
    m_closeWhenIdle = false;
    QTimer::singleShot(0, this, &QWidget::close);
}

// The error note sits on the left with stretch 1 and starts hidden, while the label, progress bar
// and elapsed time are permanent widgets on the right. The single-shot timer hides the note 6 s
// after it was last shown and gives the bar back its width.
void MainWindow::buildStatusBar()
{
    QStatusBar *sb = statusBar();
    sb->setObjectName(QStringLiteral("SB"));
    sb->setSizeGripEnabled(false);
    m_panel0 = new QLabel(QStringLiteral("Completed:"), sb);
    m_panel0->setFixedWidth(75);
    m_pb = new QProgressBar(sb);
    m_pb->setObjectName(QStringLiteral("PB"));
    m_pb->setRange(0, 100);
    m_pb->setValue(0);
    m_pb->setTextVisible(true);
    m_timeElapsed = new QLabel(formatElapsed(0), sb);
    m_timeElapsed->setObjectName(QStringLiteral("TimeElapsed"));
    m_timeElapsed->setFixedWidth(70);
    m_timeElapsed->setAlignment(Qt::AlignCenter);
    m_statusNote = new QLabel(sb);
    m_statusNote->setObjectName(QStringLiteral("StatusNote"));
    m_statusNote->setStyleSheet(QStringLiteral("color: rgb(192,0,0); font-weight: bold;"));
    m_statusNote->setMinimumWidth(50);
    m_statusNote->hide();
    sb->addWidget(m_statusNote, 1);
    m_statusNoteTimer.setSingleShot(true);
    m_statusNoteTimer.setInterval(6000);
    connect(&m_statusNoteTimer, &QTimer::timeout, this, [this] {
        m_statusNote->hide();
        layoutStatusPanels();
    });
    sb->addPermanentWidget(m_panel0);
    sb->addPermanentWidget(m_pb, 1);
    sb->addPermanentWidget(m_timeElapsed);
}


// Returns early until buildStatusBar has created the bar. The bar gets the panel width less 12,
// never under 50, and a third of that while the note shows: 600 becomes 200.
void MainWindow::layoutStatusPanels()
{
    if (!m_pb) return;
    const int bar = std::max(50, progressPanelWidth(width(), m_panel0->width(), m_timeElapsed->width()) - 12);
    // While a refusal or error is shown, the bar makes room for it.
    m_pb->setFixedWidth(m_statusNote->isVisible() ? std::max(50, bar / 3) : bar);
}

// The prefixes are case-sensitive and must start the line, so "error" or " ERROR" count as plain
// lines.
bool MainWindow::isErrorLine(const QString &line)
{
    return line.startsWith(QLatin1String("ERROR")) || line.startsWith(QLatin1String("> ERROR")) || line.startsWith(QLatin1String(">> ERROR"));
}

// The scroll position is read before inserting, so the view follows new lines only when it was
// already at the end. A new block is opened in every case except an empty document, so the log has
// no leading blank line.
void MainWindow::appendLogLine(const QString &line)
{
    QScrollBar *bar = m_memo->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    QTextCursor c(m_memo->document());
    c.movePosition(QTextCursor::End);
    if (!m_memo->document()->isEmpty()) c.insertBlock(QTextBlockFormat(), QTextCharFormat());
    QTextCharFormat f;
    const bool error = isErrorLine(line);
    if (error) f.setForeground(QColor(192, 0, 0));
    c.insertText(line, f);
    if (atEnd) bar->setValue(bar->maximum());
    if (error) showStatusNote(line);
}

// Each call restarts the timer, so the note stays for 6 s after the latest error. The panels are
// re-laid once the note is visible, so the bar shrinks to make room.
void MainWindow::showStatusNote(const QString &text)
{
    m_statusNote->setText(text);
    m_statusNote->setToolTip(text);
    m_statusNote->show();
    layoutStatusPanels();
    m_statusNoteTimer.start();
}

} // namespace kdr
