// The Q1 panel's 256-byte configuration block as the panel itself keeps it:
// the defaults of a new panel and the identity fields written by byte
// offset. Written from the block's byte table, not with the driver's codec.
//
// Plain functions over bytes: any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/q1panel/SimQ1PanelControl.h"

namespace simq1 {

inline constexpr size_t kBlockSize = 256;
using ConfigBlock = std::array<uint8_t, kBlockSize>;

inline constexpr size_t kOffProductNo = 0;       ///< uint16 LE
inline constexpr size_t kOffTriggerMode = 58;
inline constexpr size_t kOffSetDelayTime = 71;   ///< uint16 LE
inline constexpr size_t kOffExpWindowTime = 75;  ///< uint16 LE
inline constexpr size_t kOffSrcPort = 93;        ///< uint16 LE
inline constexpr size_t kOffSrcIp = 95;          ///< 4 bytes, highest offset first in the text
inline constexpr size_t kOffSrcMac = 99;         ///< 6 bytes, highest offset first in the text
inline constexpr size_t kOffDestPort = 105;      ///< uint16 LE
inline constexpr size_t kOffDestIp = 107;
inline constexpr size_t kOffSerial = 243;        ///< 13 characters, last character first
inline constexpr size_t kSerialLength = 13;

/// The block of a new panel with `identity`: soft trigger, panel at
/// 192.168.8.40:32897 sending to 192.168.8.100:32896, firmware versions and
/// build times, a window time of 1000 ms and a delay of 700 ms.
ConfigBlock DefaultConfigBlock(const SimQ1Identity& identity);
/// Writes product number and serial number into `block`.
void WriteIdentity(ConfigBlock& block, const SimQ1Identity& identity);
/// Product number and serial number as `block` holds them.
SimQ1Identity IdentityOf(const ConfigBlock& block);
/// True for an identity SetIdentity accepts.
bool ValidIdentity(const SimQ1Identity& identity);
/// The panel's address text of `block` (bytes 98, 97, 96, 95).
std::string PanelAddressOf(const ConfigBlock& block);

} // namespace simq1
