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
#include "sim/common/SimCommandFrame.h"

namespace simq2 {

// First 16-bit word of a frame (bytes 0-1, little-endian).
inline constexpr uint16_t kWordCommand = 0xAB55;
inline constexpr uint16_t kWordControl = 0xABBA;
inline constexpr uint16_t kWordFilePacket = 0xAB66;
inline constexpr uint16_t kWordTransferStep = 0xAB67;

// The command frames' head, sizes and builders are the panel families'
// common layout (sim/common/SimCommandFrame.h).
using simcore::kMagic0;
using simcore::kMagic1;
using simcore::kHeaderByte4;
using simcore::kEndByte;
using simcore::kPrefixPush;
using simcore::kPrefixResponse;
using simcore::kRequestOverhead;
using simcore::kRequestLengthExtra;
using simcore::kMinRequestPayload;
using simcore::kResponseOverhead;
using simcore::kResponseLengthExtra;
using simcore::kMaxAnswerPayload;
using simcore::BuildResponse;
using simcore::BuildPush;
/// Longest payload a driver puts in one request.
inline constexpr size_t kMaxRequestPayload = 1018;
/// The Q2 family's command frames, as the shared parser reads them.
inline constexpr simcore::SimFrameFamily kQ2Frames{"q2", kMaxRequestPayload};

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
/// The panel's initialisation push after a write or reset: [kInitialising],
/// later [kInitialised].
inline constexpr uint8_t kCmdInitialisation = 0x51;
inline constexpr uint8_t kInitialising = 0x1A;
inline constexpr uint8_t kInitialised = 0xA1;
/// Leaves the special (stitching) flow; also the panel's push when the flow ends.
inline constexpr uint8_t kCmdQuitSpecialFlow = 0xC6;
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
/// A frame without an image: its control frames only.
inline constexpr uint8_t kKindNoImage = 0x66;

/// An image control frame of `length` bytes (at least kControlFrameMin; the
/// length field says the same) with every field the driver reads.
std::vector<uint8_t> BuildControlFrame(uint8_t type, uint8_t imageKind, uint16_t frameNo, uint16_t exposureLine,
                                       uint32_t imageId, uint16_t length);
/// Writes the 16-byte header of an image packet at `out`.
void WritePacketHeader(uint8_t* out, uint16_t word, uint16_t packetNo, uint16_t rowCode, uint16_t frameNo);

} // namespace simq2
