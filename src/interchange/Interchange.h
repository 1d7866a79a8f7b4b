#pragma once
// The file interchange commands of the card panel: "Export As...", "Import As...", "Restore...",
// "Add data..." and the auto-fill of persons. They work on the selected reader's card table and
// data file and ask through the workspace's prompter, so the window, kdrctl and the tests drive
// the same code.
//
// Files: Interchange.cpp (the two file dialogs, CSV and EEP export and import), VtdInterchange.cpp
// (VTD export, import, restore), SimpleAdd.cpp (simple add), AutoFill.cpp (auto-fill person).
#include "store/Prompter.h"

#include <QObject>
#include <QString>
#include <functional>

namespace kdr {

class Workspace;

// The auto-fill dialog's fields as typed.
struct AutoFillInput {
    QString count;  // "Add for next" ... "records from ID:"; digits
    QString start;  // "Start number"; empty: clear the persons
    QString prefix = QStringLiteral("Key_");
    int repeat = 0; // "Repeat by" 0..9
};

class Interchange : public QObject {
    Q_OBJECT
public:
    explicit Interchange(Workspace &ws, QObject *parent = nullptr);

    // What the program around it provides; each has a default that works on the workspace alone.
    // Marks the slots for update and saves (SetALLChangeCards).
    std::function<bool(bool value, bool forced)> setAllChangeCards;
    // Selects the reader list row of a data file of the active folder and loads its card table;
    // false when the list has no such row.
    std::function<bool(const QString &fileName)> selectReaderFile;
    // Opens a written or questioned file for the user.
    std::function<void(const QString &path)> openInEditor;

    // "Export As..." / "Import As...": the dialogs, then the export or import the extension names.
    void btnSaveAsClick();
    void btnImportAsClick();
    // The exports and imports on a chosen file. Each returns whether it completed.
    bool aExportToCSV(const QString &path);
    bool aImportFromCSV(const QString &path);
    bool aExportToEEP(const QString &path);
    bool aImportFromEEP(const QString &path);
    bool aExportToVTD(const QString &path, bool fNameChAndActFolder);
    bool aImportFromVTD(const QString &path);
    // Export or import by the extension (".vtd", ".csv", ".eep", case-sensitive); false for any other.
    bool exportTo(const QString &path, bool fNameChAndActFolder);
    bool importFrom(const QString &path);
    // FNameChAndActFolder: a new name in the active folder itself.
    bool isNewFileInActiveFolder(const QString &chosenPath) const;
    QString proposedExportName() const;
    int exportFilterIndex() const { return m_exportFilter; }
    // The folder the file dialogs start in: the reader's inactive folder when it exists.
    QString initialFolder() const;

    // "Restore...".
    void btnRestoreCardsClick();
    bool restoreFrom(const QString &path);

    // "Add data...".
    void btnSmplAppendClick();
    bool aAppendFromTXTorCSV(const QString &path);

    // The auto-fill dialog's OK: fills from the current slot. `in.count` may be corrected to the
    // remaining slots (the dialog shows it). Returns whether persons were changed.
    bool autoFillPerson(AutoFillInput &in);
    // "Auto-fill person" closed, whichever button closed it: the table is saved.
    void autoFillClosed();

signals:
    void progressMaximum(int max);
    void progressValue(int value);
    // The last saved card may have changed (UpdateLastSavedCardID).
    void savedCardsChanged();

private:
    // The file dialog of a command; empty path when cancelled or when no table is loaded.
    FileDialogResult askForFile(bool save, const QString &title, const QString &folder, const QStringList &filters,
                                const QString &proposedName = QString(), int filterIndex = 0);
    // Reads an import file whole; a failure is shown and false returned.
    bool readImportFile(const QString &path, QByteArray *data);
    bool exportAllowed(const QString &path);
    bool writeExport(const QString &path, const QByteArray &data);
    // The three-button question of an import; true for "Import".
    bool askImportAnyway(DlgType type, const QString &text, const QString &path);
    bool finishImport(const QString &path);
    // Reads a data file into a table; the error in plain words, empty when it is a card table.
    QString loadReplacement(const QString &path, QByteArray *data);
    bool isBackupOfReader(const QString &path) const;
    bool saveReplacement();

    Workspace &m_ws;
    int m_exportFilter = 0; // the filter chosen when the export dialog last closed
};

} // namespace kdr
