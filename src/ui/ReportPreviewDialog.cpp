/*
 * Shows a report in Qt's print preview and exports it. The printer gets the report's own page size
 * and orientation with no margins, and Qt's preview calls paint() whenever it needs the pages;
 * paint() draws them from the held ReportEngine. Three export actions sit in an "Export" menu
 * button placed at the start of the preview's toolbar. Each export runs through exportTo(), which
 * asks the prompter for a path, adds the default suffix when the name has none, and runs a writer
 * whose error text is shown on failure.
 */
#include "ui/ReportPreviewDialog.h"

#include "store/Prompter.h"
#include "ui/ScreenFit.h"

#include <QAction>
#include <QFileInfo>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

namespace kdr {

ReportPreviewDialog::ReportPreviewDialog(const ReportEngine &engine, Prompter *prompter, const QString &folder, QWidget *parent)
    : QPrintPreviewDialog(parent), m_engine(engine), m_prompter(prompter), m_folder(folder)
{
    setObjectName(QStringLiteral("ReportPreview"));
    setWindowTitle(QStringLiteral("Print preview - %1").arg(engine.definition().name));
    const ReportDefinition &d = engine.definition();
    // Our pages carry their own margins: the printer draws from the paper's corner.
    printer()->setFullPage(true);
    // The page size comes from the definition in millimetres. Landscape is chosen only when the
    // width exceeds the height, so 297 × 210 gives landscape and a square page gives portrait; the
    // empty margins go with setFullPage above.
    printer()->setPageLayout(QPageLayout(QPageSize(QSizeF(d.pageWidth, d.pageHeight), QPageSize::Millimeter),
                                         d.pageWidth > d.pageHeight ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF()));
    printer()->setDocName(d.name);
    connect(this, &QPrintPreviewDialog::paintRequested, this, &ReportPreviewDialog::paint);

    // The exports sit in one "Export" menu at the toolbar's start: the preview's own toolbar is
    // wider than the dialog, and what is past its end is easily missed.
    auto *exports = new QMenu(this);
    exports->setObjectName(QStringLiteral("exportMenu"));
    // Each action is reparented to the dialog and also added to the dialog's own actions, so it
    // stays reachable even when no toolbar is found below.
    auto addExport = [this, exports](const QString &text, const char *name, bool (ReportPreviewDialog::*slot)()) {
        QAction *a = exports->addAction(text);
        a->setParent(this);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, slot);
        addAction(a);
    };
    addExport(QStringLiteral("Export to PDF"), "actExportPdf", &ReportPreviewDialog::exportPdf);
    addExport(QStringLiteral("Export to CSV"), "actExportCsv", &ReportPreviewDialog::exportCsv);
    addExport(QStringLiteral("Export to text"), "actExportText", &ReportPreviewDialog::exportText);
    // Only the first toolbar child is used; without one, no Export button is added.
    if (auto *bar = findChild<QToolBar *>()) {
        auto *button = new QToolButton(bar);
        button->setObjectName(QStringLiteral("exportButton"));
        button->setText(QStringLiteral("Export"));
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setMenu(exports);
        // The separator goes in before the original first action, and the button before the
        // separator, giving: button, separator, Qt's actions. On an empty toolbar value(0) is null
        // and both are appended.
        QAction *first = bar->actions().value(0);
        bar->insertSeparator(first);
        bar->insertWidget(bar->actions().value(0), button);
    }
    fitToScreen(this, QSize(900, 1000));
}

void ReportPreviewDialog::paint(QPrinter *printer)
{
    QPainter p;
    if (!p.begin(printer)) return; // the preview reports printer errors itself
    // Printer resolution in dots per millimetre, handed to paintPage for scaling: 300 dpi gives
    // 300 / 25.4 ≈ 11.81.
    const double dpmm = printer->resolution() / 25.4;
    for (int i = 0; i < m_engine.pageCount(); ++i) {
        // A new page starts only between pages, so no blank sheet comes first; with zero pages
        // nothing is drawn.
        if (i > 0) printer->newPage();
        m_engine.paintPage(p, i, dpmm);
    }
}

bool ReportPreviewDialog::exportTo(const QString &title, const QString &filter, const QString &suffix,
                                   const std::function<bool(const QString &, QString *)> &write)
{
    // Without a prompter there is no way to ask for a path, so the export fails silently.
    if (!m_prompter) return false;
    FileDialogRequest req;
    req.title = title;
    req.folder = m_folder;
    req.proposedName = m_engine.definition().name + suffix;
    req.filters = {filter};
    const FileDialogResult r = m_prompter->saveFile(req);
    // An empty path means the file dialog was cancelled.
    if (r.path.isEmpty()) return false;
    QString path = r.path;
    // The suffix is added only when the chosen name has none at all: "report" becomes
    // "report.pdf", but "report.txt" picked for a PDF export stays as typed.
    if (QFileInfo(path).suffix().isEmpty()) path += suffix;
    QString error;
    if (!write(path, &error)) {
        m_prompter->message(DlgType::Error, error);
        return false;
    }
    return true;
}

bool ReportPreviewDialog::exportPdf()
{
    return exportTo(QStringLiteral("Export to PDF"), QStringLiteral("PDF file (*.pdf)"), QStringLiteral(".pdf"),
                    [this](const QString &p, QString *e) { return exportReportPdf(m_engine, p, e); });
}

bool ReportPreviewDialog::exportCsv()
{
    return exportTo(QStringLiteral("Export to CSV"), QStringLiteral("CSV file (*.csv)"), QStringLiteral(".csv"),
                    [this](const QString &p, QString *e) { return exportReportText(m_engine.toCsv(), p, e); });
}

bool ReportPreviewDialog::exportText()
{
    return exportTo(QStringLiteral("Export to text"), QStringLiteral("Text file (*.txt)"), QStringLiteral(".txt"),
                    [this](const QString &p, QString *e) { return exportReportText(m_engine.toText(), p, e); });
}

} // namespace kdr
