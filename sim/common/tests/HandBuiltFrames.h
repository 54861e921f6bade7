// Command frames built byte by byte, as a driver and a panel of the 55 AB
// families lay them out, for the simulators' tests: written apart from the
// simulator's own builders so that a layout error on either side shows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace simtest {

using Bytes = std::vector<uint8_t>;

/// A request: 55 AB 00 00 55, length, number, 0, command, payload (two zero
/// bytes when shorter than 2), checksum 0, AA.
inline Bytes Request(uint8_t seqNo, uint8_t command, Bytes payload = {})
{
    while (payload.size() < 2) payload.push_back(0);
    const size_t length = payload.size() + 3;
    Bytes frame(payload.size() + 12, 0);
    const uint8_t head[10] = {0x55, 0xAB, 0x00, 0x00, 0x55, static_cast<uint8_t>(length >> 8),
                              static_cast<uint8_t>(length), seqNo, 0x00, command};
    std::copy(std::begin(head), std::end(head), frame.begin());
    std::copy(payload.begin(), payload.end(), frame.begin() + 10);
    frame.back() = 0xAA;
    return frame;
}

/// A response as a panel lays it out: result at 9, command at 10, data from 12.
inline Bytes Response(uint8_t seqNo, uint8_t result, uint8_t command, const Bytes& payload = {}, uint8_t subStatus = 0)
{
    const size_t length = payload.size() + 5;
    Bytes frame(payload.size() + 14, 0);
    const uint8_t head[12] = {0x55, 0xAB, 0x00, 0x00, 0x55, static_cast<uint8_t>(length >> 8),
                              static_cast<uint8_t>(length), seqNo, 0x00, result, command, subStatus};
    std::copy(std::begin(head), std::end(head), frame.begin());
    std::copy(payload.begin(), payload.end(), frame.begin() + 12);
    frame.back() = 0xAA;
    return frame;
}

/// The data of a response: its bytes after the 12-byte head and before the
/// checksum and end mark.
inline Bytes PayloadOf(const Bytes& response) { return Bytes(response.begin() + 12, response.end() - 2); }

} // namespace simtest
