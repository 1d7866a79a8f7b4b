/*
 * Works out the settings file, data folder and crash folder for the program. looksInstalled
 * chooses the mode, and make builds the paths for it. In portable mode everything sits beside the
 * program. In installed mode the paths come from HOME and the XDG variables. forTool prefers an
 * installed program in the tool's folder and otherwise falls back to the portable program file
 * there.
 */
#include "store/Places.h"

#include "store/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace kdr {

namespace {
QString withSlash(QString p)
{
    // The trailing slash lets callers append file and folder names by plain concatenation.
    if (!p.endsWith(QLatin1Char('/'))) p += QLatin1Char('/');
    return p;
}

// An XDG base folder: the variable when it holds an absolute path, otherwise HOME + the default.
QString xdgFolder(const QProcessEnvironment &env, const char *var, const QString &home, const char *fallback)
{
    const QString v = env.value(QString::fromLatin1(var));
    // A relative value is ignored and the HOME default is used instead, as the XDG base directory
    // rules require.
    if (!v.isEmpty() && QDir::isAbsolutePath(v)) return withSlash(v);
    return withSlash(home) + QString::fromLatin1(fallback);
}
} // namespace

bool Places::looksInstalled(const QString &programPath)
{
    const QFileInfo fi(programPath);
    if (fi.fileName() == kInstalledProgramName) return true;
    // access fails when the folder cannot be written and also when it does not exist, and both
    // cases count as installed.
    return ::access(QFile::encodeName(fi.absolutePath()).constData(), W_OK) != 0;
}

Places Places::make(const QString &programPath, bool installed, const QProcessEnvironment &env)
{
    Places p;
    p.installed = installed;
    p.programPath = QFileInfo(programPath).absoluteFilePath();
    if (!installed) {
        const QString folder = withSlash(QFileInfo(p.programPath).absolutePath());
        p.settingsFile = Settings::fileFor(p.programPath);
        p.dataFolder = folder;
        p.crashFolder = folder + QStringLiteral("bugreports/");
        return p;
    }
    QString home = env.value(QStringLiteral("HOME"));
    // If HOME is not set in the given environment, Qt's own home folder lookup is used.
    if (home.isEmpty()) home = QDir::homePath();
    p.settingsFile = xdgFolder(env, "XDG_CONFIG_HOME", home, ".config/") + QStringLiteral("kdr02/") +
                     Settings::fileFor(QStringLiteral("KDR02.x64"));
    p.dataFolder = withSlash(home) + QStringLiteral("KDR02/");
    p.crashFolder = xdgFolder(env, "XDG_STATE_HOME", home, ".local/state/") + QStringLiteral("kdr02/");
    return p;
}

Places Places::forProgram(const QString &programPath, const QProcessEnvironment &env)
{
    return make(programPath, looksInstalled(programPath), env);
}

Places Places::forTool(const QString &toolFolder, const QProcessEnvironment &env)
{
    const QString installed = QDir(toolFolder).absoluteFilePath(kInstalledProgramName);
    // An installed program file found in the tool's folder settles the mode as installed without
    // checking write access.
    if (QFileInfo::exists(installed)) return make(installed, true, env);
    // Here looksInstalled decides, so a tool folder that cannot be written still gets the
    // installed places.
    return forProgram(QDir(toolFolder).absoluteFilePath(QStringLiteral("KDR02.x64")), env);
}

QStringList Places::describe() const
{
    return {QStringLiteral("> Installed copy: settings in %1").arg(settingsFile),
            QStringLiteral("> Installed copy: reader data files in %1").arg(dataFolder),
            QStringLiteral("> Installed copy: crash reports go to %1").arg(crashFolder)};
}

} // namespace kdr
