// How a Q2 driver writes its table of ROM-bound fields (Q2RomBinding.h):
// the four copies by short names and one row macro, the same for every
// driver's record. Each driver keeps its own table; include this only in
// the file that holds it.
#pragma once

#include <cstdint>

#include "drivers/q2/common/Q2RomBinding.h"

namespace q2::rom_copies {

// The copies, short, for a table.
inline constexpr uint8_t U = kRomUser;
inline constexpr uint8_t UW = kRomUserWrite;
inline constexpr uint8_t F = kRomFactory;
inline constexpr uint8_t FW = kRomFactoryWrite;

} // namespace q2::rom_copies

/// One row of a Q2RomField table: the field's name (its attribute suffix and
/// the record's member) and the copies that bind it.
#define Q2_ROM(name, families) {#name, families, [](auto& r) -> BoundField { return &r.name; }}
