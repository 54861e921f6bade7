// The command frames of the panels whose driver frames start 55 AB 00 00 55
// (the Q2 and Q1 families): the byte values a simulated panel checks in the
// driver's requests, and the builders of the frames it sends back. A panel
// family names what differs (SimFrameFamily); the layout is one.
//
// Request: 55 AB 00 00 55, big-endian length (payload + 3) in bytes 5-6, the
// sequence number at 7, 0 at 8, the command at 9, the payload from 10, a
// checksum byte 0 and the end mark 0xAA. Response: the same head, the
// acknowledgement at 9, the command answered at 10, a further byte at 11,
// data from 12, checksum and end mark; its length field is data + 5.
//
// Plain functions over bytes: any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/util/ByteOrder.h"

namespace simcore {

inline constexpr uint8_t kMagic0 = 0x55;
inline constexpr uint8_t kMagic1 = 0xAB;
inline constexpr uint8_t kHeaderByte4 = 0x55;
inline constexpr uint8_t kEndByte = 0xAA;
/// Byte 2 of a frame the panel sends unasked in push layout.
inline constexpr uint8_t kPrefixPush = 0xA5;
/// Byte 2 of a response.
inline constexpr uint8_t kPrefixResponse = 0x00;

/// Bytes of a request around its payload (head 10, checksum and end 2).
inline constexpr size_t kRequestOverhead = 12;
/// The length field counts bytes 7 to 9 of a request and its payload.
inline constexpr size_t kRequestLengthExtra = 3;
/// Shortest payload of a request (an empty one is padded with two zeros).
inline constexpr size_t kMinRequestPayload = 2;
/// Response: head 12 bytes, then the data, checksum and end byte.
inline constexpr size_t kResponseOverhead = 14;
inline constexpr size_t kResponseLengthExtra = 5;
/// Largest data the panel puts in one response or push.
inline constexpr size_t kMaxAnswerPayload = 0xFFFF - kResponseLengthExtra;

/// What tells one panel family's command frames from another's.
struct SimFrameFamily {
    const char* name;            ///< "q2", "q1"
    size_t maxRequestPayload;    ///< longest payload a driver puts in one request
};

namespace detail {

// Bytes 0-6 of a command frame with its length field.
inline void WriteCommandHead(std::vector<uint8_t>& out, uint8_t prefix, size_t lengthField)
{
    out[0] = kMagic0;
    out[1] = kMagic1;
    out[2] = prefix;
    out[3] = 0x00;
    out[4] = kHeaderByte4;
    WriteBe16(&out[5], static_cast<uint16_t>(lengthField));
}

} // namespace detail

/// A response: result byte at 9, the command answered at 10, the further
/// byte at 11, the data from 12 (cut at kMaxAnswerPayload), checksum 0, end 0xAA.
inline std::vector<uint8_t> BuildResponse(uint8_t seqNo, uint8_t result, uint8_t command, uint8_t subStatus,
                                          const std::vector<uint8_t>& payload)
{
    const size_t n = std::min(payload.size(), kMaxAnswerPayload);
    std::vector<uint8_t> frame(n + kResponseOverhead, 0);
    detail::WriteCommandHead(frame, kPrefixResponse, n + kResponseLengthExtra);
    frame[7] = seqNo;
    frame[9] = result;
    frame[10] = command;
    frame[11] = subStatus;
    std::copy_n(payload.begin(), n, frame.begin() + 12);
    frame[13 + n] = kEndByte; // the checksum byte before it stays 0
    return frame;
}

/// A push: prefix 0xA5, the command at 9, the payload from 10.
inline std::vector<uint8_t> BuildPush(uint8_t seqNo, uint8_t command, const std::vector<uint8_t>& payload)
{
    const size_t n = std::min(payload.size(), kMaxAnswerPayload);
    std::vector<uint8_t> frame(n + kRequestOverhead, 0);
    detail::WriteCommandHead(frame, kPrefixPush, n + kRequestLengthExtra);
    frame[7] = seqNo;
    frame[9] = command;
    std::copy_n(payload.begin(), n, frame.begin() + 10);
    frame[11 + n] = kEndByte;
    return frame;
}

} // namespace simcore
