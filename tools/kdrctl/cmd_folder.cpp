// kdrctl folder list: the reader list rows a load of a folder builds, as JSON.
#include "Command.h"
#include "JsonValues.h"

#include "store/ReaderRows.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace kdr;
using namespace kdrctl;

namespace {

// Accepts exactly "list DIR". Each file from listVtdFiles is read into one reader row. A file that
// cannot be read is reported, counted and skipped, and the loop goes on. The rows that were read
// become one JSON object per record. Any failure makes the exit code ExitFailed, but the rows that
// were read are still output.
int folderRun(Context &ctx)
{
    const QStringList args = ctx.positional();
    if (args.isEmpty() || args[0] != QLatin1String("list")) return ctx.usageError(QStringLiteral("the command is \"folder list DIR\""));
    if (args.size() != 2) return ctx.usageError(QStringLiteral("give one folder DIR"));
    const QString dir = args[1];
    if (!QDir(dir).exists()) return ctx.fail(QStringLiteral("folder \"%1\" does not exist").arg(dir));
    // Unlike the window's load, every file is tried: each unreadable one is reported on its own.
    ReaderList rows;
    // Scratch tables handed to readReaderRow on every call; only the returned row is kept, in
    // rows.
    CardTable scratchCards;
    ReaderList scratchList;
    int failures = 0;
    for (const QString &name : listVtdFiles(dir)) {
        const ReaderRowResult r = readReaderRow(dir, name, scratchCards, scratchList);
        if (!r.ok) {
            // Cuts the first name.size()+2 characters off the error text and puts the full path in
            // front instead; for "a.vtd" that is 7 characters.
            ctx.fail(QStringLiteral("cannot read %1: %2").arg(QDir(dir).filePath(name), r.error.mid(name.size() + 2)));
            ++failures;
            continue;
        }
        appendReaderRow(rows, r.row);
    }
    QJsonArray readers;
    // Each record becomes an object keyed by the list's field names, with each value converted by
    // jsonValue.
    for (int rec = 0; rec < rows.recordCount(); ++rec) {
        QJsonObject o;
        for (int f = 0; f < rows.fieldCount(); ++f) o[rows.fields()[f].name] = jsonValue(rows.value(rec, f));
        readers.append(o);
    }
    // With --json the array goes into the shared result document; otherwise it is printed indented
    // on its own.
    if (ctx.json) ctx.result[QStringLiteral("readers")] = readers;
    else out() << QJsonDocument(readers).toJson(QJsonDocument::Indented);
    return failures ? ExitFailed : ExitDone;
}

Command folder()
{
    Command c;
    c.name = QStringLiteral("folder");
    c.summary = QStringLiteral("print the reader list rows of the *.vtd files in a folder as JSON");
    c.synopsis = {QStringLiteral("folder list DIR")};
    c.details = QStringLiteral("Without --json the rows are printed as a JSON array; with --json they are the document's\n"
                               "\"readers\". Exit 1 when a file could not be read (the others are listed).");
    c.run = folderRun;
    return c;
}
KDRCTL_COMMAND(folder);

} // namespace
