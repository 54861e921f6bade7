// The panel's wireless records as the Q2 detector object keeps them: the
// Wi-Fi settings, the address settings and the link and power state. Each
// field is the storage of one catalogue attribute (the detector binds the
// attribute's value to the field), so numbers are int32_t and texts are
// UTF-8 std::string, the representations CAttr binds.
//
// Plain values: no lock of their own. The detector object owns them and
// decides which thread writes them (see its members).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace q2 {

/// Country index meaning "the country letters field holds the code".
constexpr int32_t kWifiCountryByLetter = 0xFFFF;
/// Clients in the settings' client list.
constexpr int kWifiClientCount = 10;
/// Flag bytes at the start of the network block.
constexpr int kWifiNetworkFlagCount = 10;
/// Addresses in the network block.
constexpr int kNetworkAddressCount = 9;

/// One entry of the settings' client list (`Attr_Wifi_Client_SSIDk`, `_Keyk`).
struct WifiClientEntry {
    std::string ssid;
    std::string key;
};

/// The panel's Wi-Fi settings (`m_wifiConfig` as read, `m_wifiConfigW` to be
/// written; the write copy's attributes carry the suffix "_W").
struct WifiConfigRecord {
    std::string apSsid;            ///< Attr_Wifi_AP_SSID
    std::string apKey;             ///< Attr_Wifi_AP_Key
    int32_t countryIndex = 0;      ///< Attr_Wifi_AP_CountryCode (Enm_Wifi_CountryCode; kWifiCountryByLetter)
    int32_t band = 0;              ///< Attr_Wifi_AP_FrequencySel (0 = 2.4 GHz, 1 = 5 GHz)
    int32_t width = 0;             ///< Attr_Wifi_AP_BandWidthSel (0 HT20, 1 HT40+, 2 HT40-, 3 HT80)
    int32_t channel = 0;           ///< Attr_Wifi_AP_ChannelSel
    int32_t security = 0;          ///< Attr_Wifi_AP_SecuritySel
    int32_t apModeEnable = 0;      ///< Attr_Wifi_AP_ApModeEn
    int32_t dhcpServerEnable = 0;  ///< Attr_Wifi_AP_DhcpServerEn
    int32_t clientListCount = 0;   ///< Attr_Wifi_Client_ListNum
    int32_t currentClientSel = 0;  ///< Attr_Wifi_Client_CurrentSel
    std::string countryLetters;    ///< Attr_Wifi_AP_CountryCode_ByLetter
    std::array<WifiClientEntry, kWifiClientCount> clients{}; ///< Attr_Wifi_Client_SSID0/Key0 .. SSID9/Key9
    std::array<int32_t, kWifiNetworkFlagCount> networkFlags{}; ///< no attribute
};

/// The panel's address settings (`m_netSettings`, `m_netSettingsW`).
/// Address 0 is the WLAN address (Attr_Network_WLAN_IP_Addr), address 6 the
/// LAN address (Attr_Network_LAN_IP_Addr); the others have no attribute and
/// travel from the read copy to the write copy unchanged.
struct NetworkSettingsRecord {
    int32_t wlanDhcpEnable = 0;    ///< Attr_Network_WLAN_DHCPEnable
    int32_t lanDhcpEnable = 0;     ///< Attr_Network_LAN_DHCPEnable
    std::array<std::string, kNetworkAddressCount> addresses{}; ///< dotted decimal
};

/// Index of the WLAN and the LAN address in NetworkSettingsRecord::addresses.
constexpr int kWlanAddressIndex = 0;
constexpr int kLanAddressIndex = 6;

/// The panel's link and power state (`m_linkStatus`). The link fields come
/// from the 42-byte Wi-Fi status record, the power fields from the 6-byte
/// power status record.
struct WifiLinkStatus {
    int32_t networkInterface = 0;  ///< Attr_NetworkInterface (Enm_NetworkInterface)
    std::string linkedAp;          ///< Attr_WifiStatu_LinkedAP
    int32_t workingBand = 0;       ///< Attr_WifiStatu_WorkingBand
    int32_t signalIntensity = 0;   ///< Attr_WifiStatu_WorkingSignalIntensity
    int32_t linkQuality = 0;       ///< Attr_WifiStatu_WorkingLinkQuality, percent
    int32_t txPower = 0;           ///< Attr_WifiStatu_WorkingTxPower
    int32_t batteryExist = 0;      ///< Attr_Battery_Exist
    int32_t batteryRemaining = 0;  ///< Attr_Battery_Remaining
    int32_t chargingStatus = 0;    ///< Attr_Battery_ChargingStatus
    int32_t sleepIndicator = 0;    ///< no attribute
    int32_t powerWarnStatus = 0;   ///< Attr_Battery_PowerWarnStatus
    int32_t externalPower = 0;     ///< Attr_Battery_ExternalPower
};

} // namespace q2
