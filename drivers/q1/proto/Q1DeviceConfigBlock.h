// The Q1 panel's 256-byte configuration block (DeviceConfigBlock) and its
// two conversions to and from DeviceConfigRecord (Q1). The panel keeps one
// block for the user configuration and one for the factory configuration.
//
// Numbers are little-endian, 1 to 3 bytes. Texts: versions and addresses
// "%d.%d.%d.%d" of four bytes highest offset first; MACs
// "%02X%02X%02X%02X%02X%02X" of six bytes highest offset first; build times
// "%02u-%02u-%02u:%u" of four bytes in offset order; the serial number 13
// characters, the first at byte 255 and the last at 243 (a zero byte ends
// it); the texts go through the text codec every block shares
// (drivers/shared/proto/DeviceConfigText.h). The decoder reads exactly the 256
// bytes of the block. The encoder writes only the bytes of the fields it
// covers, into a block that holds the last block read, so every other byte
// goes back to the panel as it came; a text that does not hold what its form
// needs (four numbers, six hex pairs, 13 serial characters) leaves its bytes
// as they were.
// Stateless; any thread, on the caller's own block and record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "drivers/q1/proto/Q1DeviceConfigRecord.h"

namespace q1 {

inline constexpr size_t kQ1DeviceConfigBlockSize = 256;

using DeviceConfigBlock = std::array<uint8_t, kQ1DeviceConfigBlockSize>;

/// Fills every field of the record from the block.
void DecodeDeviceConfig(const DeviceConfigBlock& block, DeviceConfigRecord& record);

/// Writes every field of the record into `block`, which holds the last
/// block read; bytes that no field covers keep their values.
void EncodeDeviceConfig(const DeviceConfigRecord& record, DeviceConfigBlock& block);

/// The VT voltage of a raw value at bytes 84-85: raw x 24.4 / (1024 x 6.65)
/// + 1.22, worked in double precision.
float DeviceConfigVtFromRaw(uint16_t raw);
/// The raw value of a VT voltage: (VT - 1.22) x 1024 x 6.65 / 24.4 + 0.5 in
/// double precision, held to 0..65535 (NaN gives 0), truncated toward zero.
uint16_t DeviceConfigVtToRaw(float volts);

} // namespace q1
