/*
 * Turns a report definition and the card and reader tables into pages of placed bands, then paints
 * those pages or turns them into text. The constructor clamps the row count and runs layout once,
 * so pageCount, paintPage, render, pageImage and toText all read the same page breaks from
 * m_pages. Element text goes through elementText, which expands bracketed names and asks fieldText
 * for the table and record; checked and elementColor use fieldText too. Painting works in
 * millimetres scaled by a dots-per-millimetre factor, while the text export uses a fixed grid of 2
 * mm per character.
 */
#include "reports/ReportEngine.h"

#include "store/AtomicFile.h"
#include "store/Table.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace kdr {

ReportEngine::ReportEngine(const ReportDefinition &def, const ReportData &data) : m_def(def), m_data(data)
{
    // Rows are clamped to 0..recordCount, and there are none without a card table: rows 50 with 30
    // records gives 30, and rows -3 gives 0.
    m_rows = m_data.cards ? std::clamp(m_data.rows, 0, m_data.cards->recordCount()) : 0;
    layout();
}

// Page header and footer on every page, the header once before the first row, rows never cut.
void ReportEngine::layout()
{
    m_pages.clear();
    const ReportDefinition &def = m_def; // read only: keeps the definition's lists shared
    const ReportBand *ph = def.band(BandKind::PageHeader);
    const ReportBand *hd = def.band(BandKind::Header);
    const ReportBand *rb = def.band(BandKind::CardRows);
    const ReportBand *pf = def.band(BandKind::PageFooter);
    // The page footer's top edge is where rows must stop. For an A4 page with 10 mm margins and an
    // 8 mm footer, bottom is 287 and limit is 279.
    const double bottom = m_def.pageHeight - m_def.marginBottom;
    const double limit = bottom - (pf ? pf->height : 0);
    double y = 0;
    bool pageHasBody = false;
    // The footer is placed at limit rather than after the last row, so footers sit at the same
    // height on every page. Its row is the last row of the closing page.
    auto closePage = [&](int row) {
        if (pf) m_pages.last().bands << BandPlacement{BandKind::PageFooter, limit, row};
    };
    // Each new page starts at the top margin with no body yet. Its page header carries the first
    // row of that page.
    auto openPage = [&](int row) {
        m_pages << ReportPage{};
        y = m_def.marginTop;
        pageHasBody = false;
        if (ph) {
            m_pages.last().bands << BandPlacement{BandKind::PageHeader, y, row};
            y += ph->height;
        }
    };
    openPage(0);
    // The header appears only on the first page. It counts as body, so a first row that does not
    // fit below it moves to page 2.
    if (hd) {
        m_pages.last().bands << BandPlacement{BandKind::Header, y, 0};
        y += hd->height;
        pageHasBody = true;
    }
    if (rb) {
        for (int r = 0; r < m_rows; ++r) {
            // A row that does not fit goes to the next page; a page always takes at least one row.
            if (y + rb->height > limit + 1e-6 && pageHasBody) {
                closePage(r - 1);
                openPage(r);
            }
            m_pages.last().bands << BandPlacement{BandKind::CardRows, y, r};
            y += rb->height;
            pageHasBody = true;
        }
    }
    // With no rows, the only page still gets its footer, with row 0 rather than -1.
    closePage(std::max(0, m_rows - 1));
}

// An empty source reads the card record and falls back to the reader row when the card table lacks
// the field. Any other unknown source, a missing table, an out-of-range record or an unknown field
// gives an empty text.
QString ReportEngine::fieldText(const QString &source, const QString &field, int row) const
{
    const Table *t = nullptr;
    int rec = -1;
    if (source == kCardsSource || source.isEmpty()) {
        t = m_data.cards;
        rec = row;
        if (source.isEmpty() && t && t->fieldIndex(field) < 0) {
            t = m_data.readers;
            rec = m_data.readerRow;
        }
    } else if (source == kReadersSource) {
        t = m_data.readers;
        rec = m_data.readerRow;
    }
    if (!t || rec < 0 || rec >= t->recordCount()) return QString();
    const int f = t->fieldIndex(field);
    if (f < 0) return QString();
    return t->value(rec, f).toText();
}

QString ReportEngine::elementText(const ReportElement &e, int row, int page) const
{
    QString s;
    if (e.kind == ElementKind::Field) {
        s = fieldText(e.source, e.field, row);
    } else if (e.kind == ElementKind::Text) {
        // Matches a bracketed name that contains no brackets. In "Card [No] of [TotalPages#]", two
        // names are replaced and the literal text between them is kept. The pattern is static, so
        // it is compiled once.
        static const QRegularExpression re(QStringLiteral("\\[([^\\[\\]]+)\\]"));
        QString out;
        qsizetype last = 0;
        for (auto it = re.globalMatch(e.text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            out += QStringView(e.text).mid(last, m.capturedStart() - last);
            last = m.capturedEnd();
            const QString name = m.captured(1);
            if (name == QLatin1String("Date")) out += m_data.now.toString(QStringLiteral("dd.MM.yyyy"));
            else if (name == QLatin1String("Time")) out += m_data.now.toString(QStringLiteral("HH:mm:ss"));
            else if (name == QLatin1String("Page#")) out += QString::number(page + 1);
            else if (name == QLatin1String("TotalPages#")) out += QString::number(pageCount());
            else {
                // Only a dot after the first character splits off a source.
                // "[frxDBKDRReaders.Name]" gives source frxDBKDRReaders and field Name, while ".X"
                // stays a field name.
                const qsizetype dot = name.indexOf(QLatin1Char('.'));
                const QString src = dot > 0 ? name.left(dot) : QString();
                const QString fld = dot > 0 ? name.mid(dot + 1) : name;
                const Table *t = src == kReadersSource ? m_data.readers : m_data.cards;
                // A name counts as known only when its source is recognised and the field exists
                // in that table, or, with no source, in the reader table. Otherwise "[Foo]" prints
                // as "[Foo]".
                const bool known = (src.isEmpty() || src == kCardsSource || src == kReadersSource)
                                   && ((t && t->fieldIndex(fld) >= 0) || (src.isEmpty() && m_data.readers && m_data.readers->fieldIndex(fld) >= 0));
                out += known ? fieldText(src, fld, row) : m.captured(0); // unknown names print as written
            }
        }
        out += QStringView(e.text).mid(last);
        s = out;
    } else if (e.kind == ElementKind::CheckBox) {
        // A checkbox gives "True" or "False" as text, which is what the CSV export writes.
        s = checked(e, row) ? QStringLiteral("True") : QStringLiteral("False");
    }
    // The trimmed text must be exactly "0": " 0 " is hidden, but "00" and "0.0" print.
    if (e.hideZero && s.trimmed() == QLatin1String("0")) s.clear();
    return s;
}

bool ReportEngine::checked(const ReportElement &e, int row) const
{
    const QString t = fieldText(e.source, e.field, row);
    // Any text other than "True" counts only when it parses as a non-zero integer. "False", an
    // empty text, "abc" and "1.5" are all unchecked.
    return t == QLatin1String("True") || (t.toInt() != 0);
}

QColor ReportEngine::elementColor(const ReportElement &e, int row) const
{
    if (!e.highlightField.isEmpty()) {
        // With no source named, the highlight field is read from the card table, without
        // fieldText's fallback to the reader row.
        const QString t = fieldText(e.source.isEmpty() ? kCardsSource : e.source, e.highlightField, row);
        if (t == QLatin1String("True") || t.toInt() != 0) return e.highlightColor;
    }
    return e.color;
}

// ---------------------------------------------------------------- painting

namespace {
// Word wrap is always added here; one-line boxes remove it in paintPage.
int alignFlags(const ReportElement &e)
{
    int f = e.hAlign == HAlign::Left ? Qt::AlignLeft : e.hAlign == HAlign::Center ? Qt::AlignHCenter : Qt::AlignRight;
    f |= e.vAlign == VAlign::Top ? Qt::AlignTop : e.vAlign == VAlign::Center ? Qt::AlignVCenter : Qt::AlignBottom;
    return f | Qt::TextWordWrap;
}
} // namespace

// The size steps down by 0.5 pt to a floor of 6 pt: 10 pt tries 10, 9.5 … 6, nine sizes in all. A
// font without a point size starts at 6 pt. A text still too wide is elided at the last size
// tried.
FittedLine fitOneLine(const QString &text, const QFont &font, double width, QPaintDevice *device)
{
    constexpr double kSmallest = 6.0;
    FittedLine out{font, text};
    double size = font.pointSizeF() > 0 ? font.pointSizeF() : kSmallest;
    for (;;) {
        out.font.setPointSizeF(size);
        if (QFontMetricsF(out.font, device).horizontalAdvance(text) <= width) return out;
        if (size <= kSmallest) break;
        size = std::max(kSmallest, size - 0.5);
    }
    out.text = QFontMetricsF(out.font, device).elidedText(text, Qt::ElideRight, width);
    return out;
}

void ReportEngine::paintPage(QPainter &p, int page, double s) const
{
    // A page index out of range paints nothing. save and restore leave the caller's painter state
    // as it was.
    if (page < 0 || page >= pageCount()) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    for (const BandPlacement &bp : m_pages[page].bands) {
        // Only the first band of each kind is drawn, matching what layout placed.
        const ReportBand *band = m_def.band(bp.kind);
        if (!band) continue;
        const QPointF origin(m_def.marginLeft, bp.y);
        for (const ReportElement &e : band->elements) {
            // Element rectangles are band-relative millimetres. They are offset by the left margin
            // and the band's y, then scaled: at 600 dpi, s is about 23.62, so an element at x 5
            // with a 10 mm margin lands at about 354 dots.
            const QRectF r((origin.x() + e.rect.x()) * s, (origin.y() + e.rect.y()) * s, e.rect.width() * s, e.rect.height() * s);
            const QColor color = elementColor(e, bp.row);
            // The pen is never thinner than one device unit. For example, 0.2 mm at 96 dpi would
            // be 0.76 and becomes 1.
            const double penW = std::max(1.0, e.frameWidth * s);
            if (e.kind == ElementKind::Line) {
                // A line runs along the diagonal of its rectangle, so a horizontal line needs
                // height 0. It uses the frame colour, or the element colour when the frame colour
                // is invalid.
                p.setPen(QPen(e.frameColor.isValid() ? e.frameColor : color, penW));
                p.drawLine(r.topLeft(), r.bottomRight());
                continue;
            }
            // Only a RoundedBox rounds its corners. Other kinds fill and frame plain rectangles,
            // with the radius scaled to device units.
            const double radius = e.kind == ElementKind::RoundedBox ? e.radius * s : 0;
            if (e.fill.isValid()) {
                QPainterPath path;
                path.addRoundedRect(r, radius, radius);
                p.fillPath(path, e.fill);
            }
            if (e.frame) {
                p.setPen(QPen(e.frameColor, penW));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(r, radius, radius);
            }
            if (e.kind == ElementKind::CheckBox) {
                // The box side is 60% of the smaller rectangle side. It is centred, or set 1 mm
                // from the left or right edge.
                const double side = std::min(r.width(), r.height()) * 0.6;
                double x = r.left() + (r.width() - side) / 2;
                if (e.hAlign == HAlign::Left) x = r.left() + 1.0 * s;
                else if (e.hAlign == HAlign::Right) x = r.right() - side - 1.0 * s;
                const QRectF box(x, r.top() + (r.height() - side) / 2, side, side);
                p.setPen(QPen(color, std::max(1.0, 0.2 * s)));
                p.setBrush(Qt::white);
                p.drawRect(box);
                if (checked(e, bp.row)) {
                    p.setPen(QPen(color, std::max(1.0, 0.35 * s), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                    const QPointF pts[3] = {{box.left() + side * 0.2, box.top() + side * 0.55},
                                            {box.left() + side * 0.42, box.top() + side * 0.78},
                                            {box.left() + side * 0.82, box.top() + side * 0.22}};
                    // The tick is three points placed as fractions of the box side, so it scales
                    // with the box.
                    p.drawPolyline(pts, 3);
                }
                continue;
            }
            // A RoundedBox gets only its fill and frame; it has no text.
            if (e.kind == ElementKind::Text || e.kind == ElementKind::Field) {
                const QString text = elementText(e, bp.row, page);
                // An empty text, including one cleared by hideZero, leaves only the fill and
                // frame.
                if (text.isEmpty()) continue;
                QFont f(e.font.family);
                f.setPointSizeF(e.font.size);
                f.setBold(e.font.bold);
                f.setItalic(e.font.italic);
                p.setFont(f);
                p.setPen(color);
                const double pad = 0.8 * s;
                // A box of one line keeps its text on that line instead of wrapping it half out of
                // sight where screen fonts run a little wider: smaller, then cut at its end.
                int flags = alignFlags(e);
                const QRectF inner = r.adjusted(pad, 0, -pad, 0);
                // A box shorter than two line spacings of the element's own font, measured on the
                // painting device, is treated as one line.
                if (r.height() < 2 * QFontMetricsF(f, p.device()).lineSpacing()) {
                    flags &= ~Qt::TextWordWrap;
                    const FittedLine line = fitOneLine(text, f, inner.width(), p.device());
                    p.setFont(line.font);
                    p.drawText(inner, flags, line.text);
                } else {
                    p.drawText(inner, flags, text);
                }
            }
        }
    }
    p.restore();
}

bool ReportEngine::render(QPagedPaintDevice &dev, int dpi) const
{
    dev.setPageLayout(QPageLayout(QPageSize(QSizeF(m_def.pageWidth, m_def.pageHeight), QPageSize::Millimeter),
                                  m_def.pageWidth > m_def.pageHeight ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF()));
    QPainter p;
    if (!p.begin(&dev)) return false;
    for (int i = 0; i < pageCount(); ++i) {
        // The first page exists once begin succeeds, so newPage is called only before later pages.
        if (i > 0 && !dev.newPage()) return false;
        // Converts dots per inch to dots per millimetre; 600 dpi gives about 23.62.
        paintPage(p, i, dpi / 25.4);
    }
    return p.end();
}

QImage ReportEngine::pageImage(int page, double dpi) const
{
    const double s = dpi / 25.4;
    // The size is rounded up. A4 at 96 dpi gives 794 by 1123 pixels.
    QImage img(QSize(int(std::ceil(m_def.pageWidth * s)), int(std::ceil(m_def.pageHeight * s))), QImage::Format_RGB32);
    // Dots per metre is dpi divided by 0.0254, so 96 dpi gives 3780.
    img.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    img.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    img.fill(Qt::white);
    QPainter p(&img);
    paintPage(p, page, s);
    return img;
}

// ---------------------------------------------------------------- text exports

namespace {
// Elements whose tops differ by more than 1 mm are ordered top to bottom, the others left to
// right. The stable sort keeps definition order for ties. The pointers refer into the band's own
// element list.
QList<const ReportElement *> byPosition(const ReportBand &b)
{
    QList<const ReportElement *> els;
    for (const ReportElement &e : b.elements) els << &e;
    std::stable_sort(els.begin(), els.end(), [](const ReportElement *a, const ReportElement *b) {
        if (std::abs(a->rect.y() - b->rect.y()) > 1.0) return a->rect.y() < b->rect.y();
        return a->rect.x() < b->rect.x();
    });
    return els;
}

// A cell is quoted only when it holds ';', '"', CR or LF, and inner quotes are doubled: a"b
// becomes "a""b".
QString csvCell(const QString &s)
{
    if (!s.contains(QLatin1Char(';')) && !s.contains(QLatin1Char('"')) && !s.contains(QLatin1Char('\n')) && !s.contains(QLatin1Char('\r')))
        return s;
    QString q = s;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}
} // namespace

// The CSV ignores pages, headers and footers and skips Line and RoundedBox elements. It writes one
// CRLF-ended line per row, and [Page#] prints 1 because page 0 is passed.
QString ReportEngine::toCsv() const
{
    const ReportBand *rb = m_def.band(BandKind::CardRows);
    if (!rb) return QString();
    const QList<const ReportElement *> els = byPosition(*rb);
    QString out;
    for (int r = 0; r < m_rows; ++r) {
        QStringList cells;
        for (const ReportElement *e : els)
            if (e->kind == ElementKind::Field || e->kind == ElementKind::CheckBox || e->kind == ElementKind::Text)
                cells << csvCell(elementText(*e, r, 0));
        out += cells.join(QLatin1Char(';')) + QStringLiteral("\r\n");
    }
    return out;
}

QString ReportEngine::toText() const
{
    constexpr double kMmPerChar = 2.0;
    QString out;
    for (int pg = 0; pg < pageCount(); ++pg) {
        for (const BandPlacement &bp : m_pages[pg].bands) {
            const ReportBand *band = m_def.band(bp.kind);
            if (!band) continue;
            QString line;
            // The far-off start value makes the first element begin a new text line.
            double lineY = -1e9;
            auto flush = [&] {
                if (!line.isEmpty()) out += line + QLatin1Char('\n');
                line.clear();
            };
            for (const ReportElement *e : byPosition(*band)) {
                if (e->kind == ElementKind::RoundedBox) continue;
                // Elements whose tops lie within 1 mm of the current line's top join that line.
                if (std::abs(e->rect.y() - lineY) > 1.0) {
                    flush();
                    lineY = e->rect.y();
                }
                QString t;
                // A line becomes one dash per 2 mm of its width.
                if (e->kind == ElementKind::Line) t = QString(int(e->rect.width() / kMmPerChar), QLatin1Char('-'));
                else if (e->kind == ElementKind::CheckBox) t = checked(*e, bp.row) ? QStringLiteral("[x]") : QStringLiteral("[ ]");
                else t = elementText(*e, bp.row, pg).simplified();
                if (t.isEmpty()) continue;
                const int width = std::max(1, int(e->rect.width() / kMmPerChar));
                int col = int(std::lround(e->rect.x() / kMmPerChar));
                // Centred and right-aligned texts shift within their element's column width. A 20
                // mm element is 10 columns, so a 4-character centred text moves 3 columns right.
                if (e->hAlign == HAlign::Center) col += std::max(0, (width - int(t.size())) / 2);
                else if (e->hAlign == HAlign::Right) col += std::max(0, width - int(t.size()));
                // When the line already reaches the column, the text is appended after one space
                // rather than overwriting earlier text. Otherwise the line is padded with spaces
                // up to the column.
                if (line.size() >= col && !line.isEmpty()) line += QLatin1Char(' ');
                else line = line.leftJustified(col, QLatin1Char(' '));
                line += t;
            }
            flush();
        }
        // Every page, including the last, ends with a form feed and a newline.
        out += QLatin1Char('\f');
        out += QLatin1Char('\n');
    }
    return out;
}

bool exportReportPdf(const ReportEngine &engine, const QString &path, QString *error)
{
    QPdfWriter pdf(path);
    // render receives this same resolution, so the PDF is painted at about 23.62 dots per mm.
    pdf.setResolution(600);
    pdf.setTitle(engine.definition().name);
    pdf.setCreator(QStringLiteral("KDR02 simple programator"));
    if (!engine.render(pdf, pdf.resolution())) {
        if (error) *error = QStringLiteral("The PDF file \"%1\" cannot be written.").arg(QFileInfo(path).fileName());
        return false;
    }
    return true;
}

bool exportReportText(const QString &text, const QString &path, QString *error)
{
    // writeFileAtomically returns an empty text on success and a reason otherwise, which this
    // function reports with the file's name.
    const QString e = writeFileAtomically(path, text.toUtf8());
    if (!e.isEmpty() && error) *error = QStringLiteral("\"%1\" cannot be written: %2").arg(QFileInfo(path).fileName(), e);
    return e.isEmpty();
}

int reportRowLimit(const QString &lastCardLabel, int previous)
{
    bool ok = false;
    // " 12 " gives 12, while "0" and negative numbers give 1. A label that is not an integer, such
    // as "A5", keeps the previous count.
    const int n = lastCardLabel.trimmed().toInt(&ok);
    if (!ok) return previous;
    return std::max(1, n);
}

} // namespace kdr
