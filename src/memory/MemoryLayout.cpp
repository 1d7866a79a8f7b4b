#include "memory/MemoryLayout.h"

#include "bus/Codec.h"

namespace kdr::Layout {

using namespace Codec;

std::optional<HlxAddress> hlxCardAddress(qint32 id)
{
    if (!isSlotId(id)) return std::nullopt;
    const qint32 q = (id + kSlotsPerBlock - 1) / kSlotsPerBlock; // block 1..125
    HlxAddress a;
    a.page = FirstPage + q % 16;
    a.subPage = id <= 480 ? -1 : 0x8100 + q;
    a.readLocation = FirstLocation + kSlotSize * ((id - 1) % kSlotsPerBlock);
    return a;
}

std::optional<qint32> mbusCardAddress(qint32 id)
{
    if (!isSlotId(id)) return std::nullopt;
    return kFirstCardAddress + kSlotSize * (id - 1);
}

QString cardHex(qint32 cardNo)
{
    return Hex(cardNo <= 0 || cardNo > kEmptyCard ? kEmptyCard : cardNo, 6);
}

QString writtenFunction(const QString &tableCode, bool deleteMode)
{
    if (deleteMode) return QStringLiteral("FF");
    return tableCode.isEmpty() ? QStringLiteral("40") : tableCode;
}

std::array<QString, 3> hlxWriteParts(qint32 cardNo, const QString &function)
{
    const QString c = cardHex(cardNo);
    return {function + QStringLiteral("FF"), QStringLiteral("FF") + c.left(2), c.right(4)};
}

QString mbusSlotRecord(qint32 cardNo, const QString &function)
{
    return function + QStringLiteral("FFFF") + cardHex(cardNo) + QStringLiteral("FFFF");
}

namespace {
QString cardText(const QString &sixDigits)
{
    const QString t = HexToDecimalText(sixDigits);
    return t == QLatin1String("16777215") ? QString() : t;
}
} // namespace

std::optional<QString> cardFromHlxAnswer(const QString &line)
{
    if (Field(line, 1, 2) != QLatin1String("FF")) return std::nullopt;
    return cardText(FieldRange(line, 3, 8));
}

QString functionFromHex(const QString &twoDigits)
{
    return twoDigits == QLatin1String("FF") ? QString() : twoDigits;
}

QList<SlotRead> slotsFromMBusBlock(const QString &line)
{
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
        v.rcvOpenDoor = false;
    }
    if (withModes) {
        try {
            const QString bits = HexToBin(FieldRange(p, 13, 14)); // byte 0x06, bit 7 first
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

} // namespace kdr::Layout
