// Q2 requests that read and write the panel's configuration blocks: the
// 512-byte configuration block (with or without the serial number in
// front), the custom user ROM and the Wi-Fi blocks.
// Stack objects of the sending thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "drivers/q2/proto/DeviceConfigBlock.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Request.h"

namespace q2 {

/// Size of the custom user ROM block.
inline constexpr size_t kQ2CustomUserRomSize = 512;
/// Sizes of the two Wi-Fi blocks that CQ2Request_WriteWifiConfig carries.
inline constexpr size_t kQ2WifiConfigBlockSize = 718;
inline constexpr size_t kQ2WifiNetBlockSize = 182;
/// Characters of the serial number in front of a configuration request.
inline constexpr size_t kQ2SerialField = 13;

/// 0x6E: the 512-byte block.
class CQ2Request_WriteCustomUserROM : public CQ2RequestT<Q2CMD_WRITE_CUSTOM_USER_ROM> {
public:
    explicit CQ2Request_WriteCustomUserROM(std::span<const uint8_t, kQ2CustomUserRomSize> block);
};

/// 0x7E: the first 13 serial characters last character first (the first
/// character at payload byte 12, a shorter text's missing characters zero);
/// 13 zero bytes for an empty serial.
class CQ2Request_ReadDRConfigWithSN : public CQ2RequestT<Q2CMD_READ_DRCONFIG_SN> {
public:
    explicit CQ2Request_ReadDRConfigWithSN(std::string_view serial = {});
};

/// 0x7F: the 13 serial bytes as above, then the block (the driver's mapping
/// has written the record to send into it): 525 bytes.
class CQ2Request_WriteDRConfigWithSN : public CQ2RequestT<Q2CMD_WRITE_DRCONFIG_SN> {
public:
    CQ2Request_WriteDRConfigWithSN(std::string_view serial, const DeviceConfigBlock& block);
};

/// 0x75, no payload.
class CQ2Request_ReadDRConfig : public CQ2Request {
public:
    CQ2Request_ReadDRConfig();
};

/// `command` (Q2CMD_WRITE_ROM_T or Q2CMD_WRITE): the block (the driver's
/// mapping has written the record to send into it).
class CQ2Request_WriteDRConfig : public CQ2Request {
public:
    CQ2Request_WriteDRConfig(uint8_t command, const DeviceConfigBlock& block);
};

/// 0x62: the encoded Wi-Fi block (718 bytes), then the encoded network block
/// (182 bytes): 900 bytes.
class CQ2Request_WriteWifiConfig : public CQ2Request {
public:
    CQ2Request_WriteWifiConfig(std::span<const uint8_t, kQ2WifiConfigBlockSize> wifiBlock,
                               std::span<const uint8_t, kQ2WifiNetBlockSize> netBlock);
    /// The Wi-Fi block alone (718 bytes), as panels without the network
    /// block take it.
    explicit CQ2Request_WriteWifiConfig(std::span<const uint8_t, kQ2WifiConfigBlockSize> wifiBlock);
};

} // namespace q2
