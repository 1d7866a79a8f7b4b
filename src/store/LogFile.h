#pragma once
// "Save log...": the operation log, which lives only in memory, written to a text file.
#include <QString>

namespace kdr {

class Log;
class Workspace;

// Writes every log line to PATH (replaced whole, never left half written); the error text or empty.
QString saveLogFile(const Log &log, const QString &path);
// Asks for the file through the prompter (proposed: log-<date>-<time>.txt in the data folder),
// then saves; false when cancelled or the file could not be written (the user was told).
bool saveLogAs(Workspace &ws);

} // namespace kdr
