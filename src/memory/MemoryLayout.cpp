/*
 * Converts between table values and the reader's hex text: card numbers as six hex digits, the
 * three write words of the 9600 chain, the 16-character M:BUS slot records, read-back answers and
 * blocks, and the parameter block in both directions. The functions keep no state.
 * encodeParameterBlock joins what parameterParts builds from the byte and half helpers, and
 * decodeParameterBlock reads back at the positions those parts occupy. checkParameterInput limits
 * the free protocol and master card text to what the encoders can lay out.
 */
#include "memory/MemoryLayout.h"

#include "bus/Codec.h"

#include <QRegularExpression>

namespace kdr::Layout {

using namespace Codec;

QString cardHex(qint32 cardNo)
{
    // Zero, negative or too large numbers all become kEmptyCard, so an out-of-range card is
    // written as the empty card.
    return Hex(cardNo <= 0 || cardNo > kEmptyCard ? kEmptyCard : cardNo, 6);
}

QString writtenFunction(const QString &tableCode, bool deleteMode)
{
    if (deleteMode) return QStringLiteral("FF");
    // Delete mode writes FF whatever the table holds. Outside it, an empty table code becomes 40.
    return tableCode.isEmpty() ? QStringLiteral("40") : tableCode;
}

bool isFunctionByte(const QString &function)
{
    // Exactly two hex digits are accepted, in either case; "4G" and "400" are refused.
    if (function.size() != 2) return false;
    for (QChar c : function)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

std::array<QString, 3> hlxWriteParts(qint32 cardNo, const QString &function)
{
    const QString c = cardHex(cardNo);
    // For card digits "ABCDEF" and function "40", the three words are "40FF", "FFAB" and "CDEF".
    return {function + QStringLiteral("FF"), QStringLiteral("FF") + c.left(2), c.right(4)};
}

QString mbusSlotRecord(qint32 cardNo, const QString &function)
{
    // Function at offsets 1-2 and card digits at 7-12 of the 16 characters, which are the offsets
    // slotsFromMBusBlock reads back.
    return function + QStringLiteral("FFFF") + cardHex(cardNo) + QStringLiteral("FFFF");
}

namespace {
QString cardText(const QString &sixDigits)
{
    const QString t = HexToDecimalText(sixDigits);
    // FFFFFF, the largest six-digit value, reads back as an empty card.
    return t == QLatin1String("16777215") ? QString() : t;
}
} // namespace

std::optional<QString> cardFromHlxAnswer(const QString &line)
{
    // An answer not starting with FF is no card answer; verifyAnswer logs it and waits.
    if (Field(line, 1, 2) != QLatin1String("FF")) return std::nullopt;
    return cardText(FieldRange(line, 3, 8));
}

QString functionFromHex(const QString &twoDigits)
{
    return twoDigits == QLatin1String("FF") ? QString() : twoDigits;
}

QList<SlotRead> slotsFromMBusBlock(const QString &line)
{
    // Four 16-character slot records; an FF function and an all-F card both come back empty.
    const QString block = FieldRange(line, 30, 93);
    QList<SlotRead> out;
    for (int i = 0; i < 4; ++i) {
        SlotRead s;
        s.card = cardText(FieldRange(block, 16 * i + 7, 16 * i + 12));
        s.function = functionFromHex(FieldRange(block, 16 * i + 1, 16 * i + 2));
        out << s;
    }
    return out;
}

ParameterValues decodeParameterBlock(const QString &p, bool withModes)
{
    ParameterValues v;
    v.asAdr = HexToInt(FieldRange(p, 3, 4));
    v.relayT = HexToInt(FieldRange(p, 5, 6));
    v.rex = HexToInt(FieldRange(p, 7, 8));
    try {
        // Byte 0x05, bit 5: the third bit from the left of its high nibble.
        v.rcvOpenDoor = HexToBin(Field(p, 11, 1)).mid(2, 1) == QLatin1String("1");
    } catch (const ConversionError &) {
        // A non-hex character clears the door bit instead of ending the decode.
        v.rcvOpenDoor = false;
    }
    if (withModes) {
        try {
            const QString bits = HexToBin(FieldRange(p, 13, 14)); // byte 0x06, bit 7 first
            // Indices 0, 3 and 4 are where deviceModeByte puts devMode, the line mode
            // (isStandalone) and msb; other lengths keep the defaults.
            if (bits.size() == 8) {
                v.devMode = bits.at(0) == QLatin1Char('1') ? 1 : 0;
                v.devModeMsb = bits.at(4) == QLatin1Char('1') ? 1 : 0;
                v.isStandalone = bits.at(3) == QLatin1Char('1') ? 1 : 0;
            }
        } catch (const ConversionError &) {
        }
    }
    for (int i = 0; i < 4; ++i) v.freeProt[i] = DecodeFreeProtocolField(FieldRange(p, 17 + 8 * i, 24 + 8 * i));
    v.masterCard = HexToDecimalText(FieldRange(p, 55, 60));
    return v;
}

QString optionsByte(bool rContact, const QString (&freeProt)[4])
{
    QString bits = QStringLiteral("00") + (rContact ? QLatin1Char('1') : QLatin1Char('0'));
    // Free protocols 4 down to 1, set when the text has eight digits: rContact on with only
    // protocol 1 at eight digits gives 00100010, "22".
    for (int i = 3; i >= 0; --i) bits += freeProt[i].size() > 4 ? QLatin1Char('1') : QLatin1Char('0');
    bits += QLatin1Char('0');
    return BinToHex(bits, nullptr);
}

QString deviceModeByte(qint32 aLineMode, qint32 devMode, qint32 msb)
{
    auto bit = [](qint32 v) { return v == 1 ? QLatin1Char('1') : QLatin1Char('0'); };
    // devMode 1, line mode 0, msb 1 gives 10001000, "88".
    const QString bits = QString(bit(devMode)) + QStringLiteral("00") + bit(aLineMode) + bit(msb) + QStringLiteral("000");
    return BinToHex(bits, nullptr);
}

QString freeProtocolHalf(const QString &text, int half)
{
    // "1234" becomes "0000" then "1234"; an empty or irregular text gives zeros in both halves.
    if (text.size() == 4) return half == 1 ? QStringLiteral("0000") : text;
    if (text.size() == 8) return half == 1 ? text.left(4) : text.right(4);
    return QStringLiteral("0000");
}

QString masterCardHalf(const QString &text, int half)
{
    if (text.isEmpty()) return QStringLiteral("0000");
    const QString digits = Hex(qint32(text.toLongLong()), 6);
    // "255" as "0000FF" gives "0000" and "00FF".
    return half == 1 ? QStringLiteral("00") + digits.left(2) : digits.mid(2, 4);
}

QStringList parameterParts(const ParameterValues &v)
{
    QStringList p;
    p << QStringLiteral("00") + Hex(v.asAdr, 2);
    p << Hex(v.relayT, 2) + Hex(v.rex, 2);
    p << QStringLiteral("00") + optionsByte(v.rcvOpenDoor, v.freeProt);
    p << deviceModeByte(v.isStandalone, v.devMode, v.devModeMsb) + QStringLiteral("00");
    for (const QString &f : v.freeProt) p << freeProtocolHalf(f, 1) << freeProtocolHalf(f, 2);
    p << QStringLiteral("0000") << masterCardHalf(v.masterCard, 1) << masterCardHalf(v.masterCard, 2);
    return p;
}

// Fifteen four-character parts plus a trailing "0000" make the 64-character block.
QString encodeParameterBlock(const ParameterValues &v) { return parameterParts(v).join(QString()) + QStringLiteral("0000"); }

QString checkParameterInput(const ParameterValues &v)
{
    for (int i = 0; i < 4; ++i) {
        const qsizetype n = v.freeProt[i].size();
        // Lengths are checked first and match freeProtocolHalf's cases; the hex check then takes
        // uppercase digits only.
        if (n != 0 && n != 4 && n != 8) return QStringLiteral("Irregular length of Free protokol %1!").arg(i + 1);
    }
    // The dialog's keys let only hex digits in; a record from elsewhere may hold anything.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-F]*$"));
    for (int i = 0; i < 4; ++i)
        if (!hex.match(v.freeProt[i]).hasMatch())
            return QStringLiteral("Free protokol %1 may hold only the hex digits 0-9 and A-F!").arg(i + 1);
    const QString &m = v.masterCard;
    bool ok = true;
    // An empty master card is allowed and encodes as zeros; an empty return means the input
    // passed.
    if (!m.isEmpty() && (m.toLongLong(&ok) > kEmptyCard || !ok || m.toLongLong() < 0))
        return QStringLiteral("Irregular value of Master card [max. 16777215]! Input: ") + m;
    return QString();
}

} // namespace kdr::Layout
