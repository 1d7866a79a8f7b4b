// kdrctl: the command-line companion of the KDR02 programmer, on the same core as the window.
#include "Command.h"

#include "store/FileNames.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <memory>
#include <QList>

namespace kdrctl {

static QList<Command> &commands()
{
    static QList<Command> list;
    return list;
}

void registerCommand(const Command &c) { commands().append(c); }

QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

bool parseArgs(QCommandLineParser &p, const QStringList &args, const char *usage)
{
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    if (p.parse(QStringList{QStringLiteral("kdrctl")} + args)) return true;
    err() << "kdrctl: " << p.errorText() << "\n" << usage << "\n";
    err().flush();
    return false;
}

bool requireValue(const QCommandLineParser &p, const QString &name, const char *usage)
{
    if (p.isSet(name) && !p.value(name).isEmpty()) return true;
    err() << "kdrctl: --" << name << " is required\n" << usage << "\n";
    err().flush();
    return false;
}

static void usage(QTextStream &s)
{
    s << "usage: kdrctl COMMAND [ARGS]\n\ncommands:\n";
    QList<Command> sorted = commands();
    std::sort(sorted.begin(), sorted.end(), [](const Command &a, const Command &b) { return qstrcmp(a.name, b.name) < 0; });
    for (const Command &c : sorted) s << c.usage << "\n";
    s.flush();
}

} // namespace kdrctl

int main(int argc, char **argv)
{
    // Drawing a report needs fonts, hence a GUI application; without a screen it draws offscreen.
    const bool drawing = argc > 1 && qstrcmp(argv[1], "report") == 0;
    if (drawing && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app(drawing ? new QGuiApplication(argc, argv) : new QCoreApplication(argc, argv));
    // File names are bytes: one that is not UTF-8 must reach the file system as given.
    QStringList args;
    for (int i = 1; i < argc; ++i) args << kdr::decodeNameBytes(argv[i]);
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
        kdrctl::usage(args.isEmpty() ? kdrctl::err() : kdrctl::out());
        return args.isEmpty() ? 2 : 0;
    }
    const QString name = args.takeFirst();
    for (const kdrctl::Command &c : kdrctl::commands())
        if (name == QLatin1String(c.name)) {
            const int rc = c.run(args);
            kdrctl::out().flush();
            kdrctl::err().flush();
            return rc;
        }
    kdrctl::err() << "kdrctl: unknown command \"" << name << "\"\n";
    kdrctl::usage(kdrctl::err());
    return 2;
}
