// The panel's 512-byte configuration block (DeviceConfigBlock) as the Q2
// configuration commands carry it, and the forms its fields take (the text
// fields' codec is DeviceConfigText.h, shared with the Q1 block). Where each
// field sits is a driver's own mapping of the block (Brisa's is
// drivers/q2/proto/DeviceConfigMapping.h); the forms here are what such a
// mapping is written with. Multi-byte numbers in the block are little-endian
// (framework/util/ByteOrder.h reads and writes them).
// Stateless; any thread, on the caller's own block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "drivers/shared/proto/DeviceConfigText.h"

namespace q2 {

inline constexpr size_t kDeviceConfigBlockSize = 512;

using DeviceConfigBlock = std::array<uint8_t, kDeviceConfigBlockSize>;

/// The product number: the block's first 16-bit field, which every mapping
/// of the block shares.
uint16_t DeviceConfigProductNo(const DeviceConfigBlock& block);

// The two formulas of the VT voltage (the raw value at bytes 84-85). Which
// products take which is a driver's own product list.

/// The formula around raw 965: (965 - raw) * 1.05 / 865 + 0.65, in single
/// precision as the panel's own tools compute it.
float VtFromRaw965(uint16_t raw);
/// Its inverse as the panel's tools write it: 965 - (v - 0.65) * 865 /
/// 1.0499999999999998 (not 1.05) + 0.5 in double precision, truncated
/// toward zero, low 16 bits.
uint16_t VtToRaw965(float volts);
/// The linear formula: raw * 24.4 / (1024 * 6.65) + 1.22, in double
/// precision, given as single precision.
float VtFromRawLinear(uint16_t raw);
/// Its inverse: (v - 1.22) * 1024 * 6.65 / 24.4 + 0.5, truncated toward zero,
/// low 16 bits.
uint16_t VtToRawLinear(float volts);

} // namespace q2
