// CSV card files and EEP images: export line by line, import into slots, the completeness
// questions, error lines, and round trips of a full 4000-slot table.
#include "InterchangeFixture.h"

#include "interchange/CsvFormat.h"
#include "interchange/EepFormat.h"
#include "interchange/TextFiles.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <unistd.h>

using namespace kdr;
using namespace ictest;

using LineMap = QMap<int, QString>;

namespace {
// "id|card|person|func" -> Slot; an empty card is none.
Slot slotSpec(const QString &s)
{
    // Missing fields come out empty, so "3|0||" has no person or function.
    const QStringList f = s.split(QLatin1Char('|'));
    Slot r{f.value(0).toInt(), QVariant(), f.value(2), f.value(3)};
    // An empty card field leaves `card` invalid, which stands for no card.
    if (!f.value(1).isEmpty()) r.card = f.value(1).toLongLong();
    return r;
}

// The state of a slot as "card|person|func|marked".
QString slotState(const Fixture &fx, int id)
{
    // Same "card|person|func|M" form as the expected strings of the import rows.
    return QStringLiteral("%1|%2|%3|%4").arg(fx.card(id).toText(), fx.person(id), fx.func(id), fx.marked(id) ? QStringLiteral("M") : QString());
}

// A CSV file as the export writes it for `slotCount` empty slots, with some lines replaced or added.
QByteArray csvFile(int slotCount, const QMap<int, QString> &lineOf, const QStringList &extra = {}, const QByteArray &eol = "\r\n", bool bom = true)
{
    // Serial line, empty line and header come first, so slot id sits on line id + 2 counting from
    // 0.
    QStringList lines{QStringLiteral("KDRSerial;111"), QString(), kCsvHeader};
    for (int id = 1; id <= slotCount; ++id) lines << lineOf.value(id, QStringLiteral("%1;;;").arg(id));
    lines << extra;
    // `eol` ends every line, the last one included.
    QByteArray b = bom ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    for (const QString &l : lines) b += l.toUtf8() + eol;
    return b;
}

// One line per slot: a four-digit upper-case hex address of 0x100 + 8 * (id - 1) and eight FF
// bytes; id 2 gives 0108, id 2000 gives 3F78.
QByteArray eepFile(int slotCount, const QMap<int, QString> &lineOf, const QStringList &extra = {})
{
    QByteArray b;
    for (int id = 1; id <= slotCount; ++id) {
        const QString dflt = QStringLiteral("%1 FF FF FF FF FF FF FF FF").arg(0x100 + 8 * (id - 1), 4, 16, QLatin1Char('0')).toUpper();
        b += lineOf.value(id, dflt).toLatin1() + "\r\n";
    }
    for (const QString &l : extra) b += l.toLatin1() + "\r\n";
    return b;
}
} // namespace

class TestFormats : public QObject {
    Q_OBJECT
private slots:
    void textLines_data();
    void textLines();
    void csvExport_data();
    void csvExport();
    void csvImport_data();
    void csvImport();
    void csvEmptyPersonIsEmptyText();
    void csvIncomplete_data();
    void csvIncomplete();
    void eepExport_data();
    void eepExport();
    void eepExportRefusesOutOfRange();
    void eepImport_data();
    void eepImport();
    void eepBadLineChangesNothing_data();
    void eepBadLineChangesNothing();
    void eepCompleteness_data();
    void eepCompleteness();
    void exportProgress_data();
    void exportProgress();
    void exportInUseOrFailingKeepsOldFile();
    void roundTrip4000_data();
    void roundTrip4000();
};

// Rows for splitting raw bytes into lines on CR LF, LF or CR alone.
void TestFormats::textLines_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("crlf") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
    QTest::newRow("lf") << QByteArray("a\nb") << QStringList{"a", "b"};
    QTest::newRow("cr") << QByteArray("a\rb\r") << QStringList{"a", "b"};
    // CR LF, LF, CR, CR LF: a lone CR just before CR LF yields an empty line, and a final
    // terminator adds none.
    QTest::newRow("mixed, empty lines kept") << QByteArray("a\r\n\nb\r\r\n") << QStringList{"a", "", "b", ""};
    QTest::newRow("utf8 bom skipped") << QByteArray("\xEF\xBB\xBF\xC5\xBD;1\r\n") << QStringList{QString::fromUtf8("\xC5\xBD;1")};
    QTest::newRow("empty") << QByteArray() << QStringList{};
}

void TestFormats::textLines()
{
    QFETCH(QByteArray, data);
    QFETCH(QStringList, lines);
    QCOMPARE(utf8Lines(data), lines);
}

void TestFormats::csvExport_data()
{
    QTest::addColumn<int>("slotCount");
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<LineMap>("expectLine"); // line index (from 0) -> text
    QTest::newRow("empty table") << 2000 << QStringList{}
                                 << QMap<int, QString>{{0, "KDRSerial;123456"}, {1, ""}, {2, kCsvHeader}, {3, "1;;;"}, {2002, "2000;;;"}};
    QTest::newRow("card without function gets 40") << 2000 << QStringList{"7|12345|Ann|"} << QMap<int, QString>{{9, "7;12345;Ann;40"}};
    QTest::newRow("function without card stays") << 2000 << QStringList{"5||Bob|0a"} << QMap<int, QString>{{7, "5;;Bob;0a"}};
    // A person containing ';' is written as is, without quotes, and card 0 as 0.
    QTest::newRow("person with ; unchanged, card 0") << 4000 << QStringList{"4000|0|A;B|41"} << QMap<int, QString>{{4002, "4000;0;A;B;41"}};
    // A non-ASCII person is written as UTF-8 and the function keeps its case.
    QTest::newRow("non-ASCII person") << 2000 << QStringList{QString::fromUtf8("2|16777214|\xC5\xBD" "an \xC4\x8C" "eh|4F")}
                                      << QMap<int, QString>{{4, QString::fromUtf8("2;16777214;\xC5\xBD" "an \xC4\x8C" "eh;4F")}};
}

void TestFormats::csvExport()
{
    QFETCH(int, slotCount);
    QFETCH(QStringList, setup);
    QFETCH(LineMap, expectLine);
    Fixture fx(slotCount);
    for (const QString &s : setup) fx.set(slotSpec(s));
    const QString target = fx.path(QStringLiteral("out.csv"));
    QVERIFY(fx.ic->aExportToCSV(target));
    const QByteArray data = fx.read(target);
    QVERIFY(data.startsWith("\xEF\xBB\xBF"));
    QVERIFY(data.endsWith("\r\n"));
    // Equal counts mean every LF follows a CR.
    QCOMPARE(data.count('\n'), data.count("\r\n")); // CR LF everywhere
    // mid(3) drops the three BOM bytes before splitting.
    const QStringList lines = QString::fromUtf8(data.mid(3)).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size() - 1, slotCount + 3); // the last CR LF ends the last line
    for (auto it = expectLine.cbegin(); it != expectLine.cend(); ++it) QCOMPARE(lines.at(it.key()), it.value());
    QVERIFY(fx.ws->log.contains(QStringLiteral("> KDR cards exported to csv file: out.csv")));
    // The export asks to open exactly the file it wrote.
    QCOMPARE(fx.opened, QStringList{target});
}

// Rows for importing complete CSV files into 2000 slots; `before` sets slots first, `logLines` are
// the error lines expected in order.
void TestFormats::csvImport_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("before");  // slot specs set before the import
    QTest::addColumn<QStringList>("expect");  // "id=card|person|func|M"
    QTest::addColumn<QStringList>("logLines"); // error lines expected, in order

    const QStringList none;
    // Slot 8 has an empty line in the file and is still marked: every slot read is marked.
    QTest::newRow("7;12345;Ann;40") << csvFile(2000, {{7, "7;12345;Ann;40"}}) << none << QStringList{"7=12345|Ann|40|M", "8=|||M"} << none;
    // An empty card field clears card 777, and Bob replaces Old.
    QTest::newRow("5;;Bob;40 clears the card") << csvFile(2000, {{5, "5;;Bob;40"}}) << QStringList{"5|777|Old|41"} << QStringList{"5=|Bob|40|M"} << none;
    // Functions are stored with the case they are written in.
    QTest::newRow("function 4A and 0f as written") << csvFile(2000, {{1, "1;1;;4A"}, {2, "2;2;;0f"}}) << none << QStringList{"1=1||4A|M", "2=2||0f|M"} << none;
    // Function 12 is rejected with a logged error and the old 41 stays.
    QTest::newRow("function 12 logs, keeps") << csvFile(2000, {{3, "3;3;;12"}}) << QStringList{"3|9||41"} << QStringList{"3=3||41|M"}
                                             << QStringList{"> ERROR: wrong value for card function on line: 3"};
    // Functions 4 and 400 also leave the old value, but without any error line.
    QTest::newRow("function 4 and 400 ignored") << csvFile(2000, {{3, "3;3;;4"}, {4, "4;4;;400"}}) << QStringList{"3|9||41", "4|9||0a"}
                                                << QStringList{"3=3||41|M", "4=4||0a|M"} << none;
    // With five fields the person is the third field and the function 0b stays, without an error.
    QTest::newRow("person with ; keeps the function") << csvFile(2000, {{9, "9;55;Ann;Lee;41"}}) << QStringList{"9|1||0b"}
                                                      << QStringList{"9=55|Ann|0b|M"} << none;
    // An ID above the slot count is skipped, and the file is still imported.
    QTest::newRow("ID 3000 into 2000 slots skipped") << csvFile(2000, {}, {"3000;5;X;40"}) << none << QStringList{"2000=|||M"} << none;
    QTest::newRow("no BOM") << csvFile(2000, {{7, "7;12345;Ann;40"}}, {}, "\r\n", false) << none << QStringList{"7=12345|Ann|40|M"} << none;
    QTest::newRow("LF line ends") << csvFile(2000, {{7, "7;12345;Ann;40"}}, {}, "\n") << none << QStringList{"7=12345|Ann|40|M"} << none;
    QTest::newRow("CR line ends") << csvFile(2000, {{7, "7;12345;Ann;40"}}, {}, "\r") << none << QStringList{"7=12345|Ann|40|M"} << none;
    // "12x", one above 16777215 and -1 are rejected and logged, keeping the old card; 16777215
    // itself is accepted.
    QTest::newRow("bad card numbers keep the old one")
        << csvFile(2000, {{6, "6;12x;P;40"}, {7, "7;16777216;Q;40"}, {8, "8;-1;R;40"}, {9, "9;16777215;S;40"}})
        << QStringList{"6|1||", "7|2||", "8|3||"} << QStringList{"6=1|P|40|M", "7=2|Q|40|M", "8=3|R|40|M", "9=16777215|S|40|M"}
        << QStringList{"> ERROR: wrong value for card number on line: 6", "> ERROR: wrong value for card number on line: 7",
                       "> ERROR: wrong value for card number on line: 8"};
}

void TestFormats::csvImport()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, before);
    QFETCH(QStringList, expect);
    QFETCH(QStringList, logLines);
    Fixture fx;
    for (const QString &s : before) fx.set(slotSpec(s));
    QVERIFY(fx.write(QStringLiteral("in.csv"), file));
    QVERIFY(fx.ic->importFrom(fx.path(QStringLiteral("in.csv"))));
    QVERIFY(fx.prompter.asked.isEmpty()); // complete files ask nothing
    for (const QString &e : expect) {
        const int id = e.section(QLatin1Char('='), 0, 0).toInt();
        QCOMPARE(slotState(fx, id), e.section(QLatin1Char('='), 1));
    }
    QStringList errors;
    for (const QString &l : fx.ws->log.lines())
        if (l.startsWith(QLatin1String("> ERROR"))) errors << l;
    QCOMPARE(errors, logLines);
    QVERIFY(fx.ws->log.contains(QStringLiteral("> File: in.csv imported.")));
    QVERIFY(sameTable(*fx.onDisk(), fx.ws->cards));
    // The import leaves record 0 current.
    QCOMPARE(fx.ws->cards.current(), 0);
}

// A line with only two fields and one with an empty person field both store an empty text, not a
// null, in memory and on disk.
void TestFormats::csvEmptyPersonIsEmptyText()
{
    Fixture fx;
    fx.set({7, 1, QStringLiteral("Old"), QString()});
    fx.set({8, 2, QStringLiteral("Old"), QString()});
    QVERIFY(fx.write(QStringLiteral("in.csv"), csvFile(2000, {{7, "7;12345"}, {8, "8;12346;;40"}, {9, "9;12347;Ann;40"}})));
    QVERIFY(fx.ic->importFrom(fx.path(QStringLiteral("in.csv"))));
    const auto disk = fx.onDisk();
    // The same checks run on the table in memory and on the saved one.
    const CardTable *tables[] = {&fx.ws->cards, disk.get()};
    for (const CardTable *t : tables) {
        for (int id : {7, 8}) {
            const Value v = t->storedValue(id - 1, CardField::CardHolder);
            QVERIFY2(v.isText() && v.toText().isEmpty(), qPrintable(QStringLiteral("slot %1").arg(id)));
        }
        // Record 8 is slot 9, whose person is set normally.
        QCOMPARE(t->storedValue(8, CardField::CardHolder).toText(), QStringLiteral("Ann"));
    }
}

// Rows for files too short for the table; `answer` replies to the single question and `changed` is
// whether the import returns true.
void TestFormats::csvIncomplete_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("answer"); // Btn
    QTest::addColumn<QString>("question");
    QTest::addColumn<bool>("changed");
    // Serial, empty line, header and ten slots: 13 lines, last ID 10.
    QByteArray ten = "KDRSerial;1\r\n\r\nID;CardNoSaved;CardHolder;FuncKDR\r\n";
    for (int id = 1; id <= 10; ++id) ten += QByteArray::number(id) + ";" + QByteArray::number(1000 + id) + ";;40\r\n";
    const QString q10 = QStringLiteral("Last ID found in file part.csv is 10 and file length is 13 < 2000 records\r\nDo you want to import file anyway?\r\n"
                                       "NOTE: this may lead to errors unless you are sure what you are doing!");
    // Cancel exits, No opens the file and exits, Yes imports anyway.
    QTest::newRow("Exit") << ten << int(Btn::Cancel) << q10 << false;
    QTest::newRow("Open&Exit") << ten << int(Btn::No) << q10 << false;
    QTest::newRow("Import") << ten << int(Btn::Yes) << q10 << true;
    // An empty file has no last ID, so that part of the text is empty.
    QTest::newRow("empty file") << QByteArray() << int(Btn::Cancel)
                                << QStringLiteral("Last ID found in file part.csv is  and file length is 0 < 2000 records\r\nDo you want to import file anyway?\r\n"
                                                  "NOTE: this may lead to errors unless you are sure what you are doing!")
                                << false;
    // The tag contains "4000", which gives this row a 4000-slot table.
    QTest::newRow("2000-slot file into 4000 slots is asked") << csvFile(2000, {}) << int(Btn::Cancel)
                                                              << QStringLiteral("Last ID found in file part.csv is 2000 and file length is 2003 < 4000 records\r\nDo you want to import file anyway?\r\n"
                                                                                "NOTE: this may lead to errors unless you are sure what you are doing!")
                                                              << false;
    // The line count reaches 2003 but the last ID read is 1999.
    QTest::newRow("enough lines, last ID short") << csvFile(2000, {{2000, "1999;;;"}}) << int(Btn::Cancel)
                                                 << QStringLiteral("Last ID found in file part.csv is 1999 and file length is 2003 < 2000 records\r\nDo you want to import file anyway?\r\n"
                                                                   "NOTE: this may lead to errors unless you are sure what you are doing!")
                                                 << false;
    // The last ID reaches 2000 but the file has only two lines.
    QTest::newRow("last ID reached, too few lines") << QByteArray("1;5;;40\r\n2000;6;;40\r\n") << int(Btn::Cancel)
                                                    << QStringLiteral("Last ID found in file part.csv is 2000 and file length is 2 < 2000 records\r\nDo you want to import file anyway?\r\n"
                                                                      "NOTE: this may lead to errors unless you are sure what you are doing!")
                                                    << false;
    // A last line without an integer ID is answered with Ok; its text differs and it has no
    // three-button check.
    QTest::newRow("last line without integer ID") << csvFile(2000, {}, {"abc;1"}) << int(Btn::Ok) << QStringLiteral("'abc' is not a valid integer value") << false;
}

void TestFormats::csvIncomplete()
{
    QFETCH(QByteArray, file);
    QFETCH(int, answer);
    QFETCH(QString, question);
    QFETCH(bool, changed);
    // The table size is taken from the row's tag.
    Fixture fx(QByteArray(QTest::currentDataTag()).contains("4000") ? kSlots4000 : kSlots2000);
    // Slot 500 is outside the 10-slot file, so it shows what happens to slots the file does not
    // reach.
    fx.set({500, 42, QString(), QStringLiteral("40")}); // a card outside the file
    fx.ws->saveCards();
    const QByteArray fileBefore = fx.read(fx.ws->readerFilePath());
    QVERIFY(fx.write(QStringLiteral("part.csv"), file));
    fx.prompter.queueButton(Btn(answer));
    QCOMPARE(fx.ic->importFrom(fx.path(QStringLiteral("part.csv"))), changed);
    QCOMPARE(fx.prompter.asked.size(), 1);
    QCOMPARE(fx.prompter.asked.first().text, question);
    // The question offers Yes, No and Cancel.
    if (answer != int(Btn::Ok)) QCOMPARE(fx.prompter.asked.first().buttons, (BtnSet{Btn::Yes, Btn::No, Btn::Cancel}));
    // Only No opens the imported file.
    QCOMPARE(fx.opened, answer == int(Btn::No) ? QStringList{fx.path(QStringLiteral("part.csv"))} : QStringList{});
    if (!changed) {
        QCOMPARE(fx.read(fx.ws->readerFilePath()), fileBefore);
        QVERIFY(!fx.marked(1) && !fx.marked(500));
        return;
    }
    // Only slots 1 to 10 change; every slot with a card is marked afterwards.
    QCOMPARE(slotState(fx, 10), QStringLiteral("1010||40|M"));
    QCOMPARE(slotState(fx, 11), QStringLiteral("|||"));
    QCOMPARE(slotState(fx, 500), QStringLiteral("42||40|M"));
}

// Rows for the EEP image: one line per slot at its address, function byte, two FF, three card
// bytes, two FF.
void TestFormats::eepExport_data()
{
    QTest::addColumn<int>("slotCount");
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<LineMap>("expectLine");
    QTest::newRow("2000 empty slots") << 2000 << QStringList{}
                                      << QMap<int, QString>{{0, "0100 FF FF FF FF FF FF FF FF"}, {1999, "3F78 FF FF FF FF FF FF FF FF"}};
    // Slot 4000 sits at 7DF8; card 1 is 00 00 01 and the person is not written.
    QTest::newRow("4000 slots end at 7DF8") << 4000 << QStringList{"4000|1|x|41"} << QMap<int, QString>{{3999, "7DF8 41 FF FF 00 00 01 FF FF"}};
    // Card 1193046 is 0x123456, so its bytes are 12 34 56.
    QTest::newRow("card and function") << 2000 << QStringList{"1|1193046||40", "2|||"}
                                       << QMap<int, QString>{{0, "0100 40 FF FF 12 34 56 FF FF"}, {1, "0108 FF FF FF FF FF FF FF FF"}};
    // No function is written as FF, not defaulted to 40 as in CSV; card 0 is 00 00 00 and 16777215
    // is FF FF FF.
    QTest::newRow("no default function, 0 and 16777215") << 2000 << QStringList{"3|0||", "4|16777215||4F"}
                                                         << QMap<int, QString>{{2, "0110 FF FF FF 00 00 00 FF FF"}, {3, "0118 4F FF FF FF FF FF FF FF"}};
    // 12345 is 0x003039; the function 0a is written in the case it is stored.
    QTest::newRow("lower-case function as stored") << 2000 << QStringList{"5|12345||0a"} << QMap<int, QString>{{4, "0120 0a FF FF 00 30 39 FF FF"}};
}

void TestFormats::eepExport()
{
    QFETCH(int, slotCount);
    QFETCH(QStringList, setup);
    QFETCH(LineMap, expectLine);
    Fixture fx(slotCount);
    for (const QString &s : setup) fx.set(slotSpec(s));
    const QString target = fx.path(QStringLiteral("img.eep"));
    QVERIFY(fx.ic->aExportToEEP(target));
    const QByteArray data = fx.read(target);
    QVERIFY(!data.startsWith("\xEF\xBB\xBF"));
    // Exactly one CR LF per slot and no bare LF.
    QCOMPARE(data.count("\r\n"), slotCount);
    QCOMPARE(data.count('\n'), slotCount);
    QVERIFY(!data.contains(" \r\n"));
    // The image is read back as Latin-1, one text line per slot.
    const QStringList lines = QString::fromLatin1(data).split(QStringLiteral("\r\n"));
    for (auto it = expectLine.cbegin(); it != expectLine.cend(); ++it) QCOMPARE(lines.at(it.key()), it.value());
    QVERIFY(fx.ws->log.contains(QStringLiteral("> File img.eep succesfuly created. You can now use it with HLX ORBA Engine.")));
    QCOMPARE(fx.opened, QStringList{target});
}

// Card 16777216 does not fit three bytes, so the export is refused, the old file stays and nothing
// is opened.
void TestFormats::eepExportRefusesOutOfRange()
{
    Fixture fx;
    fx.ws->cards.setValue(8, CardField::CardNoSaved, Value(qint32(16777216)));
    QVERIFY(fx.write(QStringLiteral("img.eep"), "old"));
    QVERIFY(!fx.ic->aExportToEEP(fx.path(QStringLiteral("img.eep"))));
    // Record 8 is slot 9, the slot the message must name.
    QCOMPARE(fx.read(QStringLiteral("img.eep")), QByteArray("old"));
    QCOMPARE(fx.prompter.asked.size(), 1);
    QVERIFY2(fx.prompter.asked.first().text.contains(QLatin1String("of slot 9")), qPrintable(fx.prompter.asked.first().text));
    QVERIFY(fx.opened.isEmpty());
}

// Rows for importing EEP images; only lines whose address falls into a slot change it.
void TestFormats::eepImport_data()
{
    QTest::addColumn<int>("slotCount");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("expect");
    QTest::newRow("0100 40 ... 00 30 39") << 2000 << eepFile(2000, {{1, "0100 40 FF FF 00 30 39 FF FF"}}) << QStringList{}
                                          << QStringList{"1=12345||40|M"};
    // An all-FF line clears card and function, keeps the person and does not mark the slot.
    QTest::newRow("all-FF line clears, not marked") << 2000 << eepFile(2000, {}) << QStringList{"2|99|P|41"} << QStringList{"2=|P||"};
    // Lower-case hex is accepted: 0x00abcd is 43981 and the function keeps its case.
    QTest::newRow("lower-case digits") << 2000 << eepFile(2000, {{4, "0118 4b FF FF 00 ab cd FF FF"}}) << QStringList{}
                                       << QStringList{"4=43981||4b|M"};
    // Address 0127 lies inside slot 5's range 0120 to 0127, so it sets slot 5; 00F8 below 0100 and
    // "XYZ" are skipped, while slot 1 is cleared by its all-FF line.
    QTest::newRow("address inside a slot, below 0100 skipped") << 2000 << eepFile(2000, {{5, "0127 41 FF FF 00 00 07 FF FF"}}, {"00F8 41 FF FF 00 00 09 FF FF", "XYZ 41 FF FF 00 00 09 FF FF"})
                                                               << QStringList{"1|5||"} << QStringList{"5=7||41|M", "1=|||"};
    // The line at 3F78 sets slot 2000; lines beyond the last slot are dropped and the table keeps
    // 2000 slots.
    QTest::newRow("4000 image into 2000 slots") << 2000 << eepFile(4000, {{2000, "3F78 41 FF FF 00 00 02 FF FF"}, {2001, "3F80 41 FF FF 00 00 03 FF FF"}})
                                                << QStringList{} << QStringList{"2000=2||41|M"};
}

void TestFormats::eepImport()
{
    QFETCH(int, slotCount);
    QFETCH(QByteArray, file);
    QFETCH(QStringList, before);
    QFETCH(QStringList, expect);
    Fixture fx(slotCount);
    for (const QString &s : before) fx.set(slotSpec(s));
    QVERIFY(fx.write(QStringLiteral("in.eep"), file));
    QVERIFY(fx.ic->importFrom(fx.path(QStringLiteral("in.eep"))));
    QVERIFY(fx.prompter.asked.isEmpty());
    for (const QString &e : expect) QCOMPARE(slotState(fx, e.section(QLatin1Char('='), 0, 0).toInt()), e.section(QLatin1Char('='), 1));
    QCOMPARE(fx.ws->cards.recordCount(), slotCount);
    QVERIFY(fx.ws->log.contains(QStringLiteral("> File: in.eep imported.")));
    QVERIFY(sameTable(*fx.onDisk(), fx.ws->cards));
}

// Rows for a bad third line; the whole file must be refused with the given reason.
void TestFormats::eepBadLineChangesNothing_data()
{
    QTest::addColumn<QString>("line3");
    QTest::addColumn<QString>("message");
    // The three card bytes are joined behind a '$' before they are converted.
    QTest::newRow("card not hex") << "0110 40 FF FF ZZ 00 00 FF FF" << "Line 3: '$ZZ0000' is not a valid integer value";
    // "12 34 5678" joins to 12345678, more than three bytes allow.
    QTest::newRow("card above FFFFFF") << "0110 40 FF FF 12 34 5678 FF FF" << "Line 3: the card number $12345678 is out of range";
    QTest::newRow("function not hex") << "0110 ZZ FF FF 00 00 01 FF FF" << "Line 3: the card function 'ZZ' is not a function byte";
    QTest::newRow("function one digit") << "0110 4 FF FF 00 00 01 FF FF" << "Line 3: the card function '4' is not";
    QTest::newRow("function three digits") << "0110 4A0 FF FF 00 00 01 FF FF" << "Line 3: the card function '4A0' is not";
    QTest::newRow("function five bytes") << "0110 4000000000 FF FF 00 00 0B FF FF" << "Line 3: the card function '4000000000' is not";
    // Columns are counted by single spaces: the function column is then empty.
    QTest::newRow("two spaces between columns") << "0110  40  FF  FF  00  30  39  FF  FF" << "Line 3: the card function '' is not";
}

// The bad line is found before any line is applied, so slot 1, set by a valid line, keeps its old
// values.
void TestFormats::eepBadLineChangesNothing()
{
    QFETCH(QString, line3);
    QFETCH(QString, message);
    Fixture fx;
    fx.set({1, 5, QStringLiteral("Ann"), QStringLiteral("41")});
    fx.ws->saveCards();
    const QByteArray before = fx.read(fx.ws->readerFilePath());
    QVERIFY(fx.write(QStringLiteral("bad.eep"), eepFile(2000, {{1, "0100 40 FF FF 00 30 39 FF FF"}, {3, line3}})));
    QVERIFY(!fx.ic->importFrom(fx.path(QStringLiteral("bad.eep"))));
    QCOMPARE(fx.read(fx.ws->readerFilePath()), before);
    QCOMPARE(slotState(fx, 1), QStringLiteral("5|Ann|41|")); // the line before the bad one is not applied either
    QCOMPARE(slotState(fx, 3), QStringLiteral("|||"));
    QCOMPARE(fx.prompter.asked.size(), 1);
    const QString text = fx.prompter.asked.first().text;
    QVERIFY2(text.startsWith(QLatin1String("File bad.eep was not imported: ") + message), qPrintable(text));
    QVERIFY(!fx.ws->log.contains(QStringLiteral("> File: bad.eep imported.")));
}

// Rows for the question asked when an image may not cover the table; an empty question means none
// is asked.
void TestFormats::eepCompleteness_data()
{
    QTest::addColumn<int>("slotCount");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("question"); // empty: none
    QTest::newRow("2000 image into 4000 slots")
        << 4000 << eepFile(2000, {})
        << QStringLiteral("Last ID found in file in.eep is: 3F78 and file length is 2000 < 4000 records.\r\nDo you want to import file anyway?\r\n"
                          "NOTE: this may lead to errors unless you are sure what you are doing!");
    // All 2000 lines suffice even though the last address is low.
    QTest::newRow("all lines, low last address") << 2000 << eepFile(2000, {{2000, "0100 41 FF FF 00 00 01 FF FF"}}) << QString();
    // A single line at the last slot address also suffices.
    QTest::newRow("short file reaching the last address") << 2000 << QByteArray("3F78 41 FF FF 00 00 01 FF FF\r\n") << QString();
    // The empty third line counts toward the length, and the last address is quoted as written, in
    // lower case.
    QTest::newRow("short file, address as written") << 2000 << QByteArray("0100 41 FF FF 00 00 01 FF FF\n01f0 41 FF FF 00 00 01 FF FF\n\n")
                                                    << QStringLiteral("Last ID found in file in.eep is: 01f0 and file length is 3 < 2000 records.\r\nDo you want to import file anyway?\r\n"
                                                                      "NOTE: this may lead to errors unless you are sure what you are doing!");
}

void TestFormats::eepCompleteness()
{
    QFETCH(int, slotCount);
    QFETCH(QByteArray, file);
    QFETCH(QString, question);
    Fixture fx(slotCount);
    QVERIFY(fx.write(QStringLiteral("in.eep"), file));
    // Cancel answers the question if one comes, so the import then returns false.
    fx.prompter.queueButton(Btn::Cancel);
    const bool done = fx.ic->importFrom(fx.path(QStringLiteral("in.eep")));
    if (question.isEmpty()) {
        QVERIFY(done);
        QVERIFY(fx.prompter.asked.isEmpty());
    } else {
        QVERIFY(!done);
        QCOMPARE(fx.prompter.asked.size(), 1);
        QCOMPARE(fx.prompter.asked.first().text, question);
    }
}

// Rows for the progress signals: the maximum sent once and the last step before the reset to 0.
void TestFormats::exportProgress_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("lastStep");
    // CSV counts three steps per slot, with a maximum 5 above the last step; EEP one step per
    // slot.
    QTest::newRow("csv") << QStringLiteral(".csv") << 3 * 4000 + 5 << 3 * 4000;
    QTest::newRow("eep") << QStringLiteral(".eep") << 4000 << 4000;
}

void TestFormats::exportProgress()
{
    QFETCH(QString, ext);
    QFETCH(int, maximum);
    QFETCH(int, lastStep);
    Fixture fx(kSlots4000);
    QSignalSpy max(fx.ic.get(), &Interchange::progressMaximum);
    QSignalSpy value(fx.ic.get(), &Interchange::progressValue);
    QVERIFY(fx.ic->exportTo(fx.path(QStringLiteral("p") + ext), false));
    // The maximum is sent exactly once.
    QCOMPARE(max.size(), 1);
    QCOMPARE(max.first().first().toInt(), maximum);
    QVERIFY(value.size() > 2);
    QList<int> v;
    for (const auto &args : value) v << args.first().toInt();
    QCOMPARE(v.last(), 0); // back to 0 at the end
    // The value just before the final 0 is the last step.
    QCOMPARE(v.at(v.size() - 2), lastStep);
    // Values never go down until the reset.
    QVERIFY(std::is_sorted(v.begin(), v.end() - 1));
}

// An export refused because the target is busy, and one whose write fails, leave the old file or
// no file and open nothing.
void TestFormats::exportInUseOrFailingKeepsOldFile()
{
    Fixture fx;
    fx.set({1, 5, QString(), QString()});
    // A read-only file counts as in use: nothing is written.
    QVERIFY(fx.write(QStringLiteral("ro.csv"), "old"));
    // Owner read only, so the file cannot be opened for writing.
    QFile::setPermissions(fx.path(QStringLiteral("ro.csv")), QFileDevice::ReadOwner);
    if (::geteuid() != 0) { // root opens anything
        QVERIFY(!fx.ic->aExportToCSV(fx.path(QStringLiteral("ro.csv"))));
        // The busy message is the last one shown.
        QCOMPARE(fx.prompter.asked.last().text, kFileInUse);
        QCOMPARE(fx.read(QStringLiteral("ro.csv")), QByteArray("old"));
    }
    // A file another process holds a lock on.
    QVERIFY(fx.write(QStringLiteral("locked.eep"), "old"));
    QProcess locker;
    // The shell itself becomes the sleeping lock holder, so killing it releases the lock.
    locker.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec 9<>\"$1\" && flock 9 && exec sleep 30"), QStringLiteral("sh"),
                                        fx.path(QStringLiteral("locked.eep"))});
    QVERIFY(locker.waitForStarted());
    // The process starts before it holds the lock, so the check is retried until the lock is
    // taken.
    QTRY_VERIFY(IsFileInUse(fx.path(QStringLiteral("locked.eep"))));
    QVERIFY(!fx.ic->aExportToEEP(fx.path(QStringLiteral("locked.eep"))));
    QCOMPARE(fx.prompter.asked.last().text, kFileInUse);
    QCOMPARE(fx.read(QStringLiteral("locked.eep")), QByteArray("old"));
    locker.kill();
    locker.waitForFinished();
    // Killing the holder frees the lock; a missing file is not in use either.
    QVERIFY(!IsFileInUse(fx.path(QStringLiteral("locked.eep"))));
    QVERIFY(!IsFileInUse(fx.path(QStringLiteral("missing.csv"))));
    // A write that cannot complete (the folder is gone) leaves no file and says so.
    QVERIFY(!fx.ic->aExportToCSV(fx.path(QStringLiteral("nofolder/x.csv"))));
    QVERIFY(!QFile::exists(fx.path(QStringLiteral("nofolder/x.csv"))));
    // No failed export asks to open its file.
    QVERIFY(fx.opened.isEmpty());
}

// Rows for exporting a full 4000-slot table and importing it back, once per format.
void TestFormats::roundTrip4000_data()
{
    QTest::addColumn<QString>("ext");
    QTest::newRow("csv") << QStringLiteral(".csv");
    QTest::newRow("eep") << QStringLiteral(".eep");
}

void TestFormats::roundTrip4000()
{
    QFETCH(QString, ext);
    const bool csv = ext == QLatin1String(".csv");
    Fixture fx(kSlots4000);
    // Every kind of value each format carries: no card, 0, small and the largest real card, with
    // and without function (a card without one is read back from the reader with one), letter cases,
    // persons with non-ASCII text.
    const QList<QVariant> cards{QVariant(), 0, 1, 255, 65536, 1193046, 16777214};
    const QStringList funcs{QString(), "40", "0a", "4F", "00", "41"};
    for (int id = 1; id <= kSlots4000; ++id) {
        // Cards cycle through 7 values and functions through 6, so the pairs vary from slot to
        // slot; slot 6, for example, gets card 16777214 and no function, which is then set to 40.
        const QVariant card = cards[id % cards.size()];
        QString func = funcs[id % funcs.size()];
        if (card.isValid() && func.isEmpty()) func = QStringLiteral("40");
        // Every third slot has no person; the others get a non-ASCII name with their id.
        fx.set({id, card, id % 3 ? QString::fromUtf8("P\xC5\xBD" " %1").arg(id) : QString(), func});
        // A CSV field has no NULL: an empty person comes back as the empty text.
        if (csv && id % 3 == 0) fx.ws->cards.setValue(id - 1, CardField::CardHolder, Value(QStringLiteral("")));
    }
    CardTable original;
    // The original is taken through a VTD write and read, so it holds values in their stored form.
    QVERIFY(readVtd(writeVtd(fx.ws->cards), original).ok);
    const QString file = fx.path(QStringLiteral("all") + ext);
    QVERIFY(fx.ic->exportTo(file, false));
    // Scramble the data columns, then import.
    // (An empty CSV function field leaves the function alone, so only set ones are scrambled there.)
    for (int id = 1; id <= kSlots4000; ++id)
        fx.set({id, 999, csv ? QStringLiteral("junk") : fx.person(id), csv && fx.func(id).isEmpty() ? QString() : QStringLiteral("43")});
    QVERIFY(fx.ic->importFrom(file));
    QVERIFY(fx.prompter.asked.isEmpty());
    for (int id = 1; id <= kSlots4000; ++id) {
        const int rec = id - 1;
        // Card, person and function of every slot must equal the original's.
        for (int f : {int(CardField::CardNoSaved), int(CardField::CardHolder), int(CardField::FuncKDR)})
            QVERIFY2(fx.ws->cards.storedValue(rec, f) == original.storedValue(rec, f),
                     qPrintable(QStringLiteral("slot %1 field %2: %3 vs %4").arg(id).arg(f).arg(fx.ws->cards.storedValue(rec, f).toText(), original.storedValue(rec, f).toText())));
        // CSV marks every slot it read, EEP those with a card.
        QCOMPARE(fx.marked(id), csv || !original.storedValue(rec, CardField::CardNoSaved).isNull());
    }
}

QTEST_GUILESS_MAIN(TestFormats)
#include "tst_formats.moc"
