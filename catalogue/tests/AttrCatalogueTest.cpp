// Checks the attribute rows against the tallies and rules the catalogue is
// defined by, so that a slip in a single row shows up as a broken count or rule.
#include "catalogue/AttrCatalogue.h"
#include "testing/TextChecks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace catalogue {
// Names a row in test output by its id and key (found by argument-dependent lookup).
static void PrintTo(const AttrDefinition& row, std::ostream* os) { *os << row.id << " " << row.key; }
} // namespace catalogue

namespace {

using catalogue::AttrCatalogue;
using catalogue::AttrDefinition;

// Built once, on the first call, and shared by the lookups below. The map holds pointers into the
// rows that AttrCatalogue() hands out, so those rows must stay at the same addresses for the whole
// test run. emplace keeps the first row of a repeated key and drops later ones, which leaves the
// map smaller than the catalogue; KeysAreUnique relies on that.
const std::map<std::string, const AttrDefinition*>& ByKey()
{
    static const std::map<std::string, const AttrDefinition*> map = [] {
        std::map<std::string, const AttrDefinition*> m;
        for (const AttrDefinition& row : AttrCatalogue())
            m.emplace(row.key, &row);
        return m;
    }();
    return map;
}

// Looks the exact, case-sensitive key up in the shared map and gives null when no row has it.
// Tests that go on to use the row either assert on the result first or rely on the pairing of
// twins being checked elsewhere.
const AttrDefinition* Find(const std::string& key)
{
    auto it = ByKey().find(key);
    return it == ByKey().end() ? nullptr : it->second;
}

// Walks the rows in catalogue order and returns the first match, or null. It does not use the
// ascending order of the ids, so it still finds rows if that order is broken.
const AttrDefinition* FindId(int32_t id)
{
    for (const AttrDefinition& row : AttrCatalogue())
        if (row.id == id) return &row;
    return nullptr;
}

bool EndsWith(std::string_view text, std::string_view suffix)
{
    // The size comparison must come first: for a text shorter than the suffix the unsigned
    // subtraction would wrap round and substr would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
// A write twin is recognised by its key alone, so the suffix decides which rows the twin tests
// look at.
bool IsTwin(const AttrDefinition& row) { return EndsWith(row.key, "_W"); }
// Cuts the two characters of the suffix, so "Attr_Wifi_AP_Key_W" gives "Attr_Wifi_AP_Key". Call it
// only for rows that pass IsTwin; another key would lose two characters of its own name.
std::string ReadKeyOf(const AttrDefinition& twin)
{
    std::string key = twin.key;
    return key.substr(0, key.size() - 2);
}

// The values of the dataType column that the tests compare with. They must match the numbers in
// the rows; 2 does not occur, as the data type tally below also states.
constexpr int kInt = 0, kFloat = 1, kString = 3, kEnum = 4;

// ---------------------------------------------------------------- ids

TEST(AttrCatalogueTest, Holds693RowsInStrictlyAscendingIdOrderBelow6000)
{
    auto rows = AttrCatalogue();
    // An assertion that ends the test, because front() and back() need at least one row.
    ASSERT_EQ(rows.size(), 693u);
    EXPECT_EQ(rows.front().id, 1);
    EXPECT_EQ(rows.back().id, 5700);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_GE(rows[i].id, 1);
        EXPECT_LT(rows[i].id, 6000);
        // Strictly less, so a repeated id fails as well as a misplaced one. The first row has no
        // predecessor to compare with.
        if (i > 0) { EXPECT_LT(rows[i - 1].id, rows[i].id) << rows[i].key; }
    }
}

// The probes sit in gaps and at edges of the id map: 9 follows the block 1 to 8, 2024 lies between
// 2023 and 2025, 5299 comes just before 5300, and 5999 is the highest number the bound of 6000
// would still allow.
TEST(AttrCatalogueTest, IdsOutsideTheCatalogueAreAbsent)
{
    for (int32_t id : {9, 116, 2024, 2509, 3107, 4033, 5299, 5999})
        EXPECT_EQ(FindId(id), nullptr) << id;
}

// Works because ByKey() drops repeated keys: two rows with one key would make the map one entry
// smaller than the catalogue.
TEST(AttrCatalogueTest, KeysAreUnique) { EXPECT_EQ(ByKey().size(), AttrCatalogue().size()); }

// One stretch of the id map. The count is written out beside the ranges so that the two check each
// other: 101 to 115 and 150 to 151 give 15 + 2 = 17.
struct IdBlock {
    // Pairs of first and last id, both included; a single id is written as a pair of equal
    // numbers.
    std::vector<std::pair<int32_t, int32_t>> ranges;
    std::size_t count;
    const char* category;  // nullptr: the block mixes categories
};

// The id map: each block holds exactly the ids of its ranges.
const std::vector<IdBlock> kIdBlocks = {
    {{{1, 8}}, 8, "System"},
    {{{101, 115}, {150, 151}}, 17, "Connection"},
    {{{201, 210}}, 10, "FTP"},
    {{{301, 314}}, 14, "Calibration"},
    {{{501, 531}}, 31, "SDK"},
    {{{1001, 1017}}, 17, "Product"},
    {{{2001, 2023}, {2025, 2025}, {2027, 2030}, {2032, 2041}, {2044, 2047}, {2050, 2098}}, 91, "UserROM"},
    {{{2501, 2508}, {2510, 2516}, {2518, 2525}, {2528, 2566}}, 62, "UserROM"},
    {{{3001, 3023}, {3025, 3025}, {3027, 3030}, {3032, 3041}, {3044, 3047}, {3050, 3106}, {3200, 3250}}, 150, "FactROM"},
    {{{3511, 3523}, {3525, 3525}, {3529, 3530}, {3532, 3534}, {3536, 3541}, {3544, 3547}, {3550, 3602}, {3700, 3748}},
     131, "FactROM"},
    {{{4001, 4032}}, 32, "Wifi"},
    {{{4501, 4532}}, 32, "Wifi"},
    {{{5001, 5010}, {5012, 5090}}, 89, nullptr},
    {{{5300, 5301}, {5498, 5499}}, 4, "Detector"},
    {{{5500, 5501}, {5698, 5699}}, 4, "Detector"},
    {{{5700, 5700}}, 1, "SDK"},
};

// Checks both directions: the loops prove that each listed id has a row, and the size comparison
// at the end proves that no row lies outside the blocks.
TEST(AttrCatalogueTest, IdBlocksHoldExactlyTheirIds)
{
    // A set, so an id listed in two blocks would count only once towards the final comparison.
    std::set<int32_t> mapped;
    for (const IdBlock& block : kIdBlocks) {
        std::size_t count = 0;
        for (auto [first, last] : block.ranges) {
            for (int32_t id = first; id <= last; ++id) {
                const AttrDefinition* row = FindId(id);
                // Ends the test on a missing row, since the next line reads through the pointer.
                ASSERT_NE(row, nullptr) << "missing id " << id;
                if (block.category) { EXPECT_STREQ(row->category, block.category) << id; }
                mapped.insert(id);
                ++count;
            }
        }
        // Catches a slip in the block table itself, where a range was changed but its count was
        // not.
        EXPECT_EQ(count, block.count) << "block from " << block.ranges.front().first;
    }
    // All mapped ids are known to exist by now, so equal sizes mean that nothing is left over. The
    // block counts add up to 693, the row count asserted above.
    EXPECT_EQ(mapped.size(), AttrCatalogue().size());
}

// ---------------------------------------------------------------- tallies

struct TallyCase {
    // Label for failure messages, and the source of the test's name suffix.
    const char* column;
    // Pointer to the integer column to count, which lets one test body serve several columns.
    int32_t AttrDefinition::*member;
    // Column value to number of rows holding it.
    std::map<int32_t, std::size_t> expected;
};

// Prints a failing parameter by its column name instead of as raw bytes.
void PrintTo(const TallyCase& tally, std::ostream* os) { *os << tally.column; }

// Holds no state of its own; it only carries the parameter.
class AttrTallyTest : public ::testing::TestWithParam<TallyCase> {};

// Counts the rows for each value of the chosen column and compares whole maps. A value that is not
// expected adds an entry of its own and fails the test, even if the other counts are right.
TEST_P(AttrTallyTest, MatchesTheStatedCounts)
{
    // A value seen for the first time starts at zero, so it needs no preparation before it is
    // incremented.
    std::map<int32_t, std::size_t> tally;
    for (const AttrDefinition& row : AttrCatalogue())
        ++tally[row.*GetParam().member];
    EXPECT_EQ(tally, GetParam().expected) << GetParam().column;
}

// Every row falls under one value of a column, so each expected map must add up to 693; for kind
// that is 62 + 80 + 551. Adding or removing a row therefore means changing one count in each of
// the four maps.
INSTANTIATE_TEST_SUITE_P(
    Columns, AttrTallyTest,
    ::testing::Values(TallyCase{"kind", &AttrDefinition::kind, {{0, 62}, {1, 80}, {2, 551}}},
                      TallyCase{"data type", &AttrDefinition::dataType, {{0, 361}, {1, 7}, {3, 134}, {4, 191}}},
                      TallyCase{"access", &AttrDefinition::access, {{0, 54}, {1, 373}, {2, 266}}},
                      TallyCase{"editor kind",
                                &AttrDefinition::editorKind,
                                {{0, 331}, {1, 210}, {2, 131}, {3, 5}, {4, 14}, {6, 2}}}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a name suffix, so "data type"
        // becomes "data_type".
        std::string name = info.param.column;
        for (char& c : name)
            if (c == ' ') c = '_';
        return name;
    });

// Rows of one category split by kind: runTime counts kind 0, configuration kind 1 and device the
// remaining kind, 2. Summed over the categories the three columns give 62, 80 and 551, the same
// totals as in the kind tally.
struct CategoryCount {
    const char* category;
    std::size_t runTime, configuration, device;
};

TEST(AttrCatalogueTest, CategoriesHoldTheStatedKinds)
{
    const std::vector<CategoryCount> expected = {
        {"System", 0, 8, 0},       {"Connection", 0, 17, 0}, {"FTP", 0, 10, 0},      {"Calibration", 0, 14, 16},
        {"SDK", 32, 31, 0},        {"Product", 17, 0, 0},    {"UserROM", 0, 0, 153}, {"FactROM", 0, 0, 281},
        {"Wifi", 0, 0, 69},        {"Detector", 13, 0, 32},
    };
    // Entries are created by operator[] with a null category and zero counts, so each one gets its
    // category name while counting.
    std::map<std::string, CategoryCount> tally;
    for (const AttrDefinition& row : AttrCatalogue()) {
        CategoryCount& c = tally[row.category];
        c.category = row.category;
        (row.kind == 0 ? c.runTime : row.kind == 1 ? c.configuration : c.device) += 1;
    }
    // Must run before the loop below, because looking up an absent category there inserts an empty
    // entry and would change the size.
    EXPECT_EQ(tally.size(), expected.size());
    for (const CategoryCount& want : expected) {
        // A category without rows comes back as zeros here and fails on its counts rather than on
        // a missing entry.
        const CategoryCount& got = tally[want.category];
        EXPECT_EQ(got.runTime, want.runTime) << want.category;
        EXPECT_EQ(got.configuration, want.configuration) << want.category;
        EXPECT_EQ(got.device, want.device) << want.category;
    }
}

// The rule is checked on every row, so a scale or precision set on an unlisted row fails too. The
// six listed rows have 1 in both columns.
TEST(AttrCatalogueTest, ScaleAndPrecisionAreZeroExceptTheNamedRows)
{
    const std::set<std::string> scaled = {"Cfg_PreExpImageAcqTimeout",   "Cfg_CleanupProcessTime",
                                          "Cfg_SubjoinDelayTime",        "Cfg_BEImageCacheTimeMs",
                                          "Cfg_ShockLog_ShowMode",       "Cfg_WaitGenHWOffsetTemplateTime"};
    for (const AttrDefinition& row : AttrCatalogue()) {
        const bool inList = scaled.count(row.key) > 0;
        EXPECT_EQ(row.scale, inList ? 1 : 0) << row.key;
        // The battery temperature is the one row whose precision is 1 while its scale stays 0. The
        // string_view makes this a comparison of text rather than of pointers.
        const bool precise = inList || std::string_view(row.key) == "Attr_Battery_Temperature";
        EXPECT_EQ(row.precision, precise ? 1 : 0) << row.key;
    }
}

// Splits the kind 1 rows by whether access is 2. The two numbers add up to 80, the configuration
// count in the kind tally, so a new configuration item changes both places.
TEST(AttrCatalogueTest, ThirtySevenConfigurationItemsAreWritable)
{
    std::size_t writable = 0, other = 0;
    for (const AttrDefinition& row : AttrCatalogue())
        if (row.kind == 1) (row.access == 2 ? writable : other) += 1;
    EXPECT_EQ(writable, 37u);
    EXPECT_EQ(other, 43u);
}

// ---------------------------------------------------------------- keys

TEST(AttrCatalogueTest, KeyPrefixFollowsKindAndCategory)
{
    for (const AttrDefinition& row : AttrCatalogue()) {
        const std::string_view key = row.key;
        // Comparing two booleans tests the rule both ways: a configuration row without the prefix
        // fails, and so does a row of another kind that has it. The comparisons below work the
        // same way.
        EXPECT_EQ(row.kind == 1, StartsWith(key, "Cfg_")) << key;
        // 531 is the last id of the configuration blocks, so the id alone tells whether a row is a
        // configuration item.
        EXPECT_EQ(row.kind == 1, row.id <= 531) << key;
        if (row.kind != 1) { EXPECT_TRUE(StartsWith(key, "Attr_")) << key; }
        // The category is wrapped in a string_view because == on two C strings would compare
        // addresses.
        EXPECT_EQ(StartsWith(key, "Attr_UROM_"), std::string_view(row.category) == "UserROM") << key;
        EXPECT_EQ(StartsWith(key, "Attr_FROM_"), std::string_view(row.category) == "FactROM") << key;
        EXPECT_EQ(StartsWith(key, "Attr_Prod_"), std::string_view(row.category) == "Product") << key;
        // The converse is not required: device rows also occur in other categories, such as Wifi
        // and Detector.
        if (StartsWith(key, "Attr_UROM_") || StartsWith(key, "Attr_FROM_")) {
            EXPECT_EQ(row.kind, 2) << key;
        }
    }
}

// ---------------------------------------------------------------- write twins

TEST(AttrCatalogueTest, EveryTwinPairsWithAReadAttributeThatIsNotWritable)
{
    // Counts twins by category so that a twin whose suffix was lost is noticed: it would skip the
    // checks in the loop but leave its category one short.
    std::map<std::string, std::size_t> twinsByCategory;
    for (const AttrDefinition& row : AttrCatalogue()) {
        if (!IsTwin(row)) continue;
        ++twinsByCategory[row.category];
        EXPECT_EQ(row.kind, 2) << row.key;
        EXPECT_EQ(row.access, 2) << row.key;
        const AttrDefinition* read = Find(ReadKeyOf(row));
        // Ends the test here, since the checks that follow read through the pointer.
        ASSERT_NE(read, nullptr) << row.key;
        // Only the twin carries access 2. The read row may have 0 or 1, and which of them is
        // settled for the ROM rows in a later test.
        EXPECT_NE(read->access, 2) << read->key;
        EXPECT_EQ(read->kind, row.kind) << row.key;
        EXPECT_STREQ(read->category, row.category) << row.key;
        EXPECT_EQ(read->dataType, row.dataType) << row.key;
        EXPECT_STREQ(read->unit, row.unit) << row.key;
        EXPECT_STREQ(read->enumName, row.enumName) << row.key;
        // The read row comes first in the catalogue, whatever the distance between the two ids.
        EXPECT_LT(read->id, row.id) << row.key;
    }
    // The numbers equal the sizes of the twin blocks in the id map: 62 ids from 2501, 131 from
    // 3511, 32 from 4501, and 2 + 2 for Detector.
    const std::map<std::string, std::size_t> expected = {
        {"UserROM", 62}, {"FactROM", 131}, {"Wifi", 32}, {"Detector", 4}};
    EXPECT_EQ(twinsByCategory, expected);
}

// Checks the distance between the id of a factory ROM twin and that of its read row. It is 500
// unless the field is in one of the two lists, as with Debug1 at 3200 and its twin at 3700. The
// lists hold bare field names, without prefix or suffix.
TEST(AttrCatalogueTest, FactoryTwinOffsets)
{
    const std::set<std::string> minus2 = {"CofPGA",          "XCombWiseType",   "YCombWiseType",  "WarningTemperature",
                                          "PowerOffTemperature", "HWPreoffsetBase", "WLAN_DHCPEnable",
                                          "LAN_DHCPEnable",  "AutoWakeUpTime",  "AutoPowerOffTimeOut",
                                          "ProductConfigCode"};
    // These twins lie 496 above their read row: the frame discard twin has id 3602, so its read
    // row is 3106, the last id before the gap up to 3200.
    const std::set<std::string> minus4 = {"NetworkBand", "TriggerThreshold",
                                          "NumberOfFramesDiscardedInSequenceAcquire"};
    std::map<int32_t, std::size_t> offsets;
    for (const AttrDefinition& row : AttrCatalogue()) {
        if (!IsTwin(row) || !StartsWith(row.key, "Attr_FROM_")) continue;
        // Takes the suffix off first and the prefix second, so "Attr_FROM_CofPGA_W" becomes
        // "CofPGA", the form used in the lists.
        const std::string field = ReadKeyOf(row).substr(std::strlen("Attr_FROM_"));
        const int32_t offset = row.id - Find(ReadKeyOf(row))->id;
        ++offsets[offset];
        EXPECT_EQ(offset, minus2.count(field) ? 498 : minus4.count(field) ? 496 : 500) << row.key;
    }
    // 3 + 11 + 117 = 131, the number of factory twins. As 3 and 11 are also the lengths of the
    // lists, a listed name that matches no twin makes a count fall short.
    const std::map<int32_t, std::size_t> expected = {{496, 3}, {498, 11}, {500, 117}};
    EXPECT_EQ(offsets, expected);
}

// Tests the outer bounds only; the gaps inside the two blocks are covered by the id map test.
TEST(AttrCatalogueTest, UserTwinsLieInTheirBlock)
{
    for (const AttrDefinition& row : AttrCatalogue()) {
        if (!StartsWith(row.key, "Attr_UROM_")) continue;
        if (IsTwin(row)) {
            EXPECT_GE(row.id, 2501) << row.key;
            EXPECT_LE(row.id, 2566) << row.key;
        } else {
            EXPECT_GE(row.id, 2001) << row.key;
            EXPECT_LE(row.id, 2098) << row.key;
        }
    }
}

// Wi-Fi and network twins copy their read attribute but for id, key and access.
TEST(AttrCatalogueTest, WifiAndNetworkTwinsCopyTheirReadAttribute)
{
    for (const AttrDefinition& row : AttrCatalogue()) {
        const std::string_view category = row.category;
        if (!IsTwin(row) || (category != "Wifi" && category != "Detector")) continue;
        const AttrDefinition& read = *Find(ReadKeyOf(row));
        // Wifi twins start at 4501 against 4001, Detector twins at 5500 against 5300.
        EXPECT_EQ(row.id - read.id, category == "Wifi" ? 500 : 200) << row.key;
        // Two twins differ from their read row in one more column: the row that is read has editor
        // kind 0, its twin has 1.
        const bool listHead = std::string_view(row.key) == "Attr_Wifi_Client_ListNum_W" ||
                              std::string_view(row.key) == "Attr_Wifi_Client_CurrentSel_W";
        EXPECT_EQ(row.editorKind, listHead ? 1 : read.editorKind) << row.key;
        // Pins the read side as well, so that the exception cannot outlive the difference it
        // stands for.
        if (listHead) { EXPECT_EQ(read.editorKind, 0) << read.key; }
        EXPECT_EQ(row.scale, read.scale) << row.key;
        EXPECT_EQ(row.precision, read.precision) << row.key;
        EXPECT_EQ(row.minimum, read.minimum) << row.key;
        EXPECT_EQ(row.maximum, read.maximum) << row.key;
        EXPECT_EQ(row.defaultValue, read.defaultValue) << row.key;
        EXPECT_STREQ(row.displayName, read.displayName) << row.key;
        EXPECT_STREQ(row.description, read.description) << row.key;
    }
}

// Expected range and default of both rows of a pair, twin first. {0, 7, 2, 0, 3, 0} means a twin
// from 0 to 7 with default 2 and a read row from 0 to 3 with default 0.
struct TwinRange {
    double twinMin, twinMax, twinDefault;
    double readMin, readMax, readDefault;
};

// ROM twins take range and default from their read attribute, except these.
const std::map<std::string, TwinRange> kRomTwinExceptions = {
    {"Attr_UROM_TriggerMode_W", {0, 7, 2, 0, 3, 0}},
    {"Attr_UROM_BinningMode_W", {0, 2, 0, 0, 3, 0}},
    {"Attr_UROM_CofPGA_W", {1, 31, 1, 0, 31, 0}},
    {"Attr_FROM_CofPGA_W", {1, 31, 1, 0, 31, 0}},
    {"Attr_FROM_SubProductNo_W", {0, 10, 0, 0, 1, 0}},
    {"Attr_FROM_ImageChType_W", {0, 3, 0, 0, 2, 0}},
    {"Attr_FROM_SerialNo_W", {0, 256, 0, 0, 1, 0}},
    {"Attr_FROM_ProductConfigCode_W", {0, 255, 0, 0, 256, 0}},
};

// Pairs not in the exception table must agree in range and default. Listed pairs are checked
// against fixed numbers on both sides, so changing either row calls for a change in the table.
TEST(AttrCatalogueTest, RomTwinsTakeTheRangeOfTheirReadAttributeExceptTheNamedOnes)
{
    std::size_t exceptionsSeen = 0;
    for (const AttrDefinition& row : AttrCatalogue()) {
        const std::string_view category = row.category;
        if (!IsTwin(row) || (category != "UserROM" && category != "FactROM")) continue;
        const AttrDefinition& read = *Find(ReadKeyOf(row));
        auto it = kRomTwinExceptions.find(row.key);
        if (it == kRomTwinExceptions.end()) {
            EXPECT_EQ(row.minimum, read.minimum) << row.key;
            EXPECT_EQ(row.maximum, read.maximum) << row.key;
            EXPECT_EQ(row.defaultValue, read.defaultValue) << row.key;
            continue;
        }
        // Counts the table entries that were met, for the comparison after the loop.
        ++exceptionsSeen;
        const TwinRange& want = it->second;
        EXPECT_EQ(row.minimum, want.twinMin) << row.key;
        EXPECT_EQ(row.maximum, want.twinMax) << row.key;
        EXPECT_EQ(row.defaultValue, want.twinDefault) << row.key;
        EXPECT_EQ(read.minimum, want.readMin) << read.key;
        EXPECT_EQ(read.maximum, want.readMax) << read.key;
        EXPECT_EQ(read.defaultValue, want.readDefault) << read.key;
    }
    // Keys are unique, so the numbers are equal only if each table entry matched a ROM twin. A
    // misspelt or outdated key in the table fails here.
    EXPECT_EQ(exceptionsSeen, kRomTwinExceptions.size());
}

// Covers the ROM rows that are not twins. The defaults are access 1 and editor kind 0, and the
// sets name the rows that differ; enumeration rows follow the same default, so a read row can have
// editor kind 0 where its twin has 2.
TEST(AttrCatalogueTest, RomReadAttributesAreReadOnlyWithoutEditorExceptTheNamedOnes)
{
    const std::set<std::string> access0 = {"Attr_UROM_ProtocolVersion", "Attr_UROM_RowPreDelayTime",
                                           "Attr_UROM_RowPostDelayTime", "Attr_UROM_VT",
                                           "Attr_UROM_ImageChType",      "Attr_UROM_ImageChProtocol",
                                           "Attr_UROM_ProductConfigCode"};
    std::set<std::string> editor2 = {"Attr_UROM_DynamicFlag", "Attr_FROM_NetworkBand"};
    std::set<std::string> editor1;
    // Builds the keys of fields that are exceptions in both ROMs, giving six more entries for
    // editor kind 2 and six for editor kind 1.
    for (const char* rom : {"Attr_UROM_", "Attr_FROM_"}) {
        for (const char* field : {"WLAN_DHCPEnable", "LAN_DHCPEnable", "TriggerThreshold"})
            editor2.insert(std::string(rom) + field);
        for (const char* field :
             {"WarningTemperature", "PowerOffTemperature", "NumberOfFramesDiscardedInSequenceAcquire"})
            editor1.insert(std::string(rom) + field);
    }
    for (const AttrDefinition& row : AttrCatalogue()) {
        const std::string_view category = row.category;
        if (IsTwin(row) || (category != "UserROM" && category != "FactROM")) continue;
        EXPECT_EQ(row.access, access0.count(row.key) ? 0 : 1) << row.key;
        EXPECT_EQ(row.editorKind, editor2.count(row.key) ? 2 : editor1.count(row.key) ? 1 : 0) << row.key;
    }
}

// Derives the editor kind of a ROM twin from its data type, and for strings from its key. A string
// that matches none of the names keeps 0: "Attr_UROM_DHCP_StaticIP_W" ends in none of the three
// address suffixes, so 0 is expected.
TEST(AttrCatalogueTest, RomTwinsTakeTheEditorOfTheirData)
{
    for (const AttrDefinition& row : AttrCatalogue()) {
        const std::string_view category = row.category;
        if (!IsTwin(row) || (category != "UserROM" && category != "FactROM")) continue;
        int expected = 0;
        // Copied into a std::string so that the comparison with the serial number key compares
        // text.
        const std::string key = row.key;
        if (row.dataType == kInt || row.dataType == kFloat) expected = 1;
        else if (row.dataType == kEnum) expected = 2;
        else if (EndsWith(key, "_SrcIP_W") || EndsWith(key, "_DestIP_W") || EndsWith(key, "_SyncboxIP_W")) expected = 4;
        else if (key == "Attr_FROM_SerialNo_W") expected = 6;
        EXPECT_EQ(row.editorKind, expected) << key;
    }
}

// ---------------------------------------------------------------- enumerations and editors

TEST(AttrCatalogueTest, EnumerationTypedRowsAndOnlyThoseNameOneOfThe38Enumerations)
{
    const std::set<std::string> expected = {
        "Enm_Battery_Warn",   "Enm_Binning",        "Enm_COF_PGA",           "Enm_CaliDataState",
        "Enm_ConnectionState", "Enm_DetectorSleepMode", "Enm_DetectorState",  "Enm_DriveMode",
        "Enm_DynaFlag",       "Enm_EthernetProtocol", "Enm_ExpMode",         "Enm_FluroSync",
        "Enm_FreesyncSubFlow", "Enm_FullWell",       "Enm_HWOffsetType",      "Enm_ImgChType",
        "Enm_InnerSubFlow",   "Enm_LogLevel",       "Enm_NetworkBand",       "Enm_NetworkInterface",
        "Enm_OutModeCapTrig", "Enm_PGA",            "Enm_PrepCapMode",       "Enm_ReXferMode",
        "Enm_SignalLevel",    "Enm_SoftwareSubFlow", "Enm_SubProductNo",     "Enm_Switch",
        "Enm_Temperature_State", "Enm_Transaction",  "Enm_TriggerMode",       "Enm_TriggerThreshold",
        "Enm_Wifi_BandWidth", "Enm_Wifi_Channel",   "Enm_Wifi_CountryCode",  "Enm_Wifi_Frequency",
        "Enm_Wifi_Security",  "Enm_Zoom"};
    // Guards the list itself: a name entered twice would collapse in the set and leave fewer than
    // 38.
    ASSERT_EQ(expected.size(), 38u);
    std::set<std::string> used;
    for (const AttrDefinition& row : AttrCatalogue()) {
        // Rows without an enumeration hold an empty name, not a null one, so the first character
        // can be read directly.
        const bool named = row.enumName[0] != '\0';
        // Holds in both directions: an enumeration row must give a name, and a row of another type
        // must not.
        EXPECT_EQ(row.dataType == kEnum, named) << row.key;
        if (named) used.insert(row.enumName);
    }
    // Equality of the sets reports a listed enumeration that no row uses as well as a used one
    // that is not listed.
    EXPECT_EQ(used, expected);
}

// Checks only whether an editor kind may go with a data type, not which kind a given row should
// have.
TEST(AttrCatalogueTest, EditorKindsFitTheDataType)
{
    for (const AttrDefinition& row : AttrCatalogue()) {
        switch (row.editorKind) {
        case 0:
        // Kinds 0 and 1 go with any data type; the Wi-Fi client keys, for instance, are strings
        // with kind 1.
        case 1: break;
        case 2: EXPECT_EQ(row.dataType, kEnum) << row.key; break;
        case 3:
        case 4:
        case 6: EXPECT_EQ(row.dataType, kString) << row.key; break;
        // Reached by any other number, including 5, which the editor kind tally does not list
        // either.
        default: ADD_FAILURE() << row.key << " has editor kind " << row.editorKind;
        }
    }
}

// ---------------------------------------------------------------- texts

bool IsPrintableAscii(const char* text)
{
    // Stops at the terminator, so the text must not be null, and an empty text passes. Bytes above
    // 0x7f are refused whether char is signed or not: as negative values they fail the first
    // comparison, as large ones the second.
    for (const char* p = text; *p; ++p)
        if (*p < 0x20 || *p > 0x7e) return false;
    return true;
}

TEST(AttrCatalogueTest, EveryTextFitsItsFieldAndIsPlainAscii)
{
    // Describes one text column; the member pointer lets the same checks run over all six.
    struct Field {
        const char* name;
        const char* AttrDefinition::*member;
        // Greatest length in characters, without the terminator.
        std::size_t limit;
        bool mayBeEmpty;
    };
    // The limits leave no slack for several columns: "Calibration" has 11 characters, "minute" has
    // 6, "Enm_DetectorSleepMode" has 21, and the key of the frame discard twin in the factory ROM
    // has 52. A longer text needs its limit raised here.
    const Field fields[] = {
        {"category", &AttrDefinition::category, 11, false},
        {"key", &AttrDefinition::key, 52, false},
        {"display name", &AttrDefinition::displayName, 64, false},
        {"description", &AttrDefinition::description, 108, false},
        {"unit", &AttrDefinition::unit, 6, true},
        {"enumeration name", &AttrDefinition::enumName, 21, true},
    };
    for (const AttrDefinition& row : AttrCatalogue()) {
        for (const Field& f : fields) {
            const char* text = row.*f.member;
            // Must precede the length check, because strlen on a null pointer is undefined.
            ASSERT_NE(text, nullptr) << row.id << " " << f.name;
            EXPECT_LE(std::strlen(text), f.limit) << row.key << " " << f.name;
            EXPECT_TRUE(IsPrintableAscii(text)) << row.key << " " << f.name;
            if (!f.mayBeEmpty) { EXPECT_NE(text[0], '\0') << row.key << " " << f.name; }
        }
    }
}

// Rows without a unit are matched by the first entry. The comparison is case-sensitive, so "V" or
// "MS" would be refused.
TEST(AttrCatalogueTest, UnitsComeFromTheFixedSet)
{
    const std::set<std::string> units = {"",    "ms", "us", "s",    "minute", "hour", "day", "%",
                                         "degC", "uGy/s", "cm", "v", "mAh",    "um",   "db"};
    for (const AttrDefinition& row : AttrCatalogue())
        EXPECT_EQ(units.count(row.unit), 1u) << row.key << " unit " << row.unit;
}

// Starts from each user ROM row and compares it with the factory row of the same field and, for a
// twin, with its own read row as well. The description of SelfCapEnable is the one text that
// differs, and it is pinned after the loop.
TEST(AttrCatalogueTest, RomFieldsShareTheirTextsAcrossRomsAndTwins)
{
    for (const AttrDefinition& row : AttrCatalogue()) {
        if (!StartsWith(row.key, "Attr_UROM_")) continue;
        // Keeps the suffix of a twin, so a user twin is compared with the factory twin and a user
        // read row with the factory read row.
        const std::string field = std::string(row.key).substr(std::strlen("Attr_UROM_"));
        // Not each user field needs a factory counterpart; those without one are passed over.
        if (const AttrDefinition* factory = Find("Attr_FROM_" + field)) {
            EXPECT_STREQ(factory->displayName, row.displayName) << row.key;
            // Only the read rows differ here. The two SelfCapEnable twins have the same
            // description and are still compared.
            if (field != "SelfCapEnable") { EXPECT_STREQ(factory->description, row.description) << row.key; }
        }
        if (IsTwin(row)) {
            const AttrDefinition& read = *Find(ReadKeyOf(row));
            EXPECT_STREQ(row.displayName, read.displayName) << row.key;
            // The twin of this field lacks the additional clause that its read row has.
            if (field != "SelfCapEnable_W") { EXPECT_STREQ(row.description, read.description) << row.key; }
        }
    }
    // States the exact texts behind the two exclusions above, so the exception is checked rather
    // than ignored.
    EXPECT_STREQ(Find("Attr_UROM_SelfCapEnable")->description,
                 "Self capture enable, can not enable Self clear at the same time");
    for (const char* key : {"Attr_UROM_SelfCapEnable_W", "Attr_FROM_SelfCapEnable", "Attr_FROM_SelfCapEnable_W"})
        EXPECT_STREQ(Find(key)->description, "Self capture enable") << key;
}

// The numbered words occupy consecutive ids: Debug1 to Debug32 are 3200 to 3231, Test1 to Test16
// follow at 3232 to 3247, and the twins lie 500 higher.
TEST(AttrCatalogueTest, FpgaDebugAndTestWords)
{
    for (int n = 1; n <= 32; ++n) {
        const std::string num = std::to_string(n);
        const AttrDefinition* read = Find("Attr_FROM_Debug" + num);
        const AttrDefinition* twin = Find("Attr_FROM_Debug" + num + "_W");
        // Checks both pointers at once, before either is used.
        ASSERT_TRUE(read && twin) << n;
        EXPECT_EQ(read->id, 3199 + n);
        EXPECT_EQ(twin->id, 3699 + n);
        EXPECT_EQ(read->maximum, 65535);
        EXPECT_EQ(twin->maximum, 65535);
        // The right side is a std::string, so this compares characters, not pointers.
        EXPECT_EQ(read->displayName, "FPGA debug " + num);
        EXPECT_EQ(read->description, "For FPGA debug " + num);
        // In the texts of a debug twin the W stands before the number, while in its key it comes
        // last: "Attr_FROM_Debug7_W" is shown as "FPGA debug W7".
        EXPECT_EQ(twin->displayName, "FPGA debug W" + num);
        EXPECT_EQ(twin->description, "For FPGA debug W" + num);
    }
    for (int n = 1; n <= 16; ++n) {
        const std::string num = std::to_string(n);
        const AttrDefinition* read = Find("Attr_FROM_Test" + num);
        const AttrDefinition* twin = Find("Attr_FROM_Test" + num + "_W");
        ASSERT_TRUE(read && twin) << n;
        EXPECT_EQ(read->id, 3231 + n);
        EXPECT_EQ(twin->id, 3731 + n);
        // The twin's maximum needs no line here, because the ROM range test already requires it to
        // equal that of the read row.
        EXPECT_EQ(read->maximum, 255);
        // Unlike the debug words, the test words use the same texts for the read row and its twin,
        // without a W.
        for (const AttrDefinition* row : {read, twin}) {
            EXPECT_EQ(row->displayName, "FPGA test " + num);
            EXPECT_EQ(row->description, "For FPGA test " + num);
        }
    }
}

// Covers the read rows only; their twins are compared with them in the Wi-Fi twin test.
TEST(AttrCatalogueTest, WifiClientListEntries)
{
    for (int n = 0; n < 10; ++n) {
        const std::string num = std::to_string(n);
        const AttrDefinition* ssid = Find("Attr_Wifi_Client_SSID" + num);
        const AttrDefinition* key = Find("Attr_Wifi_Client_Key" + num);
        ASSERT_TRUE(ssid && key) << n;
        // Names and keys alternate, so each entry takes two ids: entry 0 has 4012 and 4013, entry
        // 9 has 4030 and 4031.
        EXPECT_EQ(ssid->id, 4012 + 2 * n);
        EXPECT_EQ(key->id, 4013 + 2 * n);
        EXPECT_EQ(ssid->description, "SSID_" + num);
        EXPECT_EQ(key->description, "KEY_" + num);
        for (const AttrDefinition* row : {ssid, key}) {
            EXPECT_EQ(row->dataType, kString);
            EXPECT_EQ(row->access, 1);
            EXPECT_EQ(row->editorKind, 1);
            EXPECT_EQ(row->minimum, 0);
            EXPECT_EQ(row->maximum, 32);
        }
    }
}

// ---------------------------------------------------------------- strings

TEST(AttrCatalogueTest, StringLengthsAre0To256ExceptTheNamedOnes)
{
    // For string rows the minimum and maximum bound the length of the text. Rows listed here
    // differ from the usual 0 to 256, and a pair may differ on one side only: the twin of
    // Attr_FROM_SerialNo has the usual range and is therefore absent.
    std::map<std::string, std::pair<double, double>> exceptions = {
        {"Attr_WorkDir", {0, 510}},
        {"Cfg_FTP_Upload_LocalPath", {0, 260}},
        {"Attr_Wifi_AP_SSID", {1, 32}},
        {"Attr_Wifi_AP_SSID_W", {1, 32}},
        {"Attr_Wifi_AP_Key", {8, 32}},
        {"Attr_Wifi_AP_Key_W", {8, 32}},
        {"Attr_Wifi_AP_CountryCode_ByLetter", {0, 2}},
        {"Attr_Wifi_AP_CountryCode_ByLetter_W", {0, 2}},
        {"Attr_FROM_CbxBuildTime", {0, 65535}},
        {"Attr_FROM_CbxBuildTime_W", {0, 65535}},
        {"Attr_FROM_SerialNo", {0, 1}},
        {"Attr_FROM_ProductConfigCode_W", {0, 255}},
        {"Attr_Battery_SN", {0, 32}},
        {"Attr_Battery_DeviceName", {0, 64}},
    };
    // Adds 40 entries, for ten names and ten keys with their twins, which makes 54 together with
    // the 14 above.
    for (int n = 0; n < 10; ++n) {
        for (const char* entry : {"Attr_Wifi_Client_SSID", "Attr_Wifi_Client_Key"}) {
            exceptions[entry + std::to_string(n)] = {0, 32};
            exceptions[entry + std::to_string(n) + "_W"] = {0, 32};
        }
    }
    std::size_t seen = 0;
    for (const AttrDefinition& row : AttrCatalogue()) {
        if (row.dataType != kString) continue;
        // A string row has no numeric default, so the column must be 0.
        EXPECT_EQ(row.defaultValue, 0) << row.key;
        auto it = exceptions.find(row.key);
        const std::pair<double, double> range = it == exceptions.end() ? std::pair<double, double>{0, 256} : it->second;
        if (it != exceptions.end()) ++seen;
        EXPECT_EQ(row.minimum, range.first) << row.key;
        EXPECT_EQ(row.maximum, range.second) << row.key;
    }
    // Each listed key must have been met on a string row. A misspelt key, or a row whose data type
    // changed, leaves the count short.
    EXPECT_EQ(seen, exceptions.size());
}

// ---------------------------------------------------------------- hand-checked rows

// Rows checked column by column against the definitions; a null display name or
// description marks a text the definitions leave to the catalogue's own wording.
const AttrDefinition kHandChecked[] = {
    {107, 1, 0, 2, 0, 0, 1, 72, 16260, 0, "Connection", "Cfg_PleoraPacketSize", "Pleora Packet Size",
     "Pleora Packet Size,sdk doesn't set the value and it decided by NICs setting if use default value 0", "", ""},
    {210, 1, 3, 2, 0, 0, 3, 0, 260, 0, "FTP", "Cfg_FTP_Upload_LocalPath", "Ftp Upload Local Path",
     "Ftp upload local path", "", ""},
    {305, 1, 4, 2, 0, 0, 2, 0, 1, 1, "Calibration", "Cfg_CaliValidity_Enable", "Cali Tmpl Check Enable",
     "Calibration template check enable", "", "Enm_Switch"},
    {531, 1, 0, 0, 1, 1, 1, 0, 65535, 300, "SDK", "Cfg_WaitGenHWOffsetTemplateTime", "Generate Hard Offset spent time",
     "Generate Hardware Offset template file spent time", "s", ""},
    {1015, 0, 4, 0, 0, 0, 2, 0, 2, 0, "Product", "Attr_Prod_ReXferMode", nullptr, "Retransfer mode", "",
     "Enm_ReXferMode"},
    {2029, 2, 1, 0, 0, 0, 0, 0, 65535, 0, "UserROM", "Attr_UROM_VT", nullptr, nullptr, "v", ""},
    {2506, 2, 4, 2, 0, 0, 2, 0, 7, 2, "UserROM", "Attr_UROM_TriggerMode_W", nullptr, nullptr, "", "Enm_TriggerMode"},
    {2559, 2, 3, 2, 0, 0, 0, 0, 256, 0, "UserROM", "Attr_UROM_DHCP_StaticIP_W", nullptr, nullptr, "", ""},
    {2564, 2, 4, 2, 0, 0, 2, 1, 100, 1, "UserROM", "Attr_UROM_TriggerThreshold_W", nullptr, nullptr, "uGy/s",
     "Enm_TriggerThreshold"},
    {3060, 2, 3, 1, 0, 0, 0, 0, 65535, 0, "FactROM", "Attr_FROM_CbxBuildTime", nullptr, nullptr, "", ""},
    {3519, 2, 4, 2, 0, 0, 2, 0, 7, 0, "FactROM", "Attr_FROM_TriggerMode_W", nullptr, nullptr, "", "Enm_TriggerMode"},
    {3562, 2, 3, 2, 0, 0, 6, 0, 256, 0, "FactROM", "Attr_FROM_SerialNo_W", nullptr, nullptr, "", ""},
    {3565, 2, 4, 2, 0, 0, 2, 0, 1, 0, "FactROM", "Attr_FROM_HWGainEnable_W", nullptr, nullptr, "", "Enm_Switch"},
    {3602, 2, 0, 2, 0, 0, 1, 0, 255, 0, "FactROM", "Attr_FROM_NumberOfFramesDiscardedInSequenceAcquire_W", nullptr,
     nullptr, "", ""},
    {3747, 2, 0, 2, 0, 0, 1, 0, 255, 0, "FactROM", "Attr_FROM_Test16_W", "FPGA test 16", "For FPGA test 16", "", ""},
    {4502, 2, 3, 2, 0, 0, 1, 8, 32, 0, "Wifi", "Attr_Wifi_AP_Key_W", nullptr, "Key", "", ""},
    {4511, 2, 0, 2, 0, 0, 1, 0, 9, 0, "Wifi", "Attr_Wifi_Client_CurrentSel_W", nullptr, "Current select index", "", ""},
    {4531, 2, 3, 2, 0, 0, 1, 0, 32, 0, "Wifi", "Attr_Wifi_Client_Key9_W", nullptr, "KEY_9", "", ""},
    {5001, 0, 3, 1, 0, 0, 0, 0, 510, 0, "SDK", "Attr_WorkDir", nullptr, "Work directory", "", ""},
    {5043, 2, 0, 1, 0, 0, 0, 0, 65535, 0, "Wifi", "Attr_WifiStatu_WorkingSignalIntensity", nullptr,
     "Wifi working signal intensity from", "db", ""},
    {5054, 2, 0, 1, 0, 0, 0, 0, 10, 0, "Calibration", "Attr_HwTmpl_MostGain_FileCount", nullptr,
     "Hw MostGain template file count,Range[0~10]", "", ""},
    {5066, 2, 0, 1, 0, 0, 0, 0, 65535, 45000, "Calibration", "Attr_ClippingValue", nullptr,
     "The max gray value when image outputing", "", ""},
    {5070, 2, 1, 1, 0, 1, 0, 0, 6553, 0, "Detector", "Attr_Battery_Temperature", nullptr, "Battery temperature", "degC",
     ""},
    {5088, 0, 0, 1, 0, 0, 0, 0, 255, 255, "Detector", "Attr_RdResult_RiskC2B_Shock_Threshold", nullptr,
     "Shock sensor thrid high risk to second highest risk shock count threshold", "", ""},
    {5698, 2, 4, 2, 0, 0, 2, 0, 1, 0, "Detector", "Attr_Network_WLAN_DHCPEnable_W", nullptr,
     "Wireless Local Area Network Connections DHCP Enable", "", "Enm_Switch"},
    {5700, 0, 0, 1, 0, 0, 1, 0, 100, 0, "SDK", "Attr_TransactionProgress", nullptr, "Transaction excute Progress", "%",
     ""},
};

// Runs once for each hand-checked row, so a failure names the row and does not hide the others.
class AttrHandCheckedRowTest : public ::testing::TestWithParam<AttrDefinition> {};

// Compares one catalogue row with its hand-checked copy, column by column. The numbers of the copy
// follow the order id, kind, data type, access, scale, precision, editor kind, minimum, maximum,
// default: row 107 is a writable integer from 72 to 16260 with default 0.
TEST_P(AttrHandCheckedRowTest, MatchesTheDefinition)
{
    const AttrDefinition& want = GetParam();
    // Found by id, so a row that moved to another number shows up as missing or with the wrong
    // key.
    const AttrDefinition* got = FindId(want.id);
    ASSERT_NE(got, nullptr) << want.key;
    EXPECT_EQ(got->kind, want.kind);
    EXPECT_EQ(got->dataType, want.dataType);
    EXPECT_EQ(got->access, want.access);
    EXPECT_EQ(got->scale, want.scale);
    EXPECT_EQ(got->precision, want.precision);
    EXPECT_EQ(got->editorKind, want.editorKind);
    EXPECT_EQ(got->minimum, want.minimum);
    EXPECT_EQ(got->maximum, want.maximum);
    EXPECT_EQ(got->defaultValue, want.defaultValue);
    EXPECT_STREQ(got->category, want.category);
    EXPECT_STREQ(got->key, want.key);
    // A null here means "not checked". Without the test, EXPECT_STREQ would fail, because it
    // treats null as different from any text.
    if (want.displayName) { EXPECT_STREQ(got->displayName, want.displayName); }
    if (want.description) { EXPECT_STREQ(got->description, want.description); }
    EXPECT_STREQ(got->unit, want.unit);
    EXPECT_STREQ(got->enumName, want.enumName);
}

// The id serves as the test's name suffix, so an id may stand only once in the table: GoogleTest
// does not accept two parameters with the same name.
INSTANTIATE_TEST_SUITE_P(Rows, AttrHandCheckedRowTest, ::testing::ValuesIn(kHandChecked),
                         [](const auto& info) { return std::to_string(info.param.id); });

}  // namespace
