#pragma once
// The write journal: one line in journal.csv of the active folder for every write to a reader,
// whether the reader took it or not. Lines are only ever appended (one write() and an fsync per
// line), so a crash loses at most the line in flight and never an older one.
//
// Columns: time (ISO 8601, local with offset); reader serial; slot (empty for a parameter write);
// old card; new card; function ("parameters" for a parameter write); result ("written" or
// "failed: why"). Separator ";" like the other files of the folder; a field holding ";" or a quote
// is quoted.
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace kdr {

struct JournalEntry {
    QDateTime time;
    qint32 serial = 0;
    int slot = 0;          // 0: the parameter block
    QString oldCard;       // empty when unknown or the slot was empty
    QString newCard;       // empty for an emptied slot
    QString function;      // "4x"/"0x", "FF" for an emptied slot, "parameters"
    bool ok = false;
    QString why;           // the failure, empty when ok

    QString resultText() const { return ok ? QStringLiteral("written") : QStringLiteral("failed: ") + why; }
};

struct JournalFilter {
    std::optional<qint32> card;   // old or new card equal to this
    std::optional<qint32> serial; // reader serial
};

namespace WriteJournal {
inline const QString kFileName = QStringLiteral("journal.csv");

// The journal of a folder (path ends with "/" or not).
QString pathIn(const QString &folder);
// One line; the header goes in first when the file is new. Returns the error in plain words.
QString append(const QString &folder, const JournalEntry &e);
QString formatLine(const JournalEntry &e);
// Reads the journal; lines that cannot be parsed are counted in *skipped. A missing file is an
// empty journal.
QList<JournalEntry> read(const QString &folder, const JournalFilter &filter = {}, int *skipped = nullptr, QString *error = nullptr);
std::optional<JournalEntry> parseLine(const QString &line);
} // namespace WriteJournal

} // namespace kdr
