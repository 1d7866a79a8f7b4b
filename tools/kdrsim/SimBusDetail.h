#pragma once
// Shared by the simulator's sources only: line framing helpers, the fixed M:BUS request bodies and
// the fault switches of a bus.
#include "kdrsim/SimBus.h"

#include <QString>

#include <algorithm>
#include <array>

namespace kdr::sim {

namespace detail {

inline constexpr char SOH = 0x01;
inline constexpr char EOT = 0x04;
// Every HLX:BUS answer line starts with this character; the program drops it.
inline constexpr char kHlxLead = '.';

inline const QByteArray kMBusSearch = "0400000B020103080000FE0000000000";
inline const QByteArray kMBusVersion = "040000010D00";
inline const QByteArray kMBusCount = "0C000001C800";
inline const QByteArray kMBusReset = "020000010000";
inline const QByteArray kMBusReadHead = "06000006000000";
inline const QByteArray kMBusAck = "(ACK)";
inline const QByteArray kMBusNak = "NAK";

inline QByteArray hexN(quint64 v, int digits) { return QByteArray::number(v, 16).toUpper().rightJustified(digits, '0'); }

inline bool isUpperHex(const QByteArray &s)
{
    if (s.isEmpty()) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

inline quint32 hexVal(const QByteArray &s) { return s.toUInt(nullptr, 16); }

inline QString normalised(const QByteArray &raw)
{
    int b = 0, e = int(raw.size());
    while (b < e && quint8(raw[b]) <= 0x20) ++b;
    while (e > b && quint8(raw[e - 1]) <= 0x20) --e;
    return QString::fromLatin1(raw.mid(b, e - b));
}

// One M:BUS data line. Field positions (1-based) the program reads: 2-7 serial, 22-25 card count,
// 26-31 version, data from 30; the last two characters are a checksum.
inline QByteArray mbusLine(quint32 serial, const char *cmd, const QByteArray &f22, const QByteArray &f26, const QByteArray &data)
{
    QByteArray body = hexN(serial, 6) + "FFFFFF" + cmd + "0000" + hexN(quint64(data.size() / 2), 2) + f22 + f26 + data;
    const QByteArray bytes = QByteArray::fromHex(body);
    quint8 sum = 0;
    for (char c : bytes) sum = quint8(sum + quint8(c));
    return ":" + body + hexN(sum, 2);
}

inline QByteArray hlx(const QByteArray &s) { return QByteArray(1, kHlxLead) + s; }


} // namespace detail

struct Bus::Switches {
    std::array<FaultSwitch, size_t(Kind::KindCount)> nak{};
    FaultSwitch drop, garbage, dots, delay, novideo, nointerface, vanish, portlost, badecho;
    int delayMs = 6000;

    FaultSwitch *byFault(Fault f, Kind k)
    {
        switch (f) {
        case Fault::Nak: return &nak[size_t(k)];
        case Fault::Drop: return &drop;
        case Fault::Garbage: return &garbage;
        case Fault::Dots: return &dots;
        case Fault::Delay: return &delay;
        case Fault::NoVideo: return &novideo;
        case Fault::NoInterface: return &nointerface;
        case Fault::Vanish: return &vanish;
        case Fault::PortLost: return &portlost;
        case Fault::BadEcho: return &badecho;
        }
        return nullptr;
    }
};

} // namespace kdr::sim
