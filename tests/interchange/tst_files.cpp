// VTD export, import and restore with backup copies; simple add and auto-fill of persons.
#include "InterchangeFixture.h"

#include "interchange/CsvFormat.h"
#include "store/ReaderStore.h"

#include <QSignalSpy>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QtTest>

using namespace kdr;
using namespace ictest;

namespace {
// Waits, while the "New file" message is up, for the folder watch to list the file: what the
// user's reading time gives the window.
class WatchingPrompter : public ScriptedPrompter {
public:
    // Workspace whose reader list is polled for the new file; while it is null the message is
    // answered without waiting.
    Workspace *ws = nullptr;
    // File name only, without folder, that must appear in the reader list before the message is
    // answered; an empty name turns the wait off.
    QString awaited;
    // Waits only for the exact new-file text and only when both `ws` and `awaited` are set. The
    // result of qWaitFor is ignored, so after a 5000 ms timeout the message is still recorded and
    // answered by the base class, and the test's own checks report the failure.
    Btn message(DlgType type, const QString &text, const BtnSet &buttons, const QStringList &captions) override
    {
        if (text == QLatin1String("New file is added to active folder!") && ws && !awaited.isEmpty())
            (void)QTest::qWaitFor([this] { return ws->readers.findFile(awaited) >= 0; }, 5000);
        return ScriptedPrompter::message(type, text, buttons, captions);
    }
};

// Returns the KDRSerial stored in record 0 of a VTD file, or -1 when the file cannot be read or
// holds no records.
qint32 serialIn(const QString &path)
{
    CardTable t;
    // The && short-circuits, so storedValue(0, ...) is only reached when the read succeeded and
    // the table has at least one record.
    return readVtdFile(path, t).ok && t.recordCount() ? t.storedValue(0, CardField::KDRSerial).toInt() : -1;
}

// Joins the person names of slots from..to, both included, with commas; an empty name leaves an
// empty field, e.g. ",,P5,P6".
QString persons(const Fixture &fx, int from, int to)
{
    QStringList l;
    for (int id = from; id <= to; ++id) l << fx.person(id);
    return l.join(QLatin1Char(','));
}
} // namespace

// Each private slot is a Qt Test function; a slot ending in _data supplies the rows that the slot
// of the same name runs once per row.
class TestFiles : public QObject {
    Q_OBJECT
private slots:
    void exportDialogRules();
    void vtdExportIntoActiveFolder_data();
    void vtdExportIntoActiveFolder();
    void vtdImport4000Into2000();
    void vtdImportTwiceInOneSecond();
    void vtdImportSavesOnceWithMarksAndSerial_data();
    void vtdImportSavesOnceWithMarksAndSerial();
    void vtdImportUnreadableChangesNothing();
    void restoreTwiceWalksBack();
    void restoreRefuses_data();
    void restoreRefuses();
    void importsReadOnlyRegularFilesOfBoundedSize_data();
    void importsReadOnlyRegularFilesOfBoundedSize();
    void simpleAdd_data();
    void simpleAdd();
    void simpleAddCsvExportAsInput();
    void autoFill_data();
    void autoFill();
};

// Checks the parameters each dialog is opened with, as recorded by the scripted prompter, and the
// extension and folder it proposes next time.
void TestFiles::exportDialogRules()
{
    Fixture fx;
    // First use: the first filter, the reader's name with ".vtd", the active folder.
    fx.prompter.queueFile(fx.path(QStringLiteral("a.csv")), 1);
    fx.ic->btnSaveAsClick();
    QCOMPARE(fx.prompter.fileRequests.size(), 1);
    const FileDialogRequest first = fx.prompter.fileRequests.first();
    QCOMPARE(first.title, QStringLiteral("Export file to..."));
    QCOMPARE(first.folder, fx.ws->activeFolderPath());
    QCOMPARE(first.filters, (QStringList{"VTD File (*.vtd)", "CSV File (*.csv)", "EEP File (*.eep)"}));
    QCOMPARE(first.filterIndex, 0);
    // The proposed name is the reader's serial with the extension of the first filter.
    QCOMPARE(first.proposedName, QStringLiteral("123456.vtd"));
    QVERIFY(QFile::exists(fx.path(QStringLiteral("a.csv"))));
    // The extension follows the filter of the last close; the inactive folder once it exists.
    QVERIFY(QDir().mkpath(fx.ws->inactiveFolder()));
    fx.prompter.queueFile(fx.path(QStringLiteral("B.CSV")), 1); // case-sensitive: nothing is exported
    fx.ic->btnSaveAsClick();
    const FileDialogRequest second = fx.prompter.fileRequests.last();
    QCOMPARE(second.proposedName, QStringLiteral("123456.csv"));
    QCOMPARE(second.filterIndex, 1);
    QCOMPARE(second.folder, fx.ws->inactiveFolder());
    // The upper-case extension matches no filter, so no file is written at all.
    QVERIFY(!QFile::exists(fx.path(QStringLiteral("B.CSV"))));
    // The import dialog empties the name box and clears it on a type change.
    fx.ic->btnImportAsClick();
    const FileDialogRequest imp = fx.prompter.fileRequests.last();
    QCOMPARE(imp.title, QStringLiteral("Import file from..."));
    QVERIFY(imp.proposedName.isEmpty());
    QVERIFY(imp.clearNameOnTypeChange);
    // FNameChAndActFolder.
    QVERIFY(fx.ic->isNewFileInActiveFolder(fx.path(QStringLiteral("333333.vtd"))));
    QVERIFY(!fx.ic->isNewFileInActiveFolder(fx.path(QStringLiteral("123456.csv"))));
    QVERIFY(!fx.ic->isNewFileInActiveFolder(fx.ws->inactiveFolder() + QStringLiteral("/x.vtd")));
}

// Rows for exporting the reader's table as VTD under various names; `ignoreWatch` is the flag the
// workspace should be left with, `serialQuestion` the question expected, if any.
void TestFiles::vtdExportIntoActiveFolder_data()
{
    QTest::addColumn<QString>("name");        // relative to the active folder
    QTest::addColumn<bool>("ignoreWatch");
    QTest::addColumn<QString>("selected");    // reader file selected afterwards
    QTest::addColumn<QString>("serialQuestion");
    // Writing over the reader's own file adds no file, so the watch event is ignored and no
    // new-file message appears.
    QTest::newRow("own name overwrites") << "123456.vtd" << true << "123456.vtd" << QString();
    // A numeric new name leads to a question about the serial; the fallback Ok accepts it and the
    // new row then carries 333333.
    QTest::newRow("333333.vtd") << "333333.vtd" << false << "333333.vtd" << "Do you want to also change his serial number to 333333?";
    QTest::newRow("copy.vtd") << "copy.vtd" << false << "copy.vtd" << QString();
    // A file in a subfolder is not in the active folder: the watch event is ignored and the
    // selection stays on the original reader.
    QTest::newRow("outside the active folder") << "sub/777.vtd" << true << "123456.vtd" << QString();
}

void TestFiles::vtdExportIntoActiveFolder()
{
    QFETCH(QString, name);
    QFETCH(bool, ignoreWatch);
    QFETCH(QString, selected);
    QFETCH(QString, serialQuestion);
    // Each row gets a fresh temporary folder, removed when the test function returns.
    QTemporaryDir dir;
    Workspace ws(dir.filePath(QStringLiteral("KDR02.x64")));
    WatchingPrompter prompter;
    prompter.ws = &ws;
    // Only the file name is awaited, since the reader list is searched by name.
    prompter.awaited = QFileInfo(name).fileName();
    ws.setPrompter(&prompter);
    CardTable t;
    // A 2000-slot reader file with serial 123456 and card 55 in record 4 (slot 5) is written
    // before the store loads the folder, so it is listed as a reader.
    t.resetToSlots(kSlots2000);
    t.setValue(0, CardField::KDRSerial, Value(qint32(123456)));
    t.setValue(4, CardField::CardNoSaved, Value(qint32(55)));
    QVERIFY(SaveTableToFile(t, ws.activeFolderPath() + QStringLiteral("123456.vtd")).isEmpty());
    QVERIFY(QDir().mkpath(ws.activeFolderPath() + QStringLiteral("sub")));
    ReaderStore store(ws);
    // The spy is made before FillAndSelectKDRTable, so the loadFinished signal cannot be missed;
    // the load is awaited for up to 10 s.
    QSignalSpy loaded(&store, &ReaderStore::loadFinished);
    store.FillAndSelectKDRTable();
    QVERIFY(loaded.wait(10000));
    store.selectReader(ws.readers.findFile(QStringLiteral("123456.vtd")));
    QCOMPARE(ws.cards.recordCount(), kSlots2000);
    Interchange ic(ws);
    // Lets the export select the new file by name: it returns false when the file is not yet in
    // the reader list, otherwise selects that row through the store.
    ic.selectReaderFile = [&](const QString &file) {
        const int row = ws.readers.findFile(file);
        if (row < 0) return false;
        store.selectReader(row);
        return true;
    };
    // Filter index 0 is the VTD filter.
    prompter.queueFile(ws.activeFolderPath() + name, 0);
    // Every message without a queued answer gets Ok, which covers both the new-file notice and the
    // serial question.
    prompter.setFallbackButton(Btn::Ok);
    ic.btnSaveAsClick();
    const QString target = ws.activeFolderPath() + name;
    // Even the file named 333333.vtd stores 123456, the serial of the reader it was copied from.
    QCOMPARE(serialIn(target), 123456); // the stored serial is the copied reader's
    QCOMPARE(ws.ignoreNextWatchEvent, ignoreWatch);
    QCOMPARE(prompter.wasAsked(QStringLiteral("New file is added to active folder!")), !ignoreWatch);
    QCOMPARE(ws.readerFileName(), selected);
    // Whichever reader ends up selected, its card table still shows card 55 in record 4, so the
    // copy carries the data unchanged.
    QCOMPARE(ws.cards.storedValue(4, CardField::CardNoSaved).toInt(), 55);
    if (serialQuestion.isEmpty()) {
        QVERIFY(!prompter.wasAsked(QStringLiteral("Do you want to also change his serial number to 333333?")));
    } else {
        QVERIFY(prompter.wasAsked(serialQuestion));
        // The row is found by the selected file name, so this checks the serial written to the
        // reader list, not to the file.
        QCOMPARE(ws.readers.storedValue(ws.readers.findFile(selected), ReaderField::KDRSerial).toInt(), 333333);
    }
}

// Imports a 4000-slot VTD into a 2000-slot reader: the table grows to 4000, the old table is moved
// to a backup and the reader's serial is written into the new table.
void TestFiles::vtdImport4000Into2000()
{
    Fixture fx(kSlots2000);
    // Slot 1 gets card 11 and person "Old" and is saved, so the backup can be recognised by that
    // name.
    fx.set({1, 11, QStringLiteral("Old"), QString()});
    fx.ws->saveCards();
    // The row's serial starts as 1 and the imported file carries 999; the checks below expect
    // 123456 instead of either.
    fx.ws->readers.setValue(0, ReaderField::KDRSerial, Value(qint32(1)));
    QVERIFY(QDir().mkpath(fx.path(QStringLiteral("sub"))));
    CardTable big;
    big.resetToSlots(kSlots4000);
    big.setValue(0, CardField::KDRSerial, Value(qint32(999)));
    // Record 3999 is slot 4000; its card 4000 must be marked after the import, while slot 1, empty
    // in the file, must not be.
    big.setValue(3999, CardField::CardNoSaved, Value(qint32(4000)));
    QVERIFY(SaveTableToFile(big, fx.path(QStringLiteral("sub/big.vtd"))).isEmpty());
    fx.prompter.queueFile(fx.path(QStringLiteral("sub/big.vtd")));
    fx.ic->btnImportAsClick();
    QCOMPARE(fx.ws->cards.recordCount(), kSlots4000);
    QCOMPARE(fx.onDisk()->recordCount(), kSlots4000);
    QVERIFY(fx.marked(4000));
    QVERIFY(!fx.marked(1));
    QCOMPARE(fx.ws->readers.storedValue(0, ReaderField::KDRSerial).toInt(), 123456);
    // The table is this reader's now: its file says so, and the folder load lists it under it.
    QCOMPARE(fx.ws->cards.storedValue(0, CardField::KDRSerial).toInt(), 123456);
    QCOMPARE(fx.onDisk()->storedValue(0, CardField::KDRSerial).toInt(), 123456);
    // Exactly one backup, named as serial, underscore, eight digits, underscore, six digits and
    // ".vtd".
    const QStringList b = fx.backups();
    QCOMPARE(b.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^123456_\\d{8}_\\d{6}\\.vtd$")).match(b.first()).hasMatch(), qPrintable(b.first()));
    CardTable saved;
    // The backup still has 2000 slots and "Old" in record 0, so it is the table that was replaced,
    // not the imported one.
    QVERIFY(readVtdFile(fx.ws->inactiveFolder() + QLatin1Char('/') + b.first(), saved).ok);
    QCOMPARE(saved.recordCount(), kSlots2000);
    QCOMPARE(saved.storedValue(0, CardField::CardHolder).toText(), QStringLiteral("Old"));
    // Two messages in this order: the move notice with the backup's path relative to the active
    // folder, then the import notice with the source folder and its trailing slash.
    QCOMPARE(fx.prompter.asked.size(), 2);
    QCOMPARE(fx.prompter.asked[0].text, QStringLiteral("Current file is moved to inactive folder!\r\n../123456/") + b.first());
    QCOMPARE(fx.prompter.asked[1].text, QStringLiteral("File: big.vtd is imported from folder:\r\n") + fx.path(QStringLiteral("sub/")));
}

// Two imports in a row normally fall within the same second, so a name built from a time stamp
// alone would make the second backup overwrite the first.
void TestFiles::vtdImportTwiceInOneSecond()
{
    Fixture fx;
    CardTable other;
    other.resetToSlots(kSlots2000);
    QVERIFY(SaveTableToFile(other, fx.path(QStringLiteral("o.vtd"))).isEmpty());
    // Record 0 holds card 1 before the first import and card 2 before the second, so each backup
    // can be told apart by that card.
    fx.set({1, 1, QString(), QString()});
    QVERIFY(fx.ic->aImportFromVTD(fx.path(QStringLiteral("o.vtd"))));
    fx.set({1, 2, QString(), QString()});
    QVERIFY(fx.ic->aImportFromVTD(fx.path(QStringLiteral("o.vtd"))));
    // Both tables that were replaced are kept, even within one second.
    const QStringList b = fx.backups();
    QCOMPARE(b.size(), 2);
    QList<qint32> cards;
    for (const QString &n : b) {
        CardTable t;
        QVERIFY(readVtdFile(fx.ws->inactiveFolder() + QLatin1Char('/') + n, t).ok);
        cards << t.storedValue(0, CardField::CardNoSaved).toInt();
    }
    // The order of the backup names is not relied on, so the cards are sorted before they are
    // compared.
    std::sort(cards.begin(), cards.end());
    QCOMPARE(cards, (QList<qint32>{1, 2}));
}

// Rows for the serial an import leaves in the file and in the reader row, given the reader file's
// base name and the row's serial beforehand.
void TestFiles::vtdImportSavesOnceWithMarksAndSerial_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<int>("rowSerial"); // the reader list row's serial before the import
    QTest::addColumn<int>("expected");
    // A numeric base name decides the serial, whatever the row held; a non-numeric name keeps the
    // row's value.
    QTest::newRow("numeric name") << "654321" << 654321 << 654321;
    QTest::newRow("numeric name, row differs") << "654321" << 1 << 654321;
    QTest::newRow("other name keeps the row's serial") << "front door" << 777 << 777;
}

void TestFiles::vtdImportSavesOnceWithMarksAndSerial()
{
    QFETCH(QString, base);
    QFETCH(int, rowSerial);
    QFETCH(int, expected);
    // The reader's file is named after `base`.
    Fixture fx(kSlots2000, base);
    fx.ws->readers.setValue(0, ReaderField::KDRSerial, Value(qint32(rowSerial)));
    CardTable other; // exported from reader 123456
    other.resetToSlots(kSlots2000);
    // The imported file carries 123456, a serial no row expects, so a result of 123456 would show
    // the file's own serial was kept.
    other.setValue(0, CardField::KDRSerial, Value(qint32(123456)));
    other.setValue(4, CardField::CardNoSaved, Value(qint32(5005)));
    QVERIFY(SaveTableToFile(other, fx.path(QStringLiteral("x.vtd"))).isEmpty());

    // Every save of the reader's file (a save renames a new file over it). The moves out of the
    // temporary names are watched too: the kernel folds identical events that follow each other.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(fd >= 0);
    QVERIFY(inotify_add_watch(fd, QFile::encodeName(fx.ws->activeFolderPath()).constData(), IN_MOVED_FROM | IN_MOVED_TO) >= 0);
    // The import runs after the watch is set and before the events are read, so every rename it
    // makes is queued.
    QVERIFY(fx.ic->aImportFromVTD(fx.path(QStringLiteral("x.vtd"))));
    int saves = 0;
    // Aligned for inotify_event so the cast below reads correctly aligned headers.
    alignas(inotify_event) char buf[8192];
    // Runs until read returns 0 or -1, which a non-blocking descriptor does when no events remain.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        for (char *p = buf; p < buf + n;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(p);
            // Only renames onto the reader's file name count; an event with len 0 carries no name.
            if ((ev->mask & IN_MOVED_TO) && ev->len && QFile::decodeName(ev->name) == fx.ws->readerFileName()) ++saves;
            // Each record is the fixed header followed by `len` bytes of name, so this jumps to
            // the next record.
            p += sizeof(inotify_event) + ev->len;
        }
    ::close(fd);
    // One rename onto the reader's file means the import saved the table exactly once.
    QCOMPARE(saves, 1);

    const auto disk = fx.onDisk();
    // Record 4 (slot 5) received card 5005 and is marked changed; record 3 had no card in the file
    // and is not.
    QVERIFY(disk->storedValue(4, CardField::IsCardChanged).toBool());
    QVERIFY(!disk->storedValue(3, CardField::IsCardChanged).toBool());
    QCOMPARE(disk->storedValue(0, CardField::KDRSerial).toInt(), expected);
    QCOMPARE(fx.ws->readers.storedValue(0, ReaderField::KDRSerial).toInt(), expected);
    // The saved file and the table in memory must hold the same records.
    QVERIFY(sameTable(*disk, fx.ws->cards));
}

// A file that is not a card table is refused before anything is changed: same file bytes, same
// card, same slot count and one message.
void TestFiles::vtdImportUnreadableChangesNothing()
{
    Fixture fx;
    fx.set({1, 7, QString(), QString()});
    fx.ws->saveCards();
    // The bytes are taken after saveCards, so any later write of the reader's file shows up as a
    // difference.
    const QByteArray before = fx.read(fx.ws->readerFilePath());
    QVERIFY(fx.write(QStringLiteral("bad.vtd"), "this is no data file"));
    QVERIFY(!fx.ic->importFrom(fx.path(QStringLiteral("bad.vtd"))));
    QCOMPARE(fx.read(fx.ws->readerFilePath()), before);
    QCOMPARE(fx.card(1).toInt(), 7);
    QCOMPARE(fx.ws->cards.recordCount(), kSlots2000);
    QCOMPARE(fx.prompter.asked.size(), 1);
    QVERIFY(fx.prompter.asked.first().text.startsWith(QLatin1String("File bad.vtd cannot be read as a card table")));
}

// S0 is saved, then importing S1 moves S0 to backup B1. Restoring B1 brings S0 back and moves S1
// to a new backup B2, removing B1; restoring B2 returns to S1 and again leaves a single backup.
void TestFiles::restoreTwiceWalksBack()
{
    Fixture fx;
    fx.set({1, 100, QString(), QString()}); // S0
    // Slot 1 is marked in S0, so its mark after the first restore shows that marks come back from
    // the copy.
    fx.ws->cards.setValue(0, CardField::IsCardChanged, Value(true));
    fx.ws->saveCards();
    CardTable s1;
    s1.resetToSlots(kSlots2000);
    s1.setValue(0, CardField::CardNoSaved, Value(qint32(200)));
    QVERIFY(SaveTableToFile(s1, fx.path(QStringLiteral("s1.vtd"))).isEmpty());
    QVERIFY(fx.ic->aImportFromVTD(fx.path(QStringLiteral("s1.vtd")))); // backup B1 = S0
    // The mark is cleared and saved after the import, so a mark after the restore cannot come from
    // the current table.
    fx.ws->cards.setValue(0, CardField::IsCardChanged, Value(false));
    fx.ws->saveCards();
    QCOMPARE(fx.backups().size(), 1);
    const QString b1 = fx.backups().first();

    fx.prompter.queueFile(fx.ws->inactiveFolder() + QLatin1Char('/') + b1);
    fx.ic->btnRestoreCardsClick();
    const FileDialogRequest req = fx.prompter.fileRequests.last();
    QCOMPARE(req.title, QStringLiteral("Restore cards from..."));
    QCOMPARE(req.folder, fx.ws->inactiveFolder());
    QCOMPARE(req.filters, QStringList{QStringLiteral("VTD File (*.vtd)")});
    QCOMPARE(fx.card(1).toInt(), 100);
    QVERIFY(fx.marked(1)); // the marks of the copy, as stored
    QCOMPARE(fx.onDisk()->storedValue(0, CardField::CardNoSaved).toInt(), 100);
    QVERIFY(fx.prompter.wasAsked(QStringLiteral("File: ") + b1 + QStringLiteral(" is restored from inactive folder")));
    const QStringList after1 = fx.backups();
    QCOMPARE(after1.size(), 1); // B1 consumed, B2 (the replaced S1) written
    QVERIFY(!QFileInfo::exists(fx.ws->inactiveFolder() + QLatin1Char('/') + b1));
    // The backup left behind has a different name from the one consumed.
    QVERIFY(after1.first() != b1);

    // Restores directly by path, without the dialog.
    QVERIFY(fx.ic->restoreFrom(fx.ws->inactiveFolder() + QLatin1Char('/') + after1.first()));
    QCOMPARE(fx.card(1).toInt(), 200);
    // S1 never had slot 1 marked, so the second restore also brings back the copy's marks, here
    // none.
    QVERIFY(!fx.marked(1));
    QCOMPARE(fx.backups().size(), 1);
}

// Three files a restore must refuse: the reader's own data file, a valid table outside the
// inactive folder and an unreadable file in it.
void TestFiles::restoreRefuses_data()
{
    QTest::addColumn<QString>("which");
    QTest::newRow("the reader's own data file") << "own";
    QTest::newRow("a file outside the inactive folder") << "outside";
    QTest::newRow("an unreadable copy") << "garbage";
}

void TestFiles::restoreRefuses()
{
    QFETCH(QString, which);
    Fixture fx;
    fx.set({1, 5, QString(), QString()});
    fx.ws->saveCards();
    QVERIFY(QDir().mkpath(fx.ws->inactiveFolder()));
    QString path;
    if (which == QLatin1String("own")) path = fx.ws->readerFilePath();
    if (which == QLatin1String("outside")) {
        path = fx.path(QStringLiteral("other.vtd"));
        // A valid copy of the current table, written to the active folder, so only its location is
        // wrong.
        QVERIFY(SaveTableToFile(fx.ws->cards, path).isEmpty());
    }
    if (which == QLatin1String("garbage")) {
        // The relative path given to write and `path` name the same file, which uses the backup
        // naming pattern but holds no table.
        path = fx.ws->inactiveFolder() + QStringLiteral("/123456_20240131_142501.vtd");
        QVERIFY(fx.write(QStringLiteral("123456/123456_20240131_142501.vtd"), "garbage"));
    }
    const QByteArray before = fx.read(fx.ws->readerFilePath());
    QVERIFY(!fx.ic->restoreFrom(path));
    // A refused file is left where it is.
    QVERIFY(QFile::exists(path));
    QCOMPARE(fx.read(fx.ws->readerFilePath()), before);
    QCOMPARE(fx.card(1).toInt(), 5);
    // Only the garbage file lies in the inactive folder, so only that row counts one backup; no
    // row creates a new one.
    QCOMPARE(fx.backups().size(), which == QLatin1String("garbage") ? 1 : 0);
    QCOMPARE(fx.prompter.asked.size(), 1);
    // The single message is an error.
    QCOMPARE(fx.prompter.asked.first().type, DlgType::Error);
}

// Four extensions times three kinds of input gives 12 rows; .txt goes through the simple add path,
// the others through import.
void TestFiles::importsReadOnlyRegularFilesOfBoundedSize_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    for (const char *ext : {".csv", ".eep", ".vtd", ".txt"}) {
        QTest::addRow("fifo %s", ext) << ext << "fifo" << "not a regular file";
        QTest::addRow("link to /dev/zero %s", ext) << ext << "zero" << "not a regular file";
        // One byte over 4 MB, so the limit itself would pass.
        QTest::addRow("4 MB + 1 %s", ext) << ext << "big" << "larger than 4 MB";
    }
}

void TestFiles::importsReadOnlyRegularFilesOfBoundedSize()
{
    QFETCH(QString, ext);
    QFETCH(QString, kind);
    QFETCH(QString, message);
    Fixture fx;
    fx.set({1, 7, QStringLiteral("Ann"), QString()});
    fx.ws->saveCards();
    const QByteArray before = fx.read(fx.ws->readerFilePath());
    const QString path = fx.path(QStringLiteral("in") + ext);
    if (kind == QLatin1String("fifo")) {
        // A FIFO with no writer: reading it would wait for data that never comes, so the import
        // must turn it down before reading.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("zero")) {
        // A link to a device whose reads never end; the file type must be checked on the link's
        // target.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else {
        // A valid first part, so only the size can be what is refused.
        QByteArray big = ext == QLatin1String(".csv") ? QByteArray("KDRSerial;1\r\n\r\nID;CardNoSaved;CardHolder;FuncKDR\r\n1;5;;40\r\n")
                                                      : QByteArray("0100 40 FF FF 00 00 05 FF FF\r\n");
        // Pads with newlines to exactly 4 * 1024 * 1024 + 1 bytes; the 30-byte EEP line, for
        // example, gets 4194275 newlines.
        big += QByteArray(4 * 1024 * 1024 + 1 - big.size(), '\n');
        QVERIFY(fx.write(QStringLiteral("in") + ext, big));
    }
    // A .txt file is only accepted by the simple add, so that is the call used for it.
    const bool done = ext == QLatin1String(".txt") ? fx.ic->aAppendFromTXTorCSV(path) : fx.ic->importFrom(path);
    QVERIFY(!done);
    QCOMPARE(fx.prompter.asked.size(), 1);
    const QString text = fx.prompter.asked.first().text;
    // The reason is checked as a substring, since the message also names the file.
    QVERIFY2(text.contains(message), qPrintable(text));
    QCOMPARE(fx.read(fx.ws->readerFilePath()), before);
    QCOMPARE(fx.card(1).toInt(), 7);
    QCOMPARE(fx.person(1), QStringLiteral("Ann"));
}

// Rows for adding cards from a text file after the last used slot; slot lastUsed+1 has no card,
// person "Keep" and function "0c".
void TestFiles::simpleAdd_data()
{
    QTest::addColumn<int>("lastUsed");    // slots 1..lastUsed get cards 1..lastUsed
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QStringList>("expect");    // "id=card|person|func|M"
    QTest::addColumn<QStringList>("messages");  // every message, in order
    QTest::addColumn<QStringList>("logLines");
    // Question shown when the file repeats card 5; the row number is part of the text.
    const QString dup5 = QStringLiteral("Duplicate card 5 found in file add.txt on row: 2\r\nDo you want to import file anyway?\r\nNOTE: duplicate card(s) will not be imported!");
    // The first added card lands in the Keep slot and keeps its person and function; the second
    // line sets a person, the third also a function; slot 14 is untouched.
    QTest::newRow("slots 11-13") << 10 << QByteArray("1001\r\n1002;Ann\r\n1003;Bob;41\r\n") << QList<int>{}
                                 << QStringList{"10=10|||", "11=1001|Keep|0c|M", "12=1002|Ann||M", "13=1003|Bob|41|M", "14=|||"} << QStringList{} << QStringList{};
    // A BOM and LF line ends; after Yes the three lines with card 5 (5, 5 and 0005) give a single
    // card 5, placed after 2001 and 2002.
    QTest::newRow("duplicates, imported anyway") << 10 << QByteArray("\xEF\xBB\xBF" "2001\n5\n2002\n5\n0005\n") << QList<int>{int(Btn::Yes)}
                                                 << QStringList{"11=2001|Keep|0c|M", "12=2002|||M", "13=5|||M", "14=|||"}
                                                 << QStringList{dup5} << QStringList{};
    // Cancel adds nothing: slot 11 keeps its person and function and is not marked.
    QTest::newRow("duplicates, Exit") << 10 << QByteArray("2001\n5\n") << QList<int>{int(Btn::Cancel)} << QStringList{"11=|Keep|0c|"} << QStringList{dup5} << QStringList{};
    // With no used slot the first card goes to slot 1, and the file's person and function replace
    // Keep and 0c.
    QTest::newRow("empty table starts at slot 1") << 0 << QByteArray("77;P;4a\n") << QList<int>{} << QStringList{"1=77|P|4a|M"} << QStringList{} << QStringList{};
    // Only slot 2000 is free after slot 1999, so one card is added, the other two are reported and
    // slot 1 is never used.
    QTest::newRow("no room: never over an occupied slot") << 1999 << QByteArray("3001\n3002\n3003\n") << QList<int>{}
                                                          << QStringList{"2000=3001|Keep|0c|M", "1=1|||"}
                                                          << QStringList{"No free slot after the last card for 2 card(s): they were not added."} << QStringList{};
    // Neither invalid card number is added and the function 12 is rejected, so 3004 goes to slot
    // 11 keeping 0c and slot 12 stays empty; two errors are logged.
    QTest::newRow("bad card number and function") << 10 << QByteArray("x\n16777216\n3004;;12\n") << QList<int>{}
                                                  << QStringList{"11=3004|Keep|0c|M", "12=|||"} << QStringList{}
                                                  << QStringList{"> ERROR: wrong value for card number on line: 1", "> ERROR: wrong value for card function on line: 2"};
}

// Fills slots 1..lastUsed, runs the simple add with the row's file and answers, then checks
// dialog, messages, slots, logged errors and the saved file.
void TestFiles::simpleAdd()
{
    QFETCH(int, lastUsed);
    QFETCH(QByteArray, file);
    QFETCH(QList<int>, answers);
    QFETCH(QStringList, expect);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, logLines);
    Fixture fx;
    for (int id = 1; id <= lastUsed; ++id) fx.set({id, id, QString(), QString()});
    fx.set({lastUsed + 1, QVariant(), QStringLiteral("Keep"), QStringLiteral("0c")});
    fx.ws->saveCards();
    // Answers are queued before the click, in the order the questions will come.
    for (int a : answers) fx.prompter.queueButton(Btn(a));
    QVERIFY(fx.write(QStringLiteral("add.txt"), file));
    fx.prompter.queueFile(fx.path(QStringLiteral("add.txt")));
    fx.ic->btnSmplAppendClick();
    QCOMPARE(fx.prompter.fileRequests.first().title, QStringLiteral("Add new data from..."));
    QCOMPARE(fx.prompter.fileRequests.first().filters, (QStringList{"TXT File (*.txt)", "CSV File (*.csv)"}));
    QStringList shown;
    for (const auto &a : fx.prompter.asked) shown << a.text;
    QCOMPARE(shown, messages);
    for (const QString &e : expect) {
        const int id = e.section(QLatin1Char('='), 0, 0).toInt();
        // Built in the same "card|person|func|M" form as the expected strings.
        const QString got = QStringLiteral("%1|%2|%3|%4").arg(fx.card(id).toText(), fx.person(id), fx.func(id), fx.marked(id) ? QStringLiteral("M") : QString());
        QCOMPARE(got, e.section(QLatin1Char('='), 1));
    }
    QStringList errors;
    // Only error lines are compared, so other log lines do not matter.
    for (const QString &l : fx.ws->log.lines())
        if (l.startsWith(QLatin1String("> ERROR"))) errors << l;
    QCOMPARE(errors, logLines);
    QVERIFY(sameTable(*fx.onDisk(), fx.ws->cards));
}

// Feeds a full CSV export of 2000 slots to the simple add, which expects one card per line.
void TestFiles::simpleAddCsvExportAsInput()
{
    Fixture fx;
    for (int id = 1; id <= 10; ++id) fx.set({id, id, QString(), QString()});
    QVERIFY(fx.ic->aExportToCSV(fx.path(QStringLiteral("exp.csv"))));
    // Two Yes answers: first to the format warning, then to the duplicate question.
    fx.prompter.queueButton(Btn::Yes);
    fx.prompter.queueButton(Btn::Yes);
    QVERIFY(fx.ic->aAppendFromTXTorCSV(fx.path(QStringLiteral("exp.csv"))));
    QCOMPARE(fx.prompter.asked.size(), 2);
    QCOMPARE(fx.prompter.asked[0].type, DlgType::Warning);
    QCOMPARE(fx.prompter.asked[0].text, QStringLiteral("Format found in file exp.csv is as it was exported with KDR02?\r\nDo you want to import file anyway?\r\n"
                                                       "NOTE: possible wrong format, use \"Import As\"!"));
    // Row 4 is the first slot line after the serial, empty and header lines; its ID 1 repeats the
    // existing card 1.
    QVERIFY(fx.prompter.asked[1].text.startsWith(QLatin1String("Duplicate card 1 found in file exp.csv on row: 4\r\n")));
    // One message for the duplicates: the question; the total is logged.
    QVERIFY(fx.ws->log.lines().contains(QStringLiteral("> Total 10 duplicate cards found and not imported!")));
    // The ID column was taken as card numbers.
    QCOMPARE(fx.card(11).toInt(), 11);
    // IDs 1 to 10 repeat cards 1 to 10 and are skipped, so IDs 11 to 2000 land in slots 11 to
    // 2000.
    QCOMPARE(fx.card(2000).toInt(), 2000);
}

// Rows for filling persons as prefix plus number, starting at slot `from`; count and start are the
// text the user typed, `countAfter` the count text after the call.
void TestFiles::autoFill_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("repeat");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QString>("expect");  // persons of slots from..from+5
    QTest::addColumn<QString>("message"); // first message; empty: none
    QTest::addColumn<QString>("countAfter");
    // R=1 gives each number twice: 7, 7, 8, 8, 9 over five slots; slot 8 keeps P8.
    QTest::newRow("N=5 S=7 R=1 from slot 3") << 3 << "5" << "7" << 1 << QList<int>{} << "Key_7,Key_7,Key_8,Key_8,Key_9,P8" << QString() << "5";
    // R=0 gives each number once.
    QTest::newRow("R=0 counts up") << 3 << "3" << "1" << 0 << QList<int>{} << "Key_1,Key_2,Key_3,P6,P7,P8" << QString() << "3";
    // An empty start number asks first; Ok clears the names of the two slots.
    QTest::newRow("no start number clears") << 3 << "2" << "" << 0 << QList<int>{int(Btn::Ok)} << ",,P5,P6,P7,P8"
                                            << "Start number is missing. This will delete person names?!" << "2";
    QTest::newRow("no start number, Cancel") << 3 << "2" << "" << 0 << QList<int>{int(Btn::Cancel)} << "P3,P4,P5,P6,P7,P8"
                                             << "Start number is missing. This will delete person names?!" << "2";
    // An empty count stops with a message and changes nothing.
    QTest::newRow("no count") << 3 << "" << "1" << 0 << QList<int>{} << "P3,P4,P5,P6,P7,P8" << "Please, add total number of records to change!" << "";
    // From slot 8 only slots 8, 9 and 10 have cards, so 3 remain; Ok lowers the count to 3 and
    // slots 11 to 13 keep their names.
    QTest::newRow("more than remain, corrected") << 8 << "5" << "1" << 0 << QList<int>{int(Btn::Ok)} << "Key_1,Key_2,Key_3,P11,P12,P13"
                                                 << "Number of records to fill person is higher than total number of remained cards! [5]/[3]\r\nDo you want to correct this?" << "3";
    // Cancel keeps 5, so slots 11 and 12, which have no card, are also filled.
    QTest::newRow("more than remain, kept") << 8 << "5" << "1" << 0 << QList<int>{int(Btn::Cancel)} << "Key_1,Key_2,Key_3,Key_4,Key_5,P13"
                                            << "Number of records to fill person is higher than total number of remained cards! [5]/[3]\r\nDo you want to correct this?" << "5";
    // From slot 1998, filling stops at slot 2000 even with 9 kept; the list compared is cut at
    // slot 2000.
    QTest::newRow("stops after the last slot") << 1998 << "9" << "1" << 0 << QList<int>{int(Btn::Cancel)} << "Key_1,Key_2,Key_3"
                                               << "Number of records to fill person is higher than total number of remained cards! [9]/[3]\r\nDo you want to correct this?" << "9";
}

void TestFiles::autoFill()
{
    QFETCH(int, from);
    QFETCH(QString, count);
    QFETCH(QString, start);
    QFETCH(int, repeat);
    QFETCH(QList<int>, answers);
    QFETCH(QString, expect);
    QFETCH(QString, message);
    QFETCH(QString, countAfter);
    Fixture fx;
    // For the last row every slot up to 2000 has a card, otherwise only slots 1 to 10 do.
    const int lastCard = from >= 1998 ? 2000 : 10;
    // Every slot gets person "P<id>", so untouched slots are easy to spot.
    for (int id = 1; id <= 2000; ++id) fx.set({id, id <= lastCard ? QVariant(id) : QVariant(), QStringLiteral("P%1").arg(id), QString()});
    fx.ws->saveCards();
    // Record from-1 is slot `from`, where the fill starts; it must still be current afterwards.
    fx.ws->cards.setCurrent(from - 1);
    for (int a : answers) fx.prompter.queueButton(Btn(a));
    AutoFillInput in{count, start, QStringLiteral("Key_"), repeat};
    fx.ic->autoFillPerson(in);
    // Closing the fill comes before the comparison with the saved file below.
    fx.ic->autoFillClosed();
    QCOMPARE(persons(fx, from, std::min(2000, from + 5)), expect);
    QCOMPARE(in.count, countAfter);
    QCOMPARE(fx.prompter.asked.isEmpty() ? QString() : fx.prompter.asked.first().text, message);
    // Filling persons does not mark the slot.
    QVERIFY(!fx.marked(from));
    QCOMPARE(fx.ws->cards.current(), from - 1);
    QVERIFY(sameTable(*fx.onDisk(), fx.ws->cards));
}

QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
