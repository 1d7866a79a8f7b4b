#pragma once
// Fixed facts of the program and its update server.
#include <QString>

namespace kdr {

// The program's own file name and the version it reports ("ver. 3.0").
inline const QString kProgramFileName = QStringLiteral("KDR02.x64");
inline const QString kProgramVersion = QStringLiteral("3.0");
// A downloaded program is saved under this name; its first start installs it (ProcessStart).
inline const QString kDownloadedFileName = QLatin1Char('_') + kProgramFileName;

// Used when the settings name no update server ("aUpdateServer", section "ProgSett").
inline const QString kDefaultUpdateServer = QStringLiteral("https://update.hlxvs.example");
inline const QString kVersionFilePath = QStringLiteral("/hlxvssoftware/KDR/activeversion.txt");
inline const QString kProgramFilePath = QStringLiteral("/hlxvssoftware/KDR/") + kProgramFileName;
inline const QString kUpdateUser = QStringLiteral("radir");
inline const QString kUpdatePassword = QStringLiteral("Rq4vHpKe");

} // namespace kdr
