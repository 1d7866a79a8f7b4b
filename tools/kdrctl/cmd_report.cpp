// kdrctl report: the card list of one reader as the window's "Print" prepares it, written as PDF,
// ";"-separated text or plain text, with the built-in layout or a report file.
#include "BusSession.h"
#include "Command.h"

#include "reports/ReportSession.h"
#include "store/Records.h"
#include "store/TableRoutines.h"

#include <QDir>
#include <QFileInfo>

using namespace kdr;
using namespace kdrctl;

namespace {

// Checks every argument and output path before the reader file is opened, so a usage error never
// leaves a half-written report. The exports run in a fixed order (PDF, then ";"-separated, then
// plain text). The first failing export ends the run with its error, and files written before it
// stay on disk.
int reportRun(Context &ctx)
{
    if (!ctx.require(QStringLiteral("folder")) || !ctx.require(QStringLiteral("reader"))) return ExitUsage;
    if (!ctx.positional().isEmpty()) return ctx.usageError(QStringLiteral("unexpected argument \"%1\"").arg(ctx.positional().first()));
    // The order of this list sets the order of the file names in the "files" result. The same
    // names are checked for overwriting below.
    const QStringList kinds{QStringLiteral("pdf"), QStringLiteral("csv"), QStringLiteral("text")};
    QStringList outputs;
    for (const QString &k : kinds)
        if (ctx.isSet(k)) outputs << ctx.value(k);
    if (outputs.isEmpty()) return ctx.usageError(QStringLiteral("give at least one of --pdf, --csv, --text"));
    const QString folder = ctx.value(QStringLiteral("folder"));
    // A missing folder is a usage error (ExitUsage), not a run failure, and it is caught before
    // any session is made.
    if (!QDir(folder).exists()) return ctx.usageError(QStringLiteral("folder \"%1\" does not exist").arg(folder));
    // A report never replaces a file unasked.
    if (!ctx.isSet(QStringLiteral("yes")))
        for (const QString &o : outputs)
            if (QFileInfo(o).isFile()) return ctx.fail(QStringLiteral("%1 already exists; give --yes to replace it").arg(o));
    // The built-in layout is the default. A report file given with --definition replaces it, and
    // if that file cannot be loaded its error text becomes the failure message.
    ReportDefinition def = builtInReport();
    if (ctx.isSet(QStringLiteral("definition"))) {
        QString error;
        if (!loadReportFile(ctx.value(QStringLiteral("definition")), def, &error)) return ctx.fail(error);
    }
    // The site commands fill this second argument from --yes; here it is always false.
    BusSession s(folder, false);
    // selectReader reports its own reason, so only the exit code is returned here.
    if (!s.selectReader(ctx.value(QStringLiteral("reader")))) return ExitFailed;

    ReportSession reports(s.ws);
    reports.definition = def;
    // The second argument is the cards table's last record number that is non-zero in CardNoSaved,
    // passed as decimal text.
    reports.preparePrint(QString(), QString::number(LastNonZeroRecNo(s.ws.cards, CardField::CardNoSaved)));
    // The engine is built from the session's copy of the definition and its prepared data. Every
    // export and both counts below read this one engine.
    const ReportEngine engine(reports.definition, reports.data());
    QString error;
    if (ctx.isSet(QStringLiteral("pdf")) && !exportReportPdf(engine, ctx.value(QStringLiteral("pdf")), &error)) return ctx.fail(error);
    if (ctx.isSet(QStringLiteral("csv")) && !exportReportText(engine.toCsv(), ctx.value(QStringLiteral("csv")), &error)) return ctx.fail(error);
    if (ctx.isSet(QStringLiteral("text")) && !exportReportText(engine.toText(), ctx.value(QStringLiteral("text")), &error)) return ctx.fail(error);
    // Lists every requested output path, including those written before a later export would have
    // failed; here all of them succeeded.
    QJsonArray files;
    for (const QString &o : outputs) files.append(o);
    ctx.result[QStringLiteral("files")] = files;
    ctx.result[QStringLiteral("rows")] = engine.rowCount();
    ctx.result[QStringLiteral("pages")] = engine.pageCount();
    ctx.summary(QStringLiteral("report: %1 card rows on %2 pages").arg(engine.rowCount()).arg(engine.pageCount()));
    return ExitDone;
}

Command report()
{
    Command c;
    c.name = QStringLiteral("report");
    c.summary = QStringLiteral("write the reader's card list report as PDF, \";\"-separated text or plain text");
    c.synopsis = {QStringLiteral("report --folder DIR --reader R (--pdf OUT.pdf | --csv OUT.csv | --text OUT.txt)... [--definition FILE.kdrrep] [--yes]")};
    c.options = {{QStringLiteral("folder"), QStringLiteral("Folder of the reader data files."), QStringLiteral("DIR")},
                 {QStringLiteral("reader"), QStringLiteral("The reader's data file (serial, base name or file name)."), QStringLiteral("R")},
                 {QStringLiteral("pdf"), QStringLiteral("Write the report as PDF."), QStringLiteral("OUT.pdf")},
                 {QStringLiteral("csv"), QStringLiteral("Write the card rows, \";\"-separated."), QStringLiteral("OUT.csv")},
                 {QStringLiteral("text"), QStringLiteral("Write the report as plain text."), QStringLiteral("OUT.txt")},
                 {QStringLiteral("definition"), QStringLiteral("Report file instead of the built-in layout."), QStringLiteral("FILE")},
                 {QStringLiteral("yes"), QStringLiteral("Replace existing output files (without: refused).")}};
    c.run = reportRun;
    return c;
}
KDRCTL_COMMAND(report);

} // namespace
