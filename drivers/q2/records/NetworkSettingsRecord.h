// NetworkSettingsRecord: the panel's address settings (DHCP flags and nine
// dotted IPv4 address texts). The detector keeps a read copy and a write
// copy; the DHCP flags and two of the addresses are bound to the
// Attr_Network_ attributes, the other addresses are carried from the read to
// the write copy unchanged.
//
// Threads: as WifiConfigRecord.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct NetworkSettingsRecord {
    static constexpr size_t kAddressCount = 9;
    /// The address of the wireless interface (Attr_Network_WLAN_IP_Addr).
    static constexpr size_t kWlanAddress = 0;
    /// The address of the wired interface (Attr_Network_LAN_IP_Addr).
    static constexpr size_t kLanAddress = 6;

    int32_t wlanDhcpEnable = 0; ///< Enm_Switch
    int32_t lanDhcpEnable = 0;  ///< Enm_Switch
    std::array<std::string, kAddressCount> addresses;
};
