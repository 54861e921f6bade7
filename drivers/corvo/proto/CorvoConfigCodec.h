// The Corvo mapping of the panel's 512-byte configuration block
// (q2::DeviceConfigBlock) onto its DeviceConfigRecord, both ways.
//
// Multi-byte numbers in the block are little-endian. The read-only fields
// (product number, versions, build times) and every byte no field covers are
// never written by the encoder: it writes into a block that already holds
// the last block read, so they go back to the panel as they came. An address
// or MAC text that does not parse leaves its bytes as they were, as does the
// part of the serial number beyond a shorter text. Neither conversion can
// fail; the decoder reads exactly the 512 bytes of the block (callers check
// the payload's length first).
//
// Stateless; any thread, on the caller's own block and record.
#pragma once

#include <cstdint>

#include "drivers/corvo/proto/CorvoConfigRecord.h"
#include "drivers/q2/proto/DeviceConfigBlock.h"

namespace corvo {

/// How byte 148 decodes into FreesyncSubFlow: 2 stays 2 in both builds;
/// the second build also keeps 3; every other value decodes as 1.
enum class FreesyncSubFlowRule : uint8_t {
    kTwoOnly,     ///< the first build
    kTwoAndThree, ///< the second build
};

/// Fills every field of the record from the block.
void DecodeDeviceConfig(const q2::DeviceConfigBlock& block, DeviceConfigRecord& record, FreesyncSubFlowRule rule);

/// Writes the record's written fields into `block`, which holds the last
/// block read.
void EncodeDeviceConfig(const DeviceConfigRecord& record, q2::DeviceConfigBlock& block);

/// Whether a product number takes the VT formula around raw 965 (the family
/// kVtFormula965); every other takes the linear one.
bool HasVtFormula965(int32_t productNo);

} // namespace corvo
