#pragma once
// The report side of the program: the definition in memory (built-in until a file is loaded), the
// row limit of the last print, the report files of the program folder, and the steps of "Print"
// and "Design report" that do not need a window.
#include "reports/ReportEngine.h"

#include <QStringList>

namespace kdr {

class Workspace;

class ReportSession {
public:
    explicit ReportSession(Workspace &ws) : m_ws(ws) {}

    // Names (without folder) of the report files in the program folder, as the listing gives them.
    QStringList reportFiles() const;
    QString reportPath(const QString &fileName) const;

    ReportDefinition definition = builtInReport(); // in memory until the program ends
    QString definitionFile;                        // file it was loaded from; empty for the built-in
    int rowLimit = 1;                              // N of the last print

    // Print, before the preview: loads the selected file (if any) in place of the definition in
    // memory and takes N from the last-saved-card label. A selected file that cannot be loaded is
    // reported through the prompter and the print ends (false); the definition stays as it was.
    bool preparePrint(const QString &selectedFile, const QString &lastCardLabel);
    // Design report: loads the selected file when it exists and reads, otherwise tells the user
    // that the definition in memory is used. The designer opens in either case.
    void prepareDesign(const QString &selectedFile);
    // The report's data: the selected reader's card table and reader row.
    ReportData data() const;

private:
    Workspace &m_ws;
};

} // namespace kdr
