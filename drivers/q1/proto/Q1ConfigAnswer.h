// ExtractConfigBlock: the configuration block that a panel's answer to a
// configuration read (0x75 user, 0x7E factory) carries at bytes 12 to 267.
//
// Panel input is hostile: the block is taken only from an 0xAB55 frame
// whose length field is at least 261 (the 256 block bytes and the 5 bytes
// before them that it counts) and whose delivered bytes hold all of it;
// any other frame gives 256 zero bytes.
//
// Stateless; any thread.
#pragma once

#include <cstdint>

#include "drivers/q1/proto/Q1DeviceConfigBlock.h"

namespace q1 {

/// The least length field of an answer that carries a whole block.
inline constexpr uint16_t kQ1ConfigAnswerMinLength = 261;

/// Fills `block` from the `length` bytes at `frame`: true with the block's
/// bytes, or false with 256 zeros (null frame, another prefix, a length
/// field below 261, or fewer delivered bytes than the block needs).
bool ExtractConfigBlock(const uint8_t* frame, uint32_t length, DeviceConfigBlock& block);

} // namespace q1
