// Test helpers of the Q1 codecs: hex texts as byte vectors and a request's
// finished frame.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/q1/proto/Q1Request.h"
#include "testing/HexBytes.h"

namespace q1::test {

using Bytes = std::vector<uint8_t>;
using fpdtest::Hex;
using fpdtest::Join;
using fpdtest::ToHex;

/// The finished frame (runs Finalize).
inline Bytes FrameOf(CQ1Request& request)
{
    const uint16_t length = request.Finalize();
    return Bytes(request.Packet(), request.Packet() + length);
}

} // namespace q1::test
