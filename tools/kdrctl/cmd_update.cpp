// kdrctl update-check: the window's update check, printing the same log lines; it never starts
// what it downloads.
#include "Command.h"

#include "store/Workspace.h"
#include "update/UpdateCheck.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>

using namespace kdr;

namespace {

const char kUsage[] =
    "  update-check [--server URL] [--download DIR] [--ca-file PEM]\n"
    "                                     ask the update server for a newer version; exit 0: none\n"
    "                                     (or downloaded into DIR as _KDR02.x64), 10: newer version\n"
    "                                     found, 1: error. --ca-file trusts a private server's CA";

int updateCheck(const QStringList &args)
{
    QCommandLineParser p;
    const QCommandLineOption server(QStringLiteral("server"), QStringLiteral("Base address of the update server."), QStringLiteral("URL"));
    const QCommandLineOption download(QStringLiteral("download"), QStringLiteral("Download a newer program into DIR."), QStringLiteral("DIR"));
    const QCommandLineOption caFile(QStringLiteral("ca-file"), QStringLiteral("Also trust the CA certificates in this PEM file."), QStringLiteral("PEM"));
    p.addOptions({server, download, caFile});
    if (!kdrctl::parseArgs(p, args, kUsage)) return 2;
    if (!p.positionalArguments().isEmpty()) {
        kdrctl::err() << "kdrctl: unexpected argument \"" << p.positionalArguments().first() << "\"\n" << kUsage << "\n";
        return 2;
    }

    // Settings ("aUpdateServer") come from the program kdrctl belongs to (portable or installed).
    Workspace ws(Places::forTool(QCoreApplication::applicationDirPath()));
    ws.settings.load(ws.settingsPath());
    QObject::connect(&ws.log, &Log::lineAppended, [](const QString &line) {
        kdrctl::out() << line << "\n";
        kdrctl::out().flush();
    });

    UpdateCheck check(ws);
    check.options.server = p.value(server);
    check.options.start = false;
    check.options.download = p.isSet(download);
    if (check.options.download) {
        const QString dir = p.value(download);
        if (!QDir(dir).exists()) {
            kdrctl::err() << "kdrctl: folder \"" << dir << "\" does not exist\n";
            return 1;
        }
        check.options.folder = QDir(dir).absolutePath() + QLatin1Char('/');
    }
    if (p.isSet(caFile)) {
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(p.value(caFile), QSsl::Pem);
        if (certs.isEmpty()) {
            kdrctl::err() << "kdrctl: no certificate in \"" << p.value(caFile) << "\"\n";
            return 1;
        }
        check.options.extraCaCertificates = certs;
    }

    QEventLoop loop;
    QObject::connect(&check, &UpdateCheck::finished, &loop, &QEventLoop::quit);
    check.Checkfornewversion1Click();
    loop.exec();
    switch (check.outcome()) {
    case UpdateOutcome::NoNewVersion:
    case UpdateOutcome::Saved:
        return 0;
    case UpdateOutcome::NewerFound:
        return 10;
    default:
        return 1;
    }
}

} // namespace

KDRCTL_COMMAND(update, "update-check", kUsage, updateCheck);
