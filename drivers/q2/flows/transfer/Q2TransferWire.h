// The two frame kinds of an in-band file transfer on the image channel: the
// 512-byte step frame (kQ2WordUpgradeStep) that opens and closes a transfer,
// and the 32,786-byte file packet (kQ2WordFilePacket) that carries up to
// 32,768 file bytes.
// All integers little-endian. Pure functions over caller-owned buffers; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "drivers/q2/proto/Q2FrameKind.h"
#include "framework/util/ByteOrder.h"

namespace q2 {

namespace q2xfer {

inline constexpr uint16_t kTrailer = 0xFFFF;
inline constexpr size_t kStepFrameSize = 512;
inline constexpr size_t kFilePacketSize = 32786;
inline constexpr uint32_t kPacketDataSize = 32768;
inline constexpr size_t kNameSize = 256;

// Step frame offsets.
inline constexpr size_t kStepOffStep = 2;
inline constexpr size_t kStepOffLength = 4;
inline constexpr size_t kStepOffKind = 6;
inline constexpr size_t kStepOffResult = 8;
inline constexpr size_t kStepOffPacketWord = 10;
inline constexpr size_t kStepOffFileType = 12;
inline constexpr size_t kStepOffSize = 14;
inline constexpr size_t kStepOffPackets = 18;
inline constexpr size_t kStepOffPerPacket = 22;
inline constexpr size_t kStepOffName = 26;
inline constexpr size_t kStepOffMsPerMiB = 282;
inline constexpr size_t kStepOffTrailer = 510;

// File packet offsets.
inline constexpr size_t kPacketOffFileType = 2;
inline constexpr size_t kPacketOffLength = 4;
inline constexpr size_t kPacketOffNumber = 8;
inline constexpr size_t kPacketOffCount = 12;
inline constexpr size_t kPacketOffData = 16;
inline constexpr size_t kPacketOffTrailer = 32784;

// Steps and kinds of a step frame.
inline constexpr uint16_t kStepStart = 1;
inline constexpr uint16_t kStepEnd = 2;
inline constexpr uint16_t kStepAbort = 3;
inline constexpr uint16_t kKindRequest = 1;
inline constexpr uint16_t kKindResponse = 2;
/// The result of a response step frame.
inline constexpr uint16_t kStepResultOk = 0;
inline constexpr uint16_t kStepResultFailed = 1;
/// The part of a file's send limit that does not grow with its size.
inline constexpr int64_t kTransferBaseLimitMs = 8000;

using StepFrame = std::span<uint8_t, kStepFrameSize>;
using ConstStepFrame = std::span<const uint8_t, kStepFrameSize>;

/// Packets a file of `size` bytes travels in (remainder rounded up).
uint32_t PacketCount(uint32_t size);
/// The total send limit of a file: ((size >> 20) + 1) x msPerMiB + kTransferBaseLimitMs,
/// saturated at INT32_MAX.
int32_t TransferTimeLimit(uint32_t size, uint32_t msPerMiB);

/// Zeroes `frame` and fills it as the host's start request: step 1, length
/// 512, kind 1, result 1, kQ2WordFilePacket, the type, size, packet count, 32,768, at
/// most 256 bytes of `name`, the time per MiB and the trailer.
void BuildStartRequest(StepFrame frame, uint16_t fileType, uint32_t size, std::string_view name, uint32_t msPerMiB);

/// The fields of a step frame. The name is read up to its first zero byte
/// and never beyond its 256 bytes.
struct StepFields {
    uint16_t step = 0;
    uint16_t length = 0;
    uint16_t kind = 0;
    uint16_t result = 0;
    uint16_t fileType = 0;
    uint32_t size = 0;
    uint32_t packets = 0;
    std::string name;
};
StepFields ParseStep(ConstStepFrame frame);

/// The header of a file packet; `valid` only for a frame of exactly 32,786
/// bytes whose length field is 32,786 and whose count is at most 32,768.
struct PacketFields {
    bool valid = false;
    uint16_t fileType = 0;
    uint32_t length = 0;
    uint32_t number = 0;
    uint32_t count = 0;
};
PacketFields ParsePacket(std::span<const uint8_t> packet);

/// Sets the fixed words of a packet buffer (kQ2WordFilePacket, length, trailer).
void InitPacket(std::span<uint8_t, kFilePacketSize> packet);

} // namespace q2xfer

} // namespace q2
