/*
 * Holds the reader and card tables together with the paths built from them. The active folder is
 * the program folder plus a subfolder. The reader's file lives in it, with a folder named after
 * the file's base name holding time-stamped backups. Methods save the card table to the reader
 * file, make backups, grow the table from the 2000-slot to the 4000-slot size and set change flags
 * on every card. Writing is refused for an empty card table in saveCards, in saveBackupOfCards and
 * before the flags are set.
 */
#include "store/Workspace.h"

#include "store/AtomicFile.h"
#include "store/FileNames.h"
#include "store/VtdFile.h"

#include <QDateTime>
#include <QFile>

#include <QDir>
#include <QFileInfo>

namespace kdr {

Workspace::Workspace(const QString &programPath, QObject *parent)
    : Workspace(Places::make(programPath, false, QProcessEnvironment()), parent)
{
}

Workspace::Workspace(const Places &places, QObject *parent)
    : QObject(parent), m_programPath(places.programPath), m_places(places)
{
    // Starts with no subfolder, so the active folder is the program folder.
    setActiveSubfolder(QString());
}

void Workspace::setActiveSubfolder(const QString &sub)
{
    // "sub\x\" becomes "sub/x", and the folder path then ends in "sub/x/".
    QString s = sub;
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (s.endsWith(QLatin1Char('/'))) s.chop(1);
    m_activeSubfolder = s;
    m_activeFolderPath = programFolder() + (s.isEmpty() ? QString() : s + QLatin1Char('/'));
}

void Workspace::setReaderFileName(const QString &fileName)
{
    m_fileName = fileName;
    // completeBaseName drops only the last suffix: "R1.vtd" gives "R1", "a.b.vtd" gives "a.b".
    m_baseName = fileName.isEmpty() ? QString() : QFileInfo(fileName).completeBaseName();
}

QString Workspace::readerFilePath() const
{
    return m_fileName.isEmpty() ? QString() : m_activeFolderPath + m_fileName;
}

QString Workspace::inactiveFolder() const
{
    return m_baseName.isEmpty() ? QString() : m_activeFolderPath + m_baseName;
}

bool Workspace::hasRestorableBackups() const
{
    const QString dir = inactiveFolder();
    if (dir.isEmpty()) return false;
    const QDir d(dir);
    return d.exists() && !d.entryList({QStringLiteral("*.vtd")}, QDir::Files).isEmpty();
}

QString Workspace::backupPathFor(const QString &baseName) const
{
    // For base R1 this gives R1/R1_<yyyyMMdd_HHmmss>.vtd in the active folder; a name already
    // taken in the same second gets _2, _3 and so on.
    const QString stem = m_activeFolderPath + baseName + QLatin1Char('/') + baseName + QLatin1Char('_') +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    QString path = stem + QStringLiteral(".vtd");
    for (int n = 2; QFileInfo::exists(path); ++n) path = stem + QStringLiteral("_%1.vtd").arg(n);
    return path;
}

QString Workspace::saveBackupOfCards(QString *backupPath)
{
    if (m_baseName.isEmpty()) return QStringLiteral("No reader is selected.");
    if (cards.recordCount() == 0) return QStringLiteral("The card table is empty.");
    const QString dir = inactiveFolder();
    if (!QDir().mkpath(dir)) return QStringLiteral("Cannot create the inactive folder %1").arg(dir);
    const QString target = backupPathFor(m_baseName);
    const QString err = SaveTableToFile(cards, target);
    if (!err.isEmpty()) return err;
    if (backupPath) *backupPath = target;
    return QString();
}

QString Workspace::copyToInactiveFolder(const QString &fileName, QString *backupPath) const
{
    const QString base = QFileInfo(fileName).completeBaseName();
    const QString target = backupPathFor(base);
    if (!QDir().mkpath(m_activeFolderPath + base)) return QStringLiteral("Cannot create the inactive folder %1").arg(m_activeFolderPath + base);
    if (QFileInfo::exists(target)) return QStringLiteral("%1 already exists.").arg(target);
    QFile src;
    // The file's bytes are copied as they are, without parsing them.
    if (const QString why = openForReading(src, m_activeFolderPath + fileName); !why.isEmpty())
        return QStringLiteral("Cannot read %1: %2").arg(m_activeFolderPath + fileName, why);
    const QString err = writeFileAtomically(target, src.readAll());
    if (!err.isEmpty()) return err;
    if (backupPath) *backupPath = target;
    return QString();
}

bool Workspace::selectedReaderOnline() const
{
    const int r = selectedReaderRow();
    return r >= 0 && readers.storedValue(r, ReaderField::Status).toText() == kStatusOnline;
}

bool Workspace::mayChangeReader()
{
    // Refuses a reader change while a bus command runs and logs why.
    if (!busCommandRunning) return true;
    log.append(QStringLiteral("ERROR: Bus operation is still in progress!"));
    return false;
}

bool Workspace::saveCards()
{
    const QString path = readerFilePath();
    if (path.isEmpty()) return false;
    // An empty table means the reader's file could not be loaded: never write it over the file.
    if (cards.recordCount() == 0) return false;
    const QString err = SaveTableToFile(cards, path);
    if (err.isEmpty()) return true;
    // The error goes to the prompter when one is set and to the log in every case.
    if (m_prompter) m_prompter->message(DlgType::Error, err);
    log.append(QStringLiteral("> ") + err);
    return false;
}

void Workspace::markAllChangeCards(bool value, bool forced)
{
    TableWalk walk(cards);
    for (int rec = 0; rec < cards.recordCount(); ++rec)
        if (forced || !cards.storedValue(rec, CardField::CardNoSaved).isNull()) cards.setValue(rec, CardField::IsCardChanged, Value(value));
}

bool Workspace::setAllChangeCards(bool value, bool forced)
{
    if (cards.recordCount() == 0) return false;
    markAllChangeCards(value, forced);
    return saveCards();
}

bool Workspace::CreateNewTable(const QString &fileName)
{
    // The new table is written before the file name is taken, and the button signal is emitted
    // even when the write failed.
    cards.resetToSlots(kSlots2000);
    const QString err = SaveTableToFile(cards, fileName);
    // Only the name part is kept, so readerFilePath places the file in the active folder.
    setReaderFileName(QFileInfo(fileName).fileName());
    emit buttonStateChanged();
    if (!err.isEmpty()) {
        if (m_prompter) m_prompter->message(DlgType::Error, err);
        return false;
    }
    return true;
}

void Workspace::CheckAndAppendTable()
{
    // Grows only a table of exactly 2000 records.
    if (cards.recordCount() != kSlots2000) return;
    cards.disableControls();
    cards.growToSlots(kSlots4000);
    cards.setCurrent(0);
    const int row = selectedReaderRow();
    if (row >= 0) {
        // Saves to the file named in the selected reader's record, not through readerFilePath.
        const QString path = m_activeFolderPath + readers.storedValue(row, ReaderField::VtdFileN).toText();
        const QString err = SaveTableToFile(cards, path);
        if (!err.isEmpty()) log.append(QStringLiteral("> ") + err);
    }
    log.append(QStringLiteral("> Applied 4000 possible cards."));
    cards.enableControls();
}

void Workspace::SaveChangeParamToTable()
{
    if (cards.recordCount() == 0) return;
    TableWalk walk(cards);
    cards.setCurrent(0);
    const int row = selectedReaderRow();
    // The selected reader's parameter-change flag is stored in the first card record.
    const bool changed = row >= 0 && readers.storedValue(row, ReaderField::ChangeParam).toBool();
    cards.setValue(0, CardField::IsParamChanged, Value(changed));
    saveCards();
}

} // namespace kdr
