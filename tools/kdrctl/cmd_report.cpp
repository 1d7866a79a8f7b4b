// kdrctl report: the card list of one reader as the window's "Print" prepares it, written as PDF,
// ";"-separated text or plain text, with the built-in layout or a report file.
#include "BusSession.h"
#include "Command.h"

#include "reports/ReportSession.h"
#include "store/Records.h"
#include "store/TableRoutines.h"

#include <QDir>

using namespace kdr;
using kdrctl::BusSession;

namespace {

const char *kUsage = "usage: kdrctl report --folder DIR --reader R (--pdf OUT.pdf | --csv OUT.csv | --text OUT.txt)... [--definition FILE.kdrrep]";

int reportCmd(const QStringList &args)
{
    QCommandLineParser p;
    p.addOption({QStringLiteral("folder"), QStringLiteral("Folder of the data files."), QStringLiteral("DIR")});
    p.addOption({QStringLiteral("reader"), QStringLiteral("The reader's data file (base name or file name)."), QStringLiteral("R")});
    p.addOption({QStringLiteral("pdf"), QStringLiteral("Write the report as PDF."), QStringLiteral("OUT.pdf")});
    p.addOption({QStringLiteral("csv"), QStringLiteral("Write the card rows, \";\"-separated."), QStringLiteral("OUT.csv")});
    p.addOption({QStringLiteral("text"), QStringLiteral("Write the report as plain text."), QStringLiteral("OUT.txt")});
    p.addOption({QStringLiteral("definition"), QStringLiteral("Report file instead of the built-in layout."), QStringLiteral("FILE")});
    if (!kdrctl::parseArgs(p, args, kUsage)) return 2;
    if (!kdrctl::requireValue(p, QStringLiteral("folder"), kUsage) || !kdrctl::requireValue(p, QStringLiteral("reader"), kUsage)) return 2;
    if (!p.isSet(QStringLiteral("pdf")) && !p.isSet(QStringLiteral("csv")) && !p.isSet(QStringLiteral("text"))) {
        kdrctl::err() << "kdrctl: give at least one of --pdf, --csv, --text\n" << kUsage << "\n";
        return 2;
    }
    const QString folder = p.value(QStringLiteral("folder"));
    if (!QDir(folder).exists()) {
        kdrctl::err() << "kdrctl: folder \"" << folder << "\" does not exist\n";
        return 2;
    }
    ReportDefinition def = builtInReport();
    if (p.isSet(QStringLiteral("definition"))) {
        QString error;
        if (!loadReportFile(p.value(QStringLiteral("definition")), def, &error)) {
            kdrctl::err() << "kdrctl: " << error << "\n";
            return 1;
        }
    }
    BusSession s(folder, false);
    if (!s.selectReader(p.value(QStringLiteral("reader")))) return 1;

    ReportSession reports(s.ws);
    reports.definition = def;
    reports.preparePrint(QString(), QString::number(LastNonZeroRecNo(s.ws.cards, CardField::CardNoSaved)));
    const ReportEngine engine(reports.definition, reports.data());
    QString error;
    if (p.isSet(QStringLiteral("pdf")) && !exportReportPdf(engine, p.value(QStringLiteral("pdf")), &error)) {
        kdrctl::err() << "kdrctl: " << error << "\n";
        return 1;
    }
    if (p.isSet(QStringLiteral("csv")) && !exportReportText(engine.toCsv(), p.value(QStringLiteral("csv")), &error)) {
        kdrctl::err() << "kdrctl: " << error << "\n";
        return 1;
    }
    if (p.isSet(QStringLiteral("text")) && !exportReportText(engine.toText(), p.value(QStringLiteral("text")), &error)) {
        kdrctl::err() << "kdrctl: " << error << "\n";
        return 1;
    }
    kdrctl::out() << "report: " << engine.rowCount() << " card rows on " << engine.pageCount() << " pages\n";
    return 0;
}

} // namespace

KDRCTL_COMMAND(report, "report", kUsage, reportCmd);
