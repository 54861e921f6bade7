/*
 * Builds configuration requests by appending blocks in wire order, so the order of the Append
 * calls is the payload layout. Classes derived from CQ2RequestT carry their command in the
 * template argument; those derived from plain CQ2Request call SetCmd in the constructor. Both
 * serial-number requests go through ReversedSerial, which keeps their first 13 bytes identical.
 */
#include "drivers/q2/proto/Q2ConfigRequests.h"

#include <array>

namespace q2 {

namespace {

/// The first 13 serial characters laid out as the block stores them: the
/// first character at byte 12, the thirteenth at byte 0.
std::array<uint8_t, kQ2SerialField> ReversedSerial(std::string_view serial)
{
    std::array<uint8_t, kQ2SerialField> bytes{};
    // Both bounds count: a longer serial is cut after 13 characters, a shorter one leaves the low
    // bytes at their initial zeros. "AB" puts 'A' at byte 12 and 'B' at byte 11.
    for (size_t i = 0; i < kQ2SerialField && i < serial.size(); ++i)
        bytes[kQ2SerialField - 1 - i] = static_cast<uint8_t>(serial[i]);
    return bytes;
}

} // namespace

CQ2Request_WriteCustomUserROM::CQ2Request_WriteCustomUserROM(std::span<const uint8_t, kQ2CustomUserRomSize> block)
{
    AppendBytes(block.data(), block.size());
}

CQ2Request_ReadDRConfigWithSN::CQ2Request_ReadDRConfigWithSN(std::string_view serial)
{
    const auto bytes = ReversedSerial(serial);
    AppendBytes(bytes.data(), bytes.size());
}

CQ2Request_WriteDRConfigWithSN::CQ2Request_WriteDRConfigWithSN(std::string_view serial, const DeviceConfigBlock& block)
{
    const auto bytes = ReversedSerial(serial);
    AppendBytes(bytes.data(), bytes.size());
    AppendBytes(block.data(), block.size());
}

CQ2Request_ReadDRConfig::CQ2Request_ReadDRConfig() { SetCmd(Q2CMD_READ); }

CQ2Request_WriteDRConfig::CQ2Request_WriteDRConfig(uint8_t command, const DeviceConfigBlock& block)
{
    SetCmd(command);
    AppendBytes(block.data(), block.size());
}

CQ2Request_WriteWifiConfig::CQ2Request_WriteWifiConfig(std::span<const uint8_t, kQ2WifiConfigBlockSize> wifiBlock,
                                                       std::span<const uint8_t, kQ2WifiNetBlockSize> netBlock)
{
    SetCmd(Q2CMD_AP_INFO);
    AppendBytes(wifiBlock.data(), wifiBlock.size());
    AppendBytes(netBlock.data(), netBlock.size());
}

CQ2Request_WriteWifiConfig::CQ2Request_WriteWifiConfig(std::span<const uint8_t, kQ2WifiConfigBlockSize> wifiBlock)
{
    // Same command as the two-block form; only the payload length differs, 718 against 900 bytes.
    SetCmd(Q2CMD_AP_INFO);
    AppendBytes(wifiBlock.data(), wifiBlock.size());
}

} // namespace q2
