// The Q1 command frames as the simulated panel reads and writes them: the
// family's limits for the shared parser, the command codes and
// acknowledgement bytes it uses. The panel's own reading of the protocol's
// tables; it shares nothing with the driver's frame classes, so that a
// layout error on either side shows against the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/common/SimCommandFrame.h"

namespace simq1 {

/// Longest payload a Q1 driver puts in one request (a frame of 1030 bytes).
inline constexpr size_t kMaxRequestPayload = 1018;
inline constexpr simcore::SimFrameFamily kQ1Frames{"q1", kMaxRequestPayload};

// Acknowledgement bytes (byte 9 of an answer).
inline constexpr uint8_t kAckOk = 0x80;
inline constexpr uint8_t kAckRefused = 0x81;
inline constexpr uint8_t kAckOutOfSequence = 0x85;
inline constexpr uint8_t kAckBusy = 0x86;
inline constexpr uint8_t kAckExposureTimeout = 0x87;

// Command codes.
inline constexpr uint8_t kCmdHandshake = 0x00;  ///< restarts the sequence numbering at 0
inline constexpr uint8_t kCmdReset = 0x01;      ///< answered 0x80, the panel restarts its count: it wants 1
inline constexpr uint8_t kCmdSingleAcq = 0x02;   ///< answer with the delay word, then the image
inline constexpr uint8_t kCmdContinuous = 0x03;  ///< images every sequence interval until 0x04
inline constexpr uint8_t kCmdStopAcq = 0x04;
inline constexpr uint8_t kCmdClear = 0x05;       ///< clear; with the inner trigger also an image
inline constexpr uint8_t kCmdPrepAcq = 0x06;     ///< window open, window closed, delay word, image
inline constexpr uint8_t kCmdProcessOnOff = 0x08;
inline constexpr uint8_t kCmdImageDone = 0x11;
inline constexpr uint8_t kCmdStopInner = 0x12;
inline constexpr uint8_t kCmdReplenish = 0x24;   ///< packets of a kept frame again
inline constexpr uint8_t kCmdAcqAcq = 0x26;      ///< two answers, then two sub-frames
inline constexpr uint8_t kCmdRecover = 0x72;    ///< as 0x01
inline constexpr uint8_t kCmdEnterUpgrade = 0xE0; ///< firmware type, image length (32 bits)
inline constexpr uint8_t kCmdFirmwareData = 0xE1; ///< packet index (24 bits), at most 256 image bytes
inline constexpr uint8_t kCmdWriteUserRam = 0x74;
inline constexpr uint8_t kCmdReadUser = 0x75;
inline constexpr uint8_t kCmdWriteUserRom = 0x76;
inline constexpr uint8_t kCmdReadTemperature = 0x78; ///< five words: two temperatures
inline constexpr uint8_t kCmdReadHumidity = 0x79;    ///< five words: humidity first
inline constexpr uint8_t kCmdReadFactory = 0x7E;
inline constexpr uint8_t kCmdWriteFactory = 0x7F;
inline constexpr uint8_t kCmdNotice = 0xFE;     ///< the command of the panel's own notices

/// Image packet prefixes (the first 16-bit word, little-endian).
inline constexpr uint16_t Enm_SimQ1Prefix21 = 0xAB21;
inline constexpr uint16_t Enm_SimQ1Prefix22 = 0xAB22;
/// The data words of the acquisition answers (big-endian on the wire).
inline constexpr uint16_t kWindowOpen = 0xA500;
inline constexpr uint16_t kWindowClosed = 0x5A00;
/// Payload of 0x24: two frame-info bytes, frame number, first and last packet.
inline constexpr size_t kReplenishPayload = 8;
/// The trigger mode (user block byte 58) whose 0x05 takes an image.
inline constexpr uint8_t kTriggerInner = 1;

/// Payload of 0x7E: 13 bytes (zero).
inline constexpr size_t kReadFactoryPayload = 13;
/// Serial bytes that lead the payload of 0x7F.
inline constexpr size_t kSerialKeyLength = 13;

/// A 16-bit word of an answer's payload, high byte first.
inline std::vector<uint8_t> WordBytes(uint16_t word)
{
    return {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word & 0xFF)};
}

} // namespace simq1
