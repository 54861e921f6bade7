// Test helpers: hex texts as byte vectors and a request's finished frame.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/q2/proto/Q2Request.h"

namespace q2 {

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

/// Hex text of bytes, for failure messages.
inline std::string ToHex(const Bytes& bytes)
{
    std::ostringstream out;
    out << std::hex << std::uppercase;
    for (uint8_t b : bytes) out << (b < 16 ? "0" : "") << int(b) << ' ';
    return out.str();
}

} // namespace q2
