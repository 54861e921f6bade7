// The Q2 frames as the simulated panel reads and writes them: the byte
// values it checks in the driver's command frames, and the builders of the
// frames it sends back (responses, pushes, image control frames, image
// packet headers). The panel's own reading of the protocol's byte tables; it
// shares nothing with the driver's frame classes, so that a layout error on
// either side shows against the other.
//
// Plain functions over bytes: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/util/ByteOrder.h"

namespace simq2 {

// First 16-bit word of a frame (bytes 0-1, little-endian).
inline constexpr uint16_t kWordCommand = 0xAB55;
inline constexpr uint16_t kWordControl = 0xABBA;
inline constexpr uint16_t kWordFilePacket = 0xAB66;
inline constexpr uint16_t kWordTransferStep = 0xAB67;

// Command frame header: 55 AB 00 00 55, big-endian length in bytes 5-6.
inline constexpr uint8_t kMagic0 = 0x55;
inline constexpr uint8_t kMagic1 = 0xAB;
inline constexpr uint8_t kHeaderByte4 = 0x55;
inline constexpr uint8_t kEndByte = 0xAA;
/// Byte 2 of a frame the panel sends unasked.
inline constexpr uint8_t kPrefixPush = 0xA5;
/// Byte 2 of a response.
inline constexpr uint8_t kPrefixResponse = 0x00;

/// Bytes of a request around its payload (header 10, checksum and end 2).
inline constexpr size_t kRequestOverhead = 12;
/// The length field counts bytes 7 to 9 of a request and its payload.
inline constexpr size_t kRequestLengthExtra = 3;
/// Longest payload a driver puts in one request.
inline constexpr size_t kMaxRequestPayload = 1018;
/// Shortest payload of a request (an empty one is padded with two zeros).
inline constexpr size_t kMinRequestPayload = 2;
/// Response: header 12 bytes (result, echoed command, sub-status), then the
/// payload, checksum and end byte; the length field is payload + 5.
inline constexpr size_t kResponseOverhead = 14;
inline constexpr size_t kResponseLengthExtra = 5;
/// Largest payload the panel puts in one response or push.
inline constexpr size_t kMaxAnswerPayload = 0xFFFF - kResponseLengthExtra;

// Result bytes of a response.
inline constexpr uint8_t kResultOk = 0x80;
inline constexpr uint8_t kResultNotSupported = 0x81;
inline constexpr uint8_t kResultOutOfSequence = 0x85;
inline constexpr uint8_t kResultBusy = 0x86;
inline constexpr uint8_t kResultExposureTimeout = 0x87;
inline constexpr uint8_t kResultParameterError = 0xC2;

// Command codes the core itself looks at.
inline constexpr uint8_t kCmdSyncSeqNo = 0x00;   ///< also the control release (two payload bytes)
inline constexpr uint8_t kCmdReset = 0x01;
inline constexpr uint8_t kCmdAsyncFinish = 0xEB; ///< push: an asynchronous command finished
inline constexpr uint8_t kCmdReadWifiScanList = 0x66; ///< its finish push carries the scan list
/// Payload length of the sequence synchronisation (year BE16, month .. second).
inline constexpr size_t kSyncPayload = 7;

// Image control frames.
inline constexpr size_t kControlFrameMin = 34;
/// The most bytes of a control frame that the driver echoes back.
inline constexpr size_t kControlEchoMax = 1472;
inline constexpr uint8_t kControlBegin = 1;
inline constexpr uint8_t kControlEnd = 2;
inline constexpr size_t kControlTypeOffset = 16;
inline constexpr size_t kControlKindOffset = 19;
inline constexpr size_t kControlFrameNoOffset = 20;
inline constexpr size_t kControlAckOffset = 23;
inline constexpr size_t kControlIncompleteOffset = 24;
inline constexpr size_t kControlExposureLineOffset = 26;
inline constexpr size_t kControlImageIdOffset = 28;

// Image packets: a 16-byte header, the pixel data, two trailing bytes.
inline constexpr size_t kPacketHeader = 16;
inline constexpr size_t kPacketTrailer = 2;
inline constexpr uint8_t kKindPreview = 0x11;

/// A response: result byte at 9, the echoed command at 10, the sub-status at
/// 11, the payload from 12 (cut at kMaxAnswerPayload), checksum 0, end 0xAA.
std::vector<uint8_t> BuildResponse(uint8_t seqNo, uint8_t result, uint8_t command, uint8_t subStatus,
                                   const std::vector<uint8_t>& payload);
/// A push: prefix 0xA5, the command at 9, the payload from 10.
std::vector<uint8_t> BuildPush(uint8_t seqNo, uint8_t command, const std::vector<uint8_t>& payload);
/// An image control frame of `length` bytes (at least kControlFrameMin; the
/// length field says the same) with every field the driver reads.
std::vector<uint8_t> BuildControlFrame(uint8_t type, uint8_t imageKind, uint16_t frameNo, uint16_t exposureLine,
                                       uint32_t imageId, uint16_t length);
/// Writes the 16-byte header of an image packet at `out`.
void WritePacketHeader(uint8_t* out, uint16_t word, uint16_t packetNo, uint16_t rowCode, uint16_t frameNo);

} // namespace simq2
