// The interchange commands in the running program: the buttons reach the commands, "Import As..."
// of a data file answers through the real dialogs, "Restore..." becomes available once a backup
// copy exists, and "Auto-fill person" shows the current slot and saves when it closes.
#include "app/AppController.h"
#include "store/Records.h"
#include "store/VtdFile.h"
#include "store/Workspace.h"
#include "ui/AutoFillDialog.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "ProgramTestUtil.h"

using namespace kdr;

namespace {
using testutil::Answerer;

QString programFolder(const QTemporaryDir &dir)
{
    const QString folder = testutil::writeProgramIni(dir, QStringLiteral("aExtraPorts=%1ttyNONE\r\naLastPort=%1ttyNONE\r\n"));
    if (folder.isEmpty()) return QString();
    CardTable t;
    t.resetToSlots(kSlots2000);
    for (int id = 1; id <= 10; ++id) t.setValue(id - 1, CardField::CardNoSaved, Value(qint32(id)));
    if (!SaveTableToFile(t, folder + QStringLiteral("123456.vtd")).isEmpty()) return QString();
    t.resetToSlots(kSlots4000);
    t.setValue(0, CardField::CardNoSaved, Value(qint32(777)));
    if (!SaveTableToFile(t, folder + QStringLiteral("other.vtd.in")).isEmpty()) return QString();
    return folder;
}
} // namespace

class TestInterchangeWindow : public QObject {
    Q_OBJECT
private slots:
    void importRestoreAndAutoFill();
};

void TestInterchangeWindow::importRestoreAndAutoFill()
{
    QTemporaryDir dir;
    const QString folder = programFolder(dir);
    QVERIFY(!folder.isEmpty());
    // The file to import lives outside the active folder's reader list.
    QVERIFY(QDir().mkpath(folder + QStringLiteral("in")));
    QVERIFY(QFile::rename(folder + QStringLiteral("other.vtd.in"), folder + QStringLiteral("in/other.vtd")));
    AppController app(folder + QStringLiteral("KDR02.x64"));
    MainWindow &w = app.window();
    Workspace &ws = app.workspace();
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(ws.cards.recordCount() == kSlots2000 && !ws.loadingFiles, 20000);
    QPushButton *restore = w.button(QStringLiteral("btnRestoreCards"));
    QTRY_VERIFY(w.button(QStringLiteral("btnImportAs"))->isEnabled());
    QVERIFY(!restore->isEnabled());

    QStringList texts;
    {
        Answerer answer([&](QWidget *m) {
            if (auto *fd = qobject_cast<QFileDialog *>(m)) {
                texts << fd->windowTitle();
                fd->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(folder + QStringLiteral("in/other.vtd"));
                QMetaObject::invokeMethod(fd, "accept");
            } else if (auto *box = qobject_cast<QMessageBox *>(m)) {
                texts << box->text();
                box->buttons().first()->click();
            }
        });
        w.button(QStringLiteral("btnImportAs"))->click();
    }
    QCOMPARE(texts.size(), 3);
    QCOMPARE(texts[0], QStringLiteral("Import file from..."));
    QVERIFY(texts[1].startsWith(QLatin1String("Current file is moved to inactive folder!")));
    QVERIFY(texts[2].startsWith(QLatin1String("File: other.vtd is imported from folder:")));
    QCOMPARE(ws.cards.recordCount(), kSlots4000);
    QTRY_VERIFY(restore->isEnabled());
    QCOMPARE(w.lastCardIdLabel()->text(), QStringLiteral("1"));
    if (const QString shots = qEnvironmentVariable("KDR_SCREENSHOT_DIR"); !shots.isEmpty()) {
        w.resize(1280, 800);
        QTest::qWait(300);
        w.grab().save(shots + QStringLiteral("/main-window-after-import.png"));
    }

    // Auto-fill from slot 1: the red label shows the current slot; closing saves the data file.
    ws.cards.setCurrent(0);
    QString shownId;
    {
        Answerer answer([&](QWidget *m) {
            if (auto *dlg = qobject_cast<AutoFillDialog *>(m)) {
                shownId = dlg->idLabel()->text();
                dlg->startField()->setText(QStringLiteral("5"));
                dlg->findChild<QPushButton *>(QStringLiteral("BitBtn1"))->click();
            } else if (auto *box = qobject_cast<QMessageBox *>(m)) {
                box->buttons().first()->click();
            }
        });
        w.button(QStringLiteral("btnAutoFillPerson"))->click();
    }
    QCOMPARE(shownId, QStringLiteral("1"));
    CardTable onDisk;
    QVERIFY(readVtdFile(ws.readerFilePath(), onDisk).ok);
    QCOMPARE(onDisk.storedValue(0, CardField::CardHolder).toText(), QStringLiteral("Key_5"));
}

QTEST_MAIN(TestInterchangeWindow)
#include "tst_interchange_window.moc"
