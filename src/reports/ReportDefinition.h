#pragma once
// A report definition: page format, margins and bands of elements, all measures in millimetres.
// Kept in our own JSON files (".kdrrep", described in docs/report-format.md).
#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>

namespace kdr {

inline const QString kCardsSource = QStringLiteral("frxDBCards");
inline const QString kReadersSource = QStringLiteral("frxDBKDRReaders");
inline const QString kReportExtension = QStringLiteral(".kdrrep");

enum class BandKind { PageHeader, Header, CardRows, PageFooter };
enum class ElementKind { Text, Field, CheckBox, Line, RoundedBox };
enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Center, Bottom };

struct ReportFont {
    QString family = QStringLiteral("DejaVu Sans");
    double size = 10; // points
    bool bold = false;
    bool italic = false;
    bool operator==(const ReportFont &) const = default;
};

struct ReportElement {
    ElementKind kind = ElementKind::Text;
    QString name;
    QRectF rect;          // inside the band, mm
    QString text;         // Text: may hold [Field], [Source.Field], [Date], [Time], [Page#], [TotalPages#]
    QString source;       // Field, CheckBox: data source name
    QString field;        // Field, CheckBox: field name
    ReportFont font;
    QColor color = Qt::black;   // text, line and check mark colour
    QColor fill;                // invalid: no fill
    bool frame = false;
    QColor frameColor = Qt::black;
    double frameWidth = 0.2;    // mm; also a line's width
    HAlign hAlign = HAlign::Left;
    VAlign vAlign = VAlign::Center;
    double radius = 0;          // RoundedBox corner radius, mm
    bool hideZero = false;      // a value of 0 prints as an empty text
    QString highlightField;     // boolean field of the same source; when true, highlightColor is used
    QColor highlightColor = Qt::red;
    bool operator==(const ReportElement &) const = default;
};

struct ReportBand {
    BandKind kind = BandKind::CardRows;
    double height = 6;
    QList<ReportElement> elements;
    bool operator==(const ReportBand &) const = default;
};

struct ReportDefinition {
    QString name;
    double pageWidth = 210, pageHeight = 297;
    double marginLeft = 10, marginTop = 10, marginRight = 10, marginBottom = 10;
    QList<ReportBand> bands;
    bool operator==(const ReportDefinition &) const = default;

    double printableWidth() const { return pageWidth - marginLeft - marginRight; }
    double printableHeight() const { return pageHeight - marginTop - marginBottom; }
    // The first band of a kind; nullptr when the definition has none.
    const ReportBand *band(BandKind k) const;
    ReportBand *band(BandKind k);
};

// The card list as the program prints it when no report file is chosen.
ReportDefinition builtInReport();

QString bandKindName(BandKind k);
QString elementKindName(ElementKind k);

// JSON text of a definition, and back. Parsing checks every value and names the first fault in
// `error` ("band 2, element 3: unknown field \"Foo\" of frxDBCards").
QByteArray reportToJson(const ReportDefinition &d);
bool reportFromJson(const QByteArray &json, ReportDefinition &out, QString *error);
// File forms; errors name the file.
bool loadReportFile(const QString &path, ReportDefinition &out, QString *error);
bool saveReportFile(const QString &path, const ReportDefinition &d, QString *error);

} // namespace kdr
