// The editing dialogs driven as a user drives them: keys typed into the fields, the pages shown,
// OK and Cancel, and what reaches the reader row and the card table.
#include "memory/MemoryRig.h"
#include "ui/ChangeCardDialog.h"
#include "ui/MainWindow.h"
#include "ui/ParametersDialog.h"
#include "ui/SetFunctionsDialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>

using namespace kdr;
using namespace kdrtest;

class TestDialogs : public QObject {
    Q_OBJECT
private slots:
    void parametersPages_data();
    void parametersPages();
    void parametersKeysAndModes();
    void parametersCancelAndCheck();
    void changeCardTyping();
    void changeCardAutoAdd();
    void setFunctionsKeepsChoice();
    void screenshots();
};

namespace {
// Builds a rig for model KIM3110 holding reader file 123456 and sets the selected reader to
// Offline; the caller owns the returned object.
MemoryRig *offlineRig()
{
    auto *rig = new MemoryRig(sim::Model::KIM3110);
    rig->addReaderFile(123456);
    rig->ws.readers.setValue(rig->ws.selectedReaderRow(), ReaderField::Status, Value(kStatusOffline));
    return rig;
}

// Returns the i-th radio button inside the group box with that object name, in findChildren order;
// nullptr when the box does not exist or i is out of range, because QList::value falls back to a
// default value.
QRadioButton *choice(QWidget *dlg, const char *group, int i)
{
    auto *box = dlg->findChild<QGroupBox *>(QString::fromLatin1(group));
    return box ? box->findChildren<QRadioButton *>().value(i) : nullptr;
}
} // namespace

void TestDialogs::parametersPages_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("additional");
    // 517 is 0x205 and 518 is 0x206; the Additional tab must show from 518 on.
    QTest::newRow("2.0.5 (517)") << 517 << false;
    QTest::newRow("2.0.6 (518)") << 518 << true;
}

// "Additional" only from software 2.0.6; the mode byte is written from the current choices anyway.
void TestDialogs::parametersPages()
{
    QFETCH(int, version);
    QFETCH(bool, additional);
    std::unique_ptr<MemoryRig> rig(offlineRig());
    ParametersDialog dlg(*rig->memory, false, version);
    // The Additional tab always exists and is only hidden, so the tab count stays at 4 for both
    // versions.
    QCOMPARE(dlg.pages()->count(), 4);
    QCOMPARE(dlg.pages()->tabText(3), QStringLiteral("Additional"));
    QCOMPARE(dlg.pages()->isTabVisible(3), additional);
    QCOMPARE(dlg.pages()->currentIndex(), 0);
    // The reader is offline, so only the offline label is present.
    QVERIFY(dlg.findChild<QLabel *>("lblOffline"));
    QVERIFY(!dlg.findChild<QLabel *>("lblOnline"));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Set parameters"));
}

void TestDialogs::parametersKeysAndModes()
{
    std::unique_ptr<MemoryRig> rig(offlineRig());
    ParametersDialog dlg(*rig->memory, true, 0x20C);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    auto *free1 = dlg.findChild<QLineEdit *>("edFree1");
    dlg.pages()->setCurrentIndex(1);
    free1->setFocus();
    // Lowercase letters are raised, and characters outside hexadecimal digits are refused:
    // "a1g-F9" drops g and '-' and gives "A1F9".
    QTest::keyClicks(free1, "a1g-F9");
    QCOMPARE(free1->text(), QStringLiteral("A1F9"));
    auto *master = dlg.findChild<QLineEdit *>("edMasterCard");
    dlg.pages()->setCurrentIndex(2);
    master->setFocus();
    QVERIFY(!dlg.sendButton()->isDefault()); // Enter does not send while the master card has the focus
    // "0x120" loses both the x and the leading zero, giving "120".
    QTest::keyClicks(master, "0x120");
    QCOMPARE(master->text(), QStringLiteral("120"));
    free1->setFocus();
    // Once the focus leaves the master card field, Enter sends again.
    QVERIFY(dlg.sendButton()->isDefault());

    // Standalone: the bit order is LSB and cannot be chosen.
    choice(&dlg, "rgDevMode", 1)->setChecked(true);
    choice(&dlg, "rgDevModeMSB", 1)->setChecked(true);
    QVERIFY(choice(&dlg, "rgDevModeMSB", 1)->isEnabled());
    // Going back to the first mode disables the choice and resets it to LSB, so devModeMsb reads 0
    // even though MSB was picked.
    choice(&dlg, "rgDevMode", 0)->setChecked(true);
    QVERIFY(!choice(&dlg, "rgDevModeMSB", 1)->isEnabled());
    QVERIFY(choice(&dlg, "rgDevModeMSB", 0)->isChecked());
    QCOMPARE(dlg.values().devModeMsb, 0);
    QCOMPARE(dlg.values().freeProt[0], QStringLiteral("A1F9"));
    QCOMPARE(dlg.values().masterCard, QStringLiteral("120"));
}

// Cancel leaves the reader row as it was; a failed check keeps the dialog open.
void TestDialogs::parametersCancelAndCheck()
{
    std::unique_ptr<MemoryRig> rig(offlineRig());
    const int row = rig->ws.selectedReaderRow();
    // The stored address 7 is later shown as combo index 7.
    rig->ws.readers.setValue(row, ReaderField::ASAdr, Value(7));
    {
        ParametersDialog dlg(*rig->memory, false, 0x20C);
        dlg.findChild<QComboBox *>("cbAS")->setCurrentIndex(40);
        // A five-digit Free protocol 2 fails the length check on send.
        dlg.findChild<QLineEdit *>("edFree2")->setText("12345");
        // A zero-time shot runs inside exec()'s event loop, so the dialog is already showing when
        // send is clicked.
        QTimer::singleShot(0, &dlg, [&] {
            dlg.sendButton()->click();
            QVERIFY(dlg.isVisible());
            QCOMPARE(rig->prompter.asked.last().text, QStringLiteral("Irregular length of Free protokol 2!"));
            dlg.reject();
        });
        QCOMPARE(dlg.exec(), int(QDialog::Rejected));
    }
    // Cancel wrote nothing: the address is still 7 and no parameter change is flagged.
    QCOMPARE(rig->ws.readers.storedValue(row, ReaderField::ASAdr).toInt(), 7);
    QVERIFY(!rig->ws.readers.storedValue(row, ReaderField::ChangeParam).toBool());

    ParametersDialog dlg(*rig->memory, false, 0x20C);
    QCOMPARE(dlg.findChild<QComboBox *>("cbAS")->currentIndex(), 7);
    dlg.findChild<QComboBox *>("cbAS")->setCurrentIndex(40);
    QTimer::singleShot(0, &dlg, [&] { dlg.sendButton()->click(); });
    // This time the check passes, so the dialog is accepted, card 0 on disk gets address 40 and
    // the reader row is flagged for a parameter change.
    QCOMPARE(dlg.exec(), int(QDialog::Accepted));
    QCOMPARE(rig->onDisk()->storedValue(0, CardField::ASAdr).toInt(), 40);
    QVERIFY(rig->ws.readers.storedValue(row, ReaderField::ChangeParam).toBool());
}

void TestDialogs::changeCardTyping()
{
    std::unique_ptr<MemoryRig> rig(offlineRig());
    // Card row 3 is card ID 4, which the title shows; function "05" selects list entry 5.
    rig->setSaved(4, 444, "05");
    rig->ws.cards.setCurrent(3);
    ChangeCardDialog dlg(*rig->memory);
    QVERIFY(dlg.load());
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Change card ID: 4"));
    QCOMPARE(dlg.cardField()->text(), QStringLiteral("444"));
    QVERIFY(!dlg.rBox()->isChecked());
    QCOMPARE(dlg.functionList()->currentIndex(), 5);
    QVERIFY(dlg.autoAddBox()->isVisible());
    QVERIFY(!dlg.fixFunctionsBox()->isEnabled());
    QVERIFY(!dlg.form().changed);

    dlg.cardField()->setFocus();
    QVERIFY(!dlg.sendButton()->isDefault());
    dlg.cardField()->clear();
    // "0a-12" keeps digits only and drops the leading zero, giving "12".
    QTest::keyClicks(dlg.cardField(), "0a-12");
    QCOMPARE(dlg.cardField()->text(), QStringLiteral("12"));
    QVERIFY(dlg.form().changed);
    dlg.cardField()->clear();
    // A pasted "0042" is cleaned the same way, giving "42".
    QApplication::clipboard()->setText("0042");
    QTest::keySequence(dlg.cardField(), QKeySequence::Paste);
    QCOMPARE(dlg.cardField()->text(), QStringLiteral("42"));
    // Enter without "Auto add next record" does not send: the default button is off.
    QTest::keyClick(dlg.cardField(), Qt::Key_Return);
    QVERIFY(dlg.isVisible());
    // The Enter press did not send, so the stored number is still 444.
    QCOMPARE(rig->ws.cards.storedValue(3, CardField::CardNoSaved).toInt(), 444);
    dlg.userField()->setFocus();
    // The person goes into the data file: characters its code page (Windows-1252) cannot store
    // are refused, typed or pasted.
    for (const QString &typed : {QString::fromUtf8("Žiga "), QString::fromUtf8("Č"), QString::fromUtf8("eh")}) dlg.userField()->insert(typed);
    QCOMPARE(dlg.userField()->text(), QString::fromUtf8("Žiga eh"));
    dlg.userField()->clear();
    // A paste that contains any refused character is rejected as a whole, so the field stays
    // empty.
    QApplication::clipboard()->setText(QString::fromUtf8("Žiga Čeh"));
    QTest::keySequence(dlg.userField(), QKeySequence::Paste);
    QCOMPARE(dlg.userField()->text(), QString());
    QVERIFY(dlg.sendButton()->isDefault());
    dlg.sendButton()->click();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    // Sending writes 42 to row 3 on disk and marks card ID 4.
    QCOMPARE(rig->onDisk()->storedValue(3, CardField::CardNoSaved).toInt(), 42);
    QVERIFY(rig->marked(4));
}

// Offline with "Auto add next record": 1001 and Enter store the card and move to the next slot
// with an empty card field.
void TestDialogs::changeCardAutoAdd()
{
    std::unique_ptr<MemoryRig> rig(offlineRig());
    rig->ws.cards.setCurrent(0);
    ChangeCardDialog dlg(*rig->memory);
    QVERIFY(dlg.load());
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // Auto add is what enables the fix-functions box.
    dlg.autoAddBox()->setChecked(true);
    QVERIFY(dlg.fixFunctionsBox()->isEnabled());
    dlg.cardField()->setFocus();
    QTest::keyClicks(dlg.cardField(), "1001");
    QTest::keyClick(dlg.cardField(), Qt::Key_Return);
    QVERIFY(dlg.isVisible());
    QCOMPARE(rig->ws.cards.storedValue(0, CardField::CardNoSaved).toInt(), 1001);
    // After the store the dialog moves to card ID 2, which is row 1.
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Change card ID: 2"));
    QVERIFY(dlg.cardField()->text().isEmpty());
    QVERIFY(dlg.cardField()->hasFocus());
    QTest::keyClicks(dlg.cardField(), "1002");
    // The keypad Enter stores as well; 1002 reaches row 1 on disk.
    QTest::keyClick(dlg.cardField(), Qt::Key_Enter);
    QCOMPARE(rig->onDisk()->storedValue(1, CardField::CardNoSaved).toInt(), 1002);
    dlg.autoAddBox()->setChecked(false);
    // Turning auto add off both unchecks and disables fix functions.
    QVERIFY(!dlg.fixFunctionsBox()->isChecked() && !dlg.fixFunctionsBox()->isEnabled());
}

void TestDialogs::setFunctionsKeepsChoice()
{
    SetFunctionsDialog dlg;
    QVERIFY(dlg.rBox()->isChecked());
    QCOMPARE(dlg.functionList()->currentIndex(), 0);
    QCOMPARE(dlg.functionList()->count(), 16);
    QCOMPARE(dlg.functionList()->itemText(1), QStringLiteral("control function no. 1 with own serial number "));
    // Runs inside the event loop started by ask().
    QTimer::singleShot(0, &dlg, [&] {
        dlg.rBox()->setChecked(false);
        dlg.functionList()->setCurrentIndex(11);
        dlg.accept();
    });
    // List index 11 is returned as the two-digit hex code "0B".
    QCOMPARE(dlg.ask(true), std::optional<QString>("0B"));
    QTimer::singleShot(0, &dlg, [&] { dlg.reject(); });
    // Cancel returns no code at all.
    QCOMPARE(dlg.ask(false), std::nullopt);
    QCOMPARE(dlg.functionCode(), QStringLiteral("0B")); // kept for the next opening
}

// With KDR_SCREENSHOT_DIR set (under Xvfb with the xcb platform): the three dialogs over the
// main window, grabbed from the screen.
void TestDialogs::screenshots()
{
    const QString dir = qEnvironmentVariable("KDR_SCREENSHOT_DIR");
    if (dir.isEmpty()) QSKIP("KDR_SCREENSHOT_DIR not set");
    QDir().mkpath(dir);
    std::unique_ptr<MemoryRig> rig(offlineRig());
    rig->setSaved(1, 654321, "45");
    rig->ws.cards.setValue(0, CardField::CardHolder, Value(QStringLiteral("John Smith")));
    rig->ws.cards.setCurrent(0);
    MainWindow w(rig->ws);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The screen size goes into the full-screen file names, for example "1920x1080".
    const QString size = QStringLiteral("%1x%2").arg(w.screen()->size().width()).arg(w.screen()->size().height());
    // Shows the dialog, waits for it to be exposed plus 300 ms so it can finish drawing, saves
    // both a full-screen grab and a grab of the dialog alone, then hides it again.
    auto shoot = [&](QDialog *dlg, const QString &name) {
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg));
        QTest::qWait(300);
        QVERIFY(w.screen()->grabWindow(0).save(dir + "/" + name + "-" + size + ".png"));
        QVERIFY(dlg->grab().save(dir + "/" + name + ".png"));
        dlg->hide();
    };
    // Passing the main window as parent puts each dialog over it in the screen grabs.
    ParametersDialog params(*rig->memory, false, 0x20C, &w);
    shoot(&params, "set-parameters-basic");
    params.pages()->setCurrentIndex(1);
    shoot(&params, "set-parameters-advanced");
    params.pages()->setCurrentIndex(3);
    shoot(&params, "set-parameters-additional");
    ChangeCardDialog card(*rig->memory, &w);
    QVERIFY(card.load());
    shoot(&card, "change-card");
    card.pages()->setCurrentIndex(1);
    shoot(&card, "change-card-advanced");
    SetFunctionsDialog functions(&w);
    functions.showMode(false);
    shoot(&functions, "set-functions");
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
