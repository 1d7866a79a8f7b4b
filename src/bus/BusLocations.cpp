// The location calculators: the targets of a slot on the bus in use, logged as the device log shows them.
#include "bus/BusEngine.h"

#include "bus/CardLocation.h"

namespace kdr {

using namespace Codec;

// ---- location calculators ----

bool BusEngine::CalcCardLocation(qint32 id, bool withLog)
{
    const auto a = Layout::hlxCardAddress(id);
    if (!a) return false;
    op.TargetPage = a->page;
    op.TargetSubPage = a->subPage;
    op.TargetLocation = a->readLocation;
    if (!withLog) return true;
    const QString rule(27, QLatin1Char('='));
    log(rule);
    log(QStringLiteral("Calculating locations:"));
    log(QStringLiteral("Page: ") + Hex(op.TargetPage));
    log(QStringLiteral("SubPage ") + Hex(op.TargetSubPage));
    log(QStringLiteral("CardLoc: ") + Hex(op.TargetLocation));
    log(rule);
    return true;
}

bool BusEngine::CalcMBusCardLocation(qint32 id, bool withLog)
{
    const auto a = Layout::mbusCardAddress(id);
    if (!a) return false;
    op.TargetLocation = *a;
    if (!withLog) return true;
    const QString rule(27, QLatin1Char('='));
    log(rule);
    log(QStringLiteral("Calculating locations:"));
    log(QStringLiteral("CardLoc: ") + Hex(op.TargetLocation));
    log(rule);
    return true;
}

} // namespace kdr
