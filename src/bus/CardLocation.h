#pragma once
// Where a card slot lies in a reader's memory, as each bus kind addresses it. The engine's
// location calculators and the memory operations share these.
//
// Memory is made of 256-byte blocks; block q (1..125) holds slots 32q-31 .. 32q, 8 bytes each, so
// slot k lies at linear address 256 + 8(k-1) (M:BUS). HLX:BUS (9600 baud) reaches a block through
// a page select (0x0810 + q mod 16) and, for blocks 16 and up, a subpage select (0x8100 + q).
#include <QtGlobal>

#include <optional>

namespace kdr::Layout {

inline constexpr int kBlockSize = 256;
inline constexpr int kSlotSize = 8;
inline constexpr int kSlotsPerBlock = 32;
inline constexpr qint32 kMinSlot = 1;
inline constexpr qint32 kMaxSlot = 4000;
inline constexpr qint32 kFirstCardAddress = 256;     // slot 1, linear
inline constexpr qint32 kReadToWriteOffset = 0x0202; // card-number read code -> write code of byte 0

inline bool isSlotId(qint32 id) { return id >= kMinSlot && id <= kMaxSlot; }

// The HLX:BUS address of a slot: page, subpage (-1: none) and the read location of its card
// number (slot bytes 2..5). nullopt outside 1..4000.
struct HlxAddress {
    qint32 page = 0;
    qint32 subPage = -1;
    qint32 readLocation = 0;
    qint32 writeLocation() const { return readLocation - kReadToWriteOffset; } // slot byte 0
};
std::optional<HlxAddress> hlxCardAddress(qint32 id);
// Linear address of a slot's first byte; nullopt outside 1..4000.
std::optional<qint32> mbusCardAddress(qint32 id);

} // namespace kdr::Layout
