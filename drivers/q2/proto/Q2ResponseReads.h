// Bounded reads of a received Q2 command frame that every driver of Q2
// frames uses: a byte a view may lack, the next payload values with 0 for
// what the frame does not hold, and the payload that is really there.
// Plain inline functions: any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "drivers/q2/proto/Q2Response.h"

namespace q2 {

/// The byte a view points at, or 0 for a byte the frame does not hold.
inline uint8_t ByteAt(const uint8_t* byte) { return byte != nullptr ? *byte : 0; }

/// Payload byte `i`, or 0 beyond the payload.
inline uint8_t ByteOr0(std::span<const uint8_t> payload, size_t i) { return i < payload.size() ? payload[i] : 0; }

/// The first four payload bytes of a template switch answer (operation,
/// kind, outcome, file index); 0 for each the payload does not hold.
inline std::array<uint8_t, 4> SwitchAnswerBytes(std::span<const uint8_t> payload)
{
    return {ByteOr0(payload, 0), ByteOr0(payload, 1), ByteOr0(payload, 2), ByteOr0(payload, 3)};
}

/// The next payload values, 0 when the payload ends before them.
inline uint8_t ReadU8Or0(CQ2Response& frame)
{
    uint8_t value = 0;
    frame.ReadU8(value);
    return value;
}
inline uint16_t ReadU16Or0(CQ2Response& frame)
{
    uint16_t value = 0;
    frame.ReadU16(value);
    return value;
}

/// The payload of a command frame that is there: at most the length field's
/// payload, and no byte past the delivered bytes. Views the frame's bytes.
inline std::span<const uint8_t> WholePayload(const CQ2Response& frame)
{
    const uint32_t start = frame.IsPush() ? 10 : 12;
    if (frame.Frame() == nullptr || frame.FrameLength() <= start) return {};
    const uint32_t delivered = frame.FrameLength() - start;
    const uint32_t length = frame.PayloadLength() < delivered ? frame.PayloadLength() : delivered;
    return {frame.Frame() + start, length};
}

} // namespace q2
