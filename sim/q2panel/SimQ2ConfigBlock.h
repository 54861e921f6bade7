// The panel's 512-byte configuration block as the panel itself keeps it:
// the defaults of a new panel and the identity fields written by byte
// offset (product number, serial number, its length flag, product config
// code). Written from the block's byte table, not with the driver's codec.
//
// Plain functions over bytes: any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/q2panel/SimQ2PanelControl.h"

namespace simq2 {

inline constexpr size_t kBlockSize = 512;
using ConfigBlock = std::array<uint8_t, kBlockSize>;

// Offsets the panel itself reads or writes.
inline constexpr size_t kOffProductNo = 0;            ///< uint16 LE
inline constexpr size_t kOffSequenceInterval = 55;    ///< uint16 LE, ms
/// The sequence interval of a new panel: ten frames a second, the pace of
/// the simulated Q1 and Corvo panels.
inline constexpr uint16_t kDefaultSequenceIntervalMs = 100;
inline constexpr size_t kOffTriggerMode = 58;
inline constexpr size_t kOffSetDelayTime = 71;        ///< uint16 LE
inline constexpr size_t kOffExpWindowTime = 75;       ///< uint16 LE
inline constexpr size_t kOffSrcIp = 95;               ///< 4 bytes, highest offset first in the text
inline constexpr size_t kOffDestIp = 107;
inline constexpr size_t kOffLongSerial = 216;         ///< 1: 19 characters, else 13
inline constexpr size_t kOffSerialTail = 243;         ///< 13 characters, last character first
inline constexpr size_t kSerialTailLength = 13;
inline constexpr size_t kOffSerialHead = 284;         ///< first 6 of 19 characters, last first
inline constexpr size_t kSerialHeadLength = 6;
inline constexpr size_t kOffProductConfigCode = 314;  ///< 16 characters, last character first
inline constexpr size_t kProductConfigCodeLength = 16;

/// The block of a new panel with `identity`: soft trigger, addresses
/// 192.168.10.40 (panel) and 192.168.10.10 (host), firmware versions and
/// build times, a window time of 1000 ms, a delay of 700 ms and a sequence
/// interval of kDefaultSequenceIntervalMs.
ConfigBlock DefaultConfigBlock(const SimQ2Identity& identity);
/// Writes the identity fields into `block`.
void WriteIdentity(ConfigBlock& block, const SimQ2Identity& identity);
/// True for an identity SetIdentity accepts.
bool ValidIdentity(const SimQ2Identity& identity);
/// The 13 bytes that name the panel in the serial-addressed requests:
/// block bytes 243-255 as stored (the serial's last 13 characters, last first).
std::array<uint8_t, kSerialTailLength> SerialKey(const ConfigBlock& block);

} // namespace simq2
