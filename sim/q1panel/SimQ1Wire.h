// The Q1 command frames as the simulated panel reads and writes them: the
// family's limits for the shared parser, the command codes and
// acknowledgement bytes it uses. The panel's own reading of the protocol's
// tables; it shares nothing with the driver's frame classes, so that a
// layout error on either side shows against the other.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Command codes.
inline constexpr uint8_t kCmdHandshake = 0x00;  ///< restarts the sequence numbering at 0
inline constexpr uint8_t kCmdReset = 0x01;      ///< answered 0x80, the panel restarts its count: it wants 1
inline constexpr uint8_t kCmdProcessOnOff = 0x08;
inline constexpr uint8_t kCmdWriteUserRam = 0x74;
inline constexpr uint8_t kCmdReadUser = 0x75;
inline constexpr uint8_t kCmdWriteUserRom = 0x76;
inline constexpr uint8_t kCmdReadFactory = 0x7E;
inline constexpr uint8_t kCmdWriteFactory = 0x7F;
inline constexpr uint8_t kCmdNotice = 0xFE;     ///< the command of the panel's own notices

/// Payload of 0x7E: 13 bytes (zero).
inline constexpr size_t kReadFactoryPayload = 13;
/// Serial bytes that lead the payload of 0x7F.
inline constexpr size_t kSerialKeyLength = 13;

} // namespace simq1
