/*
 * Connects the main window's site menu entries to one SiteOperation and mirrors its run in the
 * window. "Update all readers" and "Read all readers" go through toggle, which aborts the same
 * kind if it is running and otherwise starts it. The operation's started, readerProgress and
 * cardProgress signals relabel those menu entries and drive the window's shared progress bar.
 * finished resets the entries and the bar, reselects the current reader and opens a result dialog.
 * The find dialog is kept as a single instance, the issue dialog runs modally, and each journal
 * request opens a new self-deleting dialog.
 */
#include "app/SiteController.h"

#include "store/ReaderStore.h"
#include "store/Workspace.h"
#include "ui/FindCardDialog.h"
#include "ui/IssueCardDialog.h"
#include "ui/JournalDialog.h"
#include "ui/MainWindow.h"
#include "ui/SiteResultDialog.h"

#include <QAction>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>

namespace kdr {

namespace {
// Default menu captions, also used as the result dialog's title for the update-all and read-all
// runs.
const QString kUpdateAll = QStringLiteral("Update all readers");
const QString kReadAll = QStringLiteral("Read all readers");
} // namespace

SiteController::SiteController(Workspace &ws, BusEngine &bus, CardMemory &memory, ReaderStore &store, MainWindow &window, QObject *parent)
    : QObject(parent), m_ws(ws), m_store(store), m_w(window), m_op(ws, bus, memory)
{
    connect(MainWindow::menuAction(m_w.writeAllCardsMenu(), QStringLiteral("UpdateAllReaders1")), &QAction::triggered, this,
            [this] { toggle(SiteOperation::Kind::UpdateAll); });
    connect(MainWindow::menuAction(m_w.saveReadCardsMenu(), QStringLiteral("ReadAllReaders1")), &QAction::triggered, this,
            [this] { toggle(SiteOperation::Kind::ReadAll); });
    QMenu *fn = m_w.functionsMenu();
    connect(MainWindow::menuAction(fn, QStringLiteral("FindCardAll1")), &QAction::triggered, this, [this] { openFind(); });
    connect(MainWindow::menuAction(fn, QStringLiteral("IssueCard1")), &QAction::triggered, this, &SiteController::openIssue);
    connect(MainWindow::menuAction(fn, QStringLiteral("ShowJournal1")), &QAction::triggered, this, &SiteController::openJournal);

    QProgressBar *pb = m_w.progressBar();
    // The kind is stored at start so that onFinished can title its result dialog; setCaptions
    // reads running() to choose the Abort captions.
    connect(&m_op, &SiteOperation::started, this, [this](SiteOperation::Kind k) {
        m_lastKind = k;
        setCaptions();
    });
    connect(&m_op, &SiteOperation::readerProgress, pb, [pb](int i, int n, const QString &reader) {
        // QProgressBar replaces %p% with the percentage, so reader 2 of 5 named A at value 4 of 10
        // shows "Reader 2 of 5 (A): 40%".
        pb->setFormat(QStringLiteral("Reader %1 of %2 (%3): %p%").arg(i).arg(n).arg(reader));
        pb->setTextVisible(true);
    });
    connect(&m_op, &SiteOperation::cardProgress, pb, [pb](int done, int total) {
        // A total of 0 gives the range 0..1 instead of 0..0, which QProgressBar would draw as a
        // busy indicator.
        pb->setRange(0, std::max(1, total));
        pb->setValue(done);
    });
    connect(&m_op, &SiteOperation::finished, this, &SiteController::onFinished);
}

void SiteController::setCaptions()
{
    const SiteOperation::Kind k = m_op.running();
    // While one runs its menu entry reads "Abort".
    MainWindow::menuAction(m_w.writeAllCardsMenu(), QStringLiteral("UpdateAllReaders1"))
        ->setText(k == SiteOperation::Kind::UpdateAll ? QStringLiteral("Abort update of all readers") : kUpdateAll);
    // Each entry compares against its own kind, so it shows Abort only while its own kind runs.
    MainWindow::menuAction(m_w.saveReadCardsMenu(), QStringLiteral("ReadAllReaders1"))
        ->setText(k == SiteOperation::Kind::ReadAll ? QStringLiteral("Abort reading all readers") : kReadAll);
}

void SiteController::toggle(SiteOperation::Kind k)
{
    // Choosing the running kind's entry a second time aborts it.
    if (m_op.running() == k) {
        m_op.abort();
        return;
    }
    if (k == SiteOperation::Kind::UpdateAll) m_op.startUpdateAll();
    else m_op.startReadAll();
}

FindCardDialog *SiteController::openFind()
{
    // The QPointer becomes null once the dialog is deleted on close, so the next request builds a
    // new dialog with the active folder at that time.
    if (!m_find) {
        m_find = new FindCardDialog(m_ws.activeFolderPath(), &m_w);
        m_find->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_find, &FindCardDialog::revokeRequested, this, [this](qint32 card) {
            Prompter *p = m_ws.prompter();
            const QString q = QStringLiteral("Revoke card %1 from every reader? Readers that answer are written now, the others keep the slot marked.").arg(card);
            // Without a prompter, or with any answer but Yes, nothing starts.
            if (!p || p->message(DlgType::Confirmation, q, {Btn::Yes, Btn::No}) != Btn::Yes) return;
            // The dialog closes only when the revoke actually started; m_find is checked again
            // because it becomes null if the dialog was deleted meanwhile.
            if (m_op.startRevoke(card) && m_find) m_find->close();
        });
    }
    m_find->show();
    m_find->raise();
    return m_find;
}

void SiteController::openIssue()
{
    IssueCardDialog dlg(m_op.readerFiles(), &m_w);
    if (dlg.exec() != QDialog::Accepted) return;
    // Nothing starts unless the dialog was accepted.
    m_op.startIssue(dlg.card(), dlg.person(), dlg.functionCode(), dlg.chosenReaders());
}

void SiteController::openJournal()
{
    auto *dlg = new JournalDialog(m_ws.activeFolderPath(), &m_w);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->show();
}

void SiteController::onFinished()
{
    setCaptions();
    QProgressBar *pb = m_w.progressBar();
    pb->setFormat(QStringLiteral("%p%"));
    pb->setValue(0);
    // The selected reader's labels and grid follow its reloaded table.
    const int row = m_ws.selectedReaderRow();
    if (row >= 0) m_store.selectReader(row);
    // A kind that matches none of the first three, including None, takes the read-all title.
    const QString title = m_lastKind == SiteOperation::Kind::Revoke  ? QStringLiteral("Revoke")
                          : m_lastKind == SiteOperation::Kind::Issue ? QStringLiteral("Issue card")
                          : m_lastKind == SiteOperation::Kind::UpdateAll ? kUpdateAll : kReadAll;
    // The previous result dialog is closed, and so deleted, so that only one is shown at a time.
    if (m_result) m_result->close();
    m_result = new SiteResultDialog(title, m_op.results(), &m_w);
    m_result->setAttribute(Qt::WA_DeleteOnClose);
    m_result->show();
}

} // namespace kdr
