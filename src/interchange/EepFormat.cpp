/*
 * Writes and reads EEP memory images of the card slots. Each line holds a four-digit hex address,
 * the function byte, two FF bytes, the three card-number bytes from most significant down, and two
 * more FF bytes. buildEep places record r at 0x0100 + 8r whatever its ID, and writes nothing when
 * any card number lies outside 24 bits. parseEepLines turns each line at or above 0x0100 into a
 * slot ID, card and function, and stops at the first bad line. applyEepSlots then stores those
 * slots by ID.
 */
#include "interchange/EepFormat.h"

#include "interchange/TextFiles.h"
#include "memory/MemoryLayout.h"
#include "store/Records.h"
#include "store/TextFields.h"

#include <cctype>

namespace kdr {

namespace {
const QString kSpace = QStringLiteral(" ");
constexpr int kProgressStep = 250; // records between progress reports
constexpr quint32 kFirstAddress = quint32(Layout::kFirstCardAddress);                   // 0100
constexpr quint32 kLastAddress2000 = kFirstAddress + Layout::kSlotSize * (kSlots2000 - 1); // 3F78
constexpr quint32 kLastAddress4000 = kFirstAddress + Layout::kSlotSize * (kSlots4000 - 1); // 7DF8

void hexByte(char *p, unsigned v)
{
    static const char digits[] = "0123456789ABCDEF";
    p[0] = digits[(v >> 4) & 15];
    p[1] = digits[v & 15];
}

bool isHexDigits(const QString &s)
{
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (!isxdigit(c.unicode() < 128 ? c.unicode() : 'x')) return false;
    return true;
}

quint32 addressOf(const QString &line)
{
    quint32 a = 0;
    // A first field that is not hex gives address 0, which parseEepLines skips as below 0x0100.
    return parseHex(GetDelimitedField(line, kSpace, 1), &a) ? a : 0;
}
} // namespace

QString buildEep(const CardTable &t, QByteArray *out, const std::function<void(int)> &progress)
{
    out->clear();
    QByteArray b;
    b.reserve(t.recordCount() * 30);
    char line[32];
    for (int rec = 0; rec < t.recordCount(); ++rec) {
        const Value card = t.storedValue(rec, CardField::CardNoSaved);
        // A slot without a card is written as FF FF FF.
        qint64 n = 0xFFFFFF;
        if (!card.isNull()) {
            n = card.toInt();
            if (n < 0 || n > kMaxCardNo)
                return QStringLiteral("Card number %1 of slot %2 cannot be written to an EEP image: card numbers run from 0 to 16777215. Nothing was written.")
                    .arg(n)
                    .arg(t.storedValue(rec, CardField::ID).toText());
        }
        // Record 2 gets address 0x0100 + 8 * 2 = 0x0110.
        const quint32 addr = kFirstAddress + Layout::kSlotSize * quint32(rec);
        hexByte(line, addr >> 8);
        hexByte(line + 2, addr);
        line[4] = ' ';
        b.append(line, 5);
        const QString func = t.storedValue(rec, CardField::FuncKDR).toText();
        // The function is written as stored, with no check, or as FF when there is none.
        b.append(func.isEmpty() ? QByteArray("FF") : func.toLatin1());
        memcpy(line, " FF FF ", 7);
        hexByte(line + 7, unsigned(n >> 16));
        line[9] = ' ';
        hexByte(line + 10, unsigned(n >> 8));
        line[12] = ' ';
        hexByte(line + 13, unsigned(n));
        memcpy(line + 15, " FF FF\r\n", 8);
        // The 23 bytes appended are " FF FF hh mm ll FF FF" plus CR LF; card 0x012345 writes 01 23
        // 45.
        b.append(line, 23);
        if (progress && (rec + 1) % kProgressStep == 0) progress(rec + 1);
    }
    *out = b;
    return QString();
}

EepCompleteness eepCompleteness(const QStringList &lines, int recordCount)
{
    EepCompleteness c;
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (lines[i].isEmpty()) continue;
        c.lastAddress = GetDelimitedField(lines[i], kSpace, 1);
        quint32 a = 0;
        if (!parseHex(c.lastAddress, &a)) a = 0;
        // A table of up to kSlots2000 records ends at 3F78, a larger one at 7DF8.
        const quint32 lastSlot = recordCount <= kSlots2000 ? kLastAddress2000 : kLastAddress4000;
        // Either enough lines or a last address that reaches the final slot is enough; an address
        // that cannot be parsed counts as 0.
        c.complete = lines.size() >= recordCount || a >= lastSlot;
        return c;
    }
    return c;
}

QString eepIncompleteQuestion(const QString &fileName, const EepCompleteness &c, int lineCount, int recordCount)
{
    return incompleteFileQuestion(fileName, QStringLiteral(": ") + c.lastAddress, lineCount, recordCount, QStringLiteral("."));
}

bool parseEepLines(const QStringList &lines, QList<EepSlot> *entries, QString *error)
{
    entries->clear();
    entries->reserve(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines[i];
        const quint32 addr = addressOf(line);
        // Lines below 0x0100, such as text that does not start with a hex address, are skipped.
        if (addr < kFirstAddress) continue;
        // Fields 5 to 7 are joined into one hex number: "01", "23" and "45" give "012345".
        const QString cardText = GetDelimitedField(line, kSpace, 5) + GetDelimitedField(line, kSpace, 6) + GetDelimitedField(line, kSpace, 7);
        const QString funcText = GetDelimitedField(line, kSpace, 2);
        // Address 0x0110 gives slot ID (0x10 / 8) + 1 = 3.
        EepSlot s{int((addr - kFirstAddress) / Layout::kSlotSize + 1), Value(), Value()};
        // FFFFFF marks an empty slot, whose card stays a null Value.
        if (cardText != QLatin1String("FFFFFF")) {
            quint32 n = 0;
            if (!parseHex(cardText, &n) || n > quint32(kMaxCardNo)) {
                if (error)
                    *error = isHexDigits(cardText)
                                 ? QStringLiteral("Line %1: the card number $%2 is out of range; card numbers run from $000000 to $FFFFFF")
                                       .arg(i + 1)
                                       .arg(cardText)
                                 : QStringLiteral("Line %1: %2").arg(i + 1).arg(invalidIntegerText(QLatin1Char('$') + cardText));
                return false;
            }
            s.card = Value(qint32(n));
        }
        // The function byte goes to the reader as it stands: anything but two hex digits would put
        // a longer group or non-hex text on the bus.
        if (!isHexDigits(funcText) || funcText.size() != 2) {
            if (error)
                *error = QStringLiteral("Line %1: the card function '%2' is not a function byte (two hexadecimal digits)").arg(i + 1).arg(funcText);
            return false;
        }
        // A function of FF means none, so the function stays a null Value.
        if (funcText != QLatin1String("FF")) s.func = Value(funcText);
        entries->append(s);
    }
    return true;
}

void applyEepSlots(CardTable &t, const QList<EepSlot> &entries)
{
    const int n = t.recordCount();
    for (const EepSlot &s : entries) {
        int rec = s.id - 1;
        // When the ID is not at record ID - 1, every record is searched, and an ID that no record
        // has is skipped.
        if (rec < 0 || rec >= n || t.storedValue(rec, CardField::ID).toInt() != s.id) {
            rec = -1;
            for (int r = 0; r < n; ++r)
                if (t.storedValue(r, CardField::ID).toInt() == s.id) { rec = r; break; }
            if (rec < 0) continue;
        }
        // Both fields are always overwritten, so a null card or function clears what was stored.
        t.setValue(rec, CardField::CardNoSaved, s.card);
        t.setValue(rec, CardField::FuncKDR, s.func);
    }
}

} // namespace kdr
