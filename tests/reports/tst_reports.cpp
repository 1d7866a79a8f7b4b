// The report engine and the built-in card list: row limits, cells, colours, pagination, the
// definition file format and its errors, the PDF and text exports, and the print/design steps.
#include "reports/ReportEngine.h"
#include "reports/ReportSession.h"
#include "store/Records.h"
#include "store/ScriptedPrompter.h"
#include "store/TableRoutines.h"
#include "store/Workspace.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace kdr;

namespace {

// A reader with cards in the given slots (1-based) and its reader list row.
struct ReaderFixture {
    CardTable cards;
    ReaderList readers;
    // Row 0 of the card table also carries the reader's own values (serial, master card, AS
    // address, note, version), which the report's reader block prints; the card slots themselves
    // start empty after the reset.
    explicit ReaderFixture(int slotCount = kSlots2000)
    {
        cards.resetToSlots(slotCount);
        cards.setValue(0, CardField::KDRSerial, Value(qint32(123456)));
        cards.setValue(0, CardField::MasterCard, Value(QStringLiteral("0")));
        cards.setValue(0, CardField::ASAdr, Value(qint32(7)));
        cards.setValue(0, CardField::Note, Value(QStringLiteral("Back door")));
        // The reader block is expected to show this value as 2.0.12.
        cards.setValue(0, CardField::Version, Value(qint32(0x20C)));
        // The reader list row is built from the values just set, and making it current lets data()
        // pick it up through readers.current().
        readers.setCurrent(readers.appendFromCardTable(QStringLiteral("R123456.vtd"), cards));
    }
    // Slots are 1-based, so slot 1 is table row 0; the holder is written only when given, so
    // unnamed cards keep the default holder; marked sets IsCardChanged, which turns the ID and
    // number cells of that slot red.
    void card(int slot, qint32 no, const QString &holder = QString(), bool marked = false)
    {
        cards.setValue(slot - 1, CardField::CardNoSaved, Value(no));
        if (!holder.isEmpty()) cards.setValue(slot - 1, CardField::CardHolder, Value(holder));
        cards.setValue(slot - 1, CardField::IsCardChanged, Value(marked));
    }
    // N as the print takes it from the "Last card ID" label.
    ReportData data(int previous = 1) const
    {
        // The engine keeps pointers to the fixture's tables, so the fixture must outlive any
        // engine built from this data.
        ReportData d;
        d.cards = &cards;
        d.readers = &readers;
        d.readerRow = readers.current();
        // The last saved card number goes through a string so the same parsing as the on-screen
        // label applies; with no card the label is "0", which reportRowLimit raises to 1.
        d.rows = reportRowLimit(QString::number(LastNonZeroRecNo(cards, CardField::CardNoSaved)), previous);
        // A fixed moment keeps the date and time text in the page footer predictable.
        d.now = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
        return d;
    }
};

// Looks up a card-row cell by its data field; a missing field ends the whole test run rather than
// returning a dangling reference.
const ReportElement &rowCell(const ReportDefinition &d, const char *field)
{
    for (const ReportElement &e : d.band(BandKind::CardRows)->elements)
        if (e.field == QLatin1String(field)) return e;
    qFatal("no cell %s", field);
}

// The millimetre rectangle is turned into pixels by truncation; at 150 dpi a 43 x 4 mm box covers
// about 253 x 23 pixels.
int redPixels(const QImage &img, const QRectF &mm, double dpmm)
{
    int n = 0;
    const QRect r(int(mm.x() * dpmm), int(mm.y() * dpmm), int(mm.width() * dpmm), int(mm.height() * dpmm));
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // Loose thresholds count anti-aliased red glyph pixels as well as pure red ones, while
            // grey and black text stays out.
            if (c.red() > 180 && c.green() < 90 && c.blue() < 90) ++n;
        }
    return n;
}

} // namespace

// Each slot is a separate Qt Test case; the _data slots feed table rows to the slot of the same
// name.
class TestReports : public QObject {
    Q_OBJECT
private slots:
    void rowLimit_data();
    void rowLimit();
    void rowsUpToLastSavedCard_data();
    void rowsUpToLastSavedCard();
    void cellsOfTheBuiltInReport();
    void markedSlotsPrintRed();
    void paginates4000Slots();
    void definitionRoundTrips();
    void badDefinition_data();
    void badDefinition();
    void pdfAndTextExports();
    void printAndDesignSteps();
    void oneLineCellsShrinkThenElideAtTheEnd_data();
    void oneLineCellsShrinkThenElideAtTheEnd();
};

void TestReports::rowLimit_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("previous");
    QTest::addColumn<int>("expected");
    QTest::newRow("integer") << "37" << 5 << 37;
    QTest::newRow("zero raised to one") << "0" << 5 << 1;
    // "?" is what the label holds when no table is open; any text that is not a plain integer
    // leaves the previous limit in place.
    QTest::newRow("no table: previous stays") << "?" << 12 << 12;
    QTest::newRow("empty: previous stays") << "" << 3 << 3;
    QTest::newRow("not an integer: previous stays") << "3.5" << 9 << 9;
}

void TestReports::rowLimit()
{
    QFETCH(QString, label);
    QFETCH(int, previous);
    QFETCH(int, expected);
    QCOMPARE(reportRowLimit(label, previous), expected);
}

void TestReports::rowsUpToLastSavedCard_data()
{
    QTest::addColumn<QList<int>>("withCards");
    QTest::addColumn<int>("rows");
    // Cards in slots 2, 9 and 37 give 37 rows, so empty slots before the last card still get a
    // row.
    QTest::newRow("last card in slot 37") << QList<int>{2, 9, 37} << 37;
    // No card at all still gives one row, because a limit of 0 is raised to 1.
    QTest::newRow("no card") << QList<int>{} << 1;
    QTest::newRow("card in slot 1 only") << QList<int>{1} << 1;
    QTest::newRow("card in the last slot") << QList<int>{2000} << 2000;
}

void TestReports::rowsUpToLastSavedCard()
{
    QFETCH(QList<int>, withCards);
    QFETCH(int, rows);
    ReaderFixture f;
    for (int s : withCards) f.card(s, 1000 + s);
    // The default previous limit of 1 only matters when the label cannot be parsed, which never
    // happens here.
    ReportEngine e(builtInReport(), f.data());
    QCOMPARE(e.rowCount(), rows);
    // The CSV export ends each row with CRLF and separates cells with ';'; SkipEmptyParts drops
    // the empty piece after the last CRLF.
    const QStringList lines = e.toCsv().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), rows);
    // Slot numbers run 1..N; empty slots among them have an empty number cell.
    for (int i = 0; i < rows; ++i) {
        const QStringList cells = lines[i].split(QLatin1Char(';'));
        // The built-in card-row band has five cells, so every line splits into five pieces even
        // when cells are empty.
        QCOMPARE(cells.size(), 5);
        QCOMPARE(cells[0], QString::number(i + 1));
        // Slot s holds card number 1000 + s, so row i (slot i + 1) must show 1001 + i, e.g. 1037
        // for slot 37.
        QCOMPARE(cells[1], withCards.contains(i + 1) ? QString::number(1001 + i) : QString());
    }
}

void TestReports::cellsOfTheBuiltInReport()
{
    ReaderFixture f;
    // Number 0 must print as an empty cell, and the holder contains the separator so it has to be
    // quoted.
    f.card(1, 0, QStringLiteral("Zero; Card"));
    f.card(2, 4711, QStringLiteral("Ann \"A\" Lee"));
    // Table row 1 is slot 2, whose function code "03" must appear as the text FunctionText(3)
    // gives.
    f.cards.setValue(1, CardField::FuncKDR, Value(QStringLiteral("03")));
    f.card(3, 99);
    ReportEngine e(builtInReport(), f.data());
    const QStringList lines = e.toCsv().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    // 0 prints empty; texts with the separator or quotes are quoted; the R flag and function text.
    QCOMPARE(lines[0].section(QLatin1Char(';'), 0, 1), QStringLiteral("1;"));
    QVERIFY2(lines[0].contains(QStringLiteral(";\"Zero; Card\";")), qPrintable(lines[0]));
    // Inner quotes are doubled inside a quoted cell, and the unmarked R flag prints as "False".
    QVERIFY2(lines[1].startsWith(QStringLiteral("2;4711;\"Ann \"\"A\"\" Lee\";False;") + FunctionText(3)), qPrintable(lines[1]));

    // Reader block: values from the reader values record and the reader row; master card "0" empty.
    const QString text = e.toText();
    QVERIFY(text.contains(QStringLiteral("KDR DATA FILE")));
    QVERIFY(QRegularExpression(QStringLiteral("Vtd file name: +R123456\\.vtd")).match(text).hasMatch());
    QVERIFY(QRegularExpression(QStringLiteral("KDR SN: +123456")).match(text).hasMatch());
    QVERIFY(QRegularExpression(QStringLiteral("Version: +2\\.0\\.12")).match(text).hasMatch());
    // Master card "0" prints empty, so the master card label is followed only by spaces and then
    // the AS address.
    QVERIFY(QRegularExpression(QStringLiteral("Master card: +AS address: +7")).match(text).hasMatch());
    QVERIFY(text.contains(QStringLiteral("Back door")));
    QVERIFY(text.contains(QStringLiteral("Date: 04.03.2026, Time: 05:06:07")));
    QVERIFY(text.contains(QStringLiteral("Page 1 of 1")));
}

void TestReports::markedSlotsPrintRed()
{
    ReaderFixture f;
    f.card(1, 11);
    f.card(2, 22, QStringLiteral("Marked"), true);
    const ReportDefinition def = builtInReport();
    ReportEngine e(def, f.data());
    // Row index 1 is slot 2, the marked one; only the ID and number cells take the highlight
    // colour, the holder stays black.
    QCOMPARE(e.elementColor(rowCell(def, "ID"), 1), QColor(Qt::red));
    QCOMPARE(e.elementColor(rowCell(def, "CardNoSaved"), 1), QColor(Qt::red));
    QCOMPARE(e.elementColor(rowCell(def, "CardHolder"), 1), QColor(Qt::black));
    QCOMPARE(e.elementColor(rowCell(def, "ID"), 0), QColor(Qt::black));

    // On the page: red ink in the ID and number cells of the marked row only.
    const double dpi = 150, dpmm = dpi / 25.4;
    const QImage img = e.pageImage(0, dpi);
    double rowY = 0;
    for (const BandPlacement &b : e.pages()[0].bands)
        if (b.kind == BandKind::CardRows && b.row == 1) rowY = b.y;
    // A zero rowY would mean the marked row was never placed, and the pixel checks below would
    // look at the wrong area.
    QVERIFY(rowY > 0);
    const double left = def.marginLeft;
    // A 43 mm strip from 1 mm inside the left margin covers the ID and number cells of the marked
    // row and must hold visible red ink.
    QVERIFY(redPixels(img, QRectF(left + 1, rowY + 1, 43, 4), dpmm) > 20);
    // Five millimetres above the marked row lies the unmarked first row, which must have no red at
    // all.
    QCOMPARE(redPixels(img, QRectF(left + 1, rowY - 5, 43, 4), dpmm), 0);           // row 1, not marked
    QCOMPARE(redPixels(img, QRectF(left + 46, rowY + 1, 140, 4), dpmm), 0);         // rest of the marked row
}

void TestReports::paginates4000Slots()
{
    // With 4000 slots and a card in the last one, the row limit becomes 4000 and every slot gets a
    // row.
    ReaderFixture f(kSlots4000);
    f.card(4000, 77);
    const ReportDefinition def = builtInReport();
    ReportEngine e(def, f.data());
    QCOMPARE(e.rowCount(), 4000);
    // Printable height 277 mm: title 16 and footer 10 leave 251; the first page also holds the
    // 46 mm header, so 34 rows, then 41 rows a page: 1 + ceil(3966 / 41) = 98 pages.
    QCOMPARE(e.pageCount(), 98);
    // The footer's top: rows must end above it on every page.
    const double limit = def.pageHeight - def.marginBottom - def.band(BandKind::PageFooter)->height;
    int nextRow = 0, headers = 0;
    for (int p = 0; p < e.pageCount(); ++p) {
        const QList<BandPlacement> &bands = e.pages()[p].bands;
        QCOMPARE(bands.first().kind, BandKind::PageHeader);
        // The page header sits at the top margin on every page, not only the first.
        QCOMPARE(bands.first().y, def.marginTop);
        QCOMPARE(bands.last().kind, BandKind::PageFooter);
        QCOMPARE(bands.last().y, limit);
        int rowsHere = 0;
        for (const BandPlacement &b : bands) {
            // The Header band is the 46 mm reader block; it must appear once, on the first page
            // only.
            if (b.kind == BandKind::Header) ++headers;
            if (b.kind != BandKind::CardRows) continue;
            // Rows must come in order with none skipped or repeated across page breaks.
            QCOMPARE(b.row, nextRow++);
            // Each row is 6 mm tall, so its bottom must not pass the footer's top; the small
            // tolerance absorbs floating-point rounding.
            QVERIFY2(b.y + 6 <= limit + 1e-9, "a row is cut by the footer");
            ++rowsHere;
        }
        // The first page holds 34 rows and pages 2 to 97 hold 41 each (3936 rows), leaving 3966 -
        // 3936 = 30 rows for page 98.
        QCOMPARE(rowsHere, p == 0 ? 34 : p == e.pageCount() - 1 ? 3966 - 96 * 41 : 41);
    }
    QCOMPARE(headers, 1);
    QCOMPARE(nextRow, 4000);
    // The page number is the last element of the footer band.
    const ReportElement &pageNo = def.band(BandKind::PageFooter)->elements.last();
    // The third argument is the zero-based page, so page index 97 reads "Page 98 of 98" and index
    // 41 reads "Page 42 of 98".
    QCOMPARE(e.elementText(pageNo, 0, 97), QStringLiteral("Page 98 of 98"));
    QCOMPARE(e.elementText(pageNo, 0, 41), QStringLiteral("Page 42 of 98"));
}

void TestReports::definitionRoundTrips()
{
    ReportDefinition d = builtInReport();
    // Everything a designer can change, away from the defaults.
    d.name = QStringLiteral("Änderung");
    d.pageWidth = 297;
    d.pageHeight = 210;
    d.marginLeft = 12.5;
    ReportElement &e = d.band(BandKind::CardRows)->elements[2];
    e.font = ReportFont{QStringLiteral("DejaVu Serif"), 9.5, true, true};
    e.color = QColor(0x12, 0x34, 0x56);
    // A fill with an alpha channel must survive as well as an opaque colour.
    e.fill = QColor(0x80, 0xFF, 0xFF, 0xFF);
    e.frameColor = Qt::blue;
    e.frameWidth = 0.5;
    e.hAlign = HAlign::Right;
    e.vAlign = VAlign::Bottom;
    e.hideZero = true;
    e.highlightField = QStringLiteral("IsCardChanged");
    e.highlightColor = QColor(Qt::green);
    // Corner radius is set on a page-header element so a second band's edits are covered too.
    d.band(BandKind::PageHeader)->elements[0].radius = 4.25;

    ReportDefinition back;
    QString error;
    QVERIFY2(reportFromJson(reportToJson(d), back, &error), qPrintable(error));
    // The whole definition, including every changed field, must compare equal after the JSON round
    // trip.
    QVERIFY(back == d);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.kdrrep"));
    QVERIFY2(saveReportFile(path, d, &error), qPrintable(error));
    ReportDefinition loaded;
    QVERIFY2(loadReportFile(path, loaded, &error), qPrintable(error));
    QVERIFY(loaded == d);
    // Guards against a trivial pass: the saved file must really differ from the built-in
    // definition.
    QVERIFY(!(loaded == builtInReport()));
}

void TestReports::badDefinition_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");
    const QByteArray good = reportToJson(builtInReport());
    // Each bad row is the good JSON with one first occurrence replaced; if the text to replace is
    // gone, the row gets an invalid document whose error message will not match, so a stale
    // fixture shows up as a failure.
    auto edit = [&](const char *from, const char *to) {
        QByteArray b = good;
        const qsizetype i = b.indexOf(from);
        return i < 0 ? QByteArray("missing fixture") : b.replace(i, qstrlen(from), to);
    };
    QTest::newRow("not JSON") << QByteArray("<report/>") << "JSON error at offset";
    // Half of the valid document is truncated JSON, which fails at the parser before any field
    // check.
    QTest::newRow("cut short") << good.left(good.size() / 2) << "JSON error at offset";
    QTest::newRow("other format") << edit("\"kdrrep\"", "\"fr3\"") << "\"format\" is not \"kdrrep\"";
    QTest::newRow("newer version") << edit("\"version\": 1", "\"version\": 7") << "version 7 is not supported";
    QTest::newRow("unknown band") << edit("\"pageFooter\"", "\"groupFooter\"") << "band 4: \"type\" must be one of";
    // Band and element numbers in messages are 1-based: the holder cell is element index 2 of band
    // index 2.
    QTest::newRow("unknown field") << edit("\"CardHolder\"", "\"Holder\"") << "band 3, element 3: unknown field \"Holder\" of frxDBCards";
    QTest::newRow("unknown source") << edit("\"frxDBKDRReaders\"", "\"frxDBOther\"") << "band 2, element 2: unknown data source";
    QTest::newRow("bad rect") << edit("\"rect\": [", "\"rect\": [\"a\", ") << "\"rect\" must be";
    QTest::newRow("bad colour") << edit("\"#000080\"", "\"navyish\"") << "\"color\" is not a colour";
    // Cutting the page height to 30 mm leaves too little room for the bands and margins.
    QTest::newRow("no room") << edit("\"height\": 297", "\"height\": 30") << "do not fit on the page";
}

void TestReports::badDefinition()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.kdrrep"));
    QFile out(path);
    // The exact bytes are written, with no re-encoding, so the loader sees the malformed content
    // as given.
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(content) == content.size());
    out.close();
    ReportDefinition d = builtInReport();
    d.name = QStringLiteral("kept");
    QString msg;
    QVERIFY(!loadReportFile(path, d, &msg));
    // Messages are prefixed with the file name only, not the full temporary path.
    QVERIFY2(msg.startsWith(QStringLiteral("Report file \"bad.kdrrep\": ")) && msg.contains(error), qPrintable(msg));
    QCOMPARE(d.name, QStringLiteral("kept")); // a failed load leaves the target alone
}

void TestReports::pdfAndTextExports()
{
    ReaderFixture f(kSlots4000);
    // Slots 1 to 40 get cards and every seventh slot is marked; 40 rows need two pages, since the
    // first page holds 34.
    for (int s = 1; s <= 40; ++s) f.card(s, 5000 + s, QStringLiteral("Holder %1").arg(s), s % 7 == 0);
    QTemporaryDir dir;
    ReportEngine e(builtInReport(), f.data());
    QCOMPARE(e.pageCount(), 2);
    const QString pdf = dir.filePath(QStringLiteral("list.pdf"));
    QString error;
    QVERIFY2(exportReportPdf(e, pdf, &error), qPrintable(error));
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("%PDF-"));
    // Page objects are counted by "/Type /Page" followed by a newline, carriage return or space,
    // so "/Type /Pages" is not counted.
    QCOMPARE(bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r") + bytes.count("/Type /Page "), qsizetype(2));
    // A MediaBox width starting with 595 points is an A4 page width (210 mm).
    QVERIFY(bytes.contains("/MediaBox [0 0 595"));

    const QString txt = e.toText();
    // The text export puts one form feed per page, two for 40 rows.
    QCOMPARE(txt.count(QLatin1Char('\f')), 2);
    QVERIFY(txt.contains(QStringLiteral("Page 2 of 2")));
    // Slot 40 is not marked (40 mod 7 is 5), so its row shows an empty box.
    QVERIFY(QRegularExpression(QStringLiteral("\\b40 +5040 +Holder 40 +\\[ \\]")).match(txt).hasMatch());

    // A folder where the file should go: an error, not a success.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("taken.pdf")));
    QVERIFY(!exportReportPdf(e, dir.filePath(QStringLiteral("taken.pdf")), &error));
    QVERIFY(!exportReportText(e.toCsv(), dir.filePath(QStringLiteral("taken.pdf")), &error));
}

void TestReports::printAndDesignSteps()
{
    QTemporaryDir dir;
    // The workspace path names the program file in the temporary folder; report files are looked
    // for in that same folder.
    Workspace ws(dir.filePath(QStringLiteral("KDR02.x64")));
    ScriptedPrompter prompter;
    ws.setPrompter(&prompter);
    ReportSession s(ws);
    // A fresh folder has no report files, so the design step below has nothing to load.
    QVERIFY(s.reportFiles().isEmpty());

    // Design without a file: the message, and the built-in definition stays.
    s.prepareDesign(QString());
    // With no file named, the design step shows this as an information message and keeps the
    // built-in definition.
    QVERIFY(prompter.wasAsked(QStringLiteral("Can't load report! Loading default from memory.")));
    QCOMPARE(prompter.asked.last().type, DlgType::Information);
    QVERIFY(s.definition == builtInReport());

    ReportDefinition own = builtInReport();
    own.name = QStringLiteral("own");
    QString error;
    QVERIFY(saveReportFile(dir.filePath(QStringLiteral("own.kdrrep")), own, &error));
    QFile junk(dir.filePath(QStringLiteral("junk.kdrrep")));
    // "{}" is valid JSON but not a report, so this file is listed yet fails to load.
    QVERIFY(junk.open(QIODevice::WriteOnly) && junk.write("{}") == 2);
    junk.close();
    QFile other(dir.filePath(QStringLiteral("other.txt")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();
    QStringList files = s.reportFiles();
    files.sort();
    // Only .kdrrep files are listed, whether or not they load; sorting removes any dependence on
    // directory order.
    QCOMPARE(files, (QStringList{QStringLiteral("junk.kdrrep"), QStringLiteral("own.kdrrep")}));

    // Print with a good file: loaded, N from the label; a non-integer label keeps N.
    QVERIFY(s.preparePrint(QStringLiteral("own.kdrrep"), QStringLiteral("12")));
    QCOMPARE(s.definition.name, QStringLiteral("own"));
    QCOMPARE(s.rowLimit, 12);
    // An empty selection keeps the definition printed last, and "?" keeps the previous row limit.
    QVERIFY(s.preparePrint(QString(), QStringLiteral("?")));
    QCOMPARE(s.rowLimit, 12);
    QCOMPARE(s.definition.name, QStringLiteral("own")); // nothing selected: the file printed last

    // A selected file that is unreadable or gone: an error, no report, the definition unchanged.
    const int before = int(prompter.asked.size());
    // The unreadable file fails and leaves the definition and row limit from the last good print.
    QVERIFY(!s.preparePrint(QStringLiteral("junk.kdrrep"), QStringLiteral("3")));
    QVERIFY(!s.preparePrint(QStringLiteral("gone.kdrrep"), QStringLiteral("3")));
    QCOMPARE(prompter.asked.size(), before + 2);
    QCOMPARE(prompter.asked.last().type, DlgType::Error);
    QVERIFY(prompter.asked.last().text.contains(QStringLiteral("\"gone.kdrrep\" does not exist")));
    QCOMPARE(s.definition.name, QStringLiteral("own"));
    QCOMPARE(s.rowLimit, 12);

    // Design with a missing selected file: the message; with an existing one: loaded, no message.
    s.definition = builtInReport();
    // A missing file on design adds one message and leaves the definition as it was set just
    // above.
    s.prepareDesign(QStringLiteral("gone.kdrrep"));
    QCOMPARE(prompter.asked.size(), before + 3);
    s.prepareDesign(QStringLiteral("own.kdrrep"));
    // An existing file loads silently, so the message count stays the same.
    QCOMPARE(prompter.asked.size(), before + 3);
    QCOMPARE(s.definition.name, QStringLiteral("own"));
    // The prompter is declared after ws and so is destroyed first; clearing the pointer keeps ws
    // from holding it past its lifetime.
    ws.setPrompter(nullptr);
}

void TestReports::oneLineCellsShrinkThenElideAtTheEnd_data()
{
    // width: the box width as a share of the text's width at 10 pt.
    QTest::addColumn<double>("share");
    QTest::addColumn<QString>("outcome");
    // 1.2 times the text width leaves room, so the text stays at 10 pt unchanged.
    QTest::newRow("fits") << 1.2 << "same";
    // At 0.8 of the width a smaller size, around 8 pt, fits, still above the 6 pt floor.
    QTest::newRow("fits smaller") << 0.8 << "smaller";
    // At 0.3 the text would need about 3 pt; the size stops at 6 pt and the end of the text is
    // elided instead.
    QTest::newRow("too long even at 6 pt") << 0.3 << "elided";
}

void TestReports::oneLineCellsShrinkThenElideAtTheEnd()
{
    QFETCH(double, share);
    QFETCH(QString, outcome);
    QImage device(10, 10, QImage::Format_RGB32);
    device.setDotsPerMeterX(11811); // 300 dpi
    device.setDotsPerMeterY(11811);
    const QString text = QStringLiteral("Control function no. 1 with own serial number");
    QFont font(QStringLiteral("Sans"));
    font.setPointSizeF(10);
    // The width is measured on the same 300 dpi device that fitOneLine gets, so both sides compare
    // in the same units.
    const double width = QFontMetricsF(font, &device).horizontalAdvance(text) * share;

    const FittedLine line = fitOneLine(text, font, width, &device);
    // Whatever the outcome, the returned text in the returned font must fit within the box width.
    QVERIFY(QFontMetricsF(line.font, &device).horizontalAdvance(line.text) <= width);
    QVERIFY(line.font.pointSizeF() >= 6.0);
    if (outcome == "same") {
        QCOMPARE(line.font.pointSizeF(), 10.0);
        QCOMPARE(line.text, text);
    } else if (outcome == "smaller") {
        QVERIFY(line.font.pointSizeF() < 10.0);
        QCOMPARE(line.text, text);
    } else {
        QCOMPARE(line.font.pointSizeF(), 6.0);
        QVERIFY2(line.text.endsWith(QChar(0x2026)), qPrintable(line.text));
        // chopped(1) removes the ellipsis; the rest must be a prefix of the original, so elision
        // happens only at the end.
        QVERIFY2(text.startsWith(line.text.chopped(1)), qPrintable(line.text)); // the start is kept
        // More than five characters must be kept, so the fit does not collapse to a bare ellipsis.
        QVERIFY(line.text.size() > 5);
    }
}

QTEST_MAIN(TestReports)
#include "tst_reports.moc"
