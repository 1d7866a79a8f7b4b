// Fault injection: the fault names, their text form and the switches that decide each occasion.
#include "kdrsim/SimBusDetail.h"

namespace kdr::sim {

using namespace detail;

// Turns fault texts into FaultSwitch settings held in the bus's Switches, and decides on each
// occasion whether a switch fires. setFault resolves the name to one switch, either a per-kind nak
// entry or a named fault. It then builds a fresh switch from the value and options and replaces
// the old one whole, so the counters restart. fire is called at each occasion: it counts the
// occasion, skips the first `after` of them, and then fires by count or by a draw from the bus's
// seeded generator.
QStringList Bus::faultNames()
{
    QStringList n;
    // Unknown gets no nak name, matching setFault's refusal of "nak.unknown".
    for (size_t i = 0; i < size_t(Kind::KindCount); ++i)
        if (Kind(i) != Kind::Unknown) n << QStringLiteral("nak.") + kindName(Kind(i));
    n << QStringLiteral("drop") << QStringLiteral("garbage") << QStringLiteral("dots") << QStringLiteral("delay")
      << QStringLiteral("novideo") << QStringLiteral("nointerface") << QStringLiteral("vanish") << QStringLiteral("portlost")
      << QStringLiteral("badecho");
    return n;
}

bool Bus::setFault(const QString &faultText, QString *error)
{
    auto fail = [&](const QString &e) {
        if (error) *error = QStringLiteral("fault \"%1\": %2").arg(faultText, e);
        return false;
    };
    const int eq = int(faultText.indexOf(QLatin1Char('=')));
    // An '=' at position 0 means an empty name and is refused like a missing '='.
    if (eq <= 0) return fail(QStringLiteral("expected name=rate|count, e.g. drop=0.1 or nak.page=2"));
    const QString name = faultText.left(eq).trimmed().toLower();
    const QStringList parts = faultText.mid(eq + 1).split(QLatin1Char(','));

    FaultSwitch *s = nullptr;
    // The name is already lower-cased, so "NAK.Page" works; the kind part is matched by
    // kindFromName.
    if (name.startsWith(QStringLiteral("nak."))) {
        const auto k = kindFromName(name.mid(4));
        if (!k || *k == Kind::Unknown) return fail(QStringLiteral("unknown request kind \"%1\"").arg(name.mid(4)));
        s = m_sw->byFault(Fault::Nak, *k);
    } else {
        static const QList<QPair<QString, Fault>> names = {
            {QStringLiteral("drop"), Fault::Drop},         {QStringLiteral("garbage"), Fault::Garbage},
            {QStringLiteral("dots"), Fault::Dots},         {QStringLiteral("delay"), Fault::Delay},
            {QStringLiteral("novideo"), Fault::NoVideo},   {QStringLiteral("nointerface"), Fault::NoInterface},
            {QStringLiteral("vanish"), Fault::Vanish},     {QStringLiteral("portlost"), Fault::PortLost},
            {QStringLiteral("badecho"), Fault::BadEcho}};
        for (const auto &p : names)
            if (p.first == name) s = m_sw->byFault(p.second, Kind::Unknown);
        if (!s) return fail(QStringLiteral("unknown fault name; known: %1").arg(faultNames().join(QStringLiteral(", "))));
    }

    // The form of the value decides its meaning: a trailing % gives a rate ("25%" is 0.25), a dot
    // gives a plain rate, and anything else is a count. So "1" fires once, while "1.0" fires on
    // every occasion.
    FaultSwitch n;
    const QString v = parts.value(0).trimmed();
    bool ok = false;
    if (v.endsWith(QLatin1Char('%'))) {
        n.rate = v.chopped(1).toDouble(&ok) / 100.0;
        if (!ok || n.rate < 0 || n.rate > 1) return fail(QStringLiteral("a percentage must be 0% to 100%"));
    } else if (v.contains(QLatin1Char('.'))) {
        n.rate = v.toDouble(&ok);
        if (!ok || n.rate < 0 || n.rate > 1) return fail(QStringLiteral("a rate must be 0.0 to 1.0"));
    } else {
        n.count = v.toInt(&ok);
        if (!ok || n.count < 0) return fail(QStringLiteral("a count must be a whole number 0 or more"));
    }
    // ms= is accepted only for delay and is an unknown option for any other fault; the new delay
    // time is stored only after the whole text has parsed.
    int delayMs = m_sw->delayMs;
    for (int i = 1; i < parts.size(); ++i) {
        const QString p = parts[i].trimmed();
        if (p.startsWith(QStringLiteral("after="))) {
            n.after = p.mid(6).toInt(&ok);
            if (!ok || n.after < 0) return fail(QStringLiteral("after= needs a whole number"));
        } else if (p.startsWith(QStringLiteral("ms=")) && s == &m_sw->delay) {
            delayMs = p.mid(3).toInt(&ok);
            if (!ok || delayMs < 0) return fail(QStringLiteral("ms= needs a whole number of milliseconds"));
        } else {
            return fail(QStringLiteral("unknown option \"%1\"").arg(p));
        }
    }
    *s = n;
    if (s == &m_sw->delay) m_sw->delayMs = delayMs;
    return true;
}

void Bus::clearFaults()
{
    // Clearing keeps the configured delay time, so a later "delay=1" without ms= reuses it.
    const int d = m_sw->delayMs;
    *m_sw = Switches{};
    m_sw->delayMs = d;
}

const FaultSwitch &Bus::faultSwitch(Fault f, Kind k) const { return *m_sw->byFault(f, k); }

bool Bus::fire(FaultSwitch &s)
{
    // Inactive switches do not count occasions, so `after` counts only the occasions seen while
    // the switch is set.
    if (!s.active()) return false;
    ++s.seen;
    if (s.seen <= s.after) return false;
    bool hit = false;
    // E.g. "2,after=3" skips occasions 1 to 3, fires on 4 and 5, and is then inactive because
    // fired has reached count.
    if (s.count > 0) {
        hit = s.fired < s.count;
    } else if (s.rate > 0.0) {
        // Each rate draw consumes the shared generator, so the same seed with the same sequence of
        // calls reproduces the same rate decisions.
        hit = std::uniform_real_distribution<double>(0.0, 1.0)(m_rng) < s.rate;
    }
    if (hit) ++s.fired;
    return hit;
}

} // namespace kdr::sim
