// kdrctl: the command-line companion of the KDR02 programmer, on the same core as the window.
// This file is the dispatcher: help, version, the options every command shares, the exit codes,
// the --json document and the signals.
#include "BusSession.h"
#include "Command.h"
#include "Output.h"

#include "bus/BusTrace.h"

#include "store/UpdateConfig.h"

#include "store/FileNames.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonDocument>

#include <algorithm>
#include <csignal>
#include <memory>
#include <unistd.h>

namespace kdrctl {

namespace {

// The registered describer functions. A function-local static exists on first use, so registering
// works whatever order the files' static initialisers run in.
QList<Command (*)()> &describers()
{
    static QList<Command (*)()> list;
    return list;
}

// The command list is built on first call from the describers and sorted by name, so help lists
// commands alphabetically. Once it is non-empty it is never rebuilt, so a describer registered
// after the first call would not appear.
QList<Command> &commands()
{
    static QList<Command> list;
    if (list.isEmpty()) {
        for (auto describe : describers()) list.append(describe());
        std::sort(list.begin(), list.end(), [](const Command &a, const Command &b) { return a.name < b.name; });
    }
    return list;
}

// Exact, case-sensitive name match; nullptr for an unknown name. The returned pointer points into
// the static list.
const Command *find(const QString &name)
{
    for (const Command &c : commands())
        if (c.name == name) return &c;
    return nullptr;
}

// The context of the command now running, returned by current(); runCommand sets it and clears it
// when the run ends.
Context *g_current = nullptr;

// volatile sig_atomic_t is the type a signal handler may portably write; interrupted() reads it.
volatile sig_atomic_t g_signals = 0;

// First signal: the command stops the way its "Abort" does. Second: out at once. Data files are
// only ever replaced by a rename, so they are whole either way.
extern "C" void onSignal(int sig)
{
    // A second signal exits at once with 128 + the signal number, e.g. 130 for SIGINT (2). _exit
    // is async-signal-safe and skips flushing and exit handlers.
    if (g_signals > 0) _exit(128 + sig);
    g_signals = 1;
}

const QCommandLineOption kHelp({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
const QCommandLineOption kJson(QStringLiteral("json"), QStringLiteral("Print the result as one JSON document on stdout; log lines go to stderr."));
const QCommandLineOption kQuiet(QStringLiteral("quiet"), QStringLiteral("Print only errors and the final summary."));
const QCommandLineOption kTrace(QStringLiteral("trace"),
                                QStringLiteral("Append every byte sent and every line received, with time stamps, and the log to FILE."),
                                QStringLiteral("FILE"));

// Order: the command's own options, then --json for commands with the Json flag, --quiet always,
// --trace for Bus commands, --help last. The parser accepts only these, and the help lists them in
// this order.
QList<QCommandLineOption> allOptions(const Command &c)
{
    QList<QCommandLineOption> all = c.options;
    if (c.flags & Command::Json) all << kJson;
    all << kQuiet;
    if (c.flags & Command::Bus) all << kTrace;
    all << kHelp;
    return all;
}

QString usageLines(const Command &c)
{
    QString s;
    for (int i = 0; i < c.synopsis.size(); ++i)
        s += (i == 0 ? QStringLiteral("usage: kdrctl ") : QStringLiteral("       kdrctl ")) + c.synopsis.at(i) + QLatin1Char('\n');
    return s;
}

QString optionHelp(const QCommandLineOption &o)
{
    QStringList names;
    for (const QString &n : o.names()) names << (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
    QString head = QStringLiteral("  ") + names.join(QStringLiteral(", "));
    if (!o.valueName().isEmpty()) head += QLatin1Char(' ') + o.valueName();
    QString text = o.description();
    if (!o.defaultValues().isEmpty()) text += QStringLiteral(" (default: %1)").arg(o.defaultValues().join(QLatin1Char(',')));
    // The option column is 26 wide. A head such as "  --port P" (10 characters) is padded to 26
    // with the text beside it; a head of 26 or more puts the text on the next line, indented 26.
    if (head.size() < 26) return head.leftJustified(26) + text;
    return head + QStringLiteral("\n") + QString(26, QLatin1Char(' ')) + text;
}

QString commandHelp(const Command &c)
{
    QString s = usageLines(c) + QLatin1Char('\n') + c.summary + QStringLiteral("\n\noptions:\n");
    for (const QCommandLineOption &o : allOptions(c)) s += optionHelp(o) + QLatin1Char('\n');
    // Ensures the help ends in exactly one newline after details, whether or not the details text
    // brings its own.
    if (!c.details.isEmpty()) s += QLatin1Char('\n') + c.details + (c.details.endsWith(QLatin1Char('\n')) ? QString() : QStringLiteral("\n"));
    return s;
}

QString mainHelp()
{
    QString s = QStringLiteral("usage: kdrctl COMMAND [OPTIONS]\n"
                               "       kdrctl COMMAND --help | kdrctl help COMMAND   the command's options\n"
                               "       kdrctl --version\n\ncommands:\n");
    // Command names are padded to 14 characters so the summaries line up; a longer name pushes its
    // summary right.
    for (const Command &c : commands()) s += QStringLiteral("  ") + c.name.leftJustified(14) + c.summary + QLatin1Char('\n');
    s += QStringLiteral("\ncommon options: --json (one JSON document on stdout), --quiet, --trace FILE (bus commands),\n"
                        "--yes (answer questions with yes; without it every question is answered with its cancel choice)\n\n");
    return s + exitCodeTable();
}

// The document of a --json run: the command's fields, then what every document has.
void printDocument(Context &ctx, int code)
{
    // command and exitCode overwrite any fields of the same name the command set. errors is always
    // present, as an empty array when nothing failed.
    QJsonObject doc = ctx.result;
    doc[QStringLiteral("command")] = ctx.command.name;
    doc[QStringLiteral("exitCode")] = code;
    if (!doc.contains(QStringLiteral("errors"))) doc[QStringLiteral("errors")] = QJsonArray();
    output::writeDocument(QJsonDocument(doc).toJson(QJsonDocument::Indented));
}

// Creates the context, parses the arguments, handles --help and --trace, and runs the command only
// if nothing failed before. It prints the --json document, if asked for, at the very end.
int runCommand(const Command &c, const QStringList &args)
{
    Context ctx(c);
    g_current = &ctx;
    // --json and --quiet are looked for in the raw arguments before parsing, so the output mode is
    // already right for a usage error the parser reports. --json counts only for commands with the
    // Json flag.
    ctx.json = (c.flags & Command::Json) && args.contains(QStringLiteral("--json"));
    output::setMode(ctx.json, args.contains(QStringLiteral("--quiet")));
    // With ParseAsLongOptions, "-json" is taken as "--json" rather than as the letters j, s, o, n.
    ctx.parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    ctx.parser.addOptions(allOptions(c));
    int code = ExitDone;
    // "kdrctl" is prepended because the parser treats the first element as the program name.
    if (!ctx.parser.parse(QStringList{QStringLiteral("kdrctl")} + args)) {
        code = ctx.usageError(ctx.parser.errorText());
    } else if (ctx.isSet(kHelp.names().last())) {
        output::setMode(false, false);
        out() << commandHelp(c);
        out().flush();
        return ExitDone;
    } else {
        ctx.quiet = ctx.isSet(kQuiet.names().first());
        if (c.flags & Command::Bus) {
            ctx.traceFile = ctx.value(kTrace.names().first());
            // A --trace given with an empty value is a usage error, and the trace file is then
            // left unopened.
            if (ctx.isSet(kTrace.names().first()) && ctx.traceFile.isEmpty()) code = ctx.usageError(QStringLiteral("--trace needs a file name"));
            QString error;
            if (code == ExitDone && !ctx.traceFile.isEmpty()) {
                // The secrets are set before the trace file is opened and its first event is
                // written.
                trace().setSecrets({kdr::kUpdateUser + QLatin1Char(':') + kdr::kUpdatePassword, kdr::kUpdatePassword});
                if (trace().open(ctx.traceFile, &error)) trace().event(QStringLiteral("kdrctl %1 %2").arg(c.name, args.join(QLatin1Char(' '))));
                else code = ctx.fail(error);
            }
        }
        // The command runs only when parsing and trace setup left code at ExitDone.
        if (code == ExitDone) code = c.run(ctx);
    }
    // Output is flushed before the document, so pending log and summary lines come out before it,
    // and flushed again after it.
    output::flushAll();
    if (ctx.json) printDocument(ctx, code);
    output::flushAll();
    g_current = nullptr;
    return code;
}

} // namespace

QString exitCodeTable()
{
    return QStringLiteral("exit codes:\n"
                          "   0  done\n"
                          "   1  failed: nothing or not all done; the log says what\n"
                          "   2  usage error: an unknown or wrong option, a missing argument\n"
                          "   3  done with refused input: an import or add skipped lines\n"
                          "  10  a newer version is available (update-check)\n");
}

void registerCommand(Command (*describe)()) { describers().append(describe); }

Context *current() { return g_current; }

bool interrupted() { return g_signals > 0; }

// Records the text as an error with ExitUsage, then prints the synopsis and a hint to --help on
// stderr; it always returns ExitUsage.
int Context::usageError(const QString &text)
{
    fail(text, ExitUsage);
    err() << usageLines(command);
    err() << "(kdrctl " << command.name << " --help explains every option)\n";
    err().flush();
    return ExitUsage;
}

// True only when the option was given with a non-empty value. Otherwise the usage error is already
// reported, and the caller still has to return ExitUsage.
bool Context::require(const QString &option)
{
    if (isSet(option) && !value(option).isEmpty()) return true;
    usageError(QStringLiteral("--%1 is required").arg(option));
    return false;
}

// Prints the text on stderr and appends it to the result's errors array, so a --json document
// lists every failure in order; returns the code it was given.
int Context::fail(const QString &text, int code)
{
    err() << "kdrctl " << command.name << ": " << text << "\n";
    err().flush();
    QJsonArray errors = result.value(QStringLiteral("errors")).toArray();
    errors.append(text);
    result[QStringLiteral("errors")] = errors;
    return code;
}

// The summary goes into the result under "summary" and to the output's summary line.
void Context::summary(const QString &line)
{
    result[QStringLiteral("summary")] = line;
    output::summaryLine(line);
}

} // namespace kdrctl

// Handles help, version and the help command itself; everything else goes through runCommand for
// the named command.
int main(int argc, char **argv)
{
    using namespace kdrctl;
    // Drawing a report needs fonts, hence a GUI application; without a screen it draws offscreen.
    bool drawing = argc > 1 && qstrcmp(argv[1], "report") == 0;
    // Drawing is needed only for "report" without a later --help or -h. For example, "report
    // --help" stays on QCoreApplication.
    for (int i = 2; i < argc; ++i) drawing = drawing && qstrcmp(argv[i], "--help") != 0 && qstrcmp(argv[i], "-h") != 0;
    // offscreen is set only when the user has not chosen a platform.
    if (drawing && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app(drawing ? new QGuiApplication(argc, argv) : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationVersion(kdr::kProgramVersion);
    // A closed terminal or pipe must not end a bus command half way: writes just fail.
    std::signal(SIGPIPE, SIG_IGN);
    // The handler is installed with sigaction and flags left at zero, for SIGINT, SIGTERM and
    // SIGHUP.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }

    // File names are bytes: one that is not UTF-8 must reach the file system as given.
    QStringList args;
    for (int i = 1; i < argc; ++i) args << kdr::decodeNameBytes(argv[i]);
    // With no arguments at all the main help goes to stderr, and the run ends as a usage error.
    if (args.isEmpty()) {
        err() << mainHelp();
        return ExitUsage;
    }
    const QString first = args.takeFirst();
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        out() << mainHelp();
        return ExitDone;
    }
    if (first == QLatin1String("--version")) {
        out() << "kdrctl " << kdr::kProgramVersion << " (Qt " << qVersion() << ")\n";
        return ExitDone;
    }
    if (first == QLatin1String("help")) {
        if (args.isEmpty()) {
            out() << mainHelp();
            return ExitDone;
        }
        // "help COMMAND" prints that command's help without parsing or running it.
        if (const Command *c = find(args.first())) {
            out() << commandHelp(*c);
            return ExitDone;
        }
        err() << "kdrctl: unknown command \"" << args.first() << "\"; kdrctl --help lists them\n";
        return ExitUsage;
    }
    // Anything not matched above must be a command name; the remaining arguments go to its parser.
    if (const Command *c = find(first)) return runCommand(*c, args);
    err() << "kdrctl: unknown command \"" << first << "\"\n\n" << mainHelp();
    return ExitUsage;
}
