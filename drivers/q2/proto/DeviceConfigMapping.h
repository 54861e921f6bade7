// Brisa's mapping of the panel's 512-byte configuration block
// (drivers/q2/proto/DeviceConfigBlock.h): its two conversions to and from
// DeviceConfigRecord, and the VT voltage's formulas.
//
// Multi-byte numbers in the block are little-endian. Read-only fields
// (product number, versions, build times, the serial-length flag) and the
// bytes no field covers are never written by the encoder: it writes into a
// block image that already holds the last block read, so they go back to the
// panel as they came. Neither conversion can fail; the decoder reads exactly
// the 512 bytes of the block (callers check the payload length first).
// Stateless; any thread, on the caller's own block and record.
#pragma once

#include <cstdint>

#include "drivers/q2/proto/DeviceConfigBlock.h"
#include "drivers/q2/proto/DeviceConfigRecord.h"

namespace q2 {

/// Fills every field the block holds; the record's other fields
/// (AutoPowerOffTimeOut) keep their values.
void DecodeDeviceConfig(const DeviceConfigBlock& block, DeviceConfigRecord& record);

/// Writes every writable field of the record into `block`, which holds the
/// last block read. An address or MAC text that does not hold all its numbers
/// leaves that field's bytes as they were.
void EncodeDeviceConfig(const DeviceConfigRecord& record, DeviceConfigBlock& block);

/// The VT voltage of a raw value at bytes 84-85, by the product's formula.
float DeviceConfigVtFromRaw(int32_t productNo, uint16_t raw);
/// The raw value of a VT voltage, by the product's formula: truncated toward
/// zero, low 16 bits; a voltage whose raw value is not a finite number within
/// 64 bits gives 0.
uint16_t DeviceConfigVtToRaw(int32_t productNo, float volts);

} // namespace q2
