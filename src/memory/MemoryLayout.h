#pragma once
// Where a reader keeps its parameters and card slots, and how the two bus kinds address them.
//
// Memory is made of 256-byte blocks. Block 0 holds the 32-byte parameter block; block q (1..125)
// holds slots 32q-31 .. 32q, 8 bytes each, so slot k lies at linear address 256 + 8(k-1).
//
// Slot record (8 bytes):
//   0      function byte (high nibble 4 = R contact, low nibble = function number; FF = none)
//   1..2   FF FF
//   3..5   card number, 24 bits, most significant byte first; FFFFFF = empty slot
//   6..7   FF FF
//
// HLX:BUS (9600 baud) reaches a block through a page select (0x0810 + q mod 16) and, for blocks
// 16 and up, a subpage select (0x8100 + q). Read codes 0x84LL return the 4 bytes at offset LL,
// write codes 0x82LL take 2 bytes. M:BUS (28800 baud) uses linear addresses.
//
//   bank  slots        blocks    pages            subpages
//   0     1..480       1..15     0x0811..0x081F   none (page 0x0810 alone is block 0)
//   1     481..992     16..31    0x0810..0x081F   0x8110..0x811F
//   ...
//   7     3553..4000   112..125  0x0810..0x081D   0x8170..0x817D
#include "bus/CardLocation.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>
#include <optional>

namespace kdr::Layout {

inline constexpr qint32 kEmptyCard = 0xFFFFFF;     // an empty slot's card number
inline constexpr qint32 kMaxValidCard = 0xFFFFFE;  // 16777214

// 9600 read/write codes.
inline constexpr qint32 kReadCode = 0x8400;
inline constexpr qint32 kWriteCode = 0x8200;
inline constexpr qint32 kParamReadFirst = 0x8400;
inline constexpr qint32 kParamReadLast = 0x841C;   // eight 4-byte reads cover the block
inline constexpr qint32 kFunctionPageEnd = 0x8500; // function reads run 2 bytes before card reads

// The slot addresses (hlxCardAddress, mbusCardAddress) are in bus/CardLocation.h.

// The 6-digit card text written into a slot: empty and 0 mean an empty slot.
QString cardHex(qint32 cardNo);
// Function byte as written: "FF" in delete mode, otherwise the table's code, "40" when it has none.
QString writtenFunction(const QString &tableCode, bool deleteMode);
// Exactly two hexadecimal digits: the only function text a slot record can carry.
bool isFunctionByte(const QString &function);
// 9600: the three 2-byte writes of slot bytes 0-1, 2-3, 4-5 (bytes 6-7 are left alone).
std::array<QString, 3> hlxWriteParts(qint32 cardNo, const QString &function);
// M:BUS: the whole 8-byte slot record as 16 hex digits.
QString mbusSlotRecord(qint32 cardNo, const QString &function);

// What the answers of a card or function read hold.
// 9600 card read answer (bytes 2..5): "FF" + card; nullopt when it is another protocol.
// The card is empty (null text) for an empty slot.
std::optional<QString> cardFromHlxAnswer(const QString &line);
// Function from its two hex digits; "FF" is no function (empty).
QString functionFromHex(const QString &twoDigits);
// M:BUS block answer: the 4 slots of 32 bytes that start at character 30.
struct SlotRead {
    QString card;     // decimal, empty for an empty slot
    QString function; // two hex digits, empty for none
};
QList<SlotRead> slotsFromMBusBlock(const QString &line);

// The parameter block (32 bytes, 64 hex digits).
//   0x00 00 | 0x01 AS address | 0x02 relay-time code | 0x03 REX code | 0x04 00
//   0x05 flags: bit 5 = R contact on the door opener protocol, bits 1..4 = free protocol 1..4 is 32-bit
//   0x06 modes: bit 7 = reader mode, bit 4 = do NOT check the A line, bit 3 = MSB first
//   0x07 00 | 0x08..0x17 free protocols 1..4 (4 bytes each; 16-bit ones as 0000XXXX)
//   0x18..0x1A 000000 | 0x1B..0x1D master card, 24 bits | 0x1E..0x1F 0000
struct ParameterValues {
    qint32 asAdr = 0;
    qint32 relayT = 0;
    qint32 rex = 0;
    bool rcvOpenDoor = false;
    qint32 devMode = 0;
    qint32 devModeMsb = 0;
    qint32 isStandalone = 0;
    QString freeProt[4];
    QString masterCard;
};
// Decodes a parameter block given as 64 hex digits. The mode byte is looked at only when
// `withModes` (reader software 2.0.6 and later). Throws ConversionError for a field that is not
// hex, except the R-contact bit (false) and the mode bits (0).
ParameterValues decodeParameterBlock(const QString &hex64, bool withModes);

// The encode side. Byte 0x05: 0, 0, R contact, 32-bit flags of free protocol 4, 3, 2, 1, 0.
QString optionsByte(bool rContact, const QString (&freeProt)[4]);
// Byte 0x06: device mode, 0, 0, A-line mode, bit order, 0, 0, 0.
QString deviceModeByte(qint32 aLineMode, qint32 devMode, qint32 msb);
// Half 1 or 2 of a free protocol: 4 digits -> 0000 and the digits, 8 -> first and last four,
// anything else -> 0000 for both.
QString freeProtocolHalf(const QString &text, int half);
// Half 1 or 2 of the master card: 00 + its first two hex digits of six, then the other four;
// empty -> 0000 both.
QString masterCardHalf(const QString &text, int half);
// The block as fifteen 2-byte parts, bytes 0x00..0x1D in order: the 9600 write sends them in
// five rounds of three.
QStringList parameterParts(const ParameterValues &v);
// The whole 32-byte block as 64 hex digits (the M:BUS write).
QString encodeParameterBlock(const ParameterValues &v);

// The input checks of the parameter dialog; the error message, or empty when the values pass.
// Free protocols must be empty, 4 or 8 characters; the master card empty or at most 16777215.
QString checkParameterInput(const ParameterValues &v);

} // namespace kdr::Layout
