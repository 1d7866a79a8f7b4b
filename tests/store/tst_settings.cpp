// The settings file, the active folder choices and the settings and input dialogs (offscreen).
#include "StoreFixture.h"
#include "TestUtil.h"

#include "store/CodePage.h"
#include "store/IniFile.h"
#include "store/SettingsActions.h"
#include "ui/FileDialogs.h"
#include "ui/SettingsDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

using namespace kdr;
using namespace storetest;

// Offscreen tests of settings loading and saving, folder choices and dialogs; each slot builds its
// own Fixture, whose prompter records the messages asked and answers them from its queue.
class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void defaultsWithoutFile();
    void fileReadAsWindowsReadsIt_data();
    void fileReadAsWindowsReadsIt();
    void folderChoices();
    void missingStoredSubfolderFallsBack();
    void dialog_portTypePresetApplied_data();
    void dialog_portTypePresetApplied();
    void dialog_fieldsShowCurrentIntervals();
    void dialog_sendReport();
    void dialog_dataCodePage();
    void dialog_layout();
    void dialog_folderChangeAsksRefresh_data();
    void dialog_folderChangeAsksRefresh();
    void dialog_unwritableFileKeepsDialogOpen();
    void inputDialogs();
};

namespace {
// Value of one key, or "<missing>" when the key is absent, so an empty value (as for
// aVTDFolderPath) stays apart from a key never written (aLastPortNo).
QString iniValue(const QString &path, const char *section, const char *key)
{
    IniFile ini;
    ini.load(path);
    return ini.contains(section, key) ? ini.value(section, key) : QStringLiteral("<missing>");
}
} // namespace

void TestSettings::defaultsWithoutFile()
{
    Fixture f;
    // A fresh fixture has no settings file, as dialog_sendReport checks; load still succeeds and
    // keeps the defaults.
    QVERIFY(f.ws->settings.load(f.ws->settingsPath()));
    QCOMPARE(f.ws->settings.timeOutProtokol, 300);
    QCOMPARE(f.ws->settings.timeOutRead, 300);
    QCOMPARE(f.ws->settings.timeOutWrite, 300);
    QCOMPARE(f.ws->settings.usbOrSerial, 1);
    QVERIFY(f.ws->settings.refreshScroll);
    QVERIFY(f.ws->settings.sendReport);
    QCOMPARE(f.ws->settings.reportIndex, -1);
    QCOMPARE(f.ws->settingsPath(), f.dir.filePath("KDR02.x64.ini"));

    // At program end a missing file is written with those values, without a message; an existing one is left.
    QVERIFY(SaveSettingsIfMissing(*f.ws));
    // No prompt is recorded: the file is written silently.
    QVERIFY(f.prompter.asked.isEmpty());
    const QString ini = f.ws->settingsPath();
    QCOMPARE(iniValue(ini, "TimeSett", "TimeOutProtokol"), QString("300"));
    QCOMPARE(iniValue(ini, "TimeSett", "aUSBorSerial"), QString("1"));
    QCOMPARE(iniValue(ini, "ProgSett", "aRefreshScroll"), QString("1"));
    QCOMPARE(iniValue(ini, "ProgSett", "aVTDFolderPath"), QString(""));
    QCOMPARE(iniValue(ini, "ProgSett", "aReportIndx"), QString("-1"));
    QCOMPARE(iniValue(ini, "ReportSett", "aSendReport"), QString("1"));
    // The last port number is not among the defaults and is not written at all.
    QCOMPARE(iniValue(ini, "ProgSett", "aLastPortNo"), QString("<missing>"));
    f.ws->settings.timeOutRead = 250;
    QVERIFY(SaveSettingsIfMissing(*f.ws));
    // The file now exists, so the second call leaves it alone and the in-memory 250 is not saved.
    QCOMPARE(iniValue(ini, "TimeSett", "TimeOutRead"), QString("300"));
}

void TestSettings::fileReadAsWindowsReadsIt_data()
{
    // Files copied from existing installations, read as the Windows profile routines read them.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("readTimeout");
    QTest::addColumn<QString>("folder");
    // Blanks are trimmed around keys, values and section names.
    QTest::newRow("blanks around keys and values")
        << QByteArray("[TimeSett]\r\n  TimeOutRead  =  250  \r\n[ ProgSett ]\r\naVTDFolderPath = Site1 \r\n") << 250 << "Site1";
    // Single and double quotes both enclose a value and are removed.
    QTest::newRow("enclosing quotes")
        << QByteArray("[TimeSett]\nTimeOutRead='260'\n[ProgSett]\naVTDFolderPath=\"Site 1\"\n") << 260 << "Site 1";
    // Only the outer pair goes: ""Site"" reads as "Site".
    QTest::newRow("one pair of quotes only")
        << QByteArray("[ProgSett]\naVTDFolderPath=\"\"Site\"\"\n") << 300 << "\"Site\"";
    // 0xFC is not valid UTF-8, so the line is read as Windows-1252 and gives ü; the backslash
    // comes back as a slash.
    QTest::newRow("Windows-1252 text")
        << QByteArray("[ProgSett]\r\naVTDFolderPath=M\xFCller\\Alt\r\n") << 300 << QString::fromUtf8("Müller/Alt");
    // Valid UTF-8 is taken as such: C3 BC is ü.
    QTest::newRow("UTF-8 text")
        << QByteArray("[ProgSett]\r\naVTDFolderPath=M\xC3\xBCller\r\n") << 300 << QString::fromUtf8("Müller");
    // Lines before the first section are ignored: TimeOutRead keeps its default 300 and the folder
    // stays empty.
    QTest::newRow("lines before the first section")
        << QByteArray("; copied\r\nTimeOutRead=999\r\naVTDFolderPath=X\r\n[TimeSett]\r\nTimeOutProtokol=300\r\n") << 300 << "";
}

void TestSettings::fileReadAsWindowsReadsIt()
{
    QFETCH(QByteArray, file);
    QFETCH(int, readTimeout);
    QFETCH(QString, folder);
    Fixture f;
    const QString path = f.ws->settingsPath();
    // The raw bytes become the settings file before loading.
    QVERIFY(testutil::writeAll(path, file));
    Settings s;
    QVERIFY(s.load(path));
    QCOMPARE(s.timeOutRead, readTimeout);
    QCOMPARE(s.vtdFolderPath, folder);
    // A save keeps what it read and never puts lines under a section without a name.
    QVERIFY(s.save(path).isEmpty());
    const QByteArray saved = testutil::readAll(path);
    QVERIFY2(!saved.contains("[]"), saved.constData());
    Settings again;
    QVERIFY(again.load(path));
    QCOMPARE(again.timeOutRead, readTimeout);
    QCOMPARE(again.vtdFolderPath, folder);
}

void TestSettings::folderChoices()
{
    QTemporaryDir d;
    for (const char *p : {"Site1/Old/Deep", "Site2", "Site1/New"}) QVERIFY(QDir(d.path()).mkpath(p));
    // Site2/loop points back at the root; the listing must finish despite it.
    QFile::link(d.path(), d.filePath("Site2/loop")); // a link back up must not loop
    const QList<FolderChoice> c = activeFolderChoices(d.path() + "/");
    QStringList paths;
    QList<int> levels;
    for (const FolderChoice &x : c) {
        paths << x.path;
        levels << x.level;
    }
    // Depth first, each level sorted by name, the root as "" at level 0: Site1/New comes before
    // Site1/Old, and Site1/Old/Deep at level 3 before Site2.
    QCOMPARE(paths.mid(0, 6), QStringList({"", "Site1", "Site1/New", "Site1/Old", "Site1/Old/Deep", "Site2"}));
    QCOMPARE(levels.mid(0, 6), QList<int>({0, 1, 2, 2, 3, 1}));
    // At most one entry beyond the six, whatever the link yields.
    QVERIFY(paths.size() <= 7);

    QCOMPARE(resolveActiveSubfolder(c, "Site1/Old"), QString("Site1/Old"));
    // A stored path with backslashes resolves to the slash form.
    QCOMPARE(resolveActiveSubfolder(c, "Site1\\Old"), QString("Site1/Old"));
    QCOMPARE(resolveActiveSubfolder(c, "Site3"), QString());
    // Unknown names and a different case both resolve to an empty string.
    QCOMPARE(resolveActiveSubfolder(c, "site1"), QString());
}

void TestSettings::missingStoredSubfolderFallsBack()
{
    Fixture f;
    QVERIFY(QDir(f.dir.path()).mkpath("Kept"));
    QVERIFY(writeReader(f.dir.filePath("root.vtd"), 5));
    QVERIFY(writeReader(f.dir.filePath("Kept/kept.vtd"), 6));
    {
        IniFile ini;
        ini.setValue("ProgSett", "aVTDFolderPath", "Deleted");
        QVERIFY(ini.save(f.ws->settingsPath()).isEmpty());
    }
    QVERIFY(f.ws->settings.load(f.ws->settingsPath()));
    // The stored name is kept as read, though no such folder exists.
    QCOMPARE(f.ws->settings.vtdFolderPath, QString("Deleted"));
    QSignalSpy label(f.store.get(), &ReaderStore::activeFolderLabelChanged);
    // Falls back to the root: the path is the fixture directory with a trailing slash, and the
    // label, also emitted, is "root folder".
    f.store->initActiveFolder();
    QCOMPARE(f.ws->activeFolderPath(), f.dir.path() + "/");
    QCOMPARE(f.store->activeFolderLabel(), QString("root folder"));
    QCOMPARE(label.last().value(0).toString(), QString("root folder"));
    QVERIFY(f.load());
    // Only root.vtd: files in the subfolder Kept are not listed.
    QCOMPARE(f.rowFiles(), QStringList({"root.vtd"}));

    SettingsDialog dlg(*f.ws);
    QCOMPARE(dlg.folderChoice(), QString());
    // The dialog selects the root entry, the first.
    QCOMPARE(dlg.folderList()->currentIndex(), 0);

    // A stored subfolder that exists is used.
    f.ws->settings.vtdFolderPath = "Kept";
    f.store->initActiveFolder();
    // An existing stored subfolder becomes the active path, with a trailing slash.
    QCOMPARE(f.ws->activeFolderPath(), f.dir.path() + "/Kept/");
    QCOMPARE(f.store->activeFolderLabel(), QString("Kept"));
}

void TestSettings::dialog_portTypePresetApplied_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QList<int>>("timeouts");
    // Port type id, then the protocol, read and write time-outs its preset sets.
    QTest::newRow("RS232") << 0 << QList<int>{500, 400, 400};
    QTest::newRow("HLXBUS USB") << 1 << QList<int>{300, 300, 300};
    QTest::newRow("MBUS USB") << 2 << QList<int>{250, 225, 225};
}

void TestSettings::dialog_portTypePresetApplied()
{
    QFETCH(int, type);
    QFETCH(QList<int>, timeouts);
    Fixture f;
    f.ws->settings.timeOutProtokol = 777;
    f.ws->settings.timeOutRead = 666;
    f.ws->settings.timeOutWrite = 555;
    // The stored type always differs from the row's (0 for row 1, 1 otherwise), so the click
    // changes the selection.
    f.ws->settings.usbOrSerial = type == 1 ? 0 : 1;
    SettingsDialog dlg(*f.ws);
    dlg.show();
    QSignalSpy applied(&dlg, &SettingsDialog::timeoutsApplied);
    dlg.portTypeGroup()->button(type)->click();
    QCOMPARE(f.ws->settings.timeOutProtokol, 777); // a click sets the fields only
    // Apply writes the preset, emits timeoutsApplied once with the three values, reports success
    // and hides the dialog.
    dlg.applyButton()->click();

    const QString ini = f.ws->settingsPath();
    QCOMPARE(iniValue(ini, "TimeSett", "TimeOutProtokol"), QString::number(timeouts[0]));
    QCOMPARE(iniValue(ini, "TimeSett", "TimeOutRead"), QString::number(timeouts[1]));
    QCOMPARE(iniValue(ini, "TimeSett", "TimeOutWrite"), QString::number(timeouts[2]));
    // aUSBorSerial stores the port type id.
    QCOMPARE(iniValue(ini, "TimeSett", "aUSBorSerial"), QString::number(type));
    QCOMPARE(applied.size(), 1);
    QCOMPARE(applied[0], QVariantList({timeouts[0], timeouts[1], timeouts[2]}));
    QCOMPARE(f.prompter.asked.size(), 1);
    QCOMPARE(f.prompter.asked[0].text, QString("Settings are sucessfully saved!"));
    QVERIFY(!dlg.isVisible());

    Settings reread;
    QVERIFY(reread.load(ini));
    QCOMPARE(reread.timeOutProtokol, timeouts[0]);
    QCOMPARE(reread.usbOrSerial, type);
    // The log line is chosen from the protocol time-out alone: 500 gives RS232, 300 HLXBUS USB,
    // 250 MBUS USB.
    QCOMPARE(portTypeLogLine(reread.timeOutProtokol),
             QStringList({"RS232 speed is set!", "HLXBUS USB speed is set!", "MBUS USB speed is set!"})[type]);
}

void TestSettings::dialog_fieldsShowCurrentIntervals()
{
    Fixture f;
    f.ws->settings.timeOutProtokol = 250;
    f.ws->settings.timeOutRead = 1000; // out of range in the file: shown at the limit, never written so
    f.ws->settings.timeOutWrite = 150;
    f.ws->settings.usbOrSerial = 2;
    SettingsDialog dlg(*f.ws);
    dlg.show();
    QCOMPARE(dlg.protocolField()->value(), 250);
    // The fields clamp on show: 1000 reads as 999 and 150 as 200.
    QCOMPARE(dlg.readField()->value(), 999);
    QCOMPARE(dlg.writeField()->value(), 200);
    QCOMPARE(dlg.portTypeGroup()->checkedId(), 2);
    dlg.protocolField()->setValue(2000);
    // A typed 2000 is clamped to 999 as well.
    QCOMPARE(dlg.protocolField()->value(), 999);
    dlg.applySettings();
    // Apply writes the clamped values, not those held in the settings.
    QCOMPARE(iniValue(f.ws->settingsPath(), "TimeSett", "TimeOutRead"), QString("999"));
    QCOMPARE(iniValue(f.ws->settingsPath(), "TimeSett", "TimeOutWrite"), QString("200"));
}

void TestSettings::dialog_sendReport()
{
    Fixture f;
    SettingsDialog dlg(*f.ws);
    QVERIFY(dlg.sendReportBox()->isChecked());
    QSignalSpy changed(&dlg, &SettingsDialog::sendReportChanged);
    // One click unchecks the box and emits the change once, with false.
    dlg.sendReportBox()->click();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed[0][0].toBool(), false);
    QVERIFY(!QFile::exists(f.ws->settingsPath())); // only Apply writes
    dlg.applySettings();
    QCOMPARE(iniValue(f.ws->settingsPath(), "ReportSett", "aSendReport"), QString("0"));

    // A new Workspace on the same program path reads the saved 0, and its dialog shows the box
    // unchecked.
    Workspace again(f.ws->programPath());
    QVERIFY(again.settings.load(again.settingsPath()));
    SettingsDialog dlg2(again);
    QVERIFY(!dlg2.sendReportBox()->isChecked());
}

void TestSettings::dialog_dataCodePage()
{
    // Chosen in the dialog, kept in the file and in force for the texts of data files at once.
    Fixture f;
    QCOMPARE(f.ws->settings.dataCodePage, QStringLiteral("Windows-1252"));
    SettingsDialog dlg(*f.ws);
    // The combo box is found by its object name.
    auto *combo = dlg.findChild<QComboBox *>(QStringLiteral("cbCodePage"));
    QVERIFY(combo);
    QCOMPARE(combo->currentText(), QStringLiteral("Windows-1252"));
    QVERIFY(combo->findText(QStringLiteral("Windows-1250")) >= 0 && combo->findText(QStringLiteral("Windows-1251")) >= 0);
    combo->setCurrentText(QStringLiteral("Windows-1250"));
    dlg.applySettings();
    QCOMPARE(iniValue(f.ws->settingsPath(), "ProgSett", "aDataCodePage"), QString("Windows-1250"));
    // Apply switches the global code page at once, not only the file.
    QCOMPARE(dataCodePage(), CodePage::Windows1250);

    QVERIFY(testutil::writeAll(f.ws->settingsPath(), "[ProgSett]\r\naDataCodePage=cp1251\r\n"));
    Settings s;
    QVERIFY(s.load(f.ws->settingsPath()));
    // Loading accepts cp1251, stores the canonical name and sets the global code page as well.
    QCOMPARE(s.dataCodePage, QStringLiteral("Windows-1251"));
    QCOMPARE(dataCodePage(), CodePage::Windows1251);
    QVERIFY(testutil::writeAll(f.ws->settingsPath(), "[ProgSett]\r\naDataCodePage=koi8-r\r\n"));
    QVERIFY(s.load(f.ws->settingsPath()));
    QCOMPARE(s.dataCodePage, QStringLiteral("Windows-1252")); // unknown: the default
    // The global code page follows the fallback too.
    QCOMPARE(dataCodePage(), CodePage::Windows1252);
}

void TestSettings::dialog_layout()
{
    Fixture f;
    SettingsDialog dlg(*f.ws);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // The explanations (three time-outs and the fast bus mode) show all their lines.
    int wrapped = 0;
    for (QLabel *l : dlg.findChildren<QLabel *>()) {
        if (!l->wordWrap()) continue;
        ++wrapped;
        // A wrapped label must be at least as tall as its text needs at its width, so no line is
        // cut off.
        QVERIFY2(l->height() >= l->heightForWidth(l->width()), qPrintable(l->text()));
    }
    // Exactly four labels wrap.
    QCOMPARE(wrapped, 4);
    // Enter applies the settings; it never starts the report designer.
    for (QPushButton *b : dlg.findChildren<QPushButton *>()) {
        // Apply settings is the only default button; every other is neither default nor
        // autoDefault, so Enter reaches Apply.
        if (b->text() == QLatin1String("Apply settings"))
            QVERIFY(b->isDefault());
        else
            QVERIFY2(!b->isDefault() && !b->autoDefault(), qPrintable(b->text()));
    }
}

void TestSettings::dialog_folderChangeAsksRefresh_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("yes") << int(Btn::Yes);
    QTest::newRow("no") << int(Btn::No);
}

void TestSettings::dialog_folderChangeAsksRefresh()
{
    QFETCH(int, answer);
    Fixture f;
    QVERIFY(QDir(f.dir.path()).mkpath("Site1/Old"));
    QVERIFY(writeReader(f.dir.filePath("root.vtd"), 1));
    QVERIFY(writeReader(f.dir.filePath("Site1/Old/old.vtd"), 2));
    f.store->initActiveFolder();
    QVERIFY(f.load());
    SettingsDialog dlg(*f.ws);
    // Connected here so that a folder choice reaches the store at once and a refresh request
    // reloads it.
    QObject::connect(&dlg, &SettingsDialog::folderChoiceChanged, f.store.get(), &ReaderStore::folderChoiceChanged);
    QObject::connect(&dlg, &SettingsDialog::refreshRequested, f.store.get(), &ReaderStore::refresh);
    dlg.show();
    // Root, Site1 and Site1/Old.
    QCOMPARE(dlg.folderList()->count(), 3);
    QCOMPARE(dlg.folderList()->itemText(2), QString("      Site1/Old")); // indented by its level
    QSignalSpy label(f.store.get(), &ReaderStore::activeFolderLabelChanged);
    QSignalSpy refresh(&dlg, &SettingsDialog::refreshRequested);
    dlg.folderList()->setCurrentIndex(2);
    QCOMPARE(label.last().value(0).toString(), QString("Site1/Old")); // the label follows at once

    f.prompter.queueButton(Btn::Ok); // "Settings are sucessfully saved!"
    // Queued in the order asked: Ok for the success message, then the row's answer to the refresh
    // question.
    f.prompter.queueButton(Btn(answer));
    QSignalSpy loaded(f.store.get(), &ReaderStore::loadFinished);
    dlg.applySettings();
    QCOMPARE(iniValue(f.ws->settingsPath(), "ProgSett", "aVTDFolderPath"), QString("Site1/Old"));
    QCOMPARE(f.prompter.asked.size(), 2);
    QCOMPARE(f.prompter.asked[1].text, QString("Refresh *.vtd file list?"));
    // The refresh question offers Yes and No.
    QCOMPARE(f.prompter.asked[1].buttons, BtnSet({Btn::Yes, Btn::No}));
    if (Btn(answer) == Btn::Yes) {
        QCOMPARE(refresh.size(), 1);
        QVERIFY(loaded.wait(5000));
        QCOMPARE(f.rowFiles(), QStringList({"old.vtd"}));
        // Yes reloads from Site1/Old, listing only old.vtd.
        QCOMPARE(f.ws->activeFolderPath(), f.dir.path() + "/Site1/Old/");
    } else {
        QCOMPARE(refresh.size(), 0);
        QCOMPARE(f.rowFiles(), QStringList({"root.vtd"}));
        // No keeps the old list, while the label still names the new choice.
        QCOMPARE(f.store->activeFolderLabel(), QString("Site1/Old"));
    }
    // The question comes once per change.
    dlg.applySettings();
    // A second apply without a new choice adds only the success message: three asked in all.
    QCOMPARE(f.prompter.asked.size(), 3);
}

void TestSettings::dialog_unwritableFileKeepsDialogOpen()
{
    Fixture f;
    // A directory at the settings path makes saving fail.
    QVERIFY(QDir(f.dir.path()).mkdir("KDR02.x64.ini")); // a folder where the file should be
    SettingsDialog dlg(*f.ws);
    dlg.show();
    QSignalSpy applied(&dlg, &SettingsDialog::timeoutsApplied);
    dlg.portTypeGroup()->button(2)->click();
    dlg.applySettings();
    QCOMPARE(f.prompter.asked.size(), 1);
    // One error message, and the dialog stays open.
    QCOMPARE(f.prompter.asked[0].type, DlgType::Error);
    QVERIFY(dlg.isVisible());
    QCOMPARE(applied.size(), 1); // the timers keep the new intervals
    // The MBUS preset (id 2) is in force in memory despite the failed save: 250 protocol time-out.
    QCOMPARE(f.ws->settings.timeOutProtokol, 250);
}

void TestSettings::inputDialogs()
{
    NewFileNameDialog name;
    QCOMPARE(name.windowTitle(), QString("Input new file name"));
    QCOMPARE(name.serialAlsoBox()->text(), QString("Change serial number also"));
    QVERIFY(name.serialAlsoBox()->isChecked());
    name.nameField()->setText("old text");
    name.show();
    // Showing the dialog clears any earlier name.
    QVERIFY(name.nameField()->text().isEmpty());

    SerialNumberDialog serial;
    QCOMPARE(serial.windowTitle(), QString("Input new serial number"));
    serial.show();
    QTest::keyClicks(serial.serialField(), "12a34567");
    // Only digits are taken and at most six: the letter and the seventh digit are left out.
    QCOMPARE(serial.serial(), QString("123456"));

    NoteDialog note("abc");
    // The title counts what is left of 255 characters: 255 - 3 = 252 for "abc".
    QCOMPARE(note.windowTitle(), QString("Enter Note text - 252 chars left"));
    note.noteField()->setPlainText(QString(300, 'x'));
    // 300 typed characters are cut to 255, and the title shows 0 left.
    QCOMPARE(note.note().size(), 255);
    QCOMPARE(note.windowTitle(), QString("Enter Note text - 0 chars left"));
}

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
