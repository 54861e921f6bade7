// Test helpers: hex texts as byte vectors and a request's finished frame.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/q2/proto/Q2Request.h"
#include "testing/HexBytes.h"

namespace q2 {

using Bytes = std::vector<uint8_t>;
using fpdtest::Hex;
using fpdtest::Join;
using fpdtest::ToHex;

/// The text's bytes in a zero-filled field of `width`.
inline Bytes Field(const std::string& text, size_t width)
{
    Bytes field(width, 0);
    for (size_t i = 0; i < width && i < text.size(); ++i) field[i] = static_cast<uint8_t>(text[i]);
    return field;
}

/// The finished frame (runs Finalize).
inline Bytes FrameOf(CQ2Request& request)
{
    const uint16_t length = request.PacketLength();
    return Bytes(request.Packet(), request.Packet() + length);
}

/// The payload of a finished frame.
inline Bytes PayloadOf(CQ2Request& request)
{
    const Bytes frame = FrameOf(request);
    return Bytes(frame.begin() + 10, frame.end() - 2);
}

} // namespace q2
