// The command mailbox of a CoaXPress panel in the device's port address
// space: six 32-bit registers, big-endian, each accessed as exactly 4 bytes,
// and the window the host writes a command packet into.
#pragma once

#include <cstdint>

#include "framework/util/ByteOrder.h"

namespace cxp {

/// Host writes 1: the command in the window is complete.
constexpr uint64_t kRegCmdStart = 0x8000;
/// Host writes the device address of the command bytes (always kCmdWindow).
constexpr uint64_t kRegCmdAddr = 0x8004;
/// Host writes the command's length in bytes.
constexpr uint64_t kRegCmdLen = 0x8008;
/// Reads 1 while a response packet waits; the host writes 0 once it read it.
constexpr uint64_t kRegRspReady = 0x800C;
/// Device address of the waiting response packet.
constexpr uint64_t kRegRspAddr = 0x8010;
/// Length of the waiting response packet in bytes.
constexpr uint64_t kRegRspLen = 0x8014;
/// The command packet, byte for byte as the driver built it.
constexpr uint64_t kCmdWindow = 0x8100;

/// Bytes of every register access.
constexpr uint32_t kRegisterSize = 4;

inline void EncodeRegister(uint32_t value, uint8_t (&bytes)[kRegisterSize])
{
    WriteBe32(bytes, value);
}

inline uint32_t DecodeRegister(const uint8_t (&bytes)[kRegisterSize])
{
    return ReadBe32(bytes);
}

} // namespace cxp
