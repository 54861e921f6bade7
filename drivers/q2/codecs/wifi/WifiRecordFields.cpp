/*
 * Pairs attribute key names with members of the three wireless records, so that binding code can
 * work from a table instead of naming each member. The tables are compile-time arrays local to
 * this source, and the three functions at the end hand them out as spans. Nothing here reads or
 * changes a record.
 */
#include "drivers/q2/codecs/wifi/WifiRecordFields.h"

namespace q2 {

namespace {

// countryIndex and countryLetters belong together: the letters are encoded just when the index
// holds kWifiCountryByLetter. The ten client slots are written out one by one, so a further slot
// in the record needs its own SSID and key rows here. networkFlags, which the codec also carries,
// has no row.
constexpr RecordField<WifiConfigRecord> kWifiConfigFields[] = {
    FPD_RECORD_FIELD("Attr_Wifi_AP_SSID", apSsid),
    FPD_RECORD_FIELD("Attr_Wifi_AP_Key", apKey),
    FPD_RECORD_FIELD("Attr_Wifi_AP_CountryCode", countryIndex),
    FPD_RECORD_FIELD("Attr_Wifi_AP_FrequencySel", band),
    FPD_RECORD_FIELD("Attr_Wifi_AP_BandWidthSel", width),
    FPD_RECORD_FIELD("Attr_Wifi_AP_ChannelSel", channel),
    FPD_RECORD_FIELD("Attr_Wifi_AP_SecuritySel", security),
    FPD_RECORD_FIELD("Attr_Wifi_AP_ApModeEn", apModeEnable),
    FPD_RECORD_FIELD("Attr_Wifi_AP_DhcpServerEn", dhcpServerEnable),
    FPD_RECORD_FIELD("Attr_Wifi_Client_ListNum", clientListCount),
    FPD_RECORD_FIELD("Attr_Wifi_Client_CurrentSel", currentClientSel),
    FPD_RECORD_FIELD("Attr_Wifi_AP_CountryCode_ByLetter", countryLetters),
    FPD_RECORD_FIELD("Attr_Wifi_Client_SSID0", clients[0].ssid),
    FPD_RECORD_FIELD("Attr_Wifi_Client_Key0", clients[0].key),
    FPD_RECORD_FIELD("Attr_Wifi_Client_SSID1", clients[1].ssid),
    FPD_RECORD_FIELD("Attr_Wifi_Client_Key1", clients[1].key),
    FPD_RECORD_FIELD("Attr_Wifi_Client_SSID2", clients[2].ssid),
    FPD_RECORD_FIELD("Attr_Wifi_Client_Key2", clients[2].key),
    FPD_RECORD_FIELD("Attr_Wifi_Client_SSID3", clients[3].ssid),
    FPD_RECORD_FIELD("Attr_Wifi_Client_Key3", clients[3].key),
    FPD_RECORD_FIELD("Attr_Wifi_Client_SSID4", clients[4].ssid),
    FPD_RECORD_FIELD("Attr_Wifi_Client_Key4", clients[4].key),
    FPD_RECORD_FIELD("Attr_Wifi_Client_SSID5", clients[5].ssid),
    FPD_RECORD_FIELD("Attr_Wifi_Client_Key5", clients[5].key),
    FPD_RECORD_FIELD("Attr_Wifi_Client_SSID6", clients[6].ssid),
    FPD_RECORD_FIELD("Attr_Wifi_Client_Key6", clients[6].key),
    FPD_RECORD_FIELD("Attr_Wifi_Client_SSID7", clients[7].ssid),
    FPD_RECORD_FIELD("Attr_Wifi_Client_Key7", clients[7].key),
    FPD_RECORD_FIELD("Attr_Wifi_Client_SSID8", clients[8].ssid),
    FPD_RECORD_FIELD("Attr_Wifi_Client_Key8", clients[8].key),
    FPD_RECORD_FIELD("Attr_Wifi_Client_SSID9", clients[9].ssid),
    FPD_RECORD_FIELD("Attr_Wifi_Client_Key9", clients[9].key),
};

// The codec converts every element of addresses, but just the two picked by these index constants
// get a key.
constexpr RecordField<NetworkSettingsRecord> kNetworkSettingsFields[] = {
    FPD_RECORD_FIELD("Attr_Network_WLAN_DHCPEnable", wlanDhcpEnable),
    FPD_RECORD_FIELD("Attr_Network_LAN_DHCPEnable", lanDhcpEnable),
    FPD_RECORD_FIELD("Attr_Network_WLAN_IP_Addr", addresses[kWlanAddressIndex]),
    FPD_RECORD_FIELD("Attr_Network_LAN_IP_Addr", addresses[kLanAddressIndex]),
};

// The first six rows are filled by DecodeWifiLinkStatus; the five battery and power rows are
// members that decoder leaves alone. linkQuality is the scaled figure, not the raw reading.
constexpr RecordField<WifiLinkStatus> kLinkStatusFields[] = {
    FPD_RECORD_FIELD("Attr_NetworkInterface", networkInterface),
    FPD_RECORD_FIELD("Attr_WifiStatu_LinkedAP", linkedAp),
    FPD_RECORD_FIELD("Attr_WifiStatu_WorkingBand", workingBand),
    FPD_RECORD_FIELD("Attr_WifiStatu_WorkingSignalIntensity", signalIntensity),
    FPD_RECORD_FIELD("Attr_WifiStatu_WorkingLinkQuality", linkQuality),
    FPD_RECORD_FIELD("Attr_WifiStatu_WorkingTxPower", txPower),
    FPD_RECORD_FIELD("Attr_Battery_Exist", batteryExist),
    FPD_RECORD_FIELD("Attr_Battery_Remaining", batteryRemaining),
    FPD_RECORD_FIELD("Attr_Battery_ChargingStatus", chargingStatus),
    FPD_RECORD_FIELD("Attr_Battery_PowerWarnStatus", powerWarnStatus),
    FPD_RECORD_FIELD("Attr_Battery_ExternalPower", externalPower),
};

} // namespace

// The spans view static arrays, so they stay valid for the whole run, and their length follows the
// rows above.
std::span<const RecordField<WifiConfigRecord>> WifiConfigFields() { return kWifiConfigFields; }
std::span<const RecordField<NetworkSettingsRecord>> NetworkSettingsFields() { return kNetworkSettingsFields; }
std::span<const RecordField<WifiLinkStatus>> LinkStatusFields() { return kLinkStatusFields; }

} // namespace q2
