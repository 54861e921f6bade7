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

namespace q1::test {

using Bytes = std::vector<uint8_t>;

/// "55 AB 00" -> {0x55, 0xAB, 0x00}; blanks between bytes are optional.
inline Bytes Hex(const std::string& text)
{
    Bytes bytes;
    std::string digits;
    for (char c : text)
        if (c != ' ') digits.push_back(c);
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

/// Byte vectors joined.
inline Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

/// The finished frame (runs Finalize).
inline Bytes FrameOf(CQ1Request& request)
{
    const uint16_t length = request.Finalize();
    return Bytes(request.Packet(), request.Packet() + length);
}

/// Hex text of bytes, for failure messages.
inline std::string ToHex(const Bytes& bytes)
{
    std::ostringstream out;
    out << std::hex << std::uppercase;
    for (uint8_t b : bytes) out << (b < 16 ? "0" : "") << int(b) << ' ';
    return out.str();
}

} // namespace q1::test
