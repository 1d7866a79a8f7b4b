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

using namespace kdr;

namespace {
// Answers every modal dialog that comes up with `answer`, once each.
class Answerer : public QObject {
public:
    explicit Answerer(std::function<void(QWidget *)> answer) : m_answer(std::move(answer))
    {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            QWidget *w = QApplication::activeModalWidget();
            if (!w || !w->isVisible() || w == m_last) return;
            m_last = w;
            m_answer(w);
        });
        m_poll.start(30);
    }
    QStringList messages;

private:
    std::function<void(QWidget *)> m_answer;
    QPointer<QWidget> m_last;
    QTimer m_poll;
};

QString programFolder(const QTemporaryDir &dir)
{
    quint16 closed;
    {
        QTcpServer s;
        s.listen(QHostAddress::LocalHost);
        closed = s.serverPort();
    }
    const QString folder = QDir(dir.path()).absolutePath() + QLatin1Char('/');
    QFile ini(folder + QStringLiteral("KDR02.x64.ini"));
    if (!ini.open(QIODevice::WriteOnly)) return QString();
    ini.write(QStringLiteral("[ProgSett]\r\naUpdateServer=https://127.0.0.1:%1\r\naExtraPorts=%2ttyNONE\r\naLastPort=%2ttyNONE\r\n").arg(closed).arg(folder).toUtf8());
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
