#pragma once
// The print preview of a report: print, page setup, zoom and page navigation from Qt's preview,
// plus the exports to PDF, ";"-separated text and plain text.
#include "reports/ReportEngine.h"

#include <QPrintPreviewDialog>

namespace kdr {

class Prompter;

class ReportPreviewDialog : public QPrintPreviewDialog {
    Q_OBJECT
public:
    ReportPreviewDialog(const ReportEngine &engine, Prompter *prompter, const QString &folder, QWidget *parent = nullptr);

    // The exports, also for tests: ask for the file through the prompter and write it. False when
    // cancelled or failed (the failure shown as an error message).
    bool exportPdf();
    bool exportCsv();
    bool exportText();

private:
    bool exportTo(const QString &title, const QString &filter, const QString &suffix, const std::function<bool(const QString &, QString *)> &write);
    void paint(QPrinter *printer);

    ReportEngine m_engine;
    Prompter *m_prompter;
    QString m_folder;
};

} // namespace kdr
