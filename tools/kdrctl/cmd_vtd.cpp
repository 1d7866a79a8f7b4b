// kdrctl vtd new|dump: create an empty reader data file, or show one as JSON.
#include "Command.h"

#include "store/Records.h"
#include "store/VtdFile.h"

#include <QFile>
#include <QFileInfo>
#include <optional>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace kdr;

namespace {

const char *kNewUsage = "usage: kdrctl vtd new FILE [--slots 2000|4000] [--serial N] [--yes]";

int vtdNew(const QStringList &args)
{
    QCommandLineParser p;
    p.addOption({QStringLiteral("slots"), QStringLiteral("2000 or 4000."), QStringLiteral("N"), QStringLiteral("2000")});
    p.addOption({QStringLiteral("serial"), QStringLiteral("Reader serial number."), QStringLiteral("N")});
    p.addOption({QStringLiteral("yes"), QStringLiteral("Replace a file that already exists (its cards are lost).")});
    if (!kdrctl::parseArgs(p, args, kNewUsage)) return 2;
    if (p.positionalArguments().size() != 1) {
        kdrctl::err() << kNewUsage << "\n";
        return 2;
    }
    const QString file = p.positionalArguments().first();
    const int slotCount = p.value(QStringLiteral("slots")).toInt();
    if (slotCount != kSlots2000 && slotCount != kSlots4000) {
        kdrctl::err() << "kdrctl: --slots must be 2000 or 4000\n";
        return 2;
    }
    std::optional<qint32> serial;
    if (p.isSet(QStringLiteral("serial"))) {
        bool ok = false;
        const qint32 v = p.value(QStringLiteral("serial")).toInt(&ok);
        if (!ok || v < 0) {
            kdrctl::err() << "kdrctl: --serial must be a decimal reader serial number\n";
            return 2;
        }
        serial = v;
    }
    // An existing file is some reader's cards: replaced only when asked for.
    if (QFileInfo(file).exists() || QFileInfo(file).isSymLink()) {
        if (!p.isSet(QStringLiteral("yes"))) {
            kdrctl::err() << "kdrctl: \"" << file << "\" already exists and was not changed; give --yes to replace it with an empty table\n";
            return 1;
        }
    }
    CardTable cards;
    cards.resetToSlots(slotCount);
    if (serial) cards.setValue(0, CardField::KDRSerial, Value(*serial));
    const QString error = SaveTableToFile(cards, file);
    if (!error.isEmpty()) {
        kdrctl::err() << "kdrctl: " << error << "\n";
        return 1;
    }
    return 0;
}

QJsonValue toJson(const Value &v)
{
    if (v.isNull()) return QJsonValue::Null;
    if (v.isInt()) return v.toInt();
    if (v.isBool()) return v.toBool();
    return v.toText();
}

int vtdDump(const QStringList &arguments)
{
    QCommandLineParser p;
    if (!kdrctl::parseArgs(p, arguments, "usage: kdrctl vtd dump FILE")) return 2;
    const QStringList args = p.positionalArguments();
    if (args.size() != 1) {
        kdrctl::err() << "usage: kdrctl vtd dump FILE\n";
        return 2;
    }
    QFile f(args[0]);
    if (!f.open(QIODevice::ReadOnly)) {
        kdrctl::err() << "kdrctl: cannot open \"" << args[0] << "\": " << f.errorString() << "\n";
        return 1;
    }
    const QByteArray data = f.readAll();
    // Show the file as it is: a table with the file's own definitions.
    const VtdReadResult header = readVtdHeader(data);
    Table table(header.headerRead ? fieldsForDefinitions(header.definitions) : QList<FieldDef>{});
    const VtdReadResult r = readVtd(data, table);

    QJsonObject doc;
    doc[QStringLiteral("file")] = args[0];
    doc[QStringLiteral("ok")] = r.ok;
    if (!r.ok) doc[QStringLiteral("error")] = r.error;
    if (r.headerRead) {
        doc[QStringLiteral("version")] = r.version;
        QJsonArray defs;
        for (const VtdFieldDef &d : r.definitions)
            defs.append(QJsonObject{{QStringLiteral("name"), d.name}, {QStringLiteral("type"), d.dataType},
                                    {QStringLiteral("size"), d.size}, {QStringLiteral("precision"), d.precision}});
        doc[QStringLiteral("definitions")] = defs;
        doc[QStringLiteral("recordCount")] = r.recordCount;
    }
    QJsonArray records;
    for (int rec = 0; rec < table.recordCount(); ++rec) {
        QJsonObject o;
        for (int fi = 0; fi < table.fieldCount(); ++fi) o[table.fields()[fi].name] = toJson(table.storedValue(rec, fi));
        records.append(o);
    }
    doc[QStringLiteral("recordsRead")] = table.recordCount();
    doc[QStringLiteral("records")] = records;
    kdrctl::out() << QJsonDocument(doc).toJson(QJsonDocument::Indented);
    if (!r.ok) {
        kdrctl::err() << "kdrctl: " << args[0] << ": " << r.error << "\n";
        return 1;
    }
    return 0;
}

int vtd(const QStringList &args)
{
    if (args.isEmpty()) {
        kdrctl::err() << "usage: kdrctl vtd new FILE [--slots 2000|4000] | kdrctl vtd dump FILE\n";
        return 2;
    }
    if (args[0] == QLatin1String("new")) return vtdNew(args.mid(1));
    if (args[0] == QLatin1String("dump")) return vtdDump(args.mid(1));
    kdrctl::err() << "kdrctl: unknown vtd command \"" << args[0] << "\"\n";
    return 2;
}

} // namespace

KDRCTL_COMMAND(vtd, "vtd", "  vtd new FILE [--slots 2000|4000] [--serial N] [--yes]\n"
                           "                                     write an empty reader data file (--yes: replace one)\n"
                           "  vtd dump FILE                      print a data file as JSON (NULL as null)", vtd);
