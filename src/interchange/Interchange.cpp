/*
 * Carries the card panel's Export As and Import As commands from the file dialog to disk. The
 * dialog gives a path, and the path's extension picks the VTD, CSV or EEP routine. Each routine
 * checks or builds everything before it touches the file or the table. Exports refuse a file in
 * use, write through a temporary file, log the result and open it. Imports read the whole file,
 * ask when it does not cover the table, apply its lines, then mark and save every slot through
 * setAllChangeCards. Without a prompter, no dialog opens and an import question counts as a
 * refusal.
 */
#include "interchange/Interchange.h"

#include "interchange/CsvFormat.h"
#include "interchange/EepFormat.h"
#include "interchange/TextFiles.h"
#include "store/AtomicFile.h"
#include "store/Records.h"
#include "store/Workspace.h"

#include <QDir>
#include <QFileInfo>

namespace kdr {

namespace {
// Kept in the same order as kExtensions, so a filter index is also an extension index: filter 1,
// "CSV File", proposes ".csv".
const QStringList kCardFileFilters{QStringLiteral("VTD File (*.vtd)"), QStringLiteral("CSV File (*.csv)"), QStringLiteral("EEP File (*.eep)")};
const QStringList kExtensions{QStringLiteral(".vtd"), QStringLiteral(".csv"), QStringLiteral(".eep")};

// The extension as the name ends, compared case-sensitively: index into kExtensions, -1 for others.
int extensionIndex(const QString &path)
{
    // Only the part after the last dot counts: "cards.old.csv" gives 1, while "cards.CSV" and a
    // name without a dot give -1.
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? -1 : int(kExtensions.indexOf(name.mid(dot)));
}
} // namespace

Interchange::Interchange(Workspace &ws, QObject *parent) : QObject(parent), m_ws(ws)
{
    // These defaults need nothing but the workspace: the reader list lookup always answers that no
    // row exists, so a VTD export into the active folder stops after its message, and a failed
    // editor start is only logged.
    setAllChangeCards = [this](bool value, bool forced) { return m_ws.setAllChangeCards(value, forced); };
    selectReaderFile = [](const QString &) { return false; };
    openInEditor = [this](const QString &path) {
        if (!OpenInEditor(path, m_ws.settings.editorCommand))
            m_ws.log.append(QStringLiteral("> No editor could be started for %1; the file is saved.").arg(QFileInfo(path).absoluteFilePath()));
    };
}

QString Interchange::initialFolder() const
{
    const QString inactive = m_ws.inactiveFolder();
    // An inactive folder that is empty or is not an existing directory falls back to the active
    // folder.
    return !inactive.isEmpty() && QFileInfo(inactive).isDir() ? inactive : m_ws.activeFolderPath();
}

QString Interchange::proposedExportName() const
{
    // completeBaseName drops only the last suffix: reader file "1234.vtd" with filter 1 gives
    // "1234.csv", and "a.b.vtd" gives "a.b" plus the extension.
    return QFileInfo(m_ws.readerFileName()).completeBaseName() + kExtensions.value(m_exportFilter);
}

bool Interchange::isNewFileInActiveFolder(const QString &chosenPath) const
{
    const QFileInfo fi(chosenPath);
    // True only for a name other than the proposed one, in the active folder itself; the folder is
    // compared as text with a slash appended, so another spelling of the same folder compares
    // unequal.
    return fi.fileName() != proposedExportName() && fi.absolutePath() + QLatin1Char('/') == m_ws.activeFolderPath();
}

FileDialogResult Interchange::askForFile(bool save, const QString &title, const QString &folder, const QStringList &filters,
                                         const QString &proposedName, int filterIndex)
{
    Prompter *p = m_ws.prompter();
    // An empty result is how callers learn there is nothing to do, so no dialog opens for a table
    // without records.
    if (!p || m_ws.cards.recordCount() == 0) return {};
    FileDialogRequest req;
    req.title = title;
    req.folder = folder;
    req.filters = filters;
    req.filterIndex = filterIndex;
    req.proposedName = proposedName;
    req.clearNameOnTypeChange = !save;
    return save ? p->saveFile(req) : p->openFile(req);
}

bool Interchange::readImportFile(const QString &path, QByteArray *data)
{
    QString err;
    if (readWholeFile(path, data, &err)) return true;
    if (Prompter *p = m_ws.prompter()) p->message(DlgType::Error, err);
    return false;
}

void Interchange::btnSaveAsClick()
{
    const FileDialogResult res =
        askForFile(true, QStringLiteral("Export file to..."), initialFolder(), kCardFileFilters, proposedExportName(), m_exportFilter);
    if (res.path.isEmpty()) return;
    // Taken before m_exportFilter changes, because isNewFileInActiveFolder compares the chosen
    // name with the proposed name the dialog was opened with.
    const bool newInActive = isNewFileInActiveFolder(res.path);
    // A filter index outside the list, such as -1, is clamped to 0..2 before it is remembered for
    // the next dialog.
    m_exportFilter = std::clamp(res.filterIndex, 0, int(kCardFileFilters.size()) - 1);
    // The typed extension decides, not the chosen filter: "x.eep" under the CSV filter writes EEP,
    // and a name with no known extension writes nothing.
    exportTo(res.path, newInActive);
}

bool Interchange::exportTo(const QString &path, bool fNameChAndActFolder)
{
    switch (extensionIndex(path)) {
    case 0: return aExportToVTD(path, fNameChAndActFolder);
    case 1: return aExportToCSV(path);
    case 2: return aExportToEEP(path);
    }
    return false;
}

void Interchange::btnImportAsClick()
{
    const FileDialogResult res = askForFile(false, QStringLiteral("Import file from..."), initialFolder(), kCardFileFilters);
    if (res.path.isEmpty() || !QFileInfo::exists(res.path)) return;
    importFrom(res.path);
}

bool Interchange::importFrom(const QString &path)
{
    bool done = false;
    switch (extensionIndex(path)) {
    case 0: done = aImportFromVTD(path); break;
    case 1: done = aImportFromCSV(path); break;
    case 2: done = aImportFromEEP(path); break;
    }
    // Emitted whether the import succeeded, failed or met an unknown extension.
    emit savedCardsChanged();
    return done;
}

bool Interchange::exportAllowed(const QString &path)
{
    if (!IsFileInUse(path)) return true;
    if (Prompter *p = m_ws.prompter()) p->message(DlgType::Error, kFileInUse);
    return false;
}

bool Interchange::writeExport(const QString &path, const QByteArray &data)
{
    // Through a temporary file: a failed write leaves the file that stood there.
    const QString err = writeFileAtomically(path, data);
    if (err.isEmpty()) return true;
    if (Prompter *p = m_ws.prompter()) p->message(DlgType::Error, err);
    m_ws.log.append(QStringLiteral("> ") + err);
    return false;
}

bool Interchange::askImportAnyway(DlgType type, const QString &text, const QString &path)
{
    Prompter *p = m_ws.prompter();
    if (!p) return false;
    // No opens the file for the user and, like Cancel, refuses the import; only the Import button
    // returns true.
    const Btn b = p->message(type, text, {Btn::Yes, Btn::No, Btn::Cancel}, kImportCaptions);
    if (b == Btn::No) openInEditor(path);
    return b == Btn::Yes;
}

bool Interchange::finishImport(const QString &path)
{
    CardTable &t = m_ws.cards;
    t.setCurrent(0);
    // Marking saves the data file; a second save of the same table would write the same bytes.
    const bool saved = setAllChangeCards(true, false);
    // The import is logged only when the save succeeded, and the save's result is the command's
    // result.
    if (saved) m_ws.log.append(QStringLiteral("> File: ") + QFileInfo(path).fileName() + QStringLiteral(" imported."));
    return saved;
}

bool Interchange::aExportToCSV(const QString &path)
{
    if (!exportAllowed(path)) return false;
    const CardTable &t = m_ws.cards;
    // Three steps per record plus five: for 100 slots the maximum is 305, and a callback count of
    // 100 shows 300; the bar returns to 0 once the data is built.
    emit progressMaximum(3 * t.recordCount() + 5);
    const QByteArray data = buildCsv(t, [this](int done) { emit progressValue(3 * done); });
    emit progressValue(0);
    if (!writeExport(path, data)) return false;
    m_ws.log.append(QStringLiteral("> KDR cards exported to csv file: ") + QFileInfo(path).fileName());
    openInEditor(path);
    return true;
}

bool Interchange::aImportFromCSV(const QString &path)
{
    CardTable &t = m_ws.cards;
    Prompter *p = m_ws.prompter();
    QByteArray data;
    if (!readImportFile(path, &data)) return false;
    // CSV is always decoded as UTF-8, unlike EEP, whose encoding follows its byte-order mark.
    const QStringList lines = utf8Lines(data);
    const CsvCompleteness c = csvCompleteness(lines, t.recordCount());
    // An unreadable last ID stops the import before the completeness question is asked.
    if (c.lastIdInvalid) {
        if (p) p->message(DlgType::Error, invalidIntegerText(c.lastId));
        return false;
    }
    if (!c.complete &&
        !askImportAnyway(DlgType::Error, csvIncompleteQuestion(QFileInfo(path).fileName(), c, int(lines.size()), t.recordCount()), path))
        return false;
    {
        TableWalk walk(t);
        applyCsvLines(t, lines, m_ws.log);
    }
    return finishImport(path);
}

bool Interchange::aExportToEEP(const QString &path)
{
    if (!exportAllowed(path)) return false;
    const CardTable &t = m_ws.cards;
    emit progressMaximum(t.recordCount());
    QByteArray data;
    const QString err = buildEep(t, &data, [this](int done) { emit progressValue(done); });
    emit progressValue(0);
    // A card number without a 24-bit form leaves the data empty, so nothing is written and any
    // existing file stays as it was.
    if (!err.isEmpty()) {
        if (Prompter *p = m_ws.prompter()) p->message(DlgType::Error, err);
        m_ws.log.append(QStringLiteral("> ") + err);
        return false;
    }
    if (!writeExport(path, data)) return false;
    m_ws.log.append(QStringLiteral("> File ") + QFileInfo(path).fileName() +
                    QStringLiteral(" succesfuly created. You can now use it with HLX ORBA Engine."));
    openInEditor(path);
    return true;
}

bool Interchange::aImportFromEEP(const QString &path)
{
    CardTable &t = m_ws.cards;
    Prompter *p = m_ws.prompter();
    QByteArray data;
    if (!readImportFile(path, &data)) return false;
    const QStringList lines = textLines(data);
    const EepCompleteness c = eepCompleteness(lines, t.recordCount());
    if (!c.complete &&
        !askImportAnyway(DlgType::Error, eepIncompleteQuestion(QFileInfo(path).fileName(), c, int(lines.size()), t.recordCount()), path))
        return false;
    // Every line is read before the table changes: a bad card text stops the import with the
    // table and the data file as they were.
    QList<EepSlot> entries;
    QString err;
    if (!parseEepLines(lines, &entries, &err)) {
        const QString text = QStringLiteral("File %1 was not imported: %2.\r\nThe card table and the data file are unchanged.")
                                 .arg(QFileInfo(path).fileName(), err);
        if (p) p->message(DlgType::Error, text);
        // The log gets only the text before the first CR LF, without the note about the unchanged
        // table.
        m_ws.log.append(QStringLiteral("> ERROR: ") + text.section(QStringLiteral("\r\n"), 0, 0));
        return false;
    }
    {
        TableWalk walk(t);
        applyEepSlots(t, entries);
    }
    return finishImport(path);
}

} // namespace kdr
