// What the interface and the readers answer to each telegram, at 9600 (HLX:BUS) and over M:BUS.
#include "kdrsim/SimBusDetail.h"

namespace kdr::sim {

using namespace detail;

// Returns the lines the simulated bus sends for one HLX:BUS telegram body; an empty list means no
// answer. kind is set only once the telegram is recognised, so a malformed body leaves it as it
// was.
QList<QByteArray> Bus::answerHlx(Kind &kind, const QByteArray &body)
{
    // nak and ack are the hlx-wrapped "0" and "1".
    const QByteArray nak = hlx("0");
    const QByteArray ack = hlx("1");
    if (body == ".3F") {
        kind = Kind::Scan;
        if (fire(m_sw->nak[size_t(kind)])) return {".3F", nak};
        if (fire(m_sw->novideo)) {
            note(QStringLiteral("fault novideo: no video signal and/or M-wire missing"));
            return {".3F", "0800"};
        }
        // The scan is answered with its echo and then the interface serial. KIM3100 sends "0" + 4
        // hex digits of the low 16 bits, other models 5 hex digits of the low 20 bits; serial
        // 0x12345 gives "02345" or "12345".
        return {".3F", m_model == Model::KIM3100 ? hlx("0" + hexN(m_ifSerial & 0xFFFF, 4)) : hlx(hexN(m_ifSerial & 0xFFFFF, 5))};
    }
    if (!body.startsWith(' ')) {
        note(QStringLiteral("telegram without the space after SOH: no answer"));
        return {};
    }
    const QByteArray p = body.mid(1);
    if (!isUpperHex(p)) {
        note(QStringLiteral("payload is not upper-case hex: refused"));
        return {nak};
    }
    const int n = int(p.size());
    // Fixed telegrams are matched exactly, the rest by length and prefix. For example, "8412" is a
    // 4-digit read, and "81112345" is a page select for page 0x811 and serial 0x12345.
    if (p == "580B") kind = Kind::Init;
    else if (p == "5200") kind = Kind::Search;
    else if (p == "5100") kind = Kind::Reset;
    else if (n == 4 && p.startsWith("81")) kind = Kind::SubPage;
    else if (n == 4 && p.startsWith("84")) kind = Kind::Read;
    else if (n == 8 && p.startsWith("81")) kind = Kind::Page;
    else if (n == 8 && p.startsWith("82")) kind = Kind::Write;
    else if (n == 8 && p.startsWith('5') && p.endsWith("C0")) kind = Kind::Version;
    else if (n == 8 && p.startsWith('6') && p.endsWith("C8")) kind = Kind::Count;
    else {
        note(QStringLiteral("unknown telegram %1: refused").arg(QString::fromLatin1(p)));
        return {nak};
    }
    // The nak fault for the recognised kind comes before any reader lookup, so it fires even for a
    // reader that is not on the bus.
    if (fire(m_sw->nak[size_t(kind)])) {
        note(QStringLiteral("fault nak.%1").arg(kindName(kind)));
        return {nak};
    }

    auto present = [this](quint32 serial) -> Reader * {
        Reader *r = reader(serial);
        return r && r->present() ? r : nullptr;
    };
    // sel counts only while the selected reader is still present; after a vanish, reads and writes
    // are treated as having no selection.
    Reader *sel = m_selected ? present(m_selSerial) : nullptr;

    switch (kind) {
    case Kind::Init:
        m_selected = false;
        return {ack};
    case Kind::Search: {
        QList<QByteArray> out{ack};
        for (const auto &r : m_readers)
            if (r->present()) out << hlx("5" + hexN(r->serial() & 0xFFFFF, 5) + "1");
        return out;
    }
    case Kind::Reset:
        m_selected = false;
        note(QStringLiteral("reset: readers deselected"));
        return {};
    case Kind::Page: {
        // The page is the first 3 hex digits and the serial the last 5. The selection is cleared
        // first, so a failed select leaves no reader selected. Page 0x813 selects block 3.
        const quint32 page = hexVal(p.left(3));
        const quint32 serial = hexVal(p.mid(3));
        Reader *r = present(serial);
        m_selected = false;
        if (!r) {
            note(QStringLiteral("page select for reader %1: no such reader on the bus").arg(serial));
            return {nak};
        }
        m_selSerial = serial;
        m_selected = true;
        m_selBlock = int(page - 0x810);
        return {ack};
    }
    case Kind::SubPage: {
        if (!sel) {
            note(QStringLiteral("subpage select without a selected reader: refused"));
            return {nak};
        }
        // For example, "8125" gives q = 0x25. Its low digit 5 does not match a selected block 3,
        // so a note is written, yet the select is accepted with block (0x20 | 3) = 35, provided
        // (35 + 1) blocks fit in the reader's memory.
        const int q = int(hexVal(p) - 0x8100);
        if ((q & 0xF) != (m_selBlock & 0xF))
            note(QStringLiteral("subpage %1 does not match the selected page %2").arg(q, 0, 16).arg(m_selBlock & 0xF, 0, 16));
        const int block = (q & ~0xF) | (m_selBlock & 0xF);
        if ((block + 1) * Reader::kBlockSize > sel->memorySize()) {
            note(QStringLiteral("subpage %1 beyond the memory of reader %2: refused").arg(q, 0, 16).arg(sel->serial()));
            return {nak};
        }
        m_selBlock = block;
        return {ack};
    }
    case Kind::Read: {
        if (!sel) {
            note(QStringLiteral("read without a selected reader: no answer"));
            return {};
        }
        if (fire(m_sw->vanish)) {
            sel->setPresent(false);
            note(QStringLiteral("fault vanish: reader %1 left the bus").arg(sel->serial()));
            return {};
        }
        // The address is the block start plus the offset in the last two hex digits; four bytes
        // are returned as upper-case hex.
        const int addr = m_selBlock * Reader::kBlockSize + int(hexVal(p.mid(2)));
        return {hlx(sel->read(addr, 4).toHex().toUpper())};
    }
    case Kind::Write: {
        if (!sel) {
            note(QStringLiteral("write without a selected reader: refused"));
            return {nak};
        }
        // The offset is hex digits 2–3, and the data is the remaining four hex digits, i.e. two
        // bytes, because a write telegram is 8 digits long.
        const int addr = m_selBlock * Reader::kBlockSize + int(hexVal(p.mid(2, 2)));
        sel->write(addr, QByteArray::fromHex(p.mid(4)));
        return {ack};
    }
    case Kind::Version: {
        Reader *r = present(hexVal(p.mid(1, 5)));
        if (!r) {
            note(QStringLiteral("version request for a reader not on the bus: no answer"));
            return {};
        }
        // 4000-slot readers send "0800", others "0180", then "0" and three hex digits of the
        // version; version 0x00C on a 2000-slot reader gives "0180000C".
        return {hlx(QByteArray(r->slotCount() == 4000 ? "0800" : "0180") + "0" + hexN(r->version() & 0xFFF, 3))};
    }
    case Kind::Count: {
        Reader *r = present(hexVal(p.mid(1, 5)));
        if (!r) {
            note(QStringLiteral("card-count request for a reader not on the bus: no answer"));
            return {};
        }
        // 0x00C is the software version written 0.0.12 in the note.
        if (r->version() < 0x00C) {
            note(QStringLiteral("reader %1 software below 0.0.12 has no card count: no answer").arg(r->serial()));
            return {};
        }
        // The count of written cards goes out as 4 hex digits.
        return {hlx(hexN(quint64(r->writtenCardCount()), 4))};
    }
    default:
        return {nak};
    }
}

// Returns the lines answered to one M:BUS telegram body, again setting kind only for a recognised
// one. Apart from a reset over HLX, most refusals here answer kMBusNak instead of staying silent.
QList<QByteArray> Bus::answerMBus(Kind &kind, const QByteArray &body)
{
    if (body == "-") {
        kind = Kind::Scan;
        if (fire(m_sw->nak[size_t(kind)])) return {kMBusNak};
        return {"-121"};
    }
    if (!body.startsWith(' ')) {
        note(QStringLiteral("telegram without the space after SOH: no answer"));
        return {};
    }
    const QByteArray p = body.mid(1);
    // After the space, the body must be upper-case hex of at least 12 digits starting "FFFFFF":
    // digits 6–11 are the reader serial, and the rest is the command.
    if (!isUpperHex(p) || p.size() < 12 || !p.startsWith("FFFFFF")) {
        note(QStringLiteral("not an M:BUS telegram (upper-case hex starting FFFFFF and a serial): refused"));
        return {kMBusNak};
    }
    const quint32 serial = hexVal(p.mid(6, 6));
    const QByteArray r = p.mid(12);
    // A search is recognised only with serial 0; the same command with any other serial is refused
    // as unknown.
    if (serial == 0 && r == kMBusSearch) kind = Kind::Search;
    else if (r == kMBusVersion) kind = Kind::Version;
    else if (r == kMBusCount) kind = Kind::Count;
    else if (r == kMBusReset) kind = Kind::Reset;
    else if (r.size() == 22 && r.startsWith(kMBusReadHead)) kind = Kind::Read;
    else if (r.size() >= 20 && r.startsWith("080000")) kind = Kind::Write;
    else {
        note(QStringLiteral("unknown M:BUS command %1: refused").arg(QString::fromLatin1(r)));
        return {kMBusNak};
    }
    if (fire(m_sw->nak[size_t(kind)])) {
        note(QStringLiteral("fault nak.%1").arg(kindName(kind)));
        return {kMBusNak};
    }
    if (kind == Kind::Search) {
        QList<QByteArray> out{kMBusAck};
        // Each present reader answers the search with its own "8B" line after the ack.
        for (const auto &rd : m_readers)
            if (rd->present()) out << mbusLine(rd->serial(), "8B", "0000", "0000", "0201030800");
        return out;
    }
    // Every command other than search needs a present reader at that serial; otherwise the answer
    // is a NAK.
    Reader *rd = reader(serial);
    if (!rd || !rd->present()) {
        note(QStringLiteral("reader %1 does not answer: refused").arg(serial));
        return {kMBusNak};
    }
    switch (kind) {
    case Kind::Version: {
        const int v = rd->version();
        // Each of the version's three hex digits goes out as a 2-digit field; version 0x00C gives
        // "0000" and then "0C00".
        return {kMBusAck, mbusLine(serial, "81", "0000", hexN((v >> 8) & 0xF, 2) + hexN((v >> 4) & 0xF, 2),
                                   hexN(v & 0xF, 2) + "00")};
    }
    case Kind::Count:
        return {kMBusAck, mbusLine(serial, "8C", hexN(quint64(rd->writtenCardCount()), 4), "0000", {})};
    case Kind::Reset:
        return {kMBusAck, mbusLine(serial, "82", "0000", "0000", {})};
    case Kind::Read: {
        const int loc = int(hexVal(r.mid(14, 4)));
        const QByteArray sfx = r.mid(18, 4);
        // The location is hex digits 14–17 and the suffix digits 18–21. Location 256 needs suffix
        // "8000", every other location "2000"; the answer carries 32 bytes.
        const QByteArray want = loc == 256 ? "8000" : "2000";
        if (sfx != want) {
            note(QStringLiteral("block read at %1 must end in %2, got %3: refused")
                     .arg(loc).arg(QString::fromLatin1(want), QString::fromLatin1(sfx)));
            return {kMBusNak};
        }
        if (loc + 32 > rd->memorySize()) {
            note(QStringLiteral("block read at %1 beyond the memory of reader %2: refused").arg(loc).arg(serial));
            return {kMBusNak};
        }
        if (fire(m_sw->vanish)) {
            rd->setPresent(false);
            note(QStringLiteral("fault vanish: reader %1 left the bus").arg(serial));
            return {kMBusNak};
        }
        return {kMBusAck, mbusLine(serial, "86", "0000", hexN(quint64(loc), 4), rd->read(loc, 32).toHex().toUpper())};
    }
    case Kind::Write: {
        // 080000 LL 00 0000 AAAA data 00, LL = data bytes + 5
        const int len = int(hexVal(r.mid(6, 2)));
        const int loc = int(hexVal(r.mid(14, 4)));
        // For example, writing bytes AB CD at 0x0010 comes as "080000" "07" "00" "0000" "0010"
        // "ABCD" "00", 24 digits in all, so the data is the 4 digits from 18 and the length byte
        // is 2 + 5 = 7.
        const QByteArray data = r.mid(18, r.size() - 20);
        QString why;
        // The checks run in this order, and only the first failing one is named in the note.
        if (r.mid(8, 2) != "00" || r.mid(10, 4) != "0000" || !r.endsWith("00"))
            why = QStringLiteral("fixed fields are not 00 / 0000 / 00");
        else if (data.isEmpty() || data.size() % 2 != 0)
            why = QStringLiteral("data is not whole bytes");
        else if (data.size() > 64)
            why = QStringLiteral("more than 32 bytes of data");
        else if (len != data.size() / 2 + 5)
            why = QStringLiteral("length byte %1 does not fit %2 data bytes").arg(len).arg(data.size() / 2);
        else if (loc + data.size() / 2 > rd->memorySize())
            why = QStringLiteral("write beyond the memory of reader %1").arg(serial);
        if (!why.isEmpty()) {
            note(QStringLiteral("block write refused: %1").arg(why));
            return {kMBusNak};
        }
        if (fire(m_sw->badecho)) {
            // The data got garbled on the way: the memory keeps what it had, the echo shows it.
            QByteArray echo = data;
            // The last hex digit of the echo becomes '1' if it was '0', else '0'; "ABCD" echoes as
            // "ABC0". Nothing is written to memory in this case.
            echo[echo.size() - 1] = echo.at(echo.size() - 1) == '0' ? '1' : '0';
            note(QStringLiteral("fault badecho: block write at %1 echoed wrong, memory unchanged").arg(loc));
            return {kMBusAck, mbusLine(serial, "88", "0000", hexN(quint64(loc), 4), echo)};
        }
        rd->write(loc, QByteArray::fromHex(data));
        // A good write echoes the data it stored, with the location, in an "88" line.
        return {kMBusAck, mbusLine(serial, "88", "0000", hexN(quint64(loc), 4), data)};
    }
    default:
        return {kMBusNak};
    }
}

} // namespace kdr::sim
