// The wireless tables of the Corvo panels: the countries they know (the
// index is the country number of the wireless settings) and the channels
// each allows per band and width. Both are the first part of the tables the
// Q2 codecs keep for Brisa, which knows more countries. Constant data; any
// thread.
#pragma once

#include <span>
#include <string_view>

#include "drivers/q2/codecs/hostnet/WifiChannelTable.h"

namespace corvo {

/// Ten two-letter codes: CN, DE, FR, GB, HK, IT, KR, NL, RU, US.
std::span<const std::string_view> CorvoWifiCountryCodes();
/// 60 rows: countries 0 to 9, each band 0 widths 0 to 2, then band 1.
std::span<const q2::WifiChannelRow> CorvoWifiChannelTable();

} // namespace corvo
