/*
 * Maps a slot 1..4000 to its HLX:BUS page, subpage and card-number read location, or to its M:BUS
 * linear address.
 */
#include "bus/CardLocation.h"

#include "bus/Codec.h"

namespace kdr::Layout {

std::optional<HlxAddress> hlxCardAddress(qint32 id)
{
    if (!isSlotId(id)) return std::nullopt;
    const qint32 q = (id + kSlotsPerBlock - 1) / kSlotsPerBlock; // block 1..125
    HlxAddress a;
    a.page = Codec::FirstPage + q % 16;
    // Slots up to 480 fill blocks 1..15 and take no subpage; slot 481 lies in block 16, which
    // gives subpage 0x8110.
    a.subPage = id <= 480 ? -1 : 0x8100 + q;
    a.readLocation = Codec::FirstLocation + kSlotSize * ((id - 1) % kSlotsPerBlock);
    return a;
}

std::optional<qint32> mbusCardAddress(qint32 id)
{
    if (!isSlotId(id)) return std::nullopt;
    return kFirstCardAddress + kSlotSize * (id - 1);
}

} // namespace kdr::Layout
