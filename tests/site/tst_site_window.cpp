// The site commands in the running program, without a bus: finding a card, revoking it (the
// readers keep the emptied slots marked), issuing one through the dialog, the journal view, and
// the bus commands refusing to start without an interface.
#include "app/AppController.h"
#include "app/SiteController.h"
#include "bus/BusEngine.h"
#include "store/Records.h"
#include "store/VtdFile.h"
#include "store/Workspace.h"
#include "store/WriteJournal.h"
#include "ui/FindCardDialog.h"
#include "ui/IssueCardDialog.h"
#include "ui/JournalDialog.h"
#include "ui/MainWindow.h"
#include "ui/SiteResultDialog.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "ProgramTestUtil.h"

using namespace kdr;

namespace {
using testutil::Answerer;

// Writes the program settings through testutil::writeProgramIni and three reader files into its
// folder: 101 with card 4711 in slot 1 and 5 in slot 2, 102 with 6 in slot 1, 103 with 4711 in
// slot 9, each holder named "Holder <card>". Returns an empty string if any step fails; file names
// are appended without a separator, so the returned folder ends in one.
QString programFolder(const QTemporaryDir &dir)
{
    const QString folder = testutil::writeProgramIni(dir, QStringLiteral("aExtraPorts=%1ttyNONE\r\naLastPort=%1ttyNONE\r\n"));
    if (folder.isEmpty()) return QString();
    const QList<std::pair<qint32, QList<std::pair<int, qint32>>>> readers{{101, {{1, 4711}, {2, 5}}}, {102, {{1, 6}}}, {103, {{9, 4711}}}};
    for (const auto &[serial, cards] : readers) {
        CardTable t;
        t.resetToSlots(kSlots2000);
        t.setValue(0, CardField::KDRSerial, Value(serial));
        for (auto [slot, card] : cards) {
            // Row index is slot - 1, so slot 9 of 103 is row 8.
            t.setValue(slot - 1, CardField::CardNoSaved, Value(card));
            t.setValue(slot - 1, CardField::CardHolder, Value(QStringLiteral("Holder %1").arg(card)));
        }
        if (!SaveTableToFile(t, folder + QStringLiteral("%1.vtd").arg(serial)).isEmpty()) return QString();
    }
    return folder;
}

// Reads the file from disk on each call, so the checks see what the program saved rather than its
// in-memory tables; the read's result is not checked.
std::unique_ptr<CardTable> file(const QString &folder, int serial)
{
    auto t = std::make_unique<CardTable>();
    readVtdFile(folder + QStringLiteral("%1.vtd").arg(serial), *t);
    return t;
}
} // namespace

class TestSiteWindow : public QObject {
    Q_OBJECT
private slots:
    void findRevokeIssueJournal();
};

void TestSiteWindow::findRevokeIssueJournal()
{
    QTemporaryDir dir;
    const QString folder = programFolder(dir);
    QVERIFY(!folder.isEmpty());
    AppController app(folder + QStringLiteral("KDR02.x64"));
    MainWindow &w = app.window();
    Workspace &ws = app.workspace();
    w.show();
    // Files load in the background; the wait ends when all three readers are listed and loading
    // has finished.
    QTRY_VERIFY_WITH_TIMEOUT(ws.readers.recordCount() == 3 && !ws.loadingFiles, 60000);
    // The start-up chain (update check, then the port scan) must be over: a site command is refused
    // while the scan runs.
    QTRY_VERIFY_WITH_TIMEOUT(!ws.startupChainPending, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!app.bus().operationRunning(), 60000);

    // Find by card, then by part of a name in another case.
    QAction *findAct = MainWindow::menuAction(w.functionsMenu(), QStringLiteral("FindCardAll1"));
    QVERIFY(findAct);
    findAct->trigger();
    FindCardDialog *find = w.findChild<FindCardDialog *>();
    QVERIFY(find && find->isVisible());
    // Mixed case still finds "Holder 6", and only on 102: the other holders are named for cards
    // 4711 and 5.
    find->personEdit()->setText(QStringLiteral("hOLDER 6"));
    find->find();
    QCOMPARE(find->results()->rowCount(), 1);
    QCOMPARE(find->results()->item(0, 0)->text(), QStringLiteral("102.vtd"));
    QVERIFY(!find->revokeButton()->isEnabled()); // a name search revokes nothing
    find->cardEdit()->setText(QStringLiteral("4711"));
    find->find();
    // With the name still typed, the card search finds the two readers holding 4711; the second
    // row's slot column shows 9 from 103.
    QCOMPARE(find->results()->rowCount(), 2);
    QCOMPARE(find->results()->item(1, 2)->text(), QStringLiteral("9"));

    // Revoke, after the question; no bus: both readers keep the emptied slot marked.
    QString asked;
    {
        // Answers the confirmation with Yes and keeps its text; the block ends this answerer
        // before the issue dialog needs a different one.
        Answerer answer([&](QWidget *m) {
            if (auto *box = qobject_cast<QMessageBox *>(m)) {
                asked = box->text();
                box->button(QMessageBox::Yes)->click();
            }
        });
        find->revokeButton()->click();
        // The result dialog appears only when the revoke has finished.
        QTRY_VERIFY_WITH_TIMEOUT(app.site().lastResult(), 60000);
    }
    QVERIFY(asked.startsWith(QLatin1String("Revoke card 4711 from every reader?")));
    QTableWidget *result = app.site().lastResult()->table();
    QCOMPARE(result->rowCount(), 2);
    // With no bus the slot is emptied in the file and kept marked as changed instead of being
    // written to the reader.
    QCOMPARE(result->item(0, 2)->text(), QStringLiteral("marked (offline)"));
    // Row 0 of 101 lost 4711 and is flagged, row 8 of 103 likewise, while row 1 of 101 keeps card
    // 5.
    QVERIFY(file(folder, 101)->storedValue(0, CardField::CardNoSaved).isNull());
    QVERIFY(file(folder, 101)->storedValue(0, CardField::IsCardChanged).toBool());
    QVERIFY(file(folder, 103)->storedValue(8, CardField::IsCardChanged).toBool());
    QCOMPARE(file(folder, 101)->storedValue(1, CardField::CardNoSaved), Value(qint32(5)));
    app.site().lastResult()->close();
    // The next command waits for lastResult() again, so it has to be empty first.
    QTRY_VERIFY(!app.site().lastResult());

    // Issue through the dialog to one reader.
    {
        Answerer answer([&](QWidget *m) {
            if (auto *dlg = qobject_cast<IssueCardDialog *>(m)) {
                dlg->cardEdit()->setText(QStringLiteral("880"));
                dlg->personEdit()->setText(QStringLiteral("New Person"));
                // The second reader in the list; the check on 102.vtd below shows that it is
                // reader 102.
                dlg->readerList()->item(1)->setCheckState(Qt::Checked);
                dlg->accept();
            }
        });
        MainWindow::menuAction(w.functionsMenu(), QStringLiteral("IssueCard1"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(app.site().lastResult(), 60000);
    }
    QCOMPARE(app.site().lastResult()->table()->rowCount(), 1);
    // Slot 1 of 102 holds card 6, so slot 2 (row 1 in the file) is the first free one.
    QCOMPARE(app.site().lastResult()->table()->item(0, 1)->text(), QStringLiteral("2")); // the first free slot
    QCOMPARE(file(folder, 102)->storedValue(1, CardField::CardNoSaved), Value(qint32(880)));
    QCOMPARE(file(folder, 102)->storedValue(1, CardField::CardHolder).toText(), QStringLiteral("New Person"));

    // Without an interface the bus commands refuse and say why.
    MainWindow::menuAction(w.writeAllCardsMenu(), QStringLiteral("UpdateAllReaders1"))->trigger();
    MainWindow::menuAction(w.saveReadCardsMenu(), QStringLiteral("ReadAllReaders1"))->trigger();
    // Each of the two commands logs the same error once.
    QCOMPARE(ws.log.lines().count(QStringLiteral("ERROR: No bus interface found: scan the port first.")), 2);

    // The journal view with its filters.
    JournalEntry e;
    // One entry object is reused: the second append changes only serial and old card, keeping
    // time, slot, function and result.
    e.time = QDateTime::currentDateTime();
    e.serial = 101;
    e.slot = 1;
    e.oldCard = QStringLiteral("4711");
    e.function = QStringLiteral("FF");
    e.ok = true;
    QVERIFY(WriteJournal::append(ws.activeFolderPath(), e).isEmpty());
    e.serial = 103;
    e.oldCard = QStringLiteral("12");
    QVERIFY(WriteJournal::append(ws.activeFolderPath(), e).isEmpty());
    MainWindow::menuAction(w.functionsMenu(), QStringLiteral("ShowJournal1"))->trigger();
    JournalDialog *journal = w.findChild<JournalDialog *>();
    QVERIFY(journal);
    QCOMPARE(journal->table()->rowCount(), 2);
    journal->cardEdit()->setText(QStringLiteral("4711"));
    // The filter takes effect as the text changes, with no further action.
    QCOMPARE(journal->table()->rowCount(), 1);
    journal->cardEdit()->clear();
    journal->readerEdit()->setText(QStringLiteral("103"));
    QCOMPARE(journal->table()->rowCount(), 1);
    // Column 3 holds the old card, 12 from the second entry.
    QCOMPARE(journal->table()->item(0, 3)->text(), QStringLiteral("12"));
}

QTEST_MAIN(TestSiteWindow)
#include "tst_site_window.moc"
