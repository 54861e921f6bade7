// The country codes of the Wi-Fi settings: the value of each
// Enm_Wifi_CountryCode item is the index of its letters here. The first
// twelve are the countries of the built-in channel table. Constant data.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace q2 {

/// Letters of country index 0..45 (CN, DE, FR ... AE).
extern const std::array<std::string_view, 46> kWifiCountryLetters;
/// Countries of the built-in channel table: indexes 0..11.
constexpr int32_t kWifiTableCountryCount = 12;

/// The index 0..11 of a table country's letters (exact, upper case); -1 else.
int32_t WifiTableCountryIndex(std::string_view letters);

} // namespace q2
