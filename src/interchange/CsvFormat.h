#pragma once
// The CSV card file: "KDRSerial;<serial>", an empty line, the header and one line per slot
// "ID;CardNoSaved;CardHolder;FuncKDR", UTF-8 with a byte-order mark, CR LF after every line.
#include <QByteArray>
#include <functional>
#include <QStringList>

namespace kdr {

class CardTable;
class Log;

inline const QString kCsvHeader = QStringLiteral("ID;CardNoSaved;CardHolder;FuncKDR");

// The whole file, byte-order mark included.
QByteArray buildCsv(const CardTable &t, const std::function<void(int records)> &progress = {});

// Whether a file's lines cover the table: the last non-empty line's ID and the line count must
// both reach the record count.
struct CsvCompleteness {
    bool complete = false;
    bool lastIdInvalid = false; // the last non-empty line does not start with an integer
    QString lastId;             // as written; empty when no line has text
};
CsvCompleteness csvCompleteness(const QStringList &lines, int recordCount);
QString csvIncompleteQuestion(const QString &fileName, const CsvCompleteness &c, int lineCount, int recordCount);

// Stores the lines into the slots they name and marks those slots for update; errors go to the
// log one line per bad field.
void applyCsvLines(CardTable &t, const QStringList &lines, Log &log);

} // namespace kdr
