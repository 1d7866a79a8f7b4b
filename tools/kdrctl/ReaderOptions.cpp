#include "ReaderOptions.h"

#include "BusSession.h"
#include "Command.h"

#include "store/Records.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>

using namespace kdr;

namespace kdrctl {

void addReaderOptions(QCommandLineParser &p, PortOption port)
{
    if (port != PortOption::None) p.addOption({QStringLiteral("port"), QStringLiteral("Port name or device path."), QStringLiteral("P")});
    p.addOption({QStringLiteral("folder"), QStringLiteral("Folder of the data files."), QStringLiteral("DIR")});
    p.addOption({QStringLiteral("reader"), QStringLiteral("The reader's data file (base name or file name)."), QStringLiteral("R")});
    p.addOption({QStringLiteral("yes"), QStringLiteral("Answer questions with yes.")});
    if (port != PortOption::None) p.addOption({QStringLiteral("fast"), QStringLiteral("Fast bus mode for this run.")});
}

void applyFast(BusSession &s, const QCommandLineParser &p)
{
    if (p.optionNames().contains(QStringLiteral("fast")) && p.isSet(QStringLiteral("fast"))) s.ws.settings.fastBus = true;
}

bool checkReaderOptions(const QCommandLineParser &p, PortOption port, const char *usage)
{
    if (port == PortOption::Required && !requireValue(p, QStringLiteral("port"), usage)) return false;
    for (const char *o : {"folder", "reader"})
        if (!requireValue(p, QString::fromLatin1(o), usage)) return false;
    if (port != PortOption::None && p.isSet(QStringLiteral("port")) && !checkPortName(p.value(QStringLiteral("port")))) return false;
    if (!QDir(p.value(QStringLiteral("folder"))).exists()) {
        err() << "kdrctl: folder \"" << p.value(QStringLiteral("folder")) << "\" does not exist\n";
        return false;
    }
    return true;
}

int connectReader(BusSession &s, const QCommandLineParser &p)
{
    const QString reader = p.value(QStringLiteral("reader"));
    const QString port = p.value(QStringLiteral("port"));
    if (!s.selectReader(reader)) return 2;
    if (!s.selectPort(port)) return 1;
    if (!s.runScan()) {
        err() << "kdrctl: no bus interface found on " << port << "\n";
        return 1;
    }
    return s.searchFor(reader) ? 0 : 1;
}

int finish(bool completed, const char *what)
{
    if (completed) return 0;
    err() << "kdrctl: " << what << " did not complete; the log above says why\n";
    return 1;
}

bool parseSlotList(const QString &text, QList<int> *out)
{
    static const QRegularExpression item(QStringLiteral("^\\s*(\\d{1,5})\\s*(?:-\\s*(\\d{1,5})\\s*)?$"));
    for (const QString &part : text.split(QLatin1Char(','))) {
        const auto m = item.match(part);
        if (!m.hasMatch()) return false;
        const int a = m.captured(1).toInt();
        const int b = m.captured(2).isEmpty() ? a : m.captured(2).toInt();
        if (a < 1 || b < a) return false;
        for (int k = a; k <= b; ++k) out->append(k);
    }
    return !out->isEmpty();
}

bool recordsOfSlots(const BusSession &s, const QList<int> &ids, QList<int> *records)
{
    const CardTable &t = s.ws.cards;
    QHash<int, int> recOfId;
    for (int rec = 0; rec < t.recordCount(); ++rec) recOfId.insert(t.storedValue(rec, CardField::ID).toInt(), rec);
    for (int id : ids) {
        const int rec = recOfId.value(id, -1);
        if (rec < 0) {
            err() << "kdrctl: the reader has no slot " << id << " (it has " << t.recordCount() << " slots)\n";
            return false;
        }
        records->append(rec);
    }
    return true;
}

} // namespace kdrctl
