// The interface and bus model: readers and their state, telegram framing from the device's side,
// the answer queue and its timing. The answers themselves are in SimAnswers.cpp, the fault
// switches in SimFaults.cpp.
#include "kdrsim/SimBusDetail.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>

namespace kdr::sim {

using namespace detail;

// Models the interface side of the serial line. It keeps the readers in search-answer order,
// frames the bytes the program writes into telegrams that end at EOT, and turns each answer into
// timed outgoing lines. fromProgram checks the line settings, buffers the bytes and passes each
// complete line to handleTelegram, which applies the port-level faults and hands the body to the
// HLX:BUS or M:BUS answerer. queueAnswer stamps each answer line with a due time from the per-kind
// latency, the delay fault and, with pacing on, the wire time. A single-shot timer driven by
// schedule and deliverDue emits the lines in due order, so answers leave from the event loop and
// never from inside fromProgram.
bool isMBus(Model m) { return m == Model::KIM3121; }

QString modelName(Model m)
{
    switch (m) {
    case Model::KIM3100: return QStringLiteral("KIM3100");
    case Model::KIM3110: return QStringLiteral("KIM3110");
    case Model::KIM3121: return QStringLiteral("KIM3121");
    }
    return {};
}

// Indexed by the underlying value of Kind, so this order must match the Kind enumeration;
// KindCount has no entry.
static const char *const kKindNames[] = {"scan", "init", "search", "page", "subpage", "read",
                                         "write", "version", "count", "reset", "unknown"};

QString kindName(Kind k) { return QString::fromLatin1(kKindNames[size_t(k)]); }

std::optional<Kind> kindFromName(const QString &name)
{
    // A linear search where the position of the matching name is the Kind value, e.g. "page" at
    // index 3 gives Kind::Page.
    for (size_t i = 0; i < size_t(Kind::KindCount); ++i)
        if (name == QLatin1String(kKindNames[i])) return Kind(i);
    return std::nullopt;
}

Bus::Bus(Model model, QObject *parent) : QObject(parent), m_model(model), m_rng(1), m_sw(std::make_unique<Switches>())
{
    // Every kind starts with a latency of 10 ms.
    m_latency.fill(10);
    // Each default lies inside the range that setInterfaceSerial accepts for its model: 0x1234 has
    // 4 hex digits and 0x12345 has 5, while the M:BUS model keeps 0.
    m_ifSerial = model == Model::KIM3100 ? 0x1234 : model == Model::KIM3110 ? 0x12345 : 0;
    // Single-shot, because schedule restarts it for the head of the queue after each delivery.
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Bus::deliverDue);
    m_clock.start();
}

Bus::~Bus() = default;

// M:BUS runs at 28800 baud with 2 stop bits and HLX:BUS at 9600 baud with 1; fromProgram compares
// the program's line settings against these.
int Bus::baud() const { return isMBus(m_model) ? 28800 : 9600; }
int Bus::stopBits() const { return isMBus(m_model) ? 2 : 1; }

bool Bus::setInterfaceSerial(quint32 serial, QString *error)
{
    // KIM3121 accepts any value, while the other two models enforce their hex-digit ranges, e.g.
    // 0xFFFF passes on KIM3100 but fails on KIM3110.
    const bool ok = m_model == Model::KIM3100   ? serial <= 0xFFFF
                    : m_model == Model::KIM3110 ? serial >= 0x10000 && serial <= 0xFFFFF
                                                : true;
    if (!ok) {
        if (error)
            *error = m_model == Model::KIM3100
                         ? QStringLiteral("a KIM3100 serial number has 4 hex digits (0 to 65535)")
                         : QStringLiteral("a KIM3110 serial number has 5 hex digits (65536 to 1048575)");
        return false;
    }
    m_ifSerial = serial;
    return true;
}

Reader &Bus::addReader(quint32 serial, int slotCount, int version)
{
    return addReader(std::make_unique<Reader>(serial, slotCount, version));
}

// Replacing in place keeps the reader's position in the list, which is the search-answer order,
// and a new serial goes to the end.
Reader &Bus::addReader(std::unique_ptr<Reader> r)
{
    const quint32 serial = r->serial();
    for (auto &p : m_readers)
        if (p->serial() == serial) {
            p = std::move(r);
            return *p;
        }
    m_readers.push_back(std::move(r));
    return *m_readers.back();
}

Reader *Bus::reader(quint32 serial) const
{
    for (const auto &p : m_readers)
        if (p->serial() == serial) return p.get();
    return nullptr;
}

QList<Reader *> Bus::readers() const
{
    QList<Reader *> out;
    for (const auto &p : m_readers) out.append(p.get());
    return out;
}

bool Bus::removeReader(quint32 serial)
{
    auto it = std::find_if(m_readers.begin(), m_readers.end(), [serial](const auto &p) { return p->serial() == serial; });
    if (it == m_readers.end()) return false;
    m_readers.erase(it);
    // Removing the selected reader also clears the page/subpage selection that pointed at it.
    if (m_selSerial == serial) m_selected = false;
    return true;
}

QByteArray Bus::stateJson() const
{
    QJsonArray rs;
    for (const auto &p : m_readers) rs.append(p->toJson());
    QJsonObject o;
    o.insert(QStringLiteral("interface"), modelName(m_model));
    o.insert(QStringLiteral("interfaceSerial"), qint64(m_ifSerial));
    o.insert(QStringLiteral("readers"), rs);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

bool Bus::loadStateJson(const QByteArray &json, QString *error)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        if (error) *error = QStringLiteral("not a JSON object: %1").arg(pe.errorString());
        return false;
    }
    const QJsonObject o = doc.object();
    // Readers are first parsed into a separate list, so a reader that fails returns with
    // Reader::fromJson's message and leaves the bus untouched.
    std::vector<std::unique_ptr<Reader>> loaded;
    for (const QJsonValue &v : o.value(QStringLiteral("readers")).toArray()) {
        auto r = Reader::fromJson(v.toObject(), error);
        if (!r) return false;
        loaded.push_back(std::move(r));
    }
    if (o.contains(QStringLiteral("interfaceSerial"))) {
        QString e;
        // A serial that does not fit this interface model is kept at the model's default.
        setInterfaceSerial(quint32(o.value(QStringLiteral("interfaceSerial")).toInteger()), &e);
    }
    // Nothing changes unless the whole file was good.
    m_readers.clear();
    // The selection is cleared because the selected serial may be absent from the loaded state.
    m_selected = false;
    // Going through addReader means that a duplicate serial in the file replaces the earlier entry
    // instead of adding a second one.
    for (auto &r : loaded) addReader(std::move(r));
    return true;
}

bool Bus::loadState(const QString &path, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("%1: %2").arg(path, f.errorString());
        return false;
    }
    QString e;
    if (!loadStateJson(f.readAll(), &e)) {
        if (error) *error = QStringLiteral("%1: %2").arg(path, e);
        return false;
    }
    return true;
}

bool Bus::saveState(const QString &path, QString *error) const
{
    QSaveFile f(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the previous state file in place.
    if (!f.open(QIODevice::WriteOnly) || f.write(stateJson()) < 0 || !f.commit()) {
        if (error) *error = QStringLiteral("%1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

// Negative values clamp to 0.
void Bus::setLatency(int ms) { m_latency.fill(std::max(0, ms)); }
void Bus::setLatency(Kind k, int ms) { m_latency[size_t(k)] = std::max(0, ms); }

qint64 Bus::wireMicros(int bytes) const
{
    // One start bit, 8 data bits and the stop bits. At 9600 baud with 1 stop bit, 10 bytes take
    // 10*10*1000000/9600 = 10416 µs; at 28800 baud with 11 bits a byte, they take 3819 µs.
    const int bits = 1 + 8 + stopBits();
    return qint64(bytes) * bits * 1000000 / baud();
}

void Bus::setSeed(quint32 seed) { m_rng.seed(seed); }

QStringList Bus::receivedTelegrams() const
{
    QStringList out;
    for (const TraceEntry &e : m_trace)
        if (e.dir == TraceEntry::In) out << e.text;
    return out;
}

void Bus::clearTrace() { m_trace.clear(); }

// Microseconds on the clock started in the constructor; every due time in m_out uses this scale.
qint64 Bus::nowUs() const { return m_clock.nsecsElapsed() / 1000; }

void Bus::addTrace(TraceEntry::Dir dir, const QByteArray &data, const QString &text)
{
    TraceEntry e;
    e.ms = m_clock.elapsed();
    e.dir = dir;
    e.data = data;
    e.text = text;
    m_trace.append(e);
    emit traced(e);
}

void Bus::note(const QString &text) { addTrace(TraceEntry::Note, {}, text); }

void Bus::purgeInput() { m_inBuf.clear(); }

void Bus::cancelPending()
{
    m_out.clear();
    m_timer.stop();
}

bool Bus::claimPort(QObject *owner)
{
    // A second owner is refused while the first holds the port, and the same owner may claim it
    // again.
    if (m_owner && m_owner != owner) return false;
    m_owner = owner;
    return true;
}

void Bus::releasePort(QObject *owner)
{
    if (m_owner == owner) m_owner = nullptr;
}

void Bus::fromProgram(const QByteArray &bytes, const LineSettings &line)
{
    // Empty writes are ignored and do not advance the pacing clock.
    if (bytes.isEmpty()) return;
    const qint64 now = nowUs();
    const int bits = 1 + 8 + (line.stopBits == 2 ? 2 : 1);
    // With pacing, a write cannot start arriving before the previous one has finished on the wire,
    // e.g. two 10-byte writes at 9600 baud made at time 0 arrive at 10416 and 20832 µs.
    const qint64 startUs = m_pacing ? std::max(now, m_wireInFreeUs) : now;
    // Gives the time at which the first bytesSoFar bytes have fully arrived; without pacing, or
    // with a baud of 0, everything arrives now.
    auto arrival = [&](int bytesSoFar) {
        return m_pacing && line.baud > 0 ? startUs + qint64(bytesSoFar) * bits * 1000000 / line.baud : now;
    };
    // Advanced before the line-settings check, so garbled bytes still occupy the wire.
    if (m_pacing) m_wireInFreeUs = arrival(int(bytes.size()));

    // The interface samples at its own speed; our stop bits must be at least as many as it checks.
    if (line.baud != baud() || line.stopBits < stopBits()) {
        // A mismatch also discards any partial telegram that is already buffered.
        m_inBuf.clear();
        addTrace(TraceEntry::In, bytes,
                 QStringLiteral("garbled: sent at %1 baud, %2 stop bit(s); %3 runs at %4 baud, %5 stop bit(s); no answer")
                     .arg(line.baud).arg(line.stopBits).arg(modelName(m_model)).arg(baud()).arg(stopBits()));
        return;
    }
    for (int i = 0; i < bytes.size(); ++i) {
        m_inBuf.append(bytes[i]);
        // Each EOT closes one telegram timed at its own last byte, so one write that holds two
        // telegrams yields two separate arrivals.
        if (bytes[i] == EOT) {
            const QByteArray raw = m_inBuf;
            m_inBuf.clear();
            handleTelegram(raw, line, arrival(i + 1));
        } else if (m_inBuf.size() > 4096) {
            note(QStringLiteral("4096 bytes without a line end dropped"));
            m_inBuf.clear();
        }
    }
}

void Bus::handleTelegram(const QByteArray &raw, const LineSettings &, qint64 arrivalUs)
{
    addTrace(TraceEntry::In, raw, normalised(raw));
    // When nointerface fires, the later switches do not see this telegram.
    if (fire(m_sw->nointerface)) {
        note(QStringLiteral("fault nointerface: nothing on the port answers"));
        return;
    }
    if (fire(m_sw->portlost)) {
        note(QStringLiteral("fault portlost: the port closes under the program"));
        // The port-lost event is queued behind the answers already pending and never before the
        // arrival, so the queue stays ordered by due time.
        m_out.push_back({std::max(arrivalUs, m_out.empty() ? 0 : m_out.back().dueUs), {}, true});
        schedule();
        return;
    }
    const int soh = int(raw.indexOf(SOH));
    if (soh < 0) {
        note(QStringLiteral("no SOH in the line: not a telegram, no answer"));
        return;
    }
    if (soh > 0) note(QStringLiteral("%1 byte(s) before SOH ignored").arg(soh));
    // The body runs from after SOH up to, but not including, the final EOT, e.g. "xx\x01580B\x04"
    // gives soh 2 and body "580B".
    const QByteArray body = raw.mid(soh + 1, raw.size() - soh - 2);
    Kind kind = Kind::Unknown;
    // The answerer sets kind, which selects the latency; an empty list means no answer.
    QList<QByteArray> lines = isMBus(m_model) ? answerMBus(kind, body) : answerHlx(kind, body);
    queueAnswer(kind, lines, arrivalUs);
}

void Bus::queueAnswer(Kind kind, QList<QByteArray> lines, qint64 arrivalUs)
{
    if (lines.isEmpty()) return;
    // E.g. an arrival at 1000 µs with a latency of 10 ms gives an earliest time of 11000 µs.
    qint64 earliest = arrivalUs + qint64(m_latency[size_t(kind)]) * 1000;
    if (fire(m_sw->delay)) {
        note(QStringLiteral("fault delay: answer %1 ms late").arg(m_sw->delayMs));
        earliest += qint64(m_sw->delayMs) * 1000;
    }
    const bool mbus = isMBus(m_model);
    // Each line is due no earlier than the one before it. With pacing it also waits for the
    // outgoing wire and adds its own wire time, so its due time is when its last byte is out.
    auto enqueue = [&](const QByteArray &bytes) {
        qint64 due = earliest;
        if (m_pacing) {
            due = std::max(due, m_wireOutFreeUs) + wireMicros(int(bytes.size()));
            m_wireOutFreeUs = due;
        }
        // Keeps m_out sorted by due time, which schedule and deliverDue rely on by looking only at
        // the front.
        if (!m_out.empty()) due = std::max(due, m_out.back().dueUs);
        m_out.push_back({due, bytes, false});
        earliest = due;
    };
    for (const QByteArray &l : lines) {
        if (fire(m_sw->garbage)) {
            QByteArray g;
            // Draws 3 to 12 bytes from the pool; the upper bound sizeof minus 2 skips the string's
            // terminating NUL.
            const int len = std::uniform_int_distribution<int>(3, 12)(m_rng);
            static const char pool[] = "#$%&*+?@GHJKLMNPQRSTUVWXYZ~\x7F\x80\x9F\xC3\xE9\xFE";
            for (int i = 0; i < len; ++i)
                g.append(pool[std::uniform_int_distribution<int>(0, int(sizeof(pool)) - 2)(m_rng)]);
            note(QStringLiteral("fault garbage: a garbage line"));
            enqueue(g + EOT);
        }
        // Progress dots come only before M:BUS acknowledge or negative-acknowledge lines, and
        // because of short-circuit evaluation the switch counts only those occasions.
        if (mbus && (l == kMBusAck || l == kMBusNak) && fire(m_sw->dots)) {
            const int k = std::uniform_int_distribution<int>(1, 3)(m_rng);
            note(QStringLiteral("fault dots: %1 progress line(s)").arg(k));
            for (int i = 0; i < k; ++i) enqueue(QByteArray(1, SOH) + "." + EOT);
        }
        // A dropped line still leaves in place any garbage or dots already queued before it.
        if (fire(m_sw->drop)) {
            note(QStringLiteral("fault drop: answer line %1 lost").arg(QString::fromLatin1(l)));
            continue;
        }
        enqueue(QByteArray(1, SOH) + l + EOT);
    }
    schedule();
}

void Bus::schedule()
{
    if (m_out.empty()) {
        m_timer.stop();
        return;
    }
    const qint64 waitUs = m_out.front().dueUs - nowUs();
    // The wait rounds up to whole milliseconds, e.g. 1200 µs waits 2 ms, so the timer does not
    // fire before the head is due; an overdue head starts a 0 ms timer.
    m_timer.start(waitUs <= 0 ? 0 : int((waitUs + 999) / 1000));
}

void Bus::deliverDue()
{
    // Pop before emitting: a receiver may send the next request from inside the signal.
    while (!m_out.empty() && m_out.front().dueUs <= nowUs() + 500) {
        // Lines up to 500 µs early are delivered in this pass, which absorbs the millisecond
        // rounding.
        const Outgoing o = m_out.front();
        m_out.pop_front();
        // A port-lost entry emits no bytes and adds no trace entry, and the entries after it still
        // go out.
        if (o.lost) {
            emit portLost(QStringLiteral("The simulated port closed."));
            continue;
        }
        addTrace(TraceEntry::Out, o.bytes, normalised(o.bytes));
        emit toProgram(o.bytes);
    }
    // Reschedules for whatever remains, including lines that receivers queued while the signal was
    // being emitted.
    schedule();
}

} // namespace kdr::sim
