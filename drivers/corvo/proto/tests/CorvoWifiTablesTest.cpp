// The Corvo panels' wireless tables hold the ten countries the panels serve,
// in their order, and per country, band and width the channels
// allowed; a search finds no country beyond the ten.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/corvo/proto/CorvoWifiTables.h"

namespace corvo {

namespace {

using Channels = std::vector<int32_t>;

// Both ends are included, so Range(5, 13) gives nine channels; a last below first gives an empty
// list.
std::vector<int32_t> Range(int32_t first, int32_t last)
{
    std::vector<int32_t> channels;
    for (int32_t c = first; c <= last; ++c) channels.push_back(c);
    return channels;
}

/// The six channel lists of a group of countries: 2.4 GHz widths 0, 1, 2,
/// then 5 GHz widths 0, 1, 2.
struct CountryGroup {
    std::vector<std::string_view> countries;
    // Indexed by band * 3 + width, the order in which the table lays out a country's six rows.
    std::vector<Channels> lists;
};

// Countries with equal lists share a group. The groups must name each of the ten countries once,
// or the final count of 60 fails. KR's two empty lists mean that its rows for 2.4 GHz widths 1 and
// 2 exist but allow no channel.
std::vector<CountryGroup> WrittenDownGroups()
{
    const Channels both5{36, 40, 44, 48, 149, 153, 157, 161, 165};
    return {
        {{"CN"}, {Range(1, 13), Range(1, 7), Range(5, 13), {149, 153, 157, 161, 165}, {149, 157}, {153, 161}}},
        {{"DE", "FR", "GB", "IT", "NL"}, {Range(1, 13), Range(1, 9), Range(5, 13), {36, 40, 44, 48}, {36, 44}, {40, 48}}},
        {{"HK", "US"}, {Range(1, 11), Range(1, 7), Range(5, 11), both5, {36, 44, 149, 157}, {40, 48, 153, 161}}},
        {{"KR"}, {Range(1, 13), {}, {}, {36, 40, 44, 48, 149, 153, 157, 161}, {36, 44, 149, 157}, {40, 48, 153, 161}}},
        {{"RU"}, {Range(1, 13), Range(1, 9), Range(5, 13), both5, {36, 44, 149, 157}, {40, 48, 153, 161}}},
    };
}

Channels ChannelsOf(const q2::WifiChannelRow& row)
{
    Channels channels;
    for (int32_t c : row.channels) {
        // A value below 1 ends the list within the row's fixed space; a row that starts with one
        // gives an empty list.
        if (c < 1) break;
        channels.push_back(c);
    }
    return channels;
}

// The order matters as much as the letters, because a country's position here is its number in the
// channel table.
TEST(CorvoWifiTablesTest, CountryCodesAreTheTenInTheirOrder)
{
    const std::vector<std::string_view> expected{"CN", "DE", "FR", "GB", "HK", "IT", "KR", "NL", "RU", "US"};
    const std::span<const std::string_view> codes = CorvoWifiCountryCodes();
    EXPECT_EQ(std::vector<std::string_view>(codes.begin(), codes.end()), expected);
}

TEST(CorvoWifiTablesTest, ChannelTableHoldsEachCountrysChannelsByBandAndWidth)
{
    const std::span<const q2::WifiChannelRow> table = CorvoWifiChannelTable();
    // Stops the test on a wrong size, since the loops below index the table directly.
    ASSERT_EQ(table.size(), 60u);
    const std::span<const std::string_view> codes = CorvoWifiCountryCodes();
    int checked = 0;
    for (const CountryGroup& group : WrittenDownGroups()) {
        for (std::string_view letters : group.countries) {
            // Letters written in a group must be among the codes: a miss would give 10, and row 60
            // lies past the table's end.
            const auto country = static_cast<int32_t>(std::find(codes.begin(), codes.end(), letters) - codes.begin());
            for (int32_t i = 0; i < 6; ++i) {
                SCOPED_TRACE(std::string(letters) + " row " + std::to_string(i));
                // Six rows per country: US is country 9, so its row for i = 4 (band 1, width 1) is
                // 9 * 6 + 4 = 58.
                const q2::WifiChannelRow& row = table[static_cast<size_t>(country * 6 + i)];
                EXPECT_EQ(row.country, country);
                EXPECT_EQ(row.band, i / 3);
                EXPECT_EQ(row.width, i % 3);
                EXPECT_EQ(ChannelsOf(row), group.lists[static_cast<size_t>(i)]);
                // Compares addresses, so the search must return the table's own row and not merely
                // an equal one.
                EXPECT_EQ(q2::FindWifiChannelRow(table, country, i / 3, i % 3), &row);
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 60);
}

TEST(CorvoWifiTablesTest, SearchFindsNoCountryBeyondTheTen)
{
    EXPECT_EQ(q2::FindWifiChannelRow(CorvoWifiChannelTable(), 10, 0, 0), nullptr);
    // The country is valid here but the band is not, as the table knows bands 0 and 1 only.
    EXPECT_EQ(q2::FindWifiChannelRow(CorvoWifiChannelTable(), 0, 2, 0), nullptr);
    // Brisa's whole table goes on with more countries.
    EXPECT_NE(q2::FindWifiChannelRow(10, 0, 0), nullptr);
}

} // namespace

} // namespace corvo
