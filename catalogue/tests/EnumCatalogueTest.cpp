/*
 * Checks the table returned by EnumRows() against expectations written out by hand. Some tests
 * compare it with fixed data: the totals, the key order in kHeaders, single items and complete
 * value lists. Others walk the table and test rules, such as unique keys and values, printable
 * descriptions, and the number blocks of correction options and image tags. FindEnum and ValuesOf
 * look an enumeration up by key, so tests using them do not depend on where it stands in the
 * table. The expectations overlap, so adding or removing an item means changing the total, its
 * count in kHeaders and any value list that covers it.
 */
#include "catalogue/EnumCatalogue.h"
#include "testing/TextChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using catalogue::EnumItemRow;
using catalogue::EnumRow;
using catalogue::EnumRows;

// Compares the characters of the key, not pointers, and returns the first match. An unknown key
// gives null, so callers must test the result before they use it.
const EnumRow* FindEnum(std::string_view key)
{
    for (const EnumRow& row : EnumRows())
        if (key == row.key)
            return &row;
    return nullptr;
}

// Keeps the values in table order, so callers can check order as well as content. An unknown key
// yields an empty vector instead of a crash, which then fails against any non-empty expected list.
std::vector<int32_t> ValuesOf(std::string_view key)
{
    std::vector<int32_t> values;
    if (const EnumRow* row = FindEnum(key))
        for (const EnumItemRow& item : row->items)
            values.push_back(item.value);
    return values;
}

TEST(EnumCatalogueTest, HoldsFortySixEnumerationsWithFourHundredSeventeenItems)
{
    std::size_t items = 0;
    for (const EnumRow& row : EnumRows())
        items += row.items.size();
    EXPECT_EQ(EnumRows().size(), 46u);
    // This total is the sum of the counts in kHeaders, from 4 for Enm_EventLevel up to 82 for
    // Enm_ProdType, so the two have to change together.
    EXPECT_EQ(items, 417u);
}

// Key and item count of each enumeration, in build order.
struct EnumHeader
{
    const char* key;
    std::size_t count;
};

// The position in this array is part of the expectation, because the test below compares it with
// the table index by index. A new enumeration must be entered at the same place here as in the
// table.
constexpr EnumHeader kHeaders[] = {
    {"Enm_EventLevel",         4},
    {"Enm_LogLevel",           5},
    {"Enm_Switch",             2},
    {"Enm_DetectorState",      4},
    {"Enm_Transaction",        6},
    {"Enm_ScannedState",       3},
    {"Enm_ConnectionState",    5},
    {"Enm_ImageTag",          55},
    {"Enm_TriggerMode",        8},
    {"Enm_Binning",            5},
    {"Enm_Zoom",              12},
    {"Enm_DriveMode",          3},
    {"Enm_DynaFlag",           2},
    {"Enm_ReXferMode",         3},
    {"Enm_CorrectOption",     18},
    {"Enm_SubProductNo",      11},
    {"Enm_SignalLevel",        2},
    {"Enm_FluroSync",          3},
    {"Enm_PGA",               10},
    {"Enm_HWOffsetType",       3},
    {"Enm_ExpMode",            8},
    {"Enm_PrepCapMode",        2},
    {"Enm_OutModeCapTrig",     2},
    {"Enm_ImgChType",          3},
    {"Enm_EthernetProtocol",   2},
    {"Enm_FW_DeviceType",      8},
    {"Enm_CaliDataState",      5},
    {"Enm_NetworkInterface",   3},
    {"Enm_FileTypes",          8},
    {"Enm_Wifi_CountryCode",  47},
    {"Enm_Wifi_Frequency",     2},
    {"Enm_Wifi_BandWidth",     4},
    {"Enm_Wifi_Channel",      22},
    {"Enm_Wifi_Security",      3},
    {"Enm_Battery_Warn",       3},
    {"Enm_Temperature_State",  3},
    {"Enm_FreesyncSubFlow",    6},
    {"Enm_SyncWorkState",      3},
    {"Enm_FullWell",           2},
    {"Enm_InnerSubFlow",       2},
    {"Enm_SoftwareSubFlow",    2},
    {"Enm_DetectorSleepMode",  2},
    {"Enm_COF_PGA",           17},
    {"Enm_NetworkBand",        4},
    {"Enm_TriggerThreshold",   8},
    {"Enm_ProdType",          82},
};

TEST(EnumCatalogueTest, EnumerationsComeInBuildOrderWithTheirItemCounts)
{
    const auto rows = EnumRows();
    // This has to stop the test on a mismatch: the loop uses one index for both sequences, and a
    // table longer than kHeaders would read past the end of the array.
    ASSERT_EQ(rows.size(), std::size(kHeaders));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Adds the expected key to each failure in this pass, so a count mismatch, which prints
        // only two numbers, can be traced to its enumeration.
        SCOPED_TRACE(kHeaders[i].key);
        // Both sides are C strings, so the STREQ form is needed to compare text; EXPECT_EQ would
        // compare addresses.
        EXPECT_STREQ(rows[i].key, kHeaders[i].key);
        EXPECT_EQ(rows[i].items.size(), kHeaders[i].count);
    }
}

TEST(EnumCatalogueTest, KeysAreUniqueAndCarryTheirPrefix)
{
    // Holds std::string rather than the raw pointers, so two separate literals with the same text
    // count as a duplicate.
    std::set<std::string> keys;
    for (const EnumRow& row : EnumRows()) {
        SCOPED_TRACE(row.key);
        EXPECT_TRUE(StartsWith(row.key, "Enm_"));
        // The second member of the result of insert is false when the key was already in the set.
        EXPECT_TRUE(keys.insert(row.key).second) << "enumeration listed twice";
        // Starts empty for each enumeration, so only a name repeated within one enumeration fails.
        std::set<std::string> itemKeys;
        for (const EnumItemRow& item : row.items) {
            EXPECT_TRUE(StartsWith(item.name, "Enm_")) << item.name;
            EXPECT_TRUE(itemKeys.insert(item.name).second) << item.name << " listed twice";
        }
    }
}

// A value names one item: the list check and the value-to-name look-up rely on it.
TEST(EnumCatalogueTest, ItemValuesAreUniqueWithinEachEnumeration)
{
    for (const EnumRow& row : EnumRows()) {
        // A new set for each enumeration, because the same number may appear in several: 0 is a
        // value of both Enm_Binning and Enm_Zoom.
        std::set<int32_t> values;
        for (const EnumItemRow& item : row.items)
            EXPECT_TRUE(values.insert(item.value).second) << row.key << " value " << item.value;
    }
}

// Descriptions are stored bare (the manager adds the quotes) and as plain text.
TEST(EnumCatalogueTest, DescriptionsAreBarePlainText)
{
    for (const EnumRow& row : EnumRows()) {
        for (const EnumItemRow& item : row.items) {
            SCOPED_TRACE(item.name);
            // Must come before the string_view is built, since building one from a null pointer is
            // undefined. A failure here leaves the whole test, so later items are not checked in
            // that run.
            ASSERT_NE(item.description, nullptr);
            const std::string_view text = item.description;
            // An empty description is allowed, as for Enm_Off, but front() and back() are
            // undefined on an empty view.
            if (!text.empty()) {
                EXPECT_NE(text.front(), '"');
                EXPECT_NE(text.back(), '"');
            }
            // Accepts printable ASCII only, so tabs and line breaks fail. Bytes from 0x80 up fail
            // on either kind of char: they are negative where char is signed and above 0x7e where
            // it is not. An empty text passes.
            EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; }));
        }
    }
}

// A few items checked field by field against the catalogue by hand.
struct HandCheckedItem
{
    const char* enumeration;
    // Zero-based index into the items, independent of the value: Enm_ImageTag_Model is at position
    // 7 but has the value 272.
    std::size_t position;
    int32_t value;
    const char* name;
    const char* description;
};

// GoogleTest finds this overload through the namespace of the argument, so it must stay in the
// same namespace as the struct. Without it a failure would show the parameter as raw bytes.
void PrintTo(const HandCheckedItem& item, std::ostream* out)
{
    *out << item.name;
}

class EnumItemTest : public testing::TestWithParam<HandCheckedItem> {};

// Finds the enumeration by key but the item by position, so an item that has moved within its
// enumeration fails even if its own fields are unchanged.
TEST_P(EnumItemTest, MatchesTheCatalogue)
{
    const HandCheckedItem& expected = GetParam();
    const EnumRow* row = FindEnum(expected.enumeration);
    // The lines below dereference the row, so an unknown key has to end the test here.
    ASSERT_NE(row, nullptr);
    // Guards the index that follows. For the 55 image tags the highest position that passes is 54.
    ASSERT_LT(expected.position, row->items.size());
    const EnumItemRow& item = row->items[expected.position];
    EXPECT_EQ(item.value, expected.value);
    EXPECT_STREQ(item.name, expected.name);
    EXPECT_STREQ(item.description, expected.description);
}

// Several entries are the last item of their enumeration, such as position 54 of 55 image tags and
// 46 of 47 country codes, so they also notice an item inserted or lost before them. Texts are
// compared character by character, so a spelling here must equal the one in the table.
INSTANTIATE_TEST_SUITE_P(HandChecked, EnumItemTest, testing::Values(
    HandCheckedItem{"Enm_EventLevel",        3, 3,     "Enm_EventLevel_Notify",        ""},
    HandCheckedItem{"Enm_Switch",            0, 0,     "Enm_Off",                      ""},
    HandCheckedItem{"Enm_DetectorState",     1, 1,     "Enm_State_Ready",              ""},
    HandCheckedItem{"Enm_Transaction",       2, 2,     "Enm_Transaction_DefectGen",    "Generating Defect calibration templage"},
    HandCheckedItem{"Enm_ConnectionState",   1, 1,     "Enm_ConnState_HardwareBreak",  "specified communication hardware can not find, or been plugged out"},
    HandCheckedItem{"Enm_ImageTag",          7, 272,   "Enm_ImageTag_Model",           "Tiff tag: scanner model name/number"},
    HandCheckedItem{"Enm_ImageTag",         18, 32769, "Enm_ImageTag_FrameNo",         "Extern tag:"},
    HandCheckedItem{"Enm_ImageTag",         41, 32792, "Enm_ImageTag_ExposureStatus",  "Extern tag: Exposure status, -1:default freesync mode, 0: obsolete, 2: new freesync mode, other: reserved"},
    HandCheckedItem{"Enm_ImageTag",         54, 40973, "Enm_ImageTag_PatientSize",     "Extern tag:"},
    HandCheckedItem{"Enm_Binning",           4, 129,   "Enm_Binning_1x2",              "1x2 binning"},
    HandCheckedItem{"Enm_DriveMode",         1, 1,     "Enm_DriveMode_Dual",           "image line format:0,N-1,1,N-2...N/2-1,N/2"},
    HandCheckedItem{"Enm_CorrectOption",    17, 33554432, "Enm_CorrectOp_SW_VirtualGrid", ""},
    HandCheckedItem{"Enm_HWOffsetType",      2, 2,     "Enm_OffsetType_Pre",           ""},
    HandCheckedItem{"Enm_ExpMode",           5, 129,   "Enm_ExpMode_Continous",        ""},
    HandCheckedItem{"Enm_EthernetProtocol",  1, 1,     "Enm_Ethernet_TCP",             ""},
    HandCheckedItem{"Enm_FW_DeviceType",     7, 255,   "Enm_FW_DeviceType_None",       ""},
    HandCheckedItem{"Enm_FileTypes",         5, 160,   "Enm_File_ArmLog",              ""},
    HandCheckedItem{"Enm_Wifi_CountryCode", 46, 65535, "Enm_Wifi_Country_ByLetter",    ""},
    HandCheckedItem{"Enm_Wifi_Security",     2, 2,     "Enm_Wifi_WPA2_PSK",            ""},
    HandCheckedItem{"Enm_FreesyncSubFlow",   5, 5,     "Enm_FreesyncSubFlow_5",        "ISync plus: Single ExpLine for PreOffset"},
    HandCheckedItem{"Enm_DetectorSleepMode", 1, 1,     "Enm_DetectorSleepMode_Deep",   "Futher more suspend detector components"},
    HandCheckedItem{"Enm_COF_PGA",          16, 31,    "Enm_COF_PGA_9_6_pC",           ""},
    HandCheckedItem{"Enm_NetworkBand",       1, 2,     "Enm_NetworkBand_2_5G",         "2.5Gbps network band"},
    HandCheckedItem{"Enm_TriggerThreshold",  7, 8,     "Enm_TriggerThreshold_500uGy",  "500uGy/s"}));

// Value lists whose gaps decide list checks (a value inside a parameter's
// range that is no item must fail).
struct HandCheckedValues
{
    const char* enumeration;
    std::vector<int32_t> values;
};

void PrintTo(const HandCheckedValues& values, std::ostream* out)
{
    *out << values.enumeration;
}

class EnumValuesTest : public testing::TestWithParam<HandCheckedValues> {};

TEST_P(EnumValuesTest, ListsExactlyTheseValuesInOrder)
{
    // Vector equality covers length, order and content at once, so an extra value fails just like
    // a missing one. A key that is not found gives an empty list, which equals none of the lists
    // below.
    EXPECT_EQ(ValuesOf(GetParam().enumeration), GetParam().values);
}

// Enm_Binning shows the kind of gap meant: it holds 0 to 3 and then 129, so 4 lies between its
// lowest and highest value without being an item. Enm_Wifi_Channel likewise jumps from 13 to 36.
INSTANTIATE_TEST_SUITE_P(HandChecked, EnumValuesTest, testing::Values(
    HandCheckedValues{"Enm_Binning",       {0, 1, 2, 3, 129}},
    HandCheckedValues{"Enm_Zoom",          {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    HandCheckedValues{"Enm_PGA",           {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    HandCheckedValues{"Enm_FileTypes",     {1, 2, 4, 5, 6, 160, 161, 162}},
    HandCheckedValues{"Enm_ExpMode",       {0, 1, 2, 4, 128, 129, 130, 131}},
    HandCheckedValues{"Enm_FW_DeviceType", {1, 2, 3, 4, 16, 240, 241, 255}},
    HandCheckedValues{"Enm_Wifi_Channel",  {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 36, 40, 44, 48, 149, 153, 157, 161, 165}},
    HandCheckedValues{"Enm_COF_PGA",       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 31}},
    HandCheckedValues{"Enm_ReXferMode",    {0, 1, 2}},
    HandCheckedValues{"Enm_DriveMode",     {0, 1, 2}}));

TEST(EnumCatalogueTest, CountryCodesRunFromZeroToFortyFiveThenByLetter)
{
    std::vector<int32_t> expected;
    for (int32_t value = 0; value <= 45; ++value)
        expected.push_back(value);
    // The 46 values from 0 to 45 and this one make the 47 items that kHeaders gives for the
    // enumeration.
    expected.push_back(65535);
    EXPECT_EQ(ValuesOf("Enm_Wifi_CountryCode"), expected);
}

// Each correction option is one bit: hardware corrections in bits 0 to 9,
// software corrections in bits 16 to 25.
TEST(EnumCatalogueTest, CorrectOptionsAreSingleBitsInTheirBlocks)
{
    const EnumRow* row = FindEnum("Enm_CorrectOption");
    ASSERT_NE(row, nullptr);
    for (const EnumItemRow& item : row->items) {
        SCOPED_TRACE(item.name);
        // Unsigned arithmetic keeps the subtraction below well defined for every bit pattern,
        // including one with only the top bit set.
        const auto bits = static_cast<uint32_t>(item.value);
        // Zero has to end the test here: it would pass the single-bit check below, and
        // __builtin_ctz is undefined for it.
        ASSERT_NE(bits, 0u);
        // Subtracting 1 and masking clears the lowest set bit, so the result is zero only when
        // there was just one. For 4 it is 4 & 3 = 0; for 6 it is 6 & 5 = 4, which fails.
        EXPECT_EQ(bits & (bits - 1), 0u) << "more than one bit";
        // Counts the zeros below the lowest set bit, which is the bit's index: 33554432 is 2 to
        // the power 25 and gives 25.
        const int bit = __builtin_ctz(bits);
        if (StartsWith(item.name, "Enm_CorrectOp_HW_")) {
            // No lower bound is needed, because a bit index cannot be negative.
            EXPECT_LE(bit, 9);
        } else {
            // An item without the hardware prefix must have the software one, so a name of neither
            // kind fails instead of slipping through.
            EXPECT_TRUE(StartsWith(item.name, "Enm_CorrectOp_SW_"));
            EXPECT_GE(bit, 16);
            EXPECT_LE(bit, 25);
        }
    }
}

// Tags 256 to 306 are TIFF tags and say so; every tag from 32769 on is an
// extension tag.
TEST(EnumCatalogueTest, ImageTagDescriptionsFollowTheirTagBlock)
{
    const EnumRow* row = FindEnum("Enm_ImageTag");
    ASSERT_NE(row, nullptr);
    for (const EnumItemRow& item : row->items) {
        SCOPED_TRACE(item.name);
        // Splits the tags at 306, and the first check in each branch catches the numbers between
        // and below the blocks. A tag 1000 would go to the second branch and fail there because it
        // is less than 32769; a tag 200 would fail against 256.
        if (item.value <= 306) {
            EXPECT_GE(item.value, 256);
            EXPECT_TRUE(StartsWith(item.description, "Tiff tag: "));
        } else {
            EXPECT_GE(item.value, 32769);
            // Unlike the TIFF prefix, this one ends at the colon, because some extension tags have
            // no text after it, for example Enm_ImageTag_PatientSize.
            EXPECT_TRUE(StartsWith(item.description, "Extern tag:"));
        }
    }
}

} // namespace
