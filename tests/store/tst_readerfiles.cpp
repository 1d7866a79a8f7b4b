// Reader files as they come from other systems and under the online filter: names that are not
// UTF-8, files without records, serial changes and new files while only online readers are shown.
#include "StoreFixture.h"

#include <QFile>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

using namespace kdr;
using namespace storetest;

class TestReaderFiles : public QObject {
    Q_OBJECT
private slots:
    void loadPass_nameNotUtf8();
    void loadPass_fileWithoutRecords();
    void changeSerial_onlineFilterActsOnSelectedRow();
    void create_underOnlineFilterShowsNewRow();
};

void TestReaderFiles::loadPass_nameNotUtf8()
{
    // A file copied from an older system, its name in Windows-1252: listed, shown readably, and
    // opened and saved under its own bytes.
    Fixture f;
    QVERIFY(writeReader(f.path("a.vtd"), 1));
    const QByteArray native = QFile::encodeName(f.folder()) + "\xC4rger.vtd";
    QVERIFY(writeReader(f.path("tmp.vtd"), 42));
    QCOMPARE(::rename(QFile::encodeName(f.path("tmp.vtd")).constData(), native.constData()), 0);
    QVERIFY(f.load());
    const QString shown = QString::fromUtf8("\u00C4rger.vtd");
    QCOMPARE(f.rowFiles(), QStringList({"a.vtd", shown}));
    QCOMPARE(f.ws->readers.storedValue(1, ReaderField::KDRSerial).toInt(), 42);
    f.store->selectReader(1);
    QCOMPARE(f.cardsSerial(), 42);
    QCOMPARE(f.ws->cards.recordCount(), 2000);
    f.prompter.queueButton(Btn::Ok);
    QVERIFY(f.store->changeSerial("43"));
    // Saved into the same file: no second, UTF-8 named file appears.
    QVERIFY(!QFile::exists(f.folder() + shown));
    CardTable t;
    QVERIFY(readVtdFile(f.folder() + shown, t).ok);
    QCOMPARE(t.storedValue(0, CardField::KDRSerial).toInt(), 43);
}

void TestReaderFiles::loadPass_fileWithoutRecords()
{
    Fixture f;
    CardTable empty;
    QVERIFY(SaveTableToFile(empty, f.path("e.vtd")).isEmpty());
    QVERIFY(f.load());
    QCOMPARE(f.rowFiles(), QStringList{"e.vtd"});
    for (const int field : {ReaderField::KDRSerial, ReaderField::ASAdr, ReaderField::Version, ReaderField::DevMode})
        QCOMPARE(f.ws->readers.storedValue(0, field), Value(qint32(0)));
    QCOMPARE(f.ws->readers.storedValue(0, ReaderField::MasterCard), Value(QString("")));
    QCOMPARE(f.ws->readers.storedValue(0, ReaderField::ChangeParam), Value(false));
}

void TestReaderFiles::changeSerial_onlineFilterActsOnSelectedRow()
{
    // Two files carry serial 5; the online one (listed second) is selected and gets a new number.
    Fixture f;
    QVERIFY(writeReader(f.path("a.vtd"), 5));
    QVERIFY(writeReader(f.path("b.vtd"), 5));
    QVERIFY(f.load());
    f.ws->readers.setValue(1, ReaderField::Status, kStatusOnline);
    f.ws->readers.setFiltered(true);
    f.store->selectReader(1);
    QCOMPARE(f.selectedFile(), QString("b.vtd"));
    f.prompter.queueButton(Btn::Ok);
    QVERIFY(f.store->changeSerial("6"));
    QCOMPARE(f.ws->readers.storedValue(1, ReaderField::Status).toText(), QString("OFFLINE"));
    QCOMPARE(f.ws->readers.storedValue(0, ReaderField::Status).toText(), QString("OFFLINE"));
    QCOMPARE(f.ws->readers.storedValue(0, ReaderField::KDRSerial).toInt(), 5);
    QCOMPARE(serialInFile(f.path("b.vtd")), 6);
    QCOMPARE(serialInFile(f.path("a.vtd")), 5);
}

void TestReaderFiles::create_underOnlineFilterShowsNewRow()
{
    // The new reader is offline: the online filter goes off so that the current row is the one shown.
    Fixture f;
    QVERIFY(writeReader(f.path("a.vtd"), 1));
    QVERIFY(f.load());
    f.ws->readers.setValue(0, ReaderField::Status, kStatusOnline);
    f.ws->readers.setFiltered(true);
    QVERIFY(f.store->createFileAt(f.path("77.vtd")));
    const int row = f.ws->readers.findFile("77.vtd");
    QVERIFY(row >= 0);
    QCOMPARE(f.ws->readers.current(), row);
    QVERIFY(f.ws->readers.isVisible(row));
    QVERIFY(!f.ws->readers.isFiltered());
    QVERIFY(f.ws->log.contains("> Online filter is off: the new reader file 77.vtd is offline."));
    QCOMPARE(f.ws->readerBaseName(), QString("77"));
}

QTEST_GUILESS_MAIN(TestReaderFiles)
#include "tst_readerfiles.moc"
