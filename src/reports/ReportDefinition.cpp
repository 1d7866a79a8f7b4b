/*
 * Builds the built-in card list report and turns report definitions into JSON and back.
 * builtInReport assembles four bands of elements placed in millimetres: a page header, a reader
 * header, a card row band and a page footer. It uses the small textAt, fieldAt and lineAt helpers.
 * reportToJson writes each band and element with its kind-specific keys. reportFromJson reads them
 * back through a Reader that keeps only the first error and where it happened, checks ranges,
 * names, data sources and fields, and assigns the result only when the whole document passes.
 * loadReportFile and saveReportFile add the file checks and the atomic save.
 */
#include "reports/ReportDefinition.h"

#include "store/AtomicFile.h"
#include "store/Records.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kdr {

// Returns the first band of kind k, or nullptr when there is none; reportFromJson relies on this
// to refuse a second band of the same kind.
const ReportBand *ReportDefinition::band(BandKind k) const
{
    for (const ReportBand &b : bands)
        if (b.kind == k) return &b;
    return nullptr;
}

ReportBand *ReportDefinition::band(BandKind k)
{
    for (ReportBand &b : bands)
        if (b.kind == k) return &b;
    return nullptr;
}

namespace {

// Text element with the given font size; by default it is not bold and is left aligned, and every
// other property keeps the ReportElement default.
ReportElement textAt(const QString &text, QRectF r, double size, bool bold = false, HAlign h = HAlign::Left)
{
    ReportElement e;
    e.kind = ElementKind::Text;
    e.text = text;
    e.rect = r;
    e.font.size = size;
    e.font.bold = bold;
    e.hAlign = h;
    return e;
}

ReportElement fieldAt(const QString &source, const QString &field, QRectF r, double size)
{
    ReportElement e;
    e.kind = ElementKind::Field;
    e.source = source;
    e.field = field;
    e.rect = r;
    e.font.size = size;
    return e;
}

// A line is drawn from its rect with a 0.3 frame width; the callers pass a height of 0, so the
// line is horizontal and spans the rect's width.
ReportElement lineAt(QRectF r)
{
    ReportElement e;
    e.kind = ElementKind::Line;
    e.rect = r;
    e.frameWidth = 0.3;
    return e;
}

} // namespace

ReportDefinition builtInReport()
{
    ReportDefinition d;
    d.name = QStringLiteral("Card list");
    const double w = d.printableWidth(); // 190

    // The 16 mm band leaves 3 mm below the 13 mm title box.
    ReportBand title{BandKind::PageHeader, 16, {}};
    ReportElement box;
    box.kind = ElementKind::RoundedBox;
    box.name = QStringLiteral("TitleBox");
    box.rect = QRectF(0, 0, w, 13);
    box.fill = QColor(0xFF, 0xFF, 0xC0);
    box.frame = true;
    box.frameColor = QColor(0x80, 0x80, 0x80);
    box.radius = 3;
    title.elements << box;
    ReportElement t = textAt(QStringLiteral("KDR DATA FILE"), QRectF(0, 0, w, 13), 20, true, HAlign::Center);
    t.name = QStringLiteral("Title");
    t.color = QColor(0x00, 0x00, 0x80);
    title.elements << t;
    d.bands << title;

    // Reader block: five lines of 6 mm, label then value; the note in a framed box on the right.
    ReportBand header{BandKind::Header, 46, {}};
    // Each reader line is lh = 6 mm high and uses an 11 pt font, so line i starts at y = 6i and
    // the five lines end at 30 mm.
    const double lh = 6, pt = 11;
    struct Line { const char *label; const char *source; const char *field; double x; };
    // Column 1 has null entries in its first three rows, so those rows are skipped and AS address
    // and Relay time appear at x = 80 beside rows 4 and 5 of column 0.
    const QList<Line> lines[2] = {
        {{"Vtd file name:", "frxDBKDRReaders", "VtdFileN", 0}, {"KDR SN:", "frxDBCards", "KDRSerial", 0},
         {"Version:", "frxDBKDRReaders", "Version_calc", 0}, {"Master card:", "frxDBCards", "MasterCard", 0},
         {"REX function:", "frxDBKDRReaders", "REX_calc", 0}},
        {{nullptr, nullptr, nullptr, 0}, {nullptr, nullptr, nullptr, 0}, {nullptr, nullptr, nullptr, 0},
         {"AS address:", "frxDBCards", "ASAdr", 80}, {"Relay time:", "frxDBKDRReaders", "RelayT_Calc", 80}}};
    for (int col = 0; col < 2; ++col)
        for (int i = 0; i < 5; ++i) {
            const Line &l = lines[col][i];
            if (!l.label) continue;
            // Column 0 uses label 34 and value 44 (0..78); column 1 uses label 30 and value 20
            // (80..130), which leaves room for the note box.
            const double lw = col == 0 ? 34 : 30, vw = col == 0 ? 44 : 20;
            header.elements << textAt(QString::fromLatin1(l.label), QRectF(l.x, i * lh, lw, lh), pt, true);
            ReportElement v = fieldAt(QString::fromLatin1(l.source), QString::fromLatin1(l.field), QRectF(l.x + lw, i * lh, vw, lh), pt);
            // Only the master card value hides a zero.
            v.hideZero = QLatin1String(l.field) == QLatin1String("MasterCard");
            header.elements << v;
        }
    // With w = 190 the note occupies x 131..190, just past the end of column 1 at 130; its box
    // runs from y 6 to 34.
    const double noteX = w - 59;
    header.elements << textAt(QStringLiteral("Note:"), QRectF(noteX, 0, 59, lh), pt, true);
    ReportElement note = fieldAt(kCardsSource, QStringLiteral("Note"), QRectF(noteX, lh, 59, 28), pt);
    note.frame = true;
    note.vAlign = VAlign::Top;
    note.name = QStringLiteral("NoteBox");
    header.elements << note;
    // The rule at y = 36 sits below both the reader lines (30) and the note box (34).
    header.elements << lineAt(QRectF(0, 36, w, 0));
    // The widths 16+29+56+19+70 add up to 190, the full printable width; the headings at y 38, 7
    // mm high, end at 45 inside the 46 mm band.
    const QList<std::pair<const char *, double>> cols = {{"ID:", 16}, {"Card number:", 29}, {"Person:", 56}, {"R active:", 19}, {"Card function:", 70}};
    double x = 0;
    for (const auto &[title, cw] : cols) {
        ReportElement c = textAt(QString::fromLatin1(title), QRectF(x, 38, cw, 7), 10, true, HAlign::Center);
        c.frame = true;
        header.elements << c;
        x += cw;
    }
    d.bands << header;

    ReportBand rows{BandKind::CardRows, 6, {}};
    // These use the same widths as the column headings above, so every cell lines up under its
    // heading.
    const QList<std::pair<const char *, double>> cells = {{"ID", 16}, {"CardNoSaved", 29}, {"CardHolder", 56}, {"FuncR_str", 19}, {"FuncKDR_str", 70}};
    x = 0;
    for (const auto &[field, cw] : cells) {
        ReportElement c = fieldAt(kCardsSource, QString::fromLatin1(field), QRectF(x, 0, cw, 6), 10);
        // The R contact column is drawn as a check box, not as text.
        if (QLatin1String(field) == QLatin1String("FuncR_str")) c.kind = ElementKind::CheckBox;
        c.frame = true;
        c.hAlign = HAlign::Center;
        // The cells start at x 0, 16 and 45, so only the first two cells (x 0 and 16) fall below
        // 45 and get the highlight.
        if (x < 45) c.highlightField = QStringLiteral("IsCardChanged"); // ID and card number
        // A card number of 0 is not printed.
        c.hideZero = QLatin1String(field) == QLatin1String("CardNoSaved");
        rows.elements << c;
        x += cw;
    }
    d.bands << rows;

    ReportBand footer{BandKind::PageFooter, 10, {}};
    footer.elements << lineAt(QRectF(0, 1, w, 0));
    footer.elements << textAt(QStringLiteral("Date: [Date], Time: [Time]"), QRectF(0, 3, 100, 6), 10);
    // The page number is right-aligned in the last 60 mm of the line.
    footer.elements << textAt(QStringLiteral("Page [Page#] of [TotalPages#]"), QRectF(w - 60, 3, 60, 6), 10, false, HAlign::Right);
    d.bands << footer;
    return d;
}

// ---------------------------------------------------------------- names

namespace {
// Each list is indexed by the integer value of its enum, so the order of the names must match the
// order of the enum values.
const QStringList kBandNames = {QStringLiteral("pageHeader"), QStringLiteral("header"), QStringLiteral("cardRows"), QStringLiteral("pageFooter")};
const QStringList kElementNames = {QStringLiteral("text"), QStringLiteral("field"), QStringLiteral("checkBox"), QStringLiteral("line"), QStringLiteral("roundedBox")};
const QStringList kHNames = {QStringLiteral("left"), QStringLiteral("center"), QStringLiteral("right")};
const QStringList kVNames = {QStringLiteral("top"), QStringLiteral("center"), QStringLiteral("bottom")};
constexpr int kFormatVersion = 1;
} // namespace

// QStringList::value gives an empty string for an index out of range.
QString bandKindName(BandKind k) { return kBandNames.value(int(k)); }
QString elementKindName(ElementKind k) { return kElementNames.value(int(k)); }

// ---------------------------------------------------------------- JSON out

namespace {
// An invalid colour is written as JSON null. A colour with alpha below 255 is written as
// #AARRGGBB, otherwise as #RRGGBB.
QJsonValue colorOut(const QColor &c) { return c.isValid() ? QJsonValue(c.name(c.alpha() < 255 ? QColor::HexArgb : QColor::HexRgb)) : QJsonValue(); }
QJsonArray rectOut(const QRectF &r) { return {r.x(), r.y(), r.width(), r.height()}; }

// Writes keys by kind: text only for Text, source and field for Field and CheckBox, radius for
// RoundedBox. Fill, hideZero and the highlight pair are written only when they are set.
QJsonObject elementOut(const ReportElement &e)
{
    QJsonObject o;
    o[QStringLiteral("type")] = elementKindName(e.kind);
    if (!e.name.isEmpty()) o[QStringLiteral("name")] = e.name;
    o[QStringLiteral("rect")] = rectOut(e.rect);
    if (e.kind == ElementKind::Text) o[QStringLiteral("text")] = e.text;
    if (e.kind == ElementKind::Field || e.kind == ElementKind::CheckBox) {
        o[QStringLiteral("source")] = e.source;
        o[QStringLiteral("field")] = e.field;
    }
    o[QStringLiteral("font")] = QJsonObject{{QStringLiteral("family"), e.font.family}, {QStringLiteral("size"), e.font.size},
                                           {QStringLiteral("bold"), e.font.bold}, {QStringLiteral("italic"), e.font.italic}};
    o[QStringLiteral("color")] = colorOut(e.color);
    if (e.fill.isValid()) o[QStringLiteral("fill")] = colorOut(e.fill);
    o[QStringLiteral("frame")] = e.frame;
    o[QStringLiteral("frameColor")] = colorOut(e.frameColor);
    o[QStringLiteral("frameWidth")] = e.frameWidth;
    o[QStringLiteral("hAlign")] = kHNames[int(e.hAlign)];
    o[QStringLiteral("vAlign")] = kVNames[int(e.vAlign)];
    if (e.kind == ElementKind::RoundedBox) o[QStringLiteral("radius")] = e.radius;
    if (e.hideZero) o[QStringLiteral("hideZero")] = true;
    if (!e.highlightField.isEmpty()) {
        o[QStringLiteral("highlightField")] = e.highlightField;
        o[QStringLiteral("highlightColor")] = colorOut(e.highlightColor);
    }
    return o;
}
} // namespace

// The root carries the format tag "kdrrep" and the version that reportFromJson requires, then the
// page and the bands in their list order.
QByteArray reportToJson(const ReportDefinition &d)
{
    QJsonObject root;
    root[QStringLiteral("format")] = QStringLiteral("kdrrep");
    root[QStringLiteral("version")] = kFormatVersion;
    root[QStringLiteral("name")] = d.name;
    root[QStringLiteral("page")] = QJsonObject{{QStringLiteral("width"), d.pageWidth}, {QStringLiteral("height"), d.pageHeight},
                                              {QStringLiteral("margins"), QJsonArray{d.marginLeft, d.marginTop, d.marginRight, d.marginBottom}}};
    QJsonArray bands;
    for (const ReportBand &b : d.bands) {
        QJsonArray els;
        for (const ReportElement &e : b.elements) els.append(elementOut(e));
        bands.append(QJsonObject{{QStringLiteral("type"), bandKindName(b.kind)}, {QStringLiteral("height"), b.height}, {QStringLiteral("elements"), els}});
    }
    root[QStringLiteral("bands")] = bands;
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// ---------------------------------------------------------------- JSON in

namespace {

// Each helper returns true and leaves out unchanged when the key is absent, so an element keeps
// its defaults for missing keys. The `where` prefix locates the error, for example "band 2,
// element 3: "rect" is out of range".
struct Reader {
    QString where;
    QString error;
    bool fail(const QString &what)
    {
        // Only the first failure is kept; the later failures along the same chain do not overwrite
        // it.
        if (error.isEmpty()) error = where.isEmpty() ? what : where + QStringLiteral(": ") + what;
        return false;
    }
    // Rejects a value that is not a number or that lies outside [min, max]; a missing key fails
    // only when it is required.
    bool number(const QJsonObject &o, const char *key, double &out, double min, double max, bool required = false)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined()) return required ? fail(QStringLiteral("\"%1\" is missing").arg(QLatin1String(key))) : true;
        if (!v.isDouble() || v.toDouble() < min || v.toDouble() > max)
            return fail(QStringLiteral("\"%1\" must be a number from %2 to %3").arg(QLatin1String(key)).arg(min).arg(max));
        out = v.toDouble();
        return true;
    }
    bool boolean(const QJsonObject &o, const char *key, bool &out)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined()) return true;
        if (!v.isBool()) return fail(QStringLiteral("\"%1\" must be true or false").arg(QLatin1String(key)));
        out = v.toBool();
        return true;
    }
    bool text(const QJsonObject &o, const char *key, QString &out)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined()) return true;
        if (!v.isString()) return fail(QStringLiteral("\"%1\" must be a text").arg(QLatin1String(key)));
        out = v.toString();
        return true;
    }
    bool color(const QJsonObject &o, const char *key, QColor &out)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined()) return true;
        // A value that is not a string becomes an invalid QColor and is rejected; strings go
        // through QColor::fromString.
        const QColor c = v.isString() ? QColor::fromString(v.toString()) : QColor();
        if (!c.isValid()) return fail(QStringLiteral("\"%1\" is not a colour").arg(QLatin1String(key)));
        out = c;
        return true;
    }
    // Stores the index of the name in names, for example "center" in kHNames gives 1.
    bool choice(const QJsonObject &o, const char *key, const QStringList &names, int &out, bool required = false)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined()) return required ? fail(QStringLiteral("\"%1\" is missing").arg(QLatin1String(key))) : true;
        const int i = names.indexOf(v.toString());
        if (!v.isString() || i < 0)
            return fail(QStringLiteral("\"%1\" must be one of %2").arg(QLatin1String(key), names.join(QStringLiteral(", "))));
        out = i;
        return true;
    }
};

// Any source other than kCardsSource is checked against the reader list fields.
bool knownField(const QString &source, const QString &field)
{
    const QList<FieldDef> defs = source == kCardsSource ? cardTableFields() : readerListFields();
    for (const FieldDef &f : defs)
        if (f.name == field) return true;
    return false;
}

// "type" and "rect" are required. The rect must be four numbers, with a width and height from 0 to
// 2000 and x and y within ±2000.
bool elementIn(Reader &r, const QJsonObject &o, ReportElement &e)
{
    int kind = 0;
    if (!r.choice(o, "type", kElementNames, kind, true)) return false;
    e.kind = ElementKind(kind);
    const QJsonValue rv = o.value(QStringLiteral("rect"));
    const QJsonArray ra = rv.toArray();
    if (!rv.isArray() || ra.size() != 4 || !ra[0].isDouble() || !ra[1].isDouble() || !ra[2].isDouble() || !ra[3].isDouble())
        return r.fail(QStringLiteral("\"rect\" must be [x, y, width, height] in millimetres"));
    e.rect = QRectF(ra[0].toDouble(), ra[1].toDouble(), ra[2].toDouble(), ra[3].toDouble());
    if (e.rect.width() < 0 || e.rect.height() < 0 || e.rect.width() > 2000 || e.rect.height() > 2000 || qAbs(e.rect.x()) > 2000 || qAbs(e.rect.y()) > 2000)
        return r.fail(QStringLiteral("\"rect\" is out of range"));
    // name, text, source and field are read for every kind, even for kinds that do not use them.
    if (!r.text(o, "name", e.name) || !r.text(o, "text", e.text) || !r.text(o, "source", e.source) || !r.text(o, "field", e.field))
        return false;
    // Only Field and CheckBox elements must name a known source and one of its fields.
    if (e.kind == ElementKind::Field || e.kind == ElementKind::CheckBox) {
        if (e.source != kCardsSource && e.source != kReadersSource)
            return r.fail(QStringLiteral("unknown data source \"%1\"").arg(e.source));
        if (!knownField(e.source, e.field)) return r.fail(QStringLiteral("unknown field \"%1\" of %2").arg(e.field, e.source));
    }
    const QJsonValue fv = o.value(QStringLiteral("font"));
    if (!fv.isUndefined()) {
        if (!fv.isObject()) return r.fail(QStringLiteral("\"font\" must be an object"));
        const QJsonObject f = fv.toObject();
        if (!r.text(f, "family", e.font.family) || !r.number(f, "size", e.font.size, 1, 200) || !r.boolean(f, "bold", e.font.bold)
            || !r.boolean(f, "italic", e.font.italic))
            return false;
    }
    // h and v start from the element defaults so that missing keys keep them; they are turned back
    // into enums only after every key has passed.
    int h = int(e.hAlign), v = int(e.vAlign);
    if (!r.color(o, "color", e.color) || !r.color(o, "fill", e.fill) || !r.boolean(o, "frame", e.frame) || !r.color(o, "frameColor", e.frameColor)
        || !r.number(o, "frameWidth", e.frameWidth, 0, 10) || !r.choice(o, "hAlign", kHNames, h) || !r.choice(o, "vAlign", kVNames, v)
        || !r.number(o, "radius", e.radius, 0, 100) || !r.boolean(o, "hideZero", e.hideZero) || !r.text(o, "highlightField", e.highlightField)
        || !r.color(o, "highlightColor", e.highlightColor))
        return false;
    e.hAlign = HAlign(h);
    e.vAlign = VAlign(v);
    // The highlight field is looked up in the element's source, or in the card table when the
    // element has none, for example a Text element.
    if (!e.highlightField.isEmpty() && !knownField(e.source.isEmpty() ? kCardsSource : e.source, e.highlightField))
        return r.fail(QStringLiteral("unknown highlight field \"%1\"").arg(e.highlightField));
    return true;
}

} // namespace

// On failure out is left untouched and the message goes to *error only when error is not null.
bool reportFromJson(const QByteArray &json, ReportDefinition &out, QString *error)
{
    Reader r;
    auto done = [&](bool ok) {
        if (!ok && error) *error = r.error;
        return ok;
    };
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    if (pe.error != QJsonParseError::NoError)
        return done(r.fail(QStringLiteral("not a report definition (JSON error at offset %1: %2)").arg(pe.offset).arg(pe.errorString())));
    if (!doc.isObject()) return done(r.fail(QStringLiteral("not a report definition (no JSON object)")));
    const QJsonObject root = doc.object();
    if (root.value(QStringLiteral("format")).toString() != QLatin1String("kdrrep"))
        return done(r.fail(QStringLiteral("not a report definition (\"format\" is not \"kdrrep\")")));
    // A missing or non-integer version reads as -1 and is rejected; only versions 1 to
    // kFormatVersion are accepted.
    const int version = root.value(QStringLiteral("version")).toInt(-1);
    if (version < 1 || version > kFormatVersion)
        return done(r.fail(QStringLiteral("report format version %1 is not supported").arg(root.value(QStringLiteral("version")).toVariant().toString())));

    ReportDefinition d;
    // The result holds only the bands read from the JSON.
    d.bands.clear();
    if (!r.text(root, "name", d.name)) return done(false);
    // A missing "page" reads as an empty object, so the required width then fails with "page:
    // "width" is missing".
    const QJsonObject page = root.value(QStringLiteral("page")).toObject();
    r.where = QStringLiteral("page");
    if (!r.number(page, "width", d.pageWidth, 20, 2000, true) || !r.number(page, "height", d.pageHeight, 20, 2000, true)) return done(false);
    // Margins are optional; without them the ReportDefinition defaults stay.
    const QJsonValue mv = page.value(QStringLiteral("margins"));
    if (!mv.isUndefined()) {
        const QJsonArray m = mv.toArray();
        if (!mv.isArray() || m.size() != 4) return done(r.fail(QStringLiteral("\"margins\" must be [left, top, right, bottom]")));
        double *dst[4] = {&d.marginLeft, &d.marginTop, &d.marginRight, &d.marginBottom};
        for (int i = 0; i < 4; ++i) {
            if (!m[i].isDouble() || m[i].toDouble() < 0) return done(r.fail(QStringLiteral("\"margins\" must be numbers of 0 or more")));
            *dst[i] = m[i].toDouble();
        }
    }
    // The margins must leave a printable width and height above 0.
    if (d.printableWidth() <= 0 || d.printableHeight() <= 0) return done(r.fail(QStringLiteral("the margins leave no room on the page")));

    const QJsonValue bv = root.value(QStringLiteral("bands"));
    if (!bv.isArray()) return done(r.fail(QStringLiteral("\"bands\" is missing")));
    const QJsonArray bands = bv.toArray();
    // Collects the heights of the page header and footer, which must fit on every page together
    // with one card row.
    double fixed = 0;
    for (int bi = 0; bi < bands.size(); ++bi) {
        r.where = QStringLiteral("band %1").arg(bi + 1);
        if (!bands[bi].isObject()) return done(r.fail(QStringLiteral("not an object")));
        const QJsonObject bo = bands[bi].toObject();
        ReportBand b;
        int kind = 0;
        // Each band needs a type and a height from 0 to 2000.
        if (!r.choice(bo, "type", kBandNames, kind, true) || !r.number(bo, "height", b.height, 0, 2000, true)) return done(false);
        b.kind = BandKind(kind);
        if (d.band(b.kind)) return done(r.fail(QStringLiteral("a second %1 band").arg(bandKindName(b.kind))));
        if (b.kind == BandKind::CardRows && b.height <= 0) return done(r.fail(QStringLiteral("card rows need a height above 0")));
        // A missing "elements" reads as an empty array, which gives a band with no elements.
        const QJsonArray els = bo.value(QStringLiteral("elements")).toArray();
        for (int ei = 0; ei < els.size(); ++ei) {
            r.where = QStringLiteral("band %1, element %2").arg(bi + 1).arg(ei + 1);
            ReportElement e;
            if (!els[ei].isObject()) return done(r.fail(QStringLiteral("not an object")));
            if (!elementIn(r, els[ei].toObject(), e)) return done(false);
            b.elements << e;
        }
        if (b.kind == BandKind::PageHeader || b.kind == BandKind::PageFooter) fixed += b.height;
        d.bands << b;
    }
    r.where.clear();
    const ReportBand *rows = d.band(BandKind::CardRows);
    // For the built-in report this is 16 + 10 + 6 = 32 mm. The header band is not counted, and
    // without a card row band the check is skipped.
    if (rows && fixed + rows->height > d.printableHeight())
        return done(r.fail(QStringLiteral("page header, page footer and one card row do not fit on the page")));
    out = d;
    return done(true);
}

// Checks in this order: the file exists, it opens, it is no larger than 16 MiB, and it parses.
// Each message names only the file name, not the full path.
bool loadReportFile(const QString &path, ReportDefinition &out, QString *error)
{
    QFile f(path);
    if (!f.exists()) {
        if (error) *error = QStringLiteral("Report file \"%1\" does not exist.").arg(QFileInfo(path).fileName());
        return false;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("Report file \"%1\" cannot be read: %2").arg(QFileInfo(path).fileName(), f.errorString());
        return false;
    }
    if (f.size() > 16 * 1024 * 1024) {
        if (error) *error = QStringLiteral("Report file \"%1\" is too large.").arg(QFileInfo(path).fileName());
        return false;
    }
    QString e;
    if (!reportFromJson(f.readAll(), out, &e)) {
        if (error) *error = QStringLiteral("Report file \"%1\": %2").arg(QFileInfo(path).fileName(), e);
        return false;
    }
    return true;
}

// An empty text from writeFileAtomically counts as success; the message is built only when error
// is not null.
bool saveReportFile(const QString &path, const ReportDefinition &d, QString *error)
{
    const QString e = writeFileAtomically(path, reportToJson(d));
    if (!e.isEmpty() && error) *error = QStringLiteral("Report file \"%1\" cannot be saved: %2").arg(QFileInfo(path).fileName(), e);
    return e.isEmpty();
}

} // namespace kdr
