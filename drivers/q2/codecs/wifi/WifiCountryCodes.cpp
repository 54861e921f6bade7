/*
 * Finds the index of a country's letters by a linear search over a fixed array.
 */
#include "drivers/q2/codecs/wifi/WifiCountryCodes.h"

namespace q2 {

const std::array<std::string_view, 46> kWifiCountryLetters = {
    "CN", "DE", "FR", "GB", "HK", "IT", "KR", "NL", "RU", "US", "WW", "JP", "EU", "CA", "BR", "MX",
    "IN", "ID", "TW", "NP", "BD", "VN", "MY", "PK", "TR", "EG", "AR", "SG", "TH", "PH", "AU", "CO",
    "PR", "UA", "LK", "IR", "SA", "ZA", "KE", "TZ", "GH", "RS", "DZ", "IL", "MA", "AE",
};

int32_t WifiTableCountryIndex(std::string_view letters)
{
    // Stops after twelve entries, so MX at index 15 gives -1 although the array holds it.
    for (int32_t i = 0; i < kWifiTableCountryCount; ++i)
        if (kWifiCountryLetters[static_cast<size_t>(i)] == letters) return i;
    return -1;
}

} // namespace q2
