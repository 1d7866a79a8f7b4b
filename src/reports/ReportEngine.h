#pragma once
// Lays a report definition out over pages and paints the pages with QPainter onto any paint
// device (printer, PDF, image); also gives the card rows as ";"-separated text and the whole
// report as plain text.
#include "reports/ReportDefinition.h"

#include <QDateTime>
#include <QImage>

#include <QFont>

class QPainter;
class QPagedPaintDevice;
class QPaintDevice;

namespace kdr {

class Table;

// What a report is filled with: the first `rows` records of the card table (frxDBCards) and one
// row of the reader list (frxDBKDRReaders).
struct ReportData {
    const Table *cards = nullptr;
    int rows = 0;
    const Table *readers = nullptr;
    int readerRow = -1;
    QDateTime now = QDateTime::currentDateTime();
};

struct BandPlacement {
    BandKind kind;
    double y;   // top of the band on the page, mm from the paper's top edge
    int row;    // card record the band shows (the header and page bands: the first row of the page)
};

struct ReportPage {
    QList<BandPlacement> bands;
};

class ReportEngine {
public:
    ReportEngine(const ReportDefinition &def, const ReportData &data);

    const ReportDefinition &definition() const { return m_def; }
    const QList<ReportPage> &pages() const { return m_pages; }
    int pageCount() const { return int(m_pages.size()); }
    int rowCount() const { return m_rows; }

    // The text an element shows in a band for a card record on a page (0-based page).
    QString elementText(const ReportElement &e, int row, int page) const;
    // The element's text colour there: the highlight colour while its highlight field is true.
    QColor elementColor(const ReportElement &e, int row) const;
    bool checked(const ReportElement &e, int row) const;

    // Paints one page; the painter's origin is the paper's top-left corner.
    void paintPage(QPainter &p, int page, double dotsPerMm) const;
    // Paints every page onto a paged device (printer, PDF writer) at its resolution; the device's
    // page layout is set to the definition's paper with no margins of its own.
    bool render(QPagedPaintDevice &dev, int resolutionDpi) const;
    QImage pageImage(int page, double dpi) const;

    // One line per card row: the row band's fields and texts from left to right, ";"-separated.
    QString toCsv() const;
    // The pages as plain text, elements placed by their position; pages end with a form feed.
    QString toText() const;

private:
    void layout();
    QString fieldText(const QString &source, const QString &field, int row) const;

    ReportDefinition m_def;
    ReportData m_data;
    int m_rows = 0;
    QList<ReportPage> m_pages;
};

// A text for a box of one line: the font shrinks until the text fits the width, down to 6 pt;
// a text still too wide is then cut at its end with an ellipsis, never at its start.
struct FittedLine {
    QFont font;
    QString text;
};
FittedLine fitOneLine(const QString &text, const QFont &font, double width, QPaintDevice *device);

// Writes the report as a PDF file; false with the reason in `error`.
bool exportReportPdf(const ReportEngine &engine, const QString &path, QString *error);
// Writes text (CSV or plain) as UTF-8; false with the reason in `error`.
bool exportReportText(const QString &text, const QString &path, QString *error);

// The number of card rows of the next print: the last-saved-card label when it holds an integer
// (0 raised to 1), otherwise the previous print's number.
int reportRowLimit(const QString &lastCardLabel, int previous);

} // namespace kdr
