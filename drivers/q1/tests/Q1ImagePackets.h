// Q1 image data packets as a panel sends them, for the driver's tests:
// prefix, sub-frame, frame and packet numbers and the position word
// little-endian, then the pixels (little-endian) and two closing bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace q1::q1test {

/// The value of pixel `i` of packet `packet` of frame `frame` in the tests.
inline uint16_t TestPixel(uint16_t frame, uint16_t packet, int32_t i)
{
    return static_cast<uint16_t>(frame * 1000 + packet * 64 + i);
}

inline std::vector<uint8_t> ImagePacket(uint16_t prefix, uint16_t frame, uint16_t packet, int32_t pixels,
                                        uint8_t subFrame = 0, uint16_t position = 0)
{
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(prefix & 0xFF), static_cast<uint8_t>(prefix >> 8),
                                  subFrame, 0,
                                  static_cast<uint8_t>(frame & 0xFF), static_cast<uint8_t>(frame >> 8),
                                  static_cast<uint8_t>(packet & 0xFF), static_cast<uint8_t>(packet >> 8),
                                  static_cast<uint8_t>(position & 0xFF), static_cast<uint8_t>(position >> 8)};
    for (int32_t i = 0; i < pixels; ++i) {
        const uint16_t value = TestPixel(frame, packet, i);
        bytes.push_back(static_cast<uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

} // namespace q1::q1test
