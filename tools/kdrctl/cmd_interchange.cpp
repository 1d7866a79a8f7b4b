// kdrctl export, import, restore, add, autofill: the file interchange commands of the card panel on
// one reader's data file, offline. Questions go to stderr and are answered with their cancel
// choice unless --yes; exit 0 only when the command completed.
#include "BusSession.h"
#include "Command.h"

#include "interchange/Interchange.h"
#include "store/FileNames.h"
#include "store/Records.h"
#include "store/VtdFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

using namespace kdr;
using kdrctl::BusSession;

namespace {
// A name that is not UTF-8 is shown as the folder listing shows it.
QString shownName(const QString &file) { return hasNameBytes(file) ? displayFileName(encodeNameBytes(file)) : file; }


const char *kExportUsage = "usage: kdrctl export FILE --folder DIR --reader R [--yes]";
const char *kImportUsage = "usage: kdrctl import FILE --folder DIR --reader R [--yes]";
const char *kRestoreUsage = "usage: kdrctl restore FILE --folder DIR --reader R [--yes]";
const char *kAddUsage = "usage: kdrctl add FILE --folder DIR --reader R [--yes]";
const char *kAutoFillUsage = "usage: kdrctl autofill --folder DIR --reader R --from ID --count N [--start S] [--prefix P] [--repeat K] [--yes]";

void addOptions(QCommandLineParser &p) { kdrctl::addReaderOptions(p, kdrctl::PortOption::None); }

bool checkOptions(const QCommandLineParser &p, const char *usage) { return kdrctl::checkReaderOptions(p, kdrctl::PortOption::None, usage); }

// The one FILE argument.
bool fileArgument(const QCommandLineParser &p, const char *usage, QString *file)
{
    const QStringList pos = p.positionalArguments();
    if (pos.size() != 1 || pos.first().isEmpty()) {
        kdrctl::err() << usage << "\n";
        return false;
    }
    *file = QFileInfo(pos.first()).absoluteFilePath();
    return true;
}

// A session with the reader selected and the interchange wired to it.
struct Session {
    BusSession bus;
    Interchange ic;
    Session(const QCommandLineParser &p) : bus(p.value(QStringLiteral("folder")), p.isSet(QStringLiteral("yes"))), ic(bus.ws)
    {
        ic.openInEditor = [](const QString &path) { kdrctl::out() << "kdrctl: open " << path << " to look at it\n"; };
        ic.selectReaderFile = [this](const QString &name) {
            // The window learns of the new file from the folder watch; here it is listed at once.
            if (bus.ws.readers.findFile(name) < 0) {
                CardTable head;
                if (!readVtdFile(bus.ws.activeFolderPath() + name, head, 1).ok) return false;
                bus.ws.readers.appendFromCardTable(name, head);
            }
            return bus.selectReader(name);
        };
    }
};

using kdrctl::finish;

int exportCmd(const QStringList &args)
{
    QCommandLineParser p;
    addOptions(p);
    p.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Target file: .vtd, .csv or .eep"));
    QString file;
    if (!kdrctl::parseArgs(p, args, kExportUsage) || !fileArgument(p, kExportUsage, &file) || !checkOptions(p, kExportUsage)) return 2;
    Session s(p);
    if (!s.bus.selectReader(p.value(QStringLiteral("reader")))) return 2;
    const QString name = QFileInfo(file).fileName();
    if (!name.endsWith(QLatin1String(".vtd")) && !name.endsWith(QLatin1String(".csv")) && !name.endsWith(QLatin1String(".eep"))) {
        kdrctl::err() << "kdrctl: the file name must end with .vtd, .csv or .eep\n";
        return 2;
    }
    // No overwrite dialog here: an existing file other than the reader's own is only replaced with --yes.
    if (QFileInfo::exists(file) && !p.isSet(QStringLiteral("yes"))) {
        kdrctl::err() << "kdrctl: " << file << " already exists; give --yes to replace it\n";
        return 1;
    }
    const bool ok = s.ic.exportTo(file, s.ic.isNewFileInActiveFolder(file));
    if (ok) kdrctl::out() << "kdrctl: exported " << s.bus.ws.cards.recordCount() << " slot(s) to " << shownName(file) << "\n";
    return finish(ok, "Export");
}

int importCmd(const QStringList &args)
{
    QCommandLineParser p;
    addOptions(p);
    p.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("File to import: .vtd, .csv or .eep"));
    QString file;
    if (!kdrctl::parseArgs(p, args, kImportUsage) || !fileArgument(p, kImportUsage, &file) || !checkOptions(p, kImportUsage)) return 2;
    if (!QFileInfo::exists(file)) {
        kdrctl::err() << "kdrctl: " << file << " does not exist\n";
        return 2;
    }
    Session s(p);
    if (!s.bus.selectReader(p.value(QStringLiteral("reader")))) return 2;
    return finish(s.ic.importFrom(file), "Import");
}

int restoreCmd(const QStringList &args)
{
    QCommandLineParser p;
    addOptions(p);
    p.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("A backup copy in the reader's inactive folder (name or path)"));
    QString file;
    if (!kdrctl::parseArgs(p, args, kRestoreUsage) || !fileArgument(p, kRestoreUsage, &file) || !checkOptions(p, kRestoreUsage)) return 2;
    Session s(p);
    if (!s.bus.selectReader(p.value(QStringLiteral("reader")))) return 2;
    // A bare name is looked for in the inactive folder.
    const QString given = p.positionalArguments().first();
    if (!QFileInfo::exists(file) && !given.contains(QLatin1Char('/'))) file = s.bus.ws.inactiveFolder() + QLatin1Char('/') + given;
    return finish(s.ic.restoreFrom(file), "Restore");
}

int addCmd(const QStringList &args)
{
    QCommandLineParser p;
    addOptions(p);
    p.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Card list: .txt or .csv"));
    QString file;
    if (!kdrctl::parseArgs(p, args, kAddUsage) || !fileArgument(p, kAddUsage, &file) || !checkOptions(p, kAddUsage)) return 2;
    if (!file.endsWith(QLatin1String(".txt")) && !file.endsWith(QLatin1String(".csv"))) {
        kdrctl::err() << "kdrctl: the card list must be a .txt or .csv file\n";
        return 2;
    }
    if (!QFileInfo::exists(file)) {
        kdrctl::err() << "kdrctl: " << file << " does not exist\n";
        return 2;
    }
    Session s(p);
    if (!s.bus.selectReader(p.value(QStringLiteral("reader")))) return 2;
    return finish(s.ic.aAppendFromTXTorCSV(file), "Add data");
}

int autoFillCmd(const QStringList &args)
{
    QCommandLineParser p;
    addOptions(p);
    p.addOption({QStringLiteral("from"), QStringLiteral("Slot ID to start at."), QStringLiteral("ID")});
    p.addOption({QStringLiteral("count"), QStringLiteral("Number of slots."), QStringLiteral("N")});
    p.addOption({QStringLiteral("start"), QStringLiteral("First number; without it the persons are cleared."), QStringLiteral("S")});
    p.addOption({QStringLiteral("prefix"), QStringLiteral("Text before the number (Key_)."), QStringLiteral("P"), QStringLiteral("Key_")});
    p.addOption({QStringLiteral("repeat"), QStringLiteral("Extra uses of each number, 0 to 9."), QStringLiteral("K"), QStringLiteral("0")});
    if (!kdrctl::parseArgs(p, args, kAutoFillUsage) || !checkOptions(p, kAutoFillUsage) || !kdrctl::requireValue(p, QStringLiteral("from"), kAutoFillUsage) ||
        !kdrctl::requireValue(p, QStringLiteral("count"), kAutoFillUsage))
        return 2;
    static const QRegularExpression digits4(QStringLiteral("^[0-9]{1,4}$"));
    bool ok = false;
    const int from = p.value(QStringLiteral("from")).toInt(&ok);
    const int repeat = p.value(QStringLiteral("repeat")).toInt();
    const bool startOk = !p.isSet(QStringLiteral("start")) || digits4.match(p.value(QStringLiteral("start"))).hasMatch();
    if (!ok || !digits4.match(p.value(QStringLiteral("count"))).hasMatch() || !startOk ||
        !QRegularExpression(QStringLiteral("^[0-9]$")).match(p.value(QStringLiteral("repeat"))).hasMatch() || repeat < 0) {
        kdrctl::err() << "kdrctl: --count and --start take up to 4 digits, --repeat 0 to 9\n" << kAutoFillUsage << "\n";
        return 2;
    }
    Session s(p);
    if (!s.bus.selectReader(p.value(QStringLiteral("reader")))) return 2;
    CardTable &t = s.bus.ws.cards;
    int rec = -1;
    for (int r = 0; r < t.recordCount() && rec < 0; ++r)
        if (t.storedValue(r, CardField::ID).toInt() == from) rec = r;
    if (rec < 0) {
        kdrctl::err() << "kdrctl: the reader has no slot " << from << "\n";
        return 2;
    }
    t.setCurrent(rec);
    AutoFillInput in;
    in.count = p.value(QStringLiteral("count"));
    in.start = p.value(QStringLiteral("start"));
    in.prefix = p.value(QStringLiteral("prefix"));
    in.repeat = repeat;
    const bool filled = s.ic.autoFillPerson(in);
    const bool saved = s.bus.ws.saveCards(); // the window saves whichever button closed the dialog
    return finish(filled && saved, "Auto-fill person");
}

} // namespace

KDRCTL_COMMAND(export, "export",
               "  export FILE --folder DIR --reader R [--yes]\n"
               "                            write the reader's card table as .vtd, .csv or .eep (by the extension)",
               exportCmd);
KDRCTL_COMMAND(import, "import",
               "  import FILE --folder DIR --reader R [--yes]\n"
               "                            replace or fill the card table from a .vtd, .csv or .eep file",
               importCmd);
KDRCTL_COMMAND(restore, "restore",
               "  restore FILE --folder DIR --reader R [--yes]\n"
               "                            bring back a backup copy from the reader's inactive folder (it is consumed)",
               restoreCmd);
KDRCTL_COMMAND(add, "add",
               "  add FILE --folder DIR --reader R [--yes]\n"
               "                            add the cards of a .txt/.csv list after the last used slot",
               addCmd);
KDRCTL_COMMAND(autofill, "autofill",
               "  autofill --folder DIR --reader R --from ID --count N [--start S] [--prefix P] [--repeat K] [--yes]\n"
               "                            write Prefix+number persons into N slots from slot ID (no --start: clear them)",
               autoFillCmd);
