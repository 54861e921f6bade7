/*
 * Pins the built-in Wi-Fi channel table and the decision that CheckWifiChannel takes from it. The
 * table is checked for its row order, then row by row against hand-written channel lists. The
 * decision tests fill a WifiConfigRecord from a CheckCase and run the check with or without an
 * opened country database, so one record can pass in one setup and fail in the other. They also
 * look at countryIndex afterwards, because the check may replace it in the record.
 */
#include "drivers/q2/codecs/hostnet/WifiChannelCheck.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/q2/codecs/countrydb/CountryChannelDb.h"
#include "drivers/q2/codecs/hostnet/WifiChannelTable.h"
#include "drivers/q2/codecs/tests/TestDatabase.h"
#include "platform/log/Log.h"
#include "testing/TempFolder.h"

namespace q2 {

namespace {

// The row number follows from the key as country * 6 + band * 3 + width, for 12 countries, 2 bands
// and 3 widths. Row 52, for example, is country 8, band 1, width 1.
TEST(WifiChannelTableTest, SeventyTwoRowsInCountryBandWidthOrder)
{
    ASSERT_EQ(WifiChannelTable.size(), 72u);
    for (size_t i = 0; i < WifiChannelTable.size(); ++i) {
        const WifiChannelRow& row = WifiChannelTable[i];
        EXPECT_EQ(row.country, static_cast<int32_t>(i / 6));
        EXPECT_EQ(row.band, static_cast<int32_t>(i / 3 % 2));
        EXPECT_EQ(row.width, static_cast<int32_t>(i % 3));
    }
    const WifiChannelRow* ruHt20 = FindWifiChannelRow(8, 1, 0);
    ASSERT_NE(ruHt20, nullptr);
    EXPECT_TRUE(RowHasChannel(*ruHt20, 165));
    EXPECT_FALSE(RowHasChannel(*ruHt20, 0)); // the end marker is no channel
    EXPECT_EQ(FindWifiChannelRow(12, 0, 0), nullptr);
}

// The built-in table by country group, written from the channel table: the
// channels of 2.4 GHz HT20, HT40 plus, HT40 minus, then 5 GHz HT20, HT40
// plus, HT40 minus.
struct TableGroup {
    const char* name;
    std::vector<int32_t> countries;
    // Slot i stands for band i / 3 and width i % 3, so slot 4 is 5 GHz HT40 plus. An empty list
    // means that the row exists but holds no channel.
    std::vector<int32_t> channels[6];
    friend void PrintTo(const TableGroup& g, std::ostream* os) { *os << g.name; }
};

std::vector<int32_t> Range(int32_t first, int32_t last)
{
    std::vector<int32_t> r;
    for (int32_t c = first; c <= last; ++c) r.push_back(c);
    return r;
}

std::vector<TableGroup> TableGroups()
{
    return {
        {"CN", {0}, {Range(1, 13), Range(1, 7), Range(5, 13), {149, 153, 157, 161, 165}, {149, 157}, {153, 161}}},
        {"DE_FR_GB_IT_NL_JP",
         {1, 2, 3, 5, 7, 11},
         {Range(1, 13), Range(1, 9), Range(5, 13), {36, 40, 44, 48}, {36, 44}, {40, 48}}},
        {"RU",
         {8},
         {Range(1, 13), Range(1, 9), Range(5, 13), {36, 40, 44, 48, 149, 153, 157, 161, 165}, {36, 44, 149, 157},
          {40, 48, 153, 161}}},
        {"HK_US_WW",
         {4, 9, 10},
         {Range(1, 11), Range(1, 7), Range(5, 11), {36, 40, 44, 48, 149, 153, 157, 161, 165}, {36, 44, 149, 157},
          {40, 48, 153, 161}}},
        {"KR",
         {6},
         {Range(1, 13), {}, {}, {36, 40, 44, 48, 149, 153, 157, 161}, {36, 44, 149, 157}, {40, 48, 153, 161}}},
    };
}

class WifiChannelTableValuesTest : public ::testing::TestWithParam<TableGroup> {};

TEST_P(WifiChannelTableValuesTest, RowsHoldExactlyTheChannels)
{
    for (const int32_t country : GetParam().countries) {
        for (int32_t i = 0; i < 6; ++i) {
            const WifiChannelRow* row = FindWifiChannelRow(country, i / 3, i % 3);
            ASSERT_NE(row, nullptr) << "country " << country << " band " << i / 3 << " width " << i % 3;
            std::vector<int32_t> channels;
            // A row ends at its first value below 1, and what follows is not compared. A row that
            // starts with such a value gives an empty vector, as Korea expects for 2.4 GHz HT40.
            for (const int32_t c : row->channels) {
                if (c < 1) break;
                channels.push_back(c);
            }
            EXPECT_EQ(channels, GetParam().channels[i])
                << "country " << country << " band " << i / 3 << " width " << i % 3;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Groups, WifiChannelTableValuesTest, ::testing::ValuesIn(TableGroups()),
                         [](const auto& info) { return std::string(info.param.name); });

// countryAfter is the index expected in the record after the check. The name becomes part of the
// test name, so it must be unique and made of letters, digits or underscores.
struct CheckCase {
    const char* name;
    bool withDb;
    int32_t apMode;
    int32_t country;
    const char* letters;
    int32_t band;
    int32_t width;
    int32_t channel;
    bool accepted;
    int32_t countryAfter;
    friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }
};

class WifiChannelCheckTest : public ::testing::TestWithParam<CheckCase> {
protected:
    void SetUp() override
    {
        // With withDb false, db stays unopened and the check has just the built-in table to go by.
        // A failed ASSERT here makes googletest skip the test body.
        if (GetParam().withDb) {
            BuildDatabase(dir.File("CountryChannels.db"), CountryChannelsScript());
            ASSERT_TRUE(db.Open(dir.File("CountryChannels.db")));
        }
    }
    TempFolder dir;
    CountryChannelDb db;
};

TEST_P(WifiChannelCheckTest, Decides)
{
    const CheckCase& c = GetParam();
    WifiConfigRecord r;
    r.apModeEnable = c.apMode;
    r.countryIndex = c.country;
    r.countryLetters = c.letters;
    r.band = c.band;
    r.width = c.width;
    r.channel = c.channel;
    EXPECT_EQ(CheckWifiChannel(r, db, nullptr), c.accepted);
    EXPECT_EQ(r.countryIndex, c.countryAfter);
}

constexpr int32_t kByLetter = kWifiCountryByLetter;

// US channel 52 shows which source wins: the table lacks it, so it is refused without the database
// and accepted with it. The table still decides where the database gives no list, as for country 0
// with channel 157. Letters become an index only with the database: "us" gives 9 and "QQ" gives
// -1.
INSTANTIATE_TEST_SUITE_P(
    Table, WifiChannelCheckTest,
    ::testing::Values(
        CheckCase{"ApModeOffPassesAnything", false, 0, 99, "", 7, 9, 999, true, 99},
        CheckCase{"NoDbLettersFindNoRow", false, 1, kByLetter, "US", 0, 0, 1, false, kByLetter},
        CheckCase{"NoDbKoreaHt40PlusNone", false, 1, 6, "", 0, 1, 1, false, 6},
        CheckCase{"NoDbUs149", false, 1, 9, "", 1, 0, 149, true, 9},
        CheckCase{"NoDbUs52", false, 1, 9, "", 1, 0, 52, false, 9},
        CheckCase{"NoDbHt80NoRow", false, 1, 9, "", 1, 3, 36, false, 9},
        CheckCase{"NoDbUnknownCountry", false, 1, 45, "", 0, 0, 1, false, 45},
        CheckCase{"DbUs52", true, 1, 9, "", 1, 0, 52, true, 9},
        CheckCase{"DbLettersBecomeTheId", true, 1, kByLetter, "us", 1, 0, 52, true, 9},
        CheckCase{"DbUnknownLettersMinusOne", true, 1, kByLetter, "QQ", 0, 0, 1, false, -1},
        CheckCase{"DbMissingButInTable", true, 1, 0, "", 1, 0, 157, true, 0},
        CheckCase{"DbNullColumnFallsBack", true, 1, 6, "", 0, 1, 1, false, 6},
        CheckCase{"DbSkipsPiecesThatAreNoNumber", true, 1, 13, "", 0, 0, 3, true, 13},
        CheckCase{"DbSpacedPieceIsNoNumber", true, 1, 13, "", 0, 0, 2, false, 13},
        CheckCase{"DbHt80Listed", true, 1, 9, "", 1, 3, 36, true, 9}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WifiChannelCheckLogTest, PiecesThatAreNoNumberAreLogged)
{
    TempFolder dir;
    BuildDatabase(dir.File("CountryChannels.db"), CountryChannelsScript());
    CountryChannelDb db;
    ASSERT_TRUE(db.Open(dir.File("CountryChannels.db")));
    CLog log(dir.File("Detector.log"));
    WifiConfigRecord r;
    r.apModeEnable = 1;
    r.countryIndex = 13; // CA: "1, 2,x,,3,11"
    // 11 stands last in the list, so even a search that stops at its match has passed both bad
    // pieces.
    r.channel = 11;
    EXPECT_TRUE(CheckWifiChannel(r, db, &log));
    int skipped = 0;
    // The file is read while log is still alive, so its lines must already be written by now. A
    // line counts once, however often it holds the word.
    for (const std::string& line : ReadFileLines(log.Path())) skipped += line.find("skipped") != std::string::npos;
    EXPECT_EQ(skipped, 2); // " 2" and "x"; the empty piece is dropped by the split
}

} // namespace

} // namespace q2
