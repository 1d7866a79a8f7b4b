// The reader data file: byte-exact writing, tolerant reading of other layouts and versions,
// failures that keep what was read, and saves that never destroy the previous file.
#include "store/AtomicFile.h"
#include "store/CodePage.h"
#include "store/Cp1252.h"
#include "store/Records.h"
#include "store/VtdFile.h"
#include "TestUtil.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <QRandomGenerator>

#include <csignal>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kdr;
using testutil::VtdBuilder;

namespace {
// Checks the card table's data file and its saving: the exact bytes written for new tables,
// reading of hand-built images with other layouts, versions and type codes, failures that keep
// what was read, code page conversion, and saves that must leave the old or the new file under bad
// permissions, full disks, size limits and kills. Images are built with VtdBuilder in the order
// version, definition count, definitions, field list, 32-bit record count and values, and le32 and
// cardLayout supply the recurring pieces. Permission checks do not bind root, so saveAsSaver and
// the forked children drop to uid 65534 when running as root, and own first hands the files to
// that user. Tests that need mounts or another user skip without root. Tests that change
// process-wide settings (data code page, file size limit, SIGXFSZ handler, mounts, folder modes)
// put them back before their checks, or through a scope guard.
QByteArray le32(qint32 v)
{
    char c[4];
    // qToLittleEndian lays out the four bytes low byte first on any host, the order the file's
    // counts and lengths use.
    qToLittleEndian(v, c);
    return QByteArray(c, 4);
}

// Header + records of the card table's own layout, minus the last `dropDefs` definitions.
VtdBuilder cardLayout(quint16 version, int dropDefs = 0)
{
    // The builder is returned just after the definitions: callers still append the field list and
    // the record count.
    VtdBuilder b(version);
    const auto fields = cardTableFields();
    // The count drops by dropDefs so that it matches the definitions the loop actually writes.
    b.u16(quint16(fields.size() - dropDefs));
    for (int i = 0; i < fields.size() - dropDefs; ++i)
        b.def(fields[i].name.toLatin1().constData(), quint16(fields[i].type), quint16(fields[i].type == FieldType::Text ? fields[i].size : 0));
    return b;
}

// QProcess::execute returns the exit code, or a negative value when the program cannot start or
// crashes, so only a clean exit with 0 counts as success.
bool runOk(const QString &cmd, const QStringList &args)
{
    return QProcess::execute(cmd, args) == 0;
}

// Permissions do not stop root: as root, saves run in a child process as the user "nobody".
constexpr uid_t kNobody = 65534;
// The uid whose permission checks a save meets: nobody when running as root, otherwise the test's
// own user.
uid_t saver() { return ::geteuid() == 0 ? kNobody : ::geteuid(); }
// As root, hands the path to uid and leaves its group; lchown changes a symbolic link itself, not
// its target. For any other user it does nothing and succeeds, since that user already owns what
// it created.
bool own(const QString &path, uid_t uid)
{
    return ::geteuid() != 0 || ::lchown(QFile::encodeName(path).constData(), uid, gid_t(-1)) == 0;
}
// 0: saved; 1: refused with "Permission denied"; 2: another failure.
int saveAsSaver(const QString &path, const QByteArray &data)
{
    auto result = [](const QString &err) { return err.isEmpty() ? 0 : err.contains(QStringLiteral("Permission denied")) ? 1 : 2; };
    // Without root the save runs right here, with no fork.
    if (::geteuid() != 0) return result(writeFileAtomically(path, data));
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Supplementary groups and the gid are dropped before the uid, because after setuid the
        // process may no longer change them; exit code 3 marks a failed drop so it is never read
        // as a save result. _exit leaves the forked copy without running the parent's cleanup.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
        ::_exit(result(writeFileAtomically(path, data)));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that ended by a signal is reported as 4, outside the save codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}
mode_t modeOf(const QString &path)
{
    struct stat st{};
    // Keeps the permission, setuid, setgid and sticky bits; returns 0 when stat fails.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}
} // namespace

// Qt Test runs each private slot as one test; a slot ending in _data fills the rows that the slot
// of the same name reads with QFETCH.
class TestVtdFile : public QObject {
    Q_OBJECT
private slots:
    void newTableBytes_data();
    void newTableBytes();
    void roundTripKeepsEveryValue();
    void olderLayoutWithoutDeviceModes();
    void unknownDefinitionIsSkipped();
    void booleanFFFF();
    void oldVersions_data();
    void oldVersions();
    void fieldListIsSkipped();
    void otherTypeCodesAreSkipped();
    void longTextIsCut();
    void shortFiles_data();
    void shortFiles();
    void truncatedRecordsKeepWhatWasRead();
    void headerOnlyRead();
    void xmlFormIsRefused();
    void saveKeepsCurrentRecord();
    void saveOntoReadOnlyFileSystemKeepsOldFile();
    void saveOntoFullFileSystemKeepsOldFile();
    void writeErrorMidSaveKeepsOldFile();
    void cp1252();
    void cp1252EveryByteRoundTrips();
    void textEndsAtFirstNul();
    void dataCodePages_data();
    void dataCodePages();
    void saveRespectsFileSystem_data();
    void saveRespectsFileSystem();
    void interruptedSavesLeaveOldOrNewFile();
    void rewriteInPlaceKeepsOldFile_data();
    void rewriteInPlaceKeepsOldFile();
    void leftoverTemporaryFilesOfBackupsAreRemoved();
};

void TestVtdFile::newTableBytes_data()
{
    QTest::addColumn<int>("slotCount");
    QTest::addColumn<int>("size");
    // Each size is 466 bytes of header and record count plus 100 bytes per empty slot: 466 + 100 ×
    // 2000 = 200466, and 466 + 100 × 4000 = 400466.
    QTest::newRow("2000") << 2000 << 200466;
    QTest::newRow("4000") << 4000 << 400466;
}

void TestVtdFile::newTableBytes()
{
    QFETCH(int, slotCount);
    QFETCH(int, size);
    CardTable t;
    t.resetToSlots(slotCount);
    const QByteArray b = writeVtd(t);
    QCOMPARE(b.size(), size);
    // The first 16 bytes are the same for every slot count, since only the record count and the
    // records depend on it.
    QCOMPARE(b.left(16).toHex(' '), QByteArray("03 00 18 00 02 00 49 44 03 00 00 00 00 00 00 00"));
    // Header of 462 bytes: the empty field list ends it, then the record count.
    QCOMPARE(b.mid(460, 2), QByteArray(2, '\0'));
    // The record count is the slot count itself.
    QCOMPARE(b.mid(462, 4), le32(slotCount));
    // Slot 1: ID length 4, value 1, then 23 NULL lengths.
    QCOMPARE(b.mid(466, 8), le32(4) + le32(1));
    // 8 bytes for the ID plus 92 bytes of NULL lengths give the 100 bytes of each empty slot.
    QCOMPARE(b.mid(474, 92), QByteArray(92, '\0'));
    // The last slot starts 100 × (slotCount − 1) bytes after the first and carries ID slotCount,
    // so the IDs run from 1 to slotCount.
    QCOMPARE(b.mid(466 + 100 * (slotCount - 1), 8), le32(4) + le32(slotCount));
}

void TestVtdFile::roundTripKeepsEveryValue()
{
    CardTable t;
    t.resetToSlots(2000);
    t.setValue(0, CardField::KDRSerial, Value(qint32(123456)));
    t.setValue(0, CardField::Note, Value(QStringLiteral("Haupteingang Süd – 2€")));
    t.setValue(0, CardField::IsParamChanged, Value(false));
    t.setValue(0, CardField::FuncKDR_RcvOpenDoor, Value(true));
    t.setValue(0, CardField::DevMode, Value(qint32(1)));
    // 16777215 is the largest 24-bit value and −1 has every bit set: both must survive the 32-bit
    // encoding.
    t.setValue(5, CardField::CardNoSaved, Value(qint32(16777215)));
    t.setValue(5, CardField::CardNoRead, Value(qint32(-1)));
    t.setValue(5, CardField::CardHolder, Value(QString())); // empty, not NULL
    t.setValue(5, CardField::FuncKDR, Value(QStringLiteral("4F")));
    t.setValue(5, CardField::IsCardChanged, Value(true));

    const QByteArray image = writeVtd(t);
    CardTable back;
    const VtdReadResult r = readVtd(image, back);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.version, quint16(3));
    QCOMPARE(back.recordCount(), 2000);
    // Every stored field of every record must match; calculated fields are not compared.
    for (int rec = 0; rec < 2000; ++rec)
        for (int f = 0; f < CardField::Count; ++f)
            if (!t.fields()[f].calculated) QCOMPARE(back.storedValue(rec, f), t.storedValue(rec, f));
    // Slot 5 holds an empty string and slot 6 was never set: the reader must keep that difference.
    QVERIFY(!back.value(5, CardField::CardHolder).isNull());
    QVERIFY(back.value(6, CardField::CardHolder).isNull());
    // Writing the table that was read back reproduces the image byte for byte.
    QCOMPARE(writeVtd(back), image);
    // Calculated fields are defined in the file but stored as NULL.
    QVERIFY(image.contains(QByteArray("FuncKDR_str")));
}

void TestVtdFile::olderLayoutWithoutDeviceModes()
{
    // Drops the last three card definitions, DevMode and IsStandalone among them, so each record
    // below carries 21 values: its ID and 20 NULLs.
    VtdBuilder b = cardLayout(3, 3);
    // An empty field list, then a record count of 2.
    b.u16(0).i32(2);
    for (int rec = 1; rec <= 2; ++rec) {
        b.intVal(rec);
        for (int i = 1; i < 21; ++i) b.nul();
    }
    CardTable t;
    const VtdReadResult r = readVtd(b.bytes(), t);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(t.recordCount(), 2);
    QVERIFY(t.value(0, CardField::DevMode).isNull());
    QVERIFY(t.value(1, CardField::IsStandalone).isNull());
    // A NULL integer still reads as 0 through toInt.
    QCOMPARE(t.value(0, CardField::DevMode).toInt(), 0);
    QCOMPARE(t.value(1, CardField::ID).toInt(), 2);
}

void TestVtdFile::unknownDefinitionIsSkipped()
{
    VtdBuilder b(3);
    // Colour is no card field; its text value must still be consumed, or CardNoSaved would be read
    // from the wrong place.
    b.u16(3).def("ID", 3, 0).def("Colour", 1, 20).def("CardNoSaved", 3, 0).u16(0).i32(2);
    b.intVal(1).val("blue").intVal(4711);
    // In the second record the unknown field is NULL, so the reader has to skip a NULL length as
    // well.
    b.intVal(2).nul().intVal(42);
    CardTable t;
    const VtdReadResult r = readVtd(b.bytes(), t);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(t.value(0, CardField::CardNoSaved).toInt(), 4711);
    QCOMPARE(t.value(1, CardField::CardNoSaved).toInt(), 42);
    // CardHolder is absent from the file, so it stays NULL.
    QVERIFY(t.value(0, CardField::CardHolder).isNull());
}

void TestVtdFile::booleanFFFF()
{
    VtdBuilder b(3);
    // IsCardChanged comes with type 5, where two bytes FFFF read as true and 0000 as false.
    b.u16(2).def("ID", 3, 0).def("IsCardChanged", 5, 0).u16(0).i32(2);
    b.intVal(1).val(QByteArray("\xFF\xFF", 2));
    b.intVal(2).val(QByteArray("\x00\x00", 2));
    CardTable t;
    QVERIFY(readVtd(b.bytes(), t).ok);
    QCOMPARE(t.value(0, CardField::IsCardChanged), Value(true));
    QCOMPARE(t.value(1, CardField::IsCardChanged), Value(false));
}

void TestVtdFile::oldVersions_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("0: no field list, 16-bit lengths") << 0;
    QTest::newRow("1: 16-bit lengths") << 1;
    QTest::newRow("2: no precision") << 2;
    QTest::newRow("3") << 3;
    // Versions above 3 are read with the version-3 layout.
    QTest::newRow("4: read as 3") << 4;
    QTest::newRow("65535: read as 3") << 65535;
}

void TestVtdFile::oldVersions()
{
    QFETCH(int, version);
    VtdBuilder b{quint16(version)};
    b.u16(3).def("ID", 3, 0).def("CardHolder", 1, 60).def("CardNoSaved", 3, 0);
    // Only version 0 goes without a field list, so its empty one is left out.
    if (version != 0) b.u16(0);
    b.i32(1).intVal(9).val("Eve").intVal(300);
    CardTable t;
    const VtdReadResult r = readVtd(b.bytes(), t);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(t.value(0, CardField::ID).toInt(), 9);
    QCOMPARE(t.value(0, CardField::CardHolder).toText(), QStringLiteral("Eve"));
    QCOMPARE(t.value(0, CardField::CardNoSaved).toInt(), 300);
}

void TestVtdFile::fieldListIsSkipped()
{
    VtdBuilder b(3);
    b.u16(1).def("ID", 3, 0);
    // A non-empty field list, naming even an unknown "Junk"; the reader steps over all of it, and
    // the record count follows right after.
    b.u16(2).u16(2).raw("ID").u16(0).u16(3).u16(0).u16(4).raw("Junk").u16(1).u16(1).u16(10);
    b.i32(1).intVal(5);
    CardTable t;
    QVERIFY(readVtd(b.bytes(), t).ok);
    QCOMPARE(t.value(0, CardField::ID).toInt(), 5);
}

void TestVtdFile::otherTypeCodesAreSkipped()
{
    // A wide-text CardHolder and a date-time field from another writer: their data is skipped.
    VtdBuilder b(3);
    // Type codes 24 and 11 are not taken for card fields; their 4- and 8-byte values are skipped
    // by their lengths, so the ID still lines up.
    b.u16(3).def("ID", 3, 0).def("CardHolder", 24, 60).def("Stamp", 11, 0).u16(0).i32(1);
    b.intVal(1).val(QByteArray("A\0n\0", 4)).val(QByteArray(8, '\x01'));
    CardTable t;
    QVERIFY(readVtd(b.bytes(), t).ok);
    QCOMPARE(t.value(0, CardField::ID).toInt(), 1);
    // The value given under type 24 is dropped, so CardHolder stays NULL.
    QVERIFY(t.value(0, CardField::CardHolder).isNull());
}

void TestVtdFile::longTextIsCut()
{
    VtdBuilder b(3);
    // MasterCard is defined 40 wide and given 20 characters, yet only the first 10 are kept.
    b.u16(2).def("ID", 3, 0).def("MasterCard", 1, 40).u16(0).i32(1);
    b.intVal(1).val("12345678901234567890");
    CardTable t;
    QVERIFY(readVtd(b.bytes(), t).ok);
    QCOMPARE(t.value(0, CardField::MasterCard).toText(), QStringLiteral("1234567890"));
}

void TestVtdFile::shortFiles_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("empty") << QByteArray();
    // Version and definition count only, with no definition after them.
    QTest::newRow("4 bytes") << QByteArray("\x03\x00\x18\x00", 4);
    // 40 bytes of a new table's image end inside its definitions.
    QTest::newRow("cut in a definition") << writeVtd(CardTable()).left(40);
    // 464 bytes end two bytes into the 4-byte record count that starts at offset 462.
    QTest::newRow("cut in the record count") << writeVtd(CardTable()).left(464);
    // No definitions, 2147483647 records: nothing to read, so nothing may be appended either.
    QTest::newRow("records without definitions") << QByteArray("\x03\x00\x00\x00\x00\x00\xFF\xFF\xFF\x7F", 10);
}

void TestVtdFile::shortFiles()
{
    QFETCH(QByteArray, data);
    CardTable t;
    // The table starts with 10 slots so that the check below shows a failed header read empties it
    // instead of keeping old records.
    t.resetToSlots(10);
    const VtdReadResult r = readVtd(data, t);
    QVERIFY(!r.ok);
    QVERIFY(!r.error.isEmpty());
    QVERIFY(!r.headerRead);
    QCOMPARE(t.recordCount(), 0);
}

void TestVtdFile::truncatedRecordsKeepWhatWasRead()
{
    CardTable full;
    full.resetToSlots(2000);
    const QByteArray image = writeVtd(full);
    // Cut in the middle of slot 11 (each empty slot is 100 bytes after the 466-byte start).
    CardTable t;
    // 466 + 100 × 10 + 37 = 1503 bytes: ten whole slots and 37 bytes of the eleventh.
    const VtdReadResult r = readVtd(image.left(466 + 100 * 10 + 37), t);
    QVERIFY(!r.ok);
    QVERIFY(r.headerRead);
    QCOMPARE(r.recordsRead, 10);
    QCOMPARE(t.recordCount(), 10);
    // The current record is reset to the first.
    QCOMPARE(t.current(), 0);
    // Records in the error message are counted from 1.
    QVERIFY(r.error.contains(QStringLiteral("record 11")));
}

void TestVtdFile::headerOnlyRead()
{
    QTemporaryDir dir;
    CardTable full;
    full.resetToSlots(4000);
    full.setValue(0, CardField::KDRSerial, Value(qint32(99)));
    const QString path = dir.filePath(QStringLiteral("r.vtd"));
    QVERIFY(SaveTableToFile(full, path).isEmpty());
    CardTable t;
    // A limit of 1 loads only the first record, while recordCount still reports all 4000 from the
    // header.
    const VtdReadResult r = readVtdFile(path, t, 1);
    QVERIFY(r.ok);
    QCOMPARE(r.recordCount, 4000);
    QCOMPARE(t.recordCount(), 1);
    QCOMPARE(t.value(0, CardField::KDRSerial).toInt(), 99);
}

void TestVtdFile::xmlFormIsRefused()
{
    // An XML declaration, and an XML tag behind a UTF-8 byte-order mark: both must be refused with
    // an error that names XML.
    for (const QByteArray &head : {QByteArray("<?xml version=\"1.0\"?><DATAPACKET/>"), QByteArray("\xEF\xBB\xBF<XML>x</XML>")}) {
        CardTable t;
        const VtdReadResult r = readVtd(head, t);
        QVERIFY(!r.ok);
        QVERIFY(r.error.contains(QStringLiteral("XML")));
    }
}

void TestVtdFile::saveKeepsCurrentRecord()
{
    QTemporaryDir dir;
    CardTable t;
    t.resetToSlots(2000);
    t.setCurrent(56);
    QVERIFY(SaveTableToFile(t, dir.filePath(QStringLiteral("a.vtd"))).isEmpty());
    QCOMPARE(t.current(), 56);
    // IDs are one-based, so slot 56 holds ID 57: the save changed neither the position nor the
    // data.
    QCOMPARE(t.value(56, CardField::ID).toInt(), 57);
    // No temporary file stays behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.vtd"});
}

void TestVtdFile::saveOntoReadOnlyFileSystemKeepsOldFile()
{
    // A folder that merely takes no new files is written in place (saveRespectsFileSystem); a
    // read-only file system takes no write at all.
    if (::geteuid() != 0) QSKIP("needs root to mount a read-only file system");
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("ro"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/1.vtd");
    CardTable t;
    t.resetToSlots(2000);
    QVERIFY(SaveTableToFile(t, path).isEmpty());
    const QByteArray before = testutil::readAll(path);

    // The folder is bind-mounted onto itself and then remounted read-only, which makes only that
    // folder read-only.
    QVERIFY(runOk(QStringLiteral("mount"), {"--bind", folder, folder}));
    QVERIFY(runOk(QStringLiteral("mount"), {"-o", "remount,bind,ro", folder}));
    t.setValue(3, CardField::CardNoSaved, Value(qint32(1234)));
    const QString err = SaveTableToFile(t, path);
    // The folder is unmounted before the checks, because a failing QVERIFY returns at once and
    // would leave the mount in place.
    runOk(QStringLiteral("umount"), {folder});
    QVERIFY2(err.contains(QStringLiteral("Read-only")), qPrintable(err));
    QCOMPARE(testutil::readAll(path), before);
    QCOMPARE(t.value(3, CardField::CardNoSaved).toInt(), 1234); // the table in memory is unchanged
}

void TestVtdFile::saveOntoFullFileSystemKeepsOldFile()
{
    if (::geteuid() != 0) QSKIP("needs root to mount a small file system");
    QTemporaryDir dir;
    const QString mnt = dir.filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(mnt));
    // 320k is 327680 bytes: the 200466-byte first save fits, the 400466-byte second one cannot.
    QVERIFY(runOk(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=320k", "tmpfs", mnt}));
    const QString path = mnt + QStringLiteral("/1.vtd");
    CardTable t;
    t.resetToSlots(2000);
    t.setValue(0, CardField::Note, Value(QStringLiteral("keep me")));
    const QString first = SaveTableToFile(t, path);
    const QByteArray before = testutil::readAll(path);
    t.growToSlots(4000); // 400466 bytes no longer fit beside the old file
    const QString err = SaveTableToFile(t, path);
    // Everything needed is read before unmounting and checked afterwards, so a failed check cannot
    // leave the mount behind.
    const QByteArray after = testutil::readAll(path);
    const QStringList left = QDir(mnt).entryList(QDir::Files | QDir::Hidden);
    runOk(QStringLiteral("umount"), {mnt});
    QVERIFY2(first.isEmpty(), qPrintable(first));
    QVERIFY(!err.isEmpty());
    QVERIFY2(err.contains(QStringLiteral("No space")), qPrintable(err));
    QCOMPARE(after, before);
    // No temporary file of the failed save remains on the small file system.
    QCOMPARE(left, QStringList{"1.vtd"});
}

void TestVtdFile::writeErrorMidSaveKeepsOldFile()
{
    // A write that fails half-way (here: the file size limit) must not touch the saved file.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("1.vtd"));
    CardTable t;
    t.resetToSlots(2000);
    QVERIFY(SaveTableToFile(t, path).isEmpty());
    const QByteArray before = testutil::readAll(path);
    t.growToSlots(4000);

    struct rlimit old{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the test
    // process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = old;
    // 300000 lies between the 200466 bytes already saved and the 400466 bytes of the new image, so
    // the save fails part-way through writing.
    lim.rlim_cur = 300000;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &lim), 0);
    // Only this save runs under the limit; the limit and the signal handler are put back right
    // after it, before any check could return early and leave them set.
    const QString err = SaveTableToFile(t, path);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!err.isEmpty());
    QCOMPARE(testutil::readAll(path), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"1.vtd"});
}

void TestVtdFile::cp1252()
{
    const QByteArray bytes("\x80\x8A\xE4\xFC\xDF", 5);
    const QString text = decodeCp1252(bytes);
    QCOMPARE(text, QString::fromUtf8("€Šäüß"));
    QCOMPARE(encodeCp1252(text), bytes);
    // A character Windows-1252 cannot hold is written as a question mark.
    QCOMPARE(encodeCp1252(QString::fromUtf8("Ω")), QByteArray("?"));
}

void TestVtdFile::cp1252EveryByteRoundTrips()
{
    // Also the five bytes Windows-1252 leaves unassigned: a load and a save never change a byte.
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i) all[i] = char(i);
    const QString text = decodeCp1252(all);
    QCOMPARE(encodeCp1252(text), all);
    // Each of those five bytes decodes to the code point of the same number, which encodes back to
    // that byte.
    for (const int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) QCOMPARE(int(text.at(b).unicode()), b);
}

void TestVtdFile::dataCodePages_data()
{
    // text: stored as `bytes` in that code page; refused: the characters it cannot store of "Žiga Čeh Жора".
    QTest::addColumn<int>("codePage");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("refused");
    QTest::newRow("Windows-1252") << 1252 << QString::fromUtf8("Müller €") << QByteArray("M\xFCller \x80") << QString::fromUtf8("ČЖора");
    // The literal is split after \xC8 because a hex escape would otherwise take in the following
    // "e".
    QTest::newRow("Windows-1250") << 1250 << QString::fromUtf8("Žiga Čeh") << QByteArray("\x8Eiga \xC8" "eh") << QString::fromUtf8("Жора");
    QTest::newRow("Windows-1251") << 1251 << QString::fromUtf8("Жора") << QByteArray("\xC6\xEE\xF0\xE0") << QString::fromUtf8("ŽČ");
}

void TestVtdFile::dataCodePages()
{
    QFETCH(int, codePage);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, refused);
    // The data code page is global, so the guard sets it back to Windows-1252 on every exit,
    // failed checks included.
    const auto reset = qScopeGuard([] { setDataCodePage(CodePage::Windows1252); });
    setDataCodePage(CodePage(codePage));
    QCOMPARE(encodeData(text), bytes);
    QCOMPARE(decodeData(bytes), text);
    // Each row's text is fully storable in its own code page.
    QCOMPARE(unstorableChars(text), QString());
    // Spaces are removed before the refused characters are compared with the row.
    QCOMPARE(unstorableChars(QString::fromUtf8("Žiga Čeh Жора")).remove(QLatin1Char(' ')), refused);
    const QString why = unstorableMessage(QString::fromUtf8("Žiga Čeh Жора"));
    // The message must quote the first refused character and name the code page.
    QVERIFY2(why.contains(QStringLiteral("\"%1\"").arg(refused.at(0))) && why.contains(QStringLiteral("Windows-%1").arg(codePage)), qPrintable(why));
    // Every byte survives a load and a save, also those the code page leaves unassigned.
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i) all[i] = char(i);
    QCOMPARE(encodeData(decodeData(all)), all);
    // A data file keeps the person in that code page.
    CardTable t;
    t.resetToSlots(2000);
    t.setValue(4, CardField::CardHolder, Value(text));
    const QByteArray file = writeVtd(t);
    // The person's name appears in the written file as exactly the row's bytes.
    QVERIFY(file.contains(bytes));
    CardTable back;
    QVERIFY(readVtd(file, back).ok);
    QCOMPARE(back.value(4, CardField::CardHolder).toText(), text);
}

void TestVtdFile::textEndsAtFirstNul()
{
    VtdBuilder b(3);
    b.u16(3).def("ID", 3, 0).def("CardHolder", 1, 60).def("Note", 1, 255).u16(0).i32(1);
    // "Smith" follows a NUL and must be dropped; the Note value is a lone NUL.
    b.intVal(1).val(QByteArray("Ann\0Smith", 9)).val(QByteArray("\0", 1));
    CardTable t;
    QVERIFY(readVtd(b.bytes(), t).ok);
    QCOMPARE(t.value(0, CardField::CardHolder), Value(QStringLiteral("Ann")));
    QCOMPARE(t.value(0, CardField::Note), Value(QString(""))); // empty, not NULL
    // A load, a save and a load give the same table.
    const QByteArray saved = writeVtd(t);
    CardTable again;
    QVERIFY(readVtd(saved, again).ok);
    // A second load and save must not shorten or change the text any further.
    QCOMPARE(writeVtd(again), saved);
    QCOMPARE(again.value(0, CardField::CardHolder), Value(QStringLiteral("Ann")));

    // Another writer's type for a text field (found by fuzzing): the text still ends at its NUL.
    VtdBuilder other(3);
    // CardHolder is declared with type 5, the code IsCardChanged uses above, and its text still
    // stops at the NUL before the last byte.
    other.u16(2).def("ID", 3, 0).def("CardHolder", 5, 60).u16(0).i32(1);
    other.intVal(1).val(QByteArray("B\0\xB4", 3));
    CardTable o;
    QVERIFY(readVtd(other.bytes(), o).ok);
    QCOMPARE(o.value(0, CardField::CardHolder), Value(QStringLiteral("B")));
}

void TestVtdFile::saveRespectsFileSystem_data()
{
    // setup: what the folder holds before the save; outcome 0 saved, 1 refused (Permission denied).
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("outcome");
    QTest::newRow("read-only file") << "readonly" << 1;
    QTest::newRow("another user's file") << "foreign" << 1;
    // With the data folder at 0555 no new file can be created beside the old one, so the save must
    // rewrite the file itself.
    QTest::newRow("folder takes no new file: written in place") << "lockedfolder" << 0;
    QTest::newRow("link: the target is replaced, the link stays") << "link" << 0;
    QTest::newRow("mode and group are kept") << "mode" << 0;
}

void TestVtdFile::saveRespectsFileSystem()
{
    QFETCH(QString, setup);
    QFETCH(int, outcome);
    // Only the foreign row needs root, to give the file to uid 0.
    if (setup == "foreign" && ::geteuid() != 0) QSKIP("needs root to give a file to another user");
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("f");
    QVERIFY(QDir().mkpath(dir + "/data"));
    // Others may only pass through the temporary directory, enough for nobody to reach the folders
    // below once root drops to it.
    QVERIFY(QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther));
    const QString file = dir + "/data/1.vtd";
    const QByteArray before("old content"), after("new content, longer than the old one");
    QVERIFY(testutil::writeAll(file, before));
    // The folders and the file belong to the saver, so any refusal comes from the row's own setup.
    QVERIFY(own(dir, saver()) && own(dir + "/data", saver()) && own(file, saver()));
    QString path = file;
    gid_t group = gid_t(-1);
    if (setup == "readonly") {
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0444) == 0);
    } else if (setup == "foreign") {
        // Owned by root and group 0, the file belongs to a user other than the saver.
        QVERIFY(::chown(QFile::encodeName(file).constData(), 0, 0) == 0);
    } else if (setup == "lockedfolder") {
        QVERIFY(::chmod(QFile::encodeName(dir + "/data").constData(), 0555) == 0);
    } else if (setup == "link") {
        path = dir + "/1.vtd";
        // A relative link one folder up; a save through it must change data/1.vtd.
        QVERIFY(QFile::link("data/1.vtd", path));
        QVERIFY(own(path, saver()));
    } else if (setup == "mode") {
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0640) == 0);
        // A group this user belongs to (root: any group).
        gid_t groups[64];
        const int n = ::getgroups(64, groups);
        // getgroups fails when the user has more than 64 groups, and then the effective group is
        // used.
        group = ::geteuid() == 0 ? gid_t(20) : (n > 0 ? groups[n - 1] : ::getegid());
        QVERIFY(::chown(QFile::encodeName(file).constData(), uid_t(-1), group) == 0);
    }
    const mode_t modeBefore = modeOf(file);

    // Root's own save keeps owner and group as well: that row saves in this process.
    QCOMPARE(setup == "mode" ? writeFileAtomically(path, after).isEmpty() ? 0 : 2 : saveAsSaver(path, after), outcome);
    ::chmod(QFile::encodeName(dir + "/data").constData(), 0755);
    // With write access to data restored on the line above, so the temporary directory can be
    // removed, a refused save must have left the old bytes.
    QCOMPARE(testutil::readAll(file), outcome == 0 ? after : before);
    // The file's mode is unchanged in every row, whether it was saved or refused.
    QCOMPARE(modeOf(file), modeBefore);
    // Neither a refused nor a finished save leaves a temporary file in the data folder.
    QCOMPARE(QDir(dir + "/data").entryList(QDir::Files | QDir::Hidden), QStringList{"1.vtd"});
    if (setup == "link") QVERIFY(QFileInfo(path).isSymLink());
    if (group != gid_t(-1)) {
        struct stat st{};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
        QCOMPARE(st.st_gid, group);
        // As root the file was handed to nobody through own, and root's own save keeps that owner.
        QCOMPARE(st.st_uid, saver());
    }
}

void TestVtdFile::interruptedSavesLeaveOldOrNewFile()
{
    // A save killed at any moment leaves the old or the new file, byte for byte; the temporary
    // files of killed saves are removed by the next save of that file.
    QTemporaryDir dir;
    const QString path = dir.filePath("1.vtd");
    // The sizes of a 2000-slot and a 4000-slot table image.
    const QByteArray a(200466, 'a'), b(400466, 'b');
    QVERIFY(writeFileAtomically(path, a).isEmpty());
    int kills = 0, leftovers = 0;
    QElapsedTimer clock;
    clock.start();
    // Runs up to 300 kills or 20 seconds, whichever comes first.
    while (kills < 300 && clock.elapsed() < 20000) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The child never leaves this loop: it saves the 400466-byte and the 200466-byte
            // content in turn until it is killed, so it never runs test code after the fork.
            for (int i = 0;; ++i) (void)writeFileAtomically(path, i % 2 ? a : b);
        }
        ::usleep(useconds_t(QRandomGenerator::global()->bounded(500, 15000)));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ++kills;
        // After each kill the file must be exactly one of the two complete images.
        const QByteArray now = testutil::readAll(path);
        QVERIFY2(now == a || now == b, qPrintable(QString("kill %1: %2 bytes").arg(kills).arg(now.size())));
        // Counts the files other than 1.vtd; only reported, since killed saves may leave
        // temporaries until the next save.
        leftovers = int(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size()) - 1;
    }
    qInfo("%d kills, %d temporary files left before the last save", kills, leftovers);
    // This save must remove every leftover temporary file.
    QVERIFY(writeFileAtomically(path, a).isEmpty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"1.vtd"});
}

void TestVtdFile::rewriteInPlaceKeepsOldFile_data()
{
    // The folder takes no new file, so the file itself is rewritten; whatever cuts that short, the
    // old bytes stay.
    QTest::addColumn<QString>("fault");
    QTest::newRow("disk full") << "full";
    QTest::newRow("file size limit") << "fsize";
    QTest::newRow("write fails: no space") << "enospc";
    QTest::newRow("killed at the first write") << "kill";
}

void TestVtdFile::rewriteInPlaceKeepsOldFile()
{
    QFETCH(QString, fault);
    if (fault == "full" && ::geteuid() != 0) QSKIP("needs root to mount a small file system");
    QTemporaryDir tmp;
    // Others may only pass through the temporary directory, so nobody can still reach the data
    // folder.
    QVERIFY(QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther));
    const QString dir = tmp.filePath("data");
    QVERIFY(QDir().mkpath(dir));
    bool mounted = false;
    // A 320k tmpfs mounted over the data folder holds the 200466-byte file but not the 400466-byte
    // one.
    if (fault == "full") mounted = runOk(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=320k", "tmpfs", dir});
    // The guard is declared after the temporary directory, so it unmounts before the directory is
    // removed, also on an early return.
    const auto unmount = qScopeGuard([&] { if (mounted) runOk(QStringLiteral("umount"), {dir}); });
    if (fault == "full") QVERIFY(mounted);
    const QString file = dir + "/1.vtd";
    QByteArray before(200466, Qt::Uninitialized);
    // A varying byte pattern, unlike the all-'n' new content, so any overwritten stretch would
    // show.
    for (int i = 0; i < before.size(); ++i) before[i] = char(i * 7);
    const QByteArray after(400466, 'n');
    QVERIFY(testutil::writeAll(file, before));
    QVERIFY(own(dir, saver()) && own(file, saver()));
    // 0555 lets no new file into the folder, which forces the in-place rewrite.
    QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0555) == 0);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // As root the child drops to nobody so that the folder's mode binds it; exit code 3 marks
        // a failed drop.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
        if (fault == "fsize") {
            std::signal(SIGXFSZ, SIG_IGN);
            // A soft and hard limit of 300000 bytes, below the new content's 400466, set only in
            // the child.
            struct rlimit lim{300000, 300000};
            ::setrlimit(RLIMIT_FSIZE, &lim);
        } else if (fault == "enospc") {
            // The hook makes writes fail with ENOSPC; being set in the child, it never reaches the
            // parent's saves.
            setWriteHookForTests([](int) { return ENOSPC; });
        } else if (fault == "kill") {
            // The child kills itself at the first write that reaches the hook.
            setWriteHookForTests([](int) { ::raise(SIGKILL); return 0; });
        }
        // Exit 1 means refused with the expected reason, "too large" for the size limit and "No
        // space" for the others; 2 means any other failure.
        const QString err = writeFileAtomically(file, after);
        ::_exit(err.isEmpty() ? 0 : err.contains(fault == "fsize" ? "too large" : "No space") ? 1 : 2);
    }
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    ::chmod(QFile::encodeName(dir).constData(), 0755);
    // A killed child must have ended by the signal; every other child must have refused with code
    // 1.
    if (fault == "kill") QVERIFY(WIFSIGNALED(status));
    else QCOMPARE(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1); // refused, with the reason
    const QByteArray now = testutil::readAll(file);
    // The sizes are compared first, which gives a clearer failure than the content check alone.
    QCOMPARE(now.size(), before.size());
    QVERIFY(now == before);
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"1.vtd"});
}

void TestVtdFile::leftoverTemporaryFilesOfBackupsAreRemoved()
{
    // Every backup copy has its own name, so a cut-off one is cleaned up by the next save of any
    // data file there; one that a running save holds stays, and so do other programs' files.
    QTemporaryDir dir;
    const QString cut = dir.filePath(".123456_20261212_222303.vtd.aB3xQz");
    const QString held = dir.filePath(".123456_20261212_222304.vtd.Zz9Yy8");
    const QString other = dir.filePath(".notes.txt.abcdef");
    const QString plain = dir.filePath("123456_20261212_222302.vtd");
    // Each of the four files holds a single "x".
    for (const QString &f : {cut, held, other, plain}) QVERIFY(testutil::writeAll(f, "x"));
    QFile holder(held);
    QVERIFY(holder.open(QIODevice::ReadWrite));
    // An exclusive lock on its own descriptor stands in for a save that is still running.
    QCOMPARE(::flock(holder.handle(), LOCK_EX), 0);

    // Saving another data file in the same folder removes only the unlocked dotted copy.
    QVERIFY(writeFileAtomically(dir.filePath("123456_20261212_222305.vtd"), "new").isEmpty());
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    // entryList sorts by name, so the expected list is in name order.
    QCOMPARE(left, QStringList({".123456_20261212_222304.vtd.Zz9Yy8", ".notes.txt.abcdef", "123456_20261212_222302.vtd",
                                "123456_20261212_222305.vtd"}));
    holder.close(); // the save that held it ended without a rename
    // Once the lock is gone, a save of yet another file removes that copy too.
    QVERIFY(writeFileAtomically(dir.filePath("123456.vtd"), "new").isEmpty());
    QVERIFY(!QFile::exists(held));
}

// Runs the tests with a QCoreApplication, without any GUI.
QTEST_GUILESS_MAIN(TestVtdFile)
#include "tst_vtdfile.moc"
