// KDR02 simple programator: program start.
#include "app/AppController.h"
#include "app/CrashReporter.h"
#include "update/ProcessStart.h"
#include "store/Places.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>

#include <cstdio>
#include <cstring>

namespace {
// The %s receives the program's file name taken from argv[0].
const char kHelp[] =
    "Usage: %s [OPTION]\n"
    "The KDR02 simple programator: reads, edits and writes the card lists and parameters of KDR\n"
    "card readers on the two-wire door bus, through a bus interface on a serial port.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "  -v, --version  print the program's version and the Qt version, and exit\n"
    "\n"
    "Any other argument is passed to Qt (for example -platform offscreen).\n"
    "\n"
    "Where the settings and data files are, and serial access: man kdr02.\n";
} // namespace

int main(int argc, char **argv)
{
    // The options are checked before any QApplication exists, so -v and -h print and exit without
    // needing a display; the first one found wins, and every other argument is left for Qt.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--version") || !std::strcmp(argv[i], "-v")) {
            std::printf("%s (KDR02 simple programator) %s (Qt %s)\n",
                        QFileInfo(QString::fromLocal8Bit(argv[0])).fileName().toLocal8Bit().constData(),
                        qPrintable(kdr::kProgramVersion), qVersion());
            return 0;
        }
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::printf(kHelp, QFileInfo(QString::fromLocal8Bit(argv[0])).fileName().toLocal8Bit().constData());
            return 0;
        }
    }
    // A downloaded copy ("_KDR02.x64") installs itself, starts the installed program and ends
    // before any window exists.
    if (kdr::runHandOver(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath())) return 0;
    kdr::KdrApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/net.kdrtools.KDR02.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("net.kdrtools.KDR02"));
    // The places are derived from the program's own path; their crash folder is given to the
    // reporter below.
    const kdr::Places places = kdr::Places::forProgram(QCoreApplication::applicationFilePath());
    kdr::AppController controller(places);
    kdr::CrashReporter &r = app.reporter;
    r.product = QStringLiteral("KDR02. Version ") + kdr::kProgramVersion + QStringLiteral("; 64bit");
    // The reporter is filled only after the controller exists, so an error raised before this
    // point meets its defaults: automatic sending on and an empty folder.
    r.autoSend = controller.workspace().settings.sendReport;
    r.folder = places.crashFolder;
    r.log = &controller.workspace().log;
    r.prompter = controller.workspace().prompter();
    // Toggling the setting updates the reporter at once; r refers to app.reporter, which lives
    // until main returns.
    QObject::connect(&controller, &kdr::AppController::sendReportChanged, &app, [&r](bool on) { r.autoSend = on; });
    controller.window().show();
    return app.exec();
}
