/*
 * Lists the report files of the program folder and prepares the report definition, row limit and
 * report data for printing and designing. A failed load reaches the user through the workspace log
 * and prompter, and the definition in memory is then left as it was.
 */
#include "reports/ReportSession.h"

#include "store/Workspace.h"

#include <QDir>

namespace kdr {

QStringList ReportSession::reportFiles() const
{
    return QDir(m_ws.programFolder()).entryList({QStringLiteral("*") + kReportExtension}, QDir::Files, QDir::Unsorted);
}

// No separator is inserted, so the folder string is joined directly to the file name.
QString ReportSession::reportPath(const QString &fileName) const { return m_ws.programFolder() + fileName; }

bool ReportSession::preparePrint(const QString &selectedFile, const QString &lastCardLabel)
{
    if (!selectedFile.isEmpty()) {
        ReportDefinition d;
        QString error;
        if (!loadReportFile(reportPath(selectedFile), d, &error)) {
            m_ws.log.append(QStringLiteral("> ") + error);
            if (m_ws.prompter()) m_ws.prompter()->message(DlgType::Error, QStringLiteral("Can't load report!\n") + error);
            return false;
        }
        definition = d;
        definitionFile = selectedFile;
    }
    // This runs even when no file is selected. The current rowLimit is passed in along with the
    // label, so the previous value goes to reportRowLimit as well.
    rowLimit = reportRowLimit(lastCardLabel, rowLimit);
    return true;
}

void ReportSession::prepareDesign(const QString &selectedFile)
{
    ReportDefinition d;
    // No error text is collected here. An empty selection and a failed load both lead to the same
    // information message.
    if (!selectedFile.isEmpty() && loadReportFile(reportPath(selectedFile), d, nullptr)) {
        definition = d;
        definitionFile = selectedFile;
        return;
    }
    if (m_ws.prompter())
        m_ws.prompter()->message(DlgType::Information, QStringLiteral("Can't load report! Loading default from memory."), {Btn::Ok});
}

ReportData ReportSession::data() const
{
    ReportData d;
    d.cards = &m_ws.cards;
    d.rows = rowLimit;
    d.readers = &m_ws.readers;
    d.readerRow = m_ws.readers.current();
    return d;
}

} // namespace kdr
