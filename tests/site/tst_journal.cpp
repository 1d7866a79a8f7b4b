// The write journal file and the card search over a folder of data files.
#include "site/CardFinder.h"
#include "store/Records.h"
#include "store/VtdFile.h"
#include "store/WriteJournal.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kdr;

// Test class for the write journal and for the card search over a folder; each slot builds its own
// files in a fresh temporary folder, so no test depends on another's state.
class TestJournal : public QObject {
    Q_OBJECT
private slots:
    void appendAndFilter();
    void badLinesSkipped();
    void find_data();
    void find();
};

namespace {
// Builds a journal entry stamped with the current local time; the function text follows the new
// card: "FF" when it is empty, "40" otherwise.
JournalEntry entry(qint32 serial, int slot, const QString &oldCard, const QString &newCard, bool ok, const QString &why = {})
{
    JournalEntry e;
    e.time = QDateTime::currentDateTime();
    e.serial = serial;
    e.slot = slot;
    e.oldCard = oldCard;
    e.newCard = newCard;
    e.function = newCard.isEmpty() ? "FF" : "40";
    e.ok = ok;
    e.why = why;
    return e;
}
} // namespace

void TestJournal::appendAndFilter()
{
    QTemporaryDir dir;
    QVERIFY(WriteJournal::append(dir.path(), entry(1, 3, "4711", "", true)).isEmpty());
    // The failure reason holds the field separator and quotes, so appending and reading it back
    // (checked below) shows that such text survives intact.
    QVERIFY(WriteJournal::append(dir.path(), entry(2, 9, "", "4711", false, "time-out; no; \"answer\"")).isEmpty());
    QVERIFY(WriteJournal::append(dir.path(), entry(2, 10, "5", "6", true)).isEmpty());
    // A line with slot 0 and no cards, as the parameters entry; read keeps its slot as 0.
    JournalEntry p = entry(1, 0, "", "", true);
    p.function = "parameters";
    QVERIFY(WriteJournal::append(dir.path(), p).isEmpty());

    const QByteArray raw = [&] { QFile f(WriteJournal::pathIn(dir.path())); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    // Five line ends: the header is written only by the first append, and each of the four entries
    // adds one line.
    QCOMPARE(raw.count("\r\n"), 5); // header once, then one line each
    QVERIFY(raw.startsWith("Time;Serial;Slot;OldCard;NewCard;Function;Result\r\n"));
    // Local time with its offset.
    QVERIFY(QRegularExpression(R"(\n\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d;1;3;4711;;FF;written\r)").match(QString::fromUtf8(raw)).hasMatch());

    QList<JournalEntry> all = WriteJournal::read(dir.path());
    QCOMPARE(all.size(), 4);
    QCOMPARE(all[1].why, QString("time-out; no; \"answer\""));
    QVERIFY(!all[1].ok);
    QCOMPARE(all[3].slot, 0);
    JournalFilter f;
    // Card 4711 matches entry 0 by its old card and entry 1 by its new card, giving 2.
    f.card = 4711;
    QCOMPARE(WriteJournal::read(dir.path(), f).size(), 2);
    // Adding serial 2 keeps only entry 1; dropping the card afterwards gives both serial-2
    // entries.
    f.serial = 2;
    QCOMPARE(WriteJournal::read(dir.path(), f).size(), 1);
    f.card.reset();
    QCOMPARE(WriteJournal::read(dir.path(), f).size(), 2);
    // A folder that does not exist reads as an empty list.
    QCOMPARE(WriteJournal::read(dir.path() + "/none").size(), 0);
}

void TestJournal::badLinesSkipped()
{
    QTemporaryDir dir;
    QVERIFY(WriteJournal::append(dir.path(), entry(1, 3, "1", "2", true)).isEmpty());
    QFile f(WriteJournal::pathIn(dir.path()));
    QVERIFY(f.open(QIODevice::Append));
    // Neither line parses: the first has no fields and the second has a non-numeric serial, so
    // both must be counted as skipped.
    f.write("garbage line\r\n2026-01-01T10:00:00+01:00;x;1;;;40;written\r\n");
    f.close();
    QVERIFY(WriteJournal::append(dir.path(), entry(1, 4, "1", "2", true)).isEmpty());
    int skipped = 0;
    // An empty filter keeps the two valid lines on either side of the foreign ones.
    QCOMPARE(WriteJournal::read(dir.path(), {}, &skipped).size(), 2);
    QCOMPARE(skipped, 2);
}

void TestJournal::find_data()
{
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("person");
    QTest::addColumn<QStringList>("expected"); // file:slot
    // The upper-case extension still counts as a data file; slot 6 of 10.vtd holds 4710 and must
    // not match.
    QTest::newRow("card in two files") << "4711" << "" << QStringList{"10.vtd:5", "30.VTD:1", "30.VTD:2000"};
    QTest::newRow("card nowhere") << "4712" << "" << QStringList{};
    // The name search ignores case, including non-ASCII letters, and matches part of a name.
    QTest::newRow("person, other case, part") << "" << "MÜLLER" << QStringList{"20.vtd:7"};
    // "ann" is found inside "Hannah" and "ANNE".
    QTest::newRow("person ascii part") << "" << "ann" << QStringList{"10.vtd:5", "20.vtd:8"};
}

void TestJournal::find()
{
    QFETCH(QString, card);
    QFETCH(QString, person);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    // Writes a data file with the serial in record 0; slots are 1-based and stored at record
    // slot-1. A card of 0 or an empty name leaves that field unset.
    const auto make = [&](const QString &name, qint32 serial, const QList<std::tuple<int, qint32, QString>> &entries) {
        CardTable t;
        t.resetToSlots(kSlots2000);
        t.setValue(0, CardField::KDRSerial, Value(serial));
        for (auto [slot, c, who] : entries) {
            if (c) t.setValue(slot - 1, CardField::CardNoSaved, Value(c));
            if (!who.isEmpty()) t.setValue(slot - 1, CardField::CardHolder, Value(who));
        }
        return SaveTableToFile(t, dir.filePath(name)).isEmpty();
    };
    QVERIFY(make("10.vtd", 10, {{5, 4711, "Hannah"}, {6, 4710, ""}}));
    QVERIFY(make("20.vtd", 20, {{7, 1, "Jörg Müller"}, {8, 0, "ANNE"}}));
    QVERIFY(make("30.VTD", 30, {{1, 4711, ""}, {2000, 4711, ""}}));
    QVERIFY(make("notes.txt", 40, {{1, 4711, ""}})); // not a data file
    QFile bad(dir.filePath("bad.vtd"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write(QByteArray("\x03\x00", 2) + QByteArray::fromHex("67120000")); // cut short, holds the card's bytes
    bad.close();

    CardQuery q;
    // With no card text the query's card stays unset, so only the person search applies.
    if (!card.isEmpty()) q.card = card.toInt();
    q.person = person;
    QStringList unreadable;
    QStringList got;
    for (const CardHit &h : CardFinder::find(dir.path(), q, &unreadable)) got << QStringLiteral("%1:%2").arg(h.file).arg(h.slot);
    QCOMPARE(got, expected);
    // The unreadable list is checked only in the card rows.
    if (card == "4711") QCOMPARE(unreadable, QStringList{"bad.vtd"});
}

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
