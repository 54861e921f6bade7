// The built-in table of the wireless channels each country allows per band
// and channel width, the fallback of the country-channel database.
// Constant data; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace q2 {

/// One row: country index (position in kWifiCountryLetters, 0..11), band
/// (0 = 2.4 GHz, 1 = 5 GHz), width (0 HT20, 1 HT40 plus, 2 HT40 minus) and
/// up to 24 channels, ended by the first value below 1.
struct WifiChannelRow {
    int32_t country;
    int32_t band;
    int32_t width;
    int32_t channels[24];
};
static_assert(sizeof(WifiChannelRow) == 27 * sizeof(int32_t));

/// 72 rows, ordered by country, then band, then width.
extern const std::array<WifiChannelRow, 72> WifiChannelTable;

/// Searches `rows` from its last row towards its first for the row of that
/// country, band and width; null when there is none.
const WifiChannelRow* FindWifiChannelRow(std::span<const WifiChannelRow> rows, int32_t country, int32_t band,
                                         int32_t width);
/// The same in the whole table.
const WifiChannelRow* FindWifiChannelRow(int32_t country, int32_t band, int32_t width);

/// True when `channel` is among the row's channels.
bool RowHasChannel(const WifiChannelRow& row, int32_t channel);

} // namespace q2
