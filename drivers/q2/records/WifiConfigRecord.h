// WifiConfigRecord: the panel's Wi-Fi settings (access point and client
// list). The detector keeps a read copy, filled from the panel, and a write
// copy that the client edits through the "_W" attributes; the numbers and
// texts are bound field by field to the Attr_Wifi_ attributes.
//
// Threads: the bound fields are read and written by any thread through their
// attributes (numbers atomically, texts under the attribute's lock); code
// that writes a field itself goes through its attribute, or through
// std::atomic_ref for a number. Plain value type otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <string>

/// One entry of the panel's client list.
struct WifiClientEntry {
    std::string ssid;
    std::string key;
};

struct WifiConfigRecord {
    /// Entries of the client list.
    static constexpr int32_t kClientCount = 10;
    /// `countryIndex` when the country is given by `countryLetters`.
    static constexpr int32_t kCountryByLetters = 0xFFFF;

    std::string apSsid;
    std::string apKey;
    int32_t countryIndex = 0;     ///< an Enm_Wifi_CountryCode item, or kCountryByLetters
    int32_t band = 0;             ///< Enm_Wifi_Frequency
    int32_t width = 0;            ///< Enm_Wifi_BandWidth
    int32_t channel = 0;          ///< Enm_Wifi_Channel
    int32_t security = 0;         ///< Enm_Wifi_Security
    int32_t apModeEnable = 0;     ///< Enm_Switch
    int32_t dhcpServerEnable = 0; ///< Enm_Switch
    int32_t clientListCount = 0;
    int32_t clientCurrentSel = 0;
    std::string countryLetters;
    std::array<WifiClientEntry, kClientCount> clients;
    /// The ten flag bytes of the network block; no attribute.
    std::array<int32_t, 10> networkFlags{};
};
