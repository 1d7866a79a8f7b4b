// VTD export, import and restore of the card table.
#include "interchange/Interchange.h"

#include "interchange/TextFiles.h"
#include "store/Records.h"
#include "store/VtdFile.h"
#include "store/Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kdr {

namespace {
bool isInteger(const QString &s, qint32 *v)
{
    qint64 n = 0;
    if (!parseDecimal(s, &n) || n < 0 || n > INT_MAX) return false;
    *v = qint32(n);
    return true;
}
} // namespace

bool Interchange::aExportToVTD(const QString &path, bool fNameChAndActFolder)
{
    Prompter *p = m_ws.prompter();
    if (!exportAllowed(path)) return false;
    // Only a new file in the active folder is to be reported by the folder watch.
    m_ws.ignoreNextWatchEvent = !fNameChAndActFolder;
    const QString err = SaveTableToFile(m_ws.cards, path);
    if (!err.isEmpty()) {
        if (p) p->message(DlgType::Error, err);
        m_ws.log.append(QStringLiteral("> ") + err);
        return false;
    }
    m_ws.log.append(QStringLiteral("> KDR cards exported to vtd file: ") + QFileInfo(path).fileName());
    if (!fNameChAndActFolder) return true;
    if (p) p->message(DlgType::Information, QStringLiteral("New file is added to active folder!"));
    const QString name = QFileInfo(path).fileName();
    if (!selectReaderFile(name)) return true;
    const int row = m_ws.readers.findFile(name);
    qint32 serial = 0;
    if (row >= 0 && p && isInteger(m_ws.readerBaseName(), &serial) &&
        p->message(DlgType::Confirmation, QStringLiteral("Do you want to also change his serial number to ") + m_ws.readerBaseName() + QStringLiteral("?"),
                   {Btn::Ok, Btn::Cancel}) == Btn::Ok)
        m_ws.readers.setValue(row, ReaderField::KDRSerial, Value(serial));
    return true;
}

QString Interchange::loadReplacement(const QString &path, QByteArray *data)
{
    QString err;
    if (!readWholeFile(path, data, &err)) return err;
    CardTable probe;
    const VtdReadResult r = readVtd(*data, probe);
    if (!r.ok) return r.error;
    if (probe.recordCount() == 0) return QStringLiteral("The file holds no card slots.");
    return QString();
}

bool Interchange::aImportFromVTD(const QString &path)
{
    Prompter *p = m_ws.prompter();
    const QFileInfo chosen(path);
    // The file is read before anything changes: one that is no card table leaves all as it was.
    QByteArray data;
    const QString readErr = loadReplacement(path, &data);
    if (!readErr.isEmpty()) {
        if (p) p->message(DlgType::Error, QStringLiteral("File %1 cannot be read as a card table: %2\r\nThe card table and the data file are unchanged.").arg(chosen.fileName(), readErr));
        return false;
    }
    QString backup;
    const QString backupErr = m_ws.saveBackupOfCards(&backup);
    if (!backupErr.isEmpty()) {
        if (p) p->message(DlgType::Error, backupErr);
        return false;
    }
    const QString base = m_ws.readerBaseName();
    if (p)
        p->message(DlgType::Information, QStringLiteral("Current file is moved to inactive folder!\r\n../") + base + QLatin1Char('/') +
                                             QFileInfo(backup).fileName());
    qint32 serial = 0;
    const int row = m_ws.selectedReaderRow();
    if (row >= 0 && isInteger(base, &serial)) m_ws.readers.setValue(row, ReaderField::KDRSerial, Value(serial));
    readVtd(data, m_ws.cards);
    {
        TableWalk walk(m_ws.cards);
        // The file may come from another reader: it is this reader's table now, and the folder
        // load lists a file under the serial it holds.
        if (row >= 0) m_ws.cards.setValue(0, CardField::KDRSerial, m_ws.readers.storedValue(row, ReaderField::KDRSerial));
        // Marked before the one save: a table saved without its marks would update nothing.
        m_ws.markAllChangeCards(true, false);
    }
    if (!saveReplacement()) return false;
    if (p)
        p->message(DlgType::Information, QStringLiteral("File: ") + chosen.fileName() + QStringLiteral(" is imported from folder:\r\n") +
                                             chosen.absolutePath() + QLatin1Char('/'));
    return true;
}

bool Interchange::saveReplacement()
{
    if (m_ws.saveCards()) return true;
    // The data file still holds the old table: show that one, not a table that was never saved.
    readVtdFile(m_ws.readerFilePath(), m_ws.cards);
    return false;
}

bool Interchange::isBackupOfReader(const QString &path) const
{
    const QString inactive = m_ws.inactiveFolder();
    if (inactive.isEmpty()) return false;
    const QFileInfo fi(path);
    const QString dir = QFileInfo(fi.absolutePath()).canonicalFilePath();
    const QString own = QFileInfo(m_ws.readerFilePath()).canonicalFilePath();
    return fi.isFile() && !dir.isEmpty() && dir == QFileInfo(inactive).canonicalFilePath() && fi.canonicalFilePath() != own;
}

void Interchange::btnRestoreCardsClick()
{
    const FileDialogResult res =
        askForFile(false, QStringLiteral("Restore cards from..."), m_ws.inactiveFolder(), {QStringLiteral("VTD File (*.vtd)")});
    if (res.path.isEmpty()) return;
    restoreFrom(res.path);
}

bool Interchange::restoreFrom(const QString &path)
{
    Prompter *p = m_ws.prompter();
    const QFileInfo chosen(path);
    // The restored file is deleted afterwards: only a backup copy of this reader may go that way.
    if (!isBackupOfReader(path)) {
        if (p)
            p->message(DlgType::Error, QStringLiteral("Only backup copies in the folder %1 can be restored; %2 is not one of them.")
                                           .arg(QDir::toNativeSeparators(m_ws.inactiveFolder()), chosen.fileName()));
        return false;
    }
    QByteArray data;
    const QString readErr = loadReplacement(path, &data);
    if (!readErr.isEmpty()) {
        if (p) p->message(DlgType::Error, QStringLiteral("File %1 cannot be read as a card table: %2\r\nThe card table and the data file are unchanged.").arg(chosen.fileName(), readErr));
        return false;
    }
    const QString backupErr = m_ws.saveBackupOfCards();
    if (!backupErr.isEmpty()) {
        if (p) p->message(DlgType::Error, backupErr);
        return false;
    }
    readVtd(data, m_ws.cards);
    if (!saveReplacement()) return false;
    if (!QFile::remove(path)) m_ws.log.append(QStringLiteral("> Cannot delete %1").arg(path));
    if (p) p->message(DlgType::Information, QStringLiteral("File: ") + chosen.fileName() + QStringLiteral(" is restored from inactive folder"));
    emit savedCardsChanged();
    return true;
}

} // namespace kdr
