/*
 * Returns views of the leading entries of the shared Q2 tables without copying, so reordering the
 * first ten countries there would change the country numbers and channel rows here.
 */
#include "drivers/corvo/proto/CorvoWifiTables.h"

#include "drivers/q2/codecs/wifi/WifiCountryCodes.h"

namespace corvo {

namespace {

constexpr size_t kCorvoCountries = 10;
/// Two bands of three widths per country.
constexpr size_t kRowsPerCountry = 6;

} // namespace

std::span<const std::string_view> CorvoWifiCountryCodes()
{
    return std::span<const std::string_view>(q2::kWifiCountryLetters).first(kCorvoCountries);
}

std::span<const q2::WifiChannelRow> CorvoWifiChannelTable()
{
    return std::span<const q2::WifiChannelRow>(q2::WifiChannelTable).first(kCorvoCountries * kRowsPerCountry);
}

} // namespace corvo
