#pragma once
// The shape of a kdrctl command and what every command shares: its help, the usage errors, the
// exit codes, the --json document and where log lines go.
//
// A command lives in a cmd_*.cpp file of its own and registers a function that describes it:
//
//     kdrctl::Command hello()
//     {
//         kdrctl::Command c;
//         c.name = "hello";
//         c.summary = "say hello";
//         c.synopsis = {"hello [--to NAME]"};
//         c.options = {{{"to"}, "Whom to greet.", "NAME", "world"}};
//         c.run = [](kdrctl::Context &ctx) {
//             ctx.result["greeted"] = ctx.value("to");       // part of the --json document
//             ctx.summary("Greeted " + ctx.value("to"));     // the one-line summary
//             return kdrctl::ExitDone;
//         };
//         return c;
//     }
//     KDRCTL_COMMAND(hello);
//
// The dispatcher adds --help, --json (unless the command has no result), --quiet and, on bus
// commands, --trace FILE; it answers `kdrctl help CMD`, turns a bad option into exit 2 with the
// usage line, and with --json writes the one JSON document on stdout when the command returns.
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>

namespace kdrctl {

// The exit codes of every command.
enum Exit : int {
    ExitDone = 0,      // done
    ExitFailed = 1,    // failed: nothing or not all done; the log says what
    ExitUsage = 2,     // usage error: the command line is wrong
    ExitRefused = 3,   // done, but input lines were refused (an import or add that skipped lines)
    ExitNewer = 10,    // a newer version is available (update-check)
};

// The exit code table as `kdrctl --help` and the README show it.
QString exitCodeTable();

class Context;

struct Command {
    enum Flag {
        Json = 1,      // has a result: takes --json
        Bus = 2,       // talks to the bus: takes --trace FILE, shows progress on a terminal
    };
    QString name;                       // first word on the command line
    QString summary;                    // one line in `kdrctl --help`
    QStringList synopsis;               // usage lines without "kdrctl ", e.g. "scan --port P"
    QList<QCommandLineOption> options;  // the command's own options, each with its help text
    QString details;                    // more help: coded values, what the exit codes mean here
    int flags = Json;
    std::function<int(Context &)> run;  // returns the exit code
};

class Context {
public:
    explicit Context(const Command &c) : command(c) {}

    const Command &command;
    QCommandLineParser parser;
    bool json = false;
    bool quiet = false;
    QString traceFile;        // --trace FILE on bus commands; empty without
    QJsonObject result;       // the fields of the --json document

    bool isSet(const QString &option) const { return parser.isSet(option); }
    QString value(const QString &option) const { return parser.value(option); }
    QStringList positional() const { return parser.positionalArguments(); }

    // Prints "kdrctl CMD: text" and the usage line on stderr; returns ExitUsage.
    int usageError(const QString &text);
    // An option that must be given with a non-empty value; false after a usage error naming it.
    bool require(const QString &option);
    // An error line on stderr (always, also with --quiet), kept in the document's "errors".
    int fail(const QString &text, int code = ExitFailed);
    void error(const QString &text) { fail(text); }
    // The command's final one-line summary on stderr, shown even with --quiet; "summary" in the document.
    void summary(const QString &line);
};

// Results meant for stdout (port names, the search table). With --json they go to stderr: stdout
// then holds the document only.
QTextStream &out();
// Messages: error texts and questions. Always stderr.
QTextStream &err();
// A log line (the window's log, kdrctl's own remarks): stdout, or stderr with --json; with
// --quiet only lines that report an error.
void logLine(const QString &line);
// Whether the user asked to stop (SIGINT, SIGTERM or SIGHUP); a second signal ends the process.
bool interrupted();
// The running command's context (nullptr before one runs).
Context *current();

void registerCommand(Command (*describe)());
struct Registrar {
    explicit Registrar(Command (*describe)()) { registerCommand(describe); }
};

} // namespace kdrctl

#define KDRCTL_COMMAND(fn) static ::kdrctl::Registrar kdrctl_reg_##fn(&fn)
