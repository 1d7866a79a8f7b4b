/*
 * Writes the in-memory log to a file, one UTF-8 line per entry ending in LF, through the atomic
 * writer. saveLogAs asks for the target path through the workspace prompter and reports any write
 * error through it. On success it appends a log line naming the file.
 */
#include "store/LogFile.h"

#include "store/AtomicFile.h"
#include "store/Log.h"
#include "store/Prompter.h"
#include "store/Workspace.h"

#include <QDateTime>

namespace kdr {

QString saveLogFile(const Log &log, const QString &path)
{
    QByteArray data;
    for (const QString &line : log.lines()) data += line.toUtf8() + '\n';
    return writeFileAtomically(path, data);
}

bool saveLogAs(Workspace &ws)
{
    Prompter *p = ws.prompter();
    // With no prompter there is nobody to ask, so nothing is written.
    if (!p) return false;
    FileDialogRequest req;
    req.title = QStringLiteral("Save log");
    req.folder = ws.activeFolderPath();
    // The single-quoted parts of the format are literal text, so only the date and time fields
    // change from one call to the next.
    req.proposedName = QDateTime::currentDateTime().toString(QStringLiteral("'log-'yyyy-MM-dd-HHmmss'.txt'"));
    req.filters = {QStringLiteral("Text file (*.txt)"), QStringLiteral("All files (*)")};
    const FileDialogResult res = p->saveFile(req);
    if (res.path.isEmpty()) return false;
    const QString error = saveLogFile(ws.log, res.path);
    if (!error.isEmpty()) {
        p->message(DlgType::Error, QStringLiteral("The log could not be saved: ") + error);
        return false;
    }
    // This line is added after the file is written, so it is not part of the saved copy.
    ws.log.append(QStringLiteral("> Log saved to ") + res.path);
    return true;
}

} // namespace kdr
