// The interchange dialogs in widgets: the auto-fill dialog, the file dialogs' type-change rule,
// and the message with the import captions. With KDR_SCREENSHOT_DIR set, each dialog is saved
// there as a picture.
#include "interchange/Interchange.h"
#include "interchange/TextFiles.h"
#include "store/Records.h"
#include "store/ScriptedPrompter.h"
#include "store/Workspace.h"
#include "ui/AutoFillDialog.h"
#include "ui/WidgetPrompter.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace kdr;

namespace {
// Runs `f` on the next modal dialog once it is up (the code under test blocks in exec()).
void onModal(std::function<void(QWidget *)> f)
{
    // The timer is created on the heap and checks every 20 ms for a visible modal widget. It
    // deletes itself with deleteLater only once it has found one, so it keeps polling until some
    // dialog appears.
    auto *t = new QTimer;
    t->setInterval(20);
    QObject::connect(t, &QTimer::timeout, [t, f] {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) return;
        // Stopping before the wait and the callback matters because qWait spins the event loop,
        // and a running timer would fire again and call `f` a second time on the same dialog.
        t->stop();
        t->deleteLater();
        QTest::qWait(150); // let it paint
        f(w);
    });
    t->start();
}

void shoot(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("KDR_SCREENSHOT_DIR");
    // Without the variable no picture is taken, so the tests also run with no display output.
    if (dir.isEmpty()) return;
    w->grab().save(dir + QLatin1Char('/') + name);
}

QByteArray readAllOf(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as an empty array rather than failing the test here.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Rig {
    QTemporaryDir dir;
    // `dir` is declared before `ws`, so the temporary folder exists when the workspace path is
    // built, and the data file goes when the rig does.
    Workspace ws{dir.filePath(QStringLiteral("KDR02.x64"))};
    Interchange ic{ws};
    QStringList opened;
    Rig()
    {
        // There are 2000 slots, but only the first ten records get card numbers, 1 to 10.
        ws.cards.resetToSlots(kSlots2000);
        for (int id = 1; id <= 10; ++id) ws.cards.setValue(id - 1, CardField::CardNoSaved, Value(qint32(id)));
        ws.setReaderBaseName(QStringLiteral("123456"));
        ws.saveCards();
        // Paths handed to the editor are only recorded, so a test can check that nothing was
        // opened.
        ic.openInEditor = [this](const QString &p) { opened << p; };
    }
};
} // namespace

class TestInterchangeUi : public QObject {
    Q_OBJECT
private slots:
    void autoFillDialog();
    void exportDialog();
    void exportFolderNameAsksBeforeReplacing_data();
    void exportFolderNameAsksBeforeReplacing();
    void openDialogClearsNameOnTypeChange();
    void incompleteQuestionCaptions();
};

void TestInterchangeUi::autoFillDialog()
{
    Rig r;
    ScriptedPrompter prompter;
    r.ws.setPrompter(&prompter);
    AutoFillDialog dlg(r.ic);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Auto-fill person"));
    QCOMPARE(dlg.countField()->text(), QStringLiteral("1"));
    QVERIFY(dlg.startField()->text().isEmpty());
    QCOMPARE(dlg.prefixField()->text(), QStringLiteral("Key_"));
    QCOMPARE(dlg.repeatBox()->value(), 0);
    QCOMPARE(dlg.repeatBox()->maximum(), 9);
    QCOMPARE(dlg.startField()->toolTip(), QStringLiteral("to delete person don't fill value"));
    // Digits only, at most 4.
    QTest::keyClicks(dlg.countField(), QStringLiteral("a23456"));
    QCOMPARE(dlg.countField()->text(), QStringLiteral("1234"));
    QCOMPARE(dlg.idLabel()->palette().color(QPalette::WindowText), QColor(Qt::red));

    // Record index 2 is shown as id "3". Count 5, start 7 and repeat 1 write each number twice
    // across records 2 to 6: 7, 7, 8, 8, 9.
    r.ws.cards.setCurrent(2);
    dlg.setCurrentId(QStringLiteral("3"));
    dlg.countField()->setText(QStringLiteral("5"));
    dlg.startField()->setText(QStringLiteral("7"));
    dlg.repeatBox()->setValue(1);
    onModal([](QWidget *w) {
        shoot(w, QStringLiteral("autofill-person.png"));
        // Clicking the button named BitBtn1 runs the fill and closes the dialog as accepted.
        w->findChild<QPushButton *>(QStringLiteral("BitBtn1"))->click();
    });
    QCOMPARE(dlg.exec(), int(QDialog::Accepted));
    QStringList persons;
    for (int rec = 2; rec < 7; ++rec) persons << r.ws.cards.storedValue(rec, CardField::CardHolder).toText();
    QCOMPARE(persons, (QStringList{"Key_7", "Key_7", "Key_8", "Key_8", "Key_9"}));
    QCOMPARE(dlg.idLabel()->text(), QStringLiteral("3"));
    // More than remain: OK on the warning corrects the count in the field, which it keeps.
    r.ws.cards.setCurrent(7);
    dlg.countField()->setText(QStringLiteral("9"));
    prompter.queueButton(Btn::Ok);
    onModal([](QWidget *w) { w->findChild<QPushButton *>(QStringLiteral("BitBtn1"))->click(); });
    dlg.exec();
    QCOMPARE(dlg.countField()->text(), QStringLiteral("3"));
    QCOMPARE(dlg.startField()->text(), QStringLiteral("7"));
}

void TestInterchangeUi::exportDialog()
{
    Rig r;
    QWidget parent;
    WidgetPrompter prompter(&parent);
    r.ws.setPrompter(&prompter);
    QString proposed, title;
    QStringList filters;
    // A QVERIFY failure inside this lambda returns only from the lambda, not from the test
    // function.
    onModal([&](QWidget *w) {
        auto *fd = qobject_cast<QFileDialog *>(w);
        QVERIFY(fd);
        title = fd->windowTitle();
        filters = fd->nameFilters();
        proposed = fd->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
        w->resize(760, 440);
        QTest::qWait(100);
        shoot(w, QStringLiteral("export-as.png"));
        // Rejecting lets btnSaveAsClick return, so the values captured above can be compared.
        fd->reject();
    });
    r.ic.btnSaveAsClick();
    QCOMPARE(title, QStringLiteral("Export file to..."));
    QCOMPARE(filters, (QStringList{"VTD File (*.vtd)", "CSV File (*.csv)", "EEP File (*.eep)"}));
    // The proposed name is the reader base name with the first filter's extension.
    QCOMPARE(proposed, QStringLiteral("123456.vtd"));
}

// Every reader with backup copies has a folder of its name beside its data file: a name typed in
// the export dialog that matches such a folder names that reader's file, which is only replaced
// after the overwrite question.
void TestInterchangeUi::exportFolderNameAsksBeforeReplacing_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("answer");
    QTest::newRow("No keeps the file") << true << int(QMessageBox::No);
    QTest::newRow("Yes replaces it") << true << int(QMessageBox::Yes);
    QTest::newRow("no file, no question") << false << 0;
}

void TestInterchangeUi::exportFolderNameAsksBeforeReplacing()
{
    QFETCH(bool, exists);
    QFETCH(int, answer);
    Rig r;
    QWidget parent;
    WidgetPrompter prompter(&parent);
    r.ws.setPrompter(&prompter);
    // activeFolderPath is joined to the file name with no separator added, so the path itself must
    // end with one.
    QVERIFY(QDir(r.ws.activeFolderPath()).mkdir(QStringLiteral("777")));
    const QString target = r.ws.activeFolderPath() + QStringLiteral("777.vtd");
    const QByteArray others = "reader 777's cards";
    if (exists) {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(others) == others.size());
    }
    // The message boxes that come up while the dialog runs: the overwrite question gets the
    // row's answer, any other is closed.
    QStringList boxes;
    // A separate stack timer is used because several boxes may come up in turn, while onModal
    // handles only one.
    QTimer answering;
    answering.setInterval(20);
    connect(&answering, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        boxes << box->text();
        // The "no file" row passes answer 0, which relies on no overwrite question appearing in
        // that row.
        if (box->text().contains(QLatin1String("already exists")))
            box->button(QMessageBox::StandardButton(answer))->click();
        else
            box->defaultButton() ? box->defaultButton()->click() : box->buttons().constFirst()->click();
    });
    answering.start();
    bool stayedOpen = false;
    onModal([&](QWidget *w) {
        auto *fd = qobject_cast<QFileDialog *>(w);
        QVERIFY(fd);
        fd->setDirectory(r.ws.activeFolderPath());
        fd->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("777"));
        // With a direct call, accept runs now. The overwrite question opens inside it, and the
        // answering timer replies from within that nested loop.
        QMetaObject::invokeMethod(fd, "accept", Qt::DirectConnection); // the Save button
        // The dialog is still visible only when the No answer kept the save from going ahead.
        stayedOpen = fd->isVisible();
        if (stayedOpen) fd->reject();
    });
    r.ic.btnSaveAsClick();
    answering.stop();
    const QStringList questions = boxes.filter(QStringLiteral("777.vtd already exists"));
    QCOMPARE(questions.size(), exists ? 1 : 0);
    QCOMPARE(stayedOpen, answer == QMessageBox::No);
    QFile f(target);
    // In all three rows the expression is true: either the old file was there, or the export wrote
    // one.
    QVERIFY(f.open(QIODevice::ReadOnly) == (exists || answer != QMessageBox::No));
    const QByteArray now = f.readAll();
    if (answer == QMessageBox::No)
        QCOMPARE(now, others);
    else
        QCOMPARE(now, readAllOf(r.ws.readerFilePath())); // the exported table
}

void TestInterchangeUi::openDialogClearsNameOnTypeChange()
{
    QTemporaryDir dir;
    QWidget parent;
    WidgetPrompter prompter(&parent);
    QString typed, afterChange;
    onModal([&](QWidget *w) {
        auto *name = w->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        auto *types = w->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        QVERIFY(name && types);
        QTest::keyClicks(name, QStringLiteral("cards.csv"));
        typed = name->text();
        // setCurrentIndex alone emits neither activated signal, so both are emitted to act like a
        // user's pick of the third type, EEP.
        types->setCurrentIndex(2);
        emit types->activated(2);
        emit types->textActivated(types->itemText(2));
        afterChange = name->text();
        qobject_cast<QDialog *>(w)->reject();
    });
    FileDialogRequest req;
    req.title = QStringLiteral("Import file from...");
    req.folder = dir.path();
    req.filters = {QStringLiteral("VTD File (*.vtd)"), QStringLiteral("CSV File (*.csv)"), QStringLiteral("EEP File (*.eep)")};
    req.clearNameOnTypeChange = true;
    // A rejected dialog gives an empty path.
    QVERIFY(prompter.openFile(req).path.isEmpty());
    QCOMPARE(typed, QStringLiteral("cards.csv"));
    QVERIFY(afterChange.isEmpty());
}

void TestInterchangeUi::incompleteQuestionCaptions()
{
    Rig r;
    QWidget parent;
    WidgetPrompter prompter(&parent);
    r.ws.setPrompter(&prompter);
    QFile f(r.dir.filePath(QStringLiteral("part.csv")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The file has four lines, a serial line, a blank line, a header and a single record with ID
    // 1, far fewer than the 2000 slots.
    f.write("KDRSerial;1\r\n\r\nID;CardNoSaved;CardHolder;FuncKDR\r\n1;5;Ann;40\r\n");
    f.close();
    QStringList captions;
    QString text;
    onModal([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        text = box->text();
        // Captions are read from the box's button box. "Open&&Exit" holds an escaped ampersand, so
        // the button shows a literal "&".
        for (QAbstractButton *b : box->findChild<QDialogButtonBox *>()->buttons()) captions << b->text();
        shoot(w, QStringLiteral("import-incomplete-question.png"));
        // Choosing Exit must make the import return false without opening the file in the editor.
        for (QAbstractButton *b : box->buttons())
            if (b->text() == QLatin1String("Exit")) b->click();
    });
    QVERIFY(!r.ic.aImportFromCSV(f.fileName()));
    QVERIFY(text.startsWith(QLatin1String("Last ID found in file part.csv is 1 and file length is 4 < 2000 records")));
    captions.sort();
    QCOMPARE(captions, (QStringList{"Exit", "Import", "Open&&Exit"}));
    QVERIFY(r.opened.isEmpty());
}

// QTEST_MAIN builds the QApplication that the widgets and activeModalWidget need.
QTEST_MAIN(TestInterchangeUi)
#include "tst_interchange_ui.moc"
