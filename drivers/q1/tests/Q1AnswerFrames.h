// Q1 answer frames as a panel sends them, for the driver's tests: the
// acknowledgement at byte 9, the command answered at 10, data from 12,
// the length field the data's count + 5.
#pragma once

#include <cstdint>
#include <vector>

namespace q1::q1test {

inline std::vector<uint8_t> AnswerFrame(uint8_t ack, uint8_t cmd, const std::vector<uint8_t>& data = {},
                                        uint8_t sequence = 0)
{
    const uint16_t length = static_cast<uint16_t>(data.size() + 5);
    std::vector<uint8_t> frame = {0x55, 0xAB, 0, 0, 0x55, static_cast<uint8_t>(length >> 8),
                                  static_cast<uint8_t>(length & 0xFF), sequence, 0, ack, cmd, 0};
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(0);
    frame.push_back(0xAA);
    return frame;
}

/// An answer carrying one big-endian 16-bit word.
inline std::vector<uint8_t> WordAnswer(uint8_t ack, uint8_t cmd, uint16_t word)
{
    return AnswerFrame(ack, cmd, {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word & 0xFF)});
}

} // namespace q1::q1test
