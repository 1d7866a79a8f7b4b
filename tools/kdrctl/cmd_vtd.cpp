// kdrctl vtd new|dump: create an empty reader data file, or show one as JSON.
#include "Command.h"
#include "JsonValues.h"

#include "store/Records.h"
#include "store/VtdFile.h"

#include <QFile>
#include <QFileInfo>
#include <optional>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace kdr;
using namespace kdrctl;

namespace {

// vtd new: checks FILE, --slots and --serial, refuses to overwrite an existing file without --yes,
// then saves an empty card table with the chosen slot count.
int vtdNew(Context &ctx, const QStringList &args)
{
    if (args.size() != 1) return ctx.usageError(args.isEmpty() ? QStringLiteral("give the FILE to write") : QStringLiteral("give one FILE"));
    const QString file = args.first();
    bool ok = false;
    // --slots has the default "2000" in the option list, so leaving it out still parses. Any other
    // number, such as 3000, or a non-number is a usage error.
    const int slotCount = ctx.value(QStringLiteral("slots")).toInt(&ok);
    if (!ok || (slotCount != kSlots2000 && slotCount != kSlots4000)) return ctx.usageError(QStringLiteral("--slots must be 2000 or 4000"));
    std::optional<qint32> serial;
    if (ctx.isSet(QStringLiteral("serial"))) {
        // toInt fails on text such as "12x" or on a number too large for qint32; both, and
        // negative values, are usage errors.
        const qint32 v = ctx.value(QStringLiteral("serial")).toInt(&ok);
        if (!ok || v < 0) return ctx.usageError(QStringLiteral("--serial must be a decimal reader serial number"));
        serial = v;
    }
    // These result fields are set before the overwrite check, so a refused run still reports which
    // file and slot count were asked for.
    ctx.result[QStringLiteral("file")] = file;
    ctx.result[QStringLiteral("slots")] = slotCount;
    // An existing file holds a reader's cards: it is only replaced when asked for.
    if (QFileInfo::exists(file) && !ctx.isSet(QStringLiteral("yes")))
        return ctx.fail(QStringLiteral("%1 already exists; give --yes to replace it with an empty data file").arg(file));
    CardTable cards;
    cards.resetToSlots(slotCount);
    // The serial is stored only in record 0, in the KDRSerial field; without --serial that field
    // keeps what resetToSlots left in it.
    if (serial) cards.setValue(0, CardField::KDRSerial, Value(*serial));
    // SaveTableToFile reports failure as a non-empty error text; an empty text means the file was
    // written.
    const QString error = SaveTableToFile(cards, file);
    if (!error.isEmpty()) return ctx.fail(error);
    ctx.summary(QStringLiteral("Wrote an empty data file with %1 slots: %2").arg(slotCount).arg(file));
    return ExitDone;
}

// vtd dump: reads the whole file, builds a table from the file's own field definitions, reads the
// records into it and turns header and records into one JSON object.
int vtdDump(Context &ctx, const QStringList &args)
{
    if (args.size() != 1) return ctx.usageError(args.isEmpty() ? QStringLiteral("give the FILE to show") : QStringLiteral("give one FILE"));
    QFile f(args[0]);
    if (!f.open(QIODevice::ReadOnly)) return ctx.fail(QStringLiteral("cannot open \"%1\": %2").arg(args[0], f.errorString()));
    const QByteArray data = f.readAll();
    // Show the file as it is: a table with the file's own definitions.
    const VtdReadResult header = readVtdHeader(data);
    Table table(header.headerRead ? fieldsForDefinitions(header.definitions) : QList<FieldDef>{});
    const VtdReadResult r = readVtd(data, table);

    QJsonObject doc;
    doc[QStringLiteral("file")] = args[0];
    doc[QStringLiteral("ok")] = r.ok;
    if (!r.ok) doc[QStringLiteral("error")] = r.error;
    // The version, the definitions and the header's recordCount appear only when the header was
    // read. recordsRead is the table's own count and is reported beside recordCount, so the two
    // can be compared.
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
        // Each record becomes an object keyed by field name, with stored values converted by
        // jsonValue.
        for (int fi = 0; fi < table.fieldCount(); ++fi) o[table.fields()[fi].name] = jsonValue(table.storedValue(rec, fi));
        records.append(o);
    }
    doc[QStringLiteral("recordsRead")] = table.recordCount();
    doc[QStringLiteral("records")] = records;
    // The dump is JSON anyway; with --json it is the document's fields.
    if (ctx.json) {
        for (auto it = doc.constBegin(); it != doc.constEnd(); ++it) ctx.result[it.key()] = it.value();
    } else {
        out() << QJsonDocument(doc).toJson(QJsonDocument::Indented);
    }
    // A failed read has already printed what was read; the failure is reported after that, with
    // the reader's error text.
    if (!r.ok) return ctx.fail(QStringLiteral("%1: %2").arg(args[0], r.error));
    return ExitDone;
}

// Takes the first positional argument as the subcommand and passes the rest on. The subcommand
// name goes into the result even when it is unknown.
int vtdRun(Context &ctx)
{
    QStringList args = ctx.positional();
    if (args.isEmpty()) return ctx.usageError(QStringLiteral("give new or dump"));
    const QString what = args.takeFirst();
    ctx.result[QStringLiteral("what")] = what;
    if (what == QLatin1String("new")) return vtdNew(ctx, args);
    if (what == QLatin1String("dump")) return vtdDump(ctx, args);
    return ctx.usageError(QStringLiteral("unknown vtd command \"%1\"").arg(what));
}

Command vtd()
{
    Command c;
    c.name = QStringLiteral("vtd");
    c.summary = QStringLiteral("write an empty reader data file, or show one as JSON");
    c.synopsis = {QStringLiteral("vtd new FILE [--slots 2000|4000] [--serial N] [--yes]"), QStringLiteral("vtd dump FILE")};
    c.options = {{QStringLiteral("slots"), QStringLiteral("vtd new: number of slots, 2000 or 4000."), QStringLiteral("N"), QStringLiteral("2000")},
                 {QStringLiteral("serial"), QStringLiteral("vtd new: the reader's serial number."), QStringLiteral("N")},
                 {QStringLiteral("yes"), QStringLiteral("vtd new: replace an existing FILE (without: refused).")}};
    c.details = QStringLiteral("vtd dump prints the file with its own field definitions; NULL values are null.");
    c.run = vtdRun;
    return c;
}
KDRCTL_COMMAND(vtd);

} // namespace
