// kdrctl update-check: the window's update check, printing the same log lines; it never starts
// what it downloads.
#include "Command.h"

#include "store/Workspace.h"
#include "update/UpdateCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>

using namespace kdr;
using namespace kdrctl;

namespace {

// Maps each outcome to the name the --json document shows; NetFailed appears as
// "serverUnreachable" and Saved as "downloaded". The empty string after the switch is reached only
// by a value outside the listed cases.
QString outcomeName(UpdateOutcome o)
{
    switch (o) {
    case UpdateOutcome::Cancelled: return QStringLiteral("cancelled");
    case UpdateOutcome::NetFailed: return QStringLiteral("serverUnreachable");
    case UpdateOutcome::Error: return QStringLiteral("error");
    case UpdateOutcome::NoNewVersion: return QStringLiteral("noNewVersion");
    case UpdateOutcome::NewerFound: return QStringLiteral("newerFound");
    case UpdateOutcome::WrongSize: return QStringLiteral("wrongSize");
    case UpdateOutcome::Saved: return QStringLiteral("downloaded");
    case UpdateOutcome::Started: return QStringLiteral("started");
    }
    return QString();
}

// Runs the check synchronously: a workspace on kdrctl's own program folder supplies the settings,
// the options are filled in, the check is started, and a local event loop spins until the check
// reports finished. Only then are the outcome, the result fields and the exit code read.
int updateCheckRun(Context &ctx)
{
    if (!ctx.positional().isEmpty()) return ctx.usageError(QStringLiteral("unexpected argument \"%1\"").arg(ctx.positional().first()));

    // Settings ("aUpdateServer") come from the program folder kdrctl lives in.
    Workspace ws(QCoreApplication::applicationDirPath() + QLatin1Char('/') + kProgramFileName);
    ws.settings.load(ws.settingsPath());
    // Every log line the check appends is passed to logLine, so the terminal shows the lines the
    // window's log would show.
    QObject::connect(&ws.log, &Log::lineAppended, [](const QString &line) { logLine(line); });

    UpdateCheck check(ws);
    check.options.server = ctx.value(QStringLiteral("server"));
    // start stays false whatever is given, so a downloaded program is never launched from here.
    check.options.start = false;
    check.options.download = ctx.isSet(QStringLiteral("download"));
    if (check.options.download) {
        const QString dir = ctx.value(QStringLiteral("download"));
        if (!QDir(dir).exists()) return ctx.fail(QStringLiteral("folder \"%1\" does not exist").arg(dir));
        // The trailing slash matters: the saved file's path is later built as folder +
        // kDownloadedFileName.
        check.options.folder = QDir(dir).absolutePath() + QLatin1Char('/');
    }
    if (ctx.isSet(QStringLiteral("ca-file"))) {
        // fromPath with Pem collects every certificate in the file. An empty list, whether the
        // file is missing or holds none, stops the run before the server is asked.
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(ctx.value(QStringLiteral("ca-file")), QSsl::Pem);
        if (certs.isEmpty()) return ctx.fail(QStringLiteral("no certificate in \"%1\"").arg(ctx.value(QStringLiteral("ca-file"))));
        check.options.extraCaCertificates = certs;
    }

    QEventLoop loop;
    // finished is connected before the check starts; the loop runs until that signal, and the
    // outcome is read only after it.
    QObject::connect(&check, &UpdateCheck::finished, &loop, &QEventLoop::quit);
    check.Checkfornewversion1Click();
    loop.exec();
    ctx.result[QStringLiteral("currentVersion")] = kProgramVersion;
    ctx.result[QStringLiteral("outcome")] = outcomeName(check.outcome());
    // newerAvailable is true both when a newer version was only found and when it was downloaded;
    // downloadedTo stays null unless the outcome is Saved.
    ctx.result[QStringLiteral("newerAvailable")] = check.outcome() == UpdateOutcome::NewerFound || check.outcome() == UpdateOutcome::Saved;
    ctx.result[QStringLiteral("downloadedTo")] =
        check.outcome() == UpdateOutcome::Saved ? QJsonValue(check.options.folder + kDownloadedFileName) : QJsonValue();
    // NoNewVersion and Saved give ExitDone, and NewerFound gives ExitNewer (10 in the exit-code
    // table). Every other outcome (cancelled, unreachable, error, wrong size, started) fails with
    // one generic message, because the log lines already printed say why.
    switch (check.outcome()) {
    case UpdateOutcome::NoNewVersion:
        ctx.summary(QStringLiteral("No newer version than %1").arg(kProgramVersion));
        return ExitDone;
    case UpdateOutcome::Saved:
        ctx.summary(QStringLiteral("A newer version was downloaded into %1").arg(check.options.folder + kDownloadedFileName));
        return ExitDone;
    case UpdateOutcome::NewerFound:
        ctx.summary(QStringLiteral("A newer version than %1 is available").arg(kProgramVersion));
        return ExitNewer;
    default:
        return ctx.fail(QStringLiteral("the update check did not complete; the log says why"));
    }
}

Command updateCheck()
{
    Command c;
    c.name = QStringLiteral("update-check");
    c.summary = QStringLiteral("ask the update server for a newer version (never starts it)");
    c.synopsis = {QStringLiteral("update-check [--server URL] [--download DIR] [--ca-file PEM]")};
    c.options = {{QStringLiteral("server"), QStringLiteral("Base address of the update server (default: the settings' one)."), QStringLiteral("URL")},
                 {QStringLiteral("download"), QStringLiteral("Download a newer program into DIR as _KDR02.x64."), QStringLiteral("DIR")},
                 {QStringLiteral("ca-file"), QStringLiteral("Also trust the CA certificates in this PEM file (a private server)."), QStringLiteral("PEM")}};
    c.details = QStringLiteral("Exit 0: no newer version (or it was downloaded into DIR); 10: a newer version is available;\n"
                               "1: the server could not be asked or the download failed.");
    c.run = updateCheckRun;
    return c;
}
KDRCTL_COMMAND(updateCheck);

} // namespace
