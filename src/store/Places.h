#pragma once
// Where the program keeps its settings, data files and crash reports.
// A portable folder (the program file "KDR02.x64" in a folder the user can write) keeps them all
// beside the program. An installed copy (the program folder cannot be written, or the program
// runs under its installed name "kdr02") uses the user's folders instead:
//   settings       $XDG_CONFIG_HOME/kdr02/KDR02.x64.ini   (same name and keys as the portable file)
//   data folder    $HOME/KDR02/                            (reader files, active subfolders, reports)
//   crash reports  $XDG_STATE_HOME/kdr02/
#include <QProcessEnvironment>
#include <QString>

namespace kdr {

struct Places {
    bool installed = false;
    QString programPath;  // the program file
    QString settingsFile; // the .ini file
    QString dataFolder;   // ends with "/"; the active folders are relative to it
    QString crashFolder;  // ends with "/"

    // The places of the program at `programPath`, from the environment's HOME and XDG variables.
    static Places forProgram(const QString &programPath,
                             const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
    // The same with the mode given instead of found (tests, and the decision itself below).
    static Places make(const QString &programPath, bool installed, const QProcessEnvironment &env);
    // The places a companion tool in `toolFolder` (kdrctl) shares with the program beside it:
    // the installed program's when "kdr02" is there, otherwise the portable folder's.
    static Places forTool(const QString &toolFolder,
                          const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
    // An installed copy: the program folder cannot be written, or the file has the installed name.
    static bool looksInstalled(const QString &programPath);
    // The log lines the first start of an installed copy shows.
    QStringList describe() const;
};

// The installed program's file name (the portable folder keeps "KDR02.x64").
inline const QString kInstalledProgramName = QStringLiteral("kdr02");

} // namespace kdr
