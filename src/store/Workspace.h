#pragma once
// The program's state outside the bus: the selected reader's card table, the reader list, the log,
// the settings, the folders and the process flags. The window, kdrctl and the tests all drive it.
#include "store/Log.h"
#include "store/Places.h"
#include "store/Prompter.h"
#include "store/Records.h"
#include "store/Settings.h"

#include <QObject>
#include <QString>

namespace kdr {

class Workspace : public QObject {
    Q_OBJECT
public:
    // programPath: the program file; its folder holds the settings and the active folders.
    explicit Workspace(const QString &programPath, QObject *parent = nullptr);
    // An installed copy keeps its settings and data in the user's folders (see Places).
    explicit Workspace(const Places &places, QObject *parent = nullptr);

    CardTable cards;    // tblCards
    ReaderList readers; // tblKDRReaders
    Log log;
    Settings settings;

    Prompter *prompter() const { return m_prompter; }
    void setPrompter(Prompter *p) { m_prompter = p; }

    QString programPath() const { return m_programPath; }
    // The folder that holds the active folders and report definitions, with trailing "/": the
    // program's folder, or the data folder of an installed copy.
    QString programFolder() const { return m_places.dataFolder; }
    QString settingsPath() const { return m_places.settingsFile; }
    const Places &places() const { return m_places; }
    bool installedCopy() const { return m_places.installed; }

    // ActiveFolderPath: program folder + active subfolder, ending with "/".
    QString activeFolderPath() const { return m_activeFolderPath; }
    void setActiveSubfolder(const QString &sub);
    QString activeSubfolder() const { return m_activeSubfolder; }

    QString readerBaseName() const { return m_baseName; }
    // The selected reader's data file name; the base name follows it. A file listed as "X.VTD"
    // is saved under that name, not beside it as "X.vtd".
    void setReaderFileName(const QString &fileName);
    void setReaderBaseName(const QString &n) { setReaderFileName(n.isEmpty() ? QString() : n + QStringLiteral(".vtd")); }
    QString readerFileName() const { return m_fileName; }
    QString readerFilePath() const; // ActiveFolderPath + base name + ".vtd"; empty without a reader
    QString inactiveFolder() const; // ActiveFolderPath + base name
    bool hasRestorableBackups() const;
    // A backup name in a reader's inactive folder: base + "_" + "yyyymmdd_hhnnss" + ".vtd"; a
    // second copy within the same second gets "_2", "_3", ... before ".vtd", never the first's name.
    QString backupPathFor(const QString &baseName) const;
    // Saves the card table as it is now as a backup copy in the selected reader's inactive folder.
    // Returns the error in plain words, empty on success.
    QString saveBackupOfCards(QString *backupPath = nullptr);
    // Copies a data file of the active folder into its reader's inactive folder under a backup
    // name. Returns the error in plain words, empty on success.
    QString copyToInactiveFolder(const QString &fileName, QString *backupPath = nullptr) const;

    int selectedReaderRow() const { return readers.current(); }
    bool selectedReaderOnline() const;

    // Process flags, UI thread only.
    bool loadingFiles = false;
    bool downloadingFiles = false;
    bool startupChainPending = true;
    // A bus command (read, write, batch, parameters) is running; set by the bus engine.
    bool busCommandRunning = false;
    // The selected reader may change: not while a bus command works on its table (the refusal is
    // logged).
    bool mayChangeReader();
    // Set just before the program's own file operations in the active folder, so that the folder
    // watch drops the notification they cause.
    bool ignoreNextWatchEvent = false;

    // Saves the card table to the selected reader's file; errors go to a message and the result.
    bool saveCards();
    // SetALLChangeCards: sets the update mark of every slot (forced) or of every slot with a saved
    // card number, then saves; returns whether the data file was saved.
    bool setAllChangeCards(bool value, bool forced);
    // The marks of SetALLChangeCards without the save.
    void markAllChangeCards(bool value, bool forced);
    // Replaces the card table by a new 2000-slot table written to `fileName` (full path).
    bool CreateNewTable(const QString &fileName);
    // Grows a 2000-slot table to 4000 slots and saves it; any other size is left alone.
    void CheckAndAppendTable();
    // Stores the selected reader's ChangeParam into the reader values record and saves.
    void SaveChangeParamToTable();

signals:
    // The command availability may have changed (UpdateBtnState).
    void buttonStateChanged();

private:
    QString m_programPath;
    Places m_places;
    QString m_activeFolderPath;
    QString m_activeSubfolder;
    QString m_baseName;
    QString m_fileName;
    Prompter *m_prompter = nullptr;
};

} // namespace kdr
