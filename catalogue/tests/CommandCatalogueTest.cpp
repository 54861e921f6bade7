/*
 * Checks the constant command rows directly, without a manager in between. The first tests go over
 * the whole table and test rules that tie rows and fields together: totals, id ranges, unique
 * keys, name prefixes, and enumeration names that must exist among the enumeration rows. The later
 * ones look up single commands by id and compare them with values written out here, so a mistake
 * that is consistent with the rules still shows. The tests only read constant data and share no
 * state, so they can run in any order.
 */
#include "catalogue/CommandCatalogue.h"
#include "catalogue/EnumCatalogue.h"
#include "testing/TextChecks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace catalogue;

// Searches from the front and returns a pointer to the row itself, or null when no row has the id.
// Callers assert on the result before they read from it.
const CommandRow* FindCommand(int32_t id)
{
    for (const CommandRow& row : CommandRows())
        if (row.id == id)
            return &row;
    return nullptr;
}

// Compares plain ASCII letters, so the result does not depend on the locale, and a negative char
// is no special case as it would be for std::isupper.
bool IsUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}

// The totals are literals so that a row or parameter dropped by accident is noticed even though
// the remaining rows still agree with each other.
TEST(CommandCatalogueTest, HoldsOneHundredTwelveCommandsWithSixtyFiveParameters)
{
    std::size_t params = 0;
    for (const CommandRow& row : CommandRows())
        params += row.params.size();
    EXPECT_EQ(CommandRows().size(), 112u);
    EXPECT_EQ(params, 65u);
}

TEST(CommandCatalogueTest, IdsAscendFromOneToTenThousandOne)
{
    const auto rows = CommandRows();
    // front and back may not be called on an empty range, so this has to stop the test first.
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().id, 1);
    EXPECT_EQ(rows.back().id, 10001);
    // Starts at 1 because each id is compared with the one before it. The comparison is strict, so
    // it rules out duplicate ids as well as a wrong order.
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_LT(rows[i - 1].id, rows[i].id) << "after id " << rows[i - 1].id;
}

// Every id of the six ranges is a command, and with 112 commands in all no
// other id is.
TEST(CommandCatalogueTest, IdsFillTheirRangesAndNothingElse)
{
    // Both ends belong to the range: {2039, 2040} stands for two ids and {10001, 10001} for one.
    struct Range
    {
        int32_t first;
        int32_t last;
    };
    constexpr Range kRanges[] = {{1, 8},       {1001, 1023}, {2001, 2036}, {2039, 2040}, {3001, 3002},
                                 {3004, 3010}, {3012, 3038}, {4001, 4006}, {10001, 10001}};
    // Counts the ids that the ranges cover: 8 + 23 + 36 + 2 + 2 + 7 + 27 + 6 + 1 = 112.
    std::size_t inRanges = 0;
    for (const Range& range : kRanges)
        for (int32_t id = range.first; id <= range.last; ++id, ++inRanges)
            EXPECT_NE(FindCommand(id), nullptr) << "id " << id << " missing";
    // Each id in the ranges was looked up above. With as many rows as ids, and no id used twice,
    // no row is left over for an id outside them.
    EXPECT_EQ(inRanges, CommandRows().size());
    // Spot checks just outside the ranges, which name the id directly if a range has grown.
    for (int32_t absent : {0, 9, 1000, 1024, 2037, 2038, 2041, 3003, 3011, 3039, 4007, 10000})
        EXPECT_EQ(FindCommand(absent), nullptr) << "id " << absent;
}

TEST(CommandCatalogueTest, KeysAreUniqueAndBeginWithCmd)
{
    // The set holds strings, not the pointers from the rows, so two equal keys stored at different
    // addresses count as the same.
    std::set<std::string> keys;
    for (const CommandRow& row : CommandRows()) {
        EXPECT_TRUE(StartsWith(row.key, "Cmd_")) << row.key;
        // The second part of the result of insert is false when the key was already in the set.
        EXPECT_TRUE(keys.insert(row.key).second) << row.key << " listed twice";
    }
}

TEST(CommandCatalogueTest, EveryNamedEnumerationExists)
{
    // The enumeration keys are collected once, so each parameter below needs just a look-up by
    // text.
    std::set<std::string> enumerations;
    for (const EnumRow& row : EnumRows())
        enumerations.insert(row.key);
    for (const CommandRow& row : CommandRows())
        for (const CommandParamRow& param : row.params)
            if (EnumerationFlag(param) == 1) {
                // The message names command, parameter and enumeration, because a misspelt name in
                // a row is the likely cause. Parameters without an enumeration were skipped by the
                // flag.
                EXPECT_TRUE(enumerations.count(param.enumeration)) << row.key << " " << param.name << " names " << param.enumeration;
            }
}

// The prefix of a parameter name says what kind of value it takes: n number,
// e enumerated value, b switch, str text, p data block.
TEST(CommandCatalogueTest, EveryParameterNameCarriesThePrefixOfItsKind)
{
    for (const CommandRow& row : CommandRows()) {
        for (const CommandParamRow& param : row.params) {
            SCOPED_TRACE(std::string(row.key) + " " + param.name);
            ASSERT_NE(param.name, nullptr);
            const std::string_view name = param.name;
            // Data blocks must be handled first: their type is kInt too, so "pOutBuf" would
            // otherwise land in the last branch and fail there for its prefix.
            if (param.pointerFlag == 1) {
                // The length is tested before the characters are read. A capital after the prefix
                // is required so that an ordinary word beginning with p does not pass.
                EXPECT_TRUE(name.size() > 1 && name[0] == 'p' && IsUpper(name[1]));
                EXPECT_EQ(param.type, kInt);
            } else if (param.type == kString) {
                EXPECT_TRUE(name.size() > 3 && StartsWith(name, "str") && IsUpper(name[3]));
            } else {
                ASSERT_EQ(param.type, kInt);
                ASSERT_GT(name.size(), 1u);
                EXPECT_TRUE(IsUpper(name[1]));
                EXPECT_TRUE(name[0] == 'n' || name[0] == 'e' || name[0] == 'b');
                // b and Enm_Switch go together, both ways.
                EXPECT_EQ(name[0] == 'b', std::string_view(param.enumeration) == "Enm_Switch");
                // This holds in one direction only: an e parameter needs an enumeration, but an n
                // parameter may have one too, such as "nBinning" with Enm_Binning.
                if (name[0] == 'e') {
                    EXPECT_EQ(EnumerationFlag(param), 1);
                }
            }
        }
    }
}

// The fields of one parameter agree with each other: an enumeration exactly
// where the editor is a list, texts are paths, blocks are unchecked, and the
// range is ordered.
TEST(CommandCatalogueTest, ParameterFieldsAgree)
{
    for (const CommandRow& row : CommandRows()) {
        for (const CommandParamRow& param : row.params) {
            SCOPED_TRACE(std::string(row.key) + " " + param.name);
            ASSERT_NE(param.enumeration, nullptr);
            EXPECT_TRUE(param.pointerFlag == 0 || param.pointerFlag == 1);
            EXPECT_TRUE(param.type == kInt || param.type == kString);
            // The two constants are used as the ends of the range of editor kinds, so a kind
            // outside them would be rejected here.
            EXPECT_GE(param.editorKind, kEditorNone);
            EXPECT_LE(param.editorKind, kEditorPath);
            // Comparing two truth values tests both directions at once: a list editor without an
            // enumeration fails just like an enumeration without a list editor.
            EXPECT_EQ(EnumerationFlag(param) == 1, param.editorKind == kEditorList);
            EXPECT_EQ(param.type == kString, param.editorKind == kEditorPath);
            if (param.pointerFlag == 1) {
                EXPECT_EQ(param.editorKind, kEditorNone);
            }
            // Equal limits are allowed: "pWorkItemXml" has 0 for both.
            EXPECT_LE(param.minimum, param.maximum);
        }
    }
}

TEST(CommandCatalogueTest, ParametersOfTheSameNameShareTheirRange)
{
    struct Expected
    {
        const char* name;
        // Number of parameters expected to carry the name, over all commands.
        std::size_t commands;
        float minimum;
        float maximum;
    };
    for (const Expected& expected : {Expected{"nImageIndex", 4, 0.0f, 255.0f}, Expected{"strFilePath", 4, 4.0f, 260.0f}}) {
        std::size_t found = 0;
        for (const CommandRow& row : CommandRows()) {
            for (const CommandParamRow& param : row.params) {
                // Wrapped in a string_view so that the characters are compared; two plain char
                // pointers would be compared by address.
                if (std::string_view(param.name) != expected.name)
                    continue;
                ++found;
                EXPECT_EQ(param.minimum, expected.minimum) << row.key;
                EXPECT_EQ(param.maximum, expected.maximum) << row.key;
            }
        }
        // Without this count a renamed parameter would match nothing, the range checks would not
        // run, and the test would pass.
        EXPECT_EQ(found, expected.commands) << expected.name;
    }
}

// Commands checked by hand against the catalogue: key and parameter names in order.
struct HandCheckedCommand
{
    int32_t id;
    const char* key;
    // Stays empty for a command that takes no parameters.
    std::vector<std::string> params;
};

// GoogleTest finds this through the namespace of the type and uses it to show the test parameter;
// otherwise it would print the raw bytes of the struct.
void PrintTo(const HandCheckedCommand& command, std::ostream* out)
{
    *out << command.key;
}

// Has no state of its own. It gives the test below its parameter, so each listed command runs and
// fails as a separate test.
class CommandRowTest : public testing::TestWithParam<HandCheckedCommand> {};

TEST_P(CommandRowTest, MatchesTheCatalogue)
{
    const HandCheckedCommand& expected = GetParam();
    const CommandRow* row = FindCommand(expected.id);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->key, expected.key);
    std::vector<std::string> names;
    for (const CommandParamRow& param : row->params)
        names.emplace_back(param.name);
    // Whole lists are compared, so a missing, additional or swapped parameter fails, and the
    // message shows both lists.
    EXPECT_EQ(names, expected.params);
}

INSTANTIATE_TEST_SUITE_P(HandChecked, CommandRowTest, testing::Values(
    HandCheckedCommand{1,     "Cmd_SetLogLevel",                  {"eLogLevel"}},
    HandCheckedCommand{2,     "Cmd_Connect",                      {}},
    HandCheckedCommand{1011,  "Cmd_ProhibOutExp",                 {}},
    HandCheckedCommand{1017,  "Cmd_EnterStitchingFlow",           {"nTimeOut", "nMemoryAllocByCycles", "bPreviewEnable", "bStorage", "nOffsetMode"}},
    HandCheckedCommand{1023,  "Cmd_AbortBackstageImageTransfer",  {}},
    HandCheckedCommand{2009,  "Cmd_SetImgChannel",                {"eChType", "eEthenetProtocol"}},
    HandCheckedCommand{2015,  "Cmd_WriteShockThreshold",          {"nARiskThreshold", "nB2ARiskThreshold", "nBRiskThreshold", "nC2BRiskThreshold", "nCRiskThreshold", "nD2CRiskThreshold"}},
    HandCheckedCommand{2036,  "Cmd_ReadCustomROM",                {}},
    HandCheckedCommand{2039,  "Cmd_ReadHallSensor",               {}},
    HandCheckedCommand{3017,  "Cmd_DownloadCaliFile",             {"eCaliFileType", "nMapIndex", "strFilePath", "strFileDesc"}},
    HandCheckedCommand{3022,  "Cmd_ApplyDefectCorrection",        {"nWidth", "nHeight", "pData", "nFreeSyncExposureLine"}},
    HandCheckedCommand{3038,  "Cmd_GridGeneration",               {}},
    HandCheckedCommand{4004,  "Cmd_DeactivePanel",                {}},
    HandCheckedCommand{4006,  "Cmd_WriteCustomData",              {"nWriteID", "pBase64FormattedString"}},
    HandCheckedCommand{10001, "Cmd_Debug_ReadCRC",                {}}));

// Parameters checked field by field by hand.
struct HandCheckedParam
{
    int32_t command;
    // Counted from zero: {2032, 1} means the second parameter of command 2032, "nBinning".
    std::size_t position;
    // Uses the row type of the catalogue, so the entries below list their fields in the order of
    // that struct: type, pointer flag, minimum, maximum, name, enumeration, editor kind.
    CommandParamRow expected;
};

void PrintTo(const HandCheckedParam& check, std::ostream* out)
{
    *out << check.command << " " << check.expected.name;
}

class CommandParamTest : public testing::TestWithParam<HandCheckedParam> {};

TEST_P(CommandParamTest, MatchesTheCatalogue)
{
    const HandCheckedParam& check = GetParam();
    const CommandRow* row = FindCommand(check.command);
    ASSERT_NE(row, nullptr);
    // Keeps the index within the list when a command has fewer parameters than expected.
    ASSERT_LT(check.position, row->params.size());
    const CommandParamRow& param = row->params[check.position];
    EXPECT_EQ(param.type, check.expected.type);
    EXPECT_EQ(param.pointerFlag, check.expected.pointerFlag);
    EXPECT_EQ(param.minimum, check.expected.minimum);
    EXPECT_EQ(param.maximum, check.expected.maximum);
    // Names and enumerations are C strings, so their characters are compared; an expected ""
    // matches a parameter that names no enumeration.
    EXPECT_STREQ(param.name, check.expected.name);
    EXPECT_STREQ(param.enumeration, check.expected.enumeration);
    EXPECT_EQ(param.editorKind, check.expected.editorKind);
}

INSTANTIATE_TEST_SUITE_P(HandChecked, CommandParamTest, testing::Values(
    HandCheckedParam{1,    0, {kInt,    0, 0.0f,      4.0f,          "eLogLevel",               "Enm_LogLevel",      kEditorList}},
    HandCheckedParam{6,    0, {kInt,    0, -32768.0f, 32767.0f,      "nCorrectOption",          "",                  kEditorNone}},
    HandCheckedParam{7,    0, {kString, 0, 1.0f,      160.0f,        "strSubset",               "",                  kEditorPath}},
    HandCheckedParam{1017, 0, {kInt,    0, 0.0f,      2147459968.0f, "nTimeOut",                "",                  kEditorEdit}},
    HandCheckedParam{1017, 1, {kInt,    0, 1.0f,      10.0f,         "nMemoryAllocByCycles",    "",                  kEditorEdit}},
    HandCheckedParam{1020, 0, {kInt,    0, 0.0f,      1.0f,          "bOnlyExaming",            "Enm_Switch",        kEditorList}},
    HandCheckedParam{2005, 0, {kInt,    1, 0.0f,      2048.0f,       "pOutBuf",                 "",                  kEditorNone}},
    HandCheckedParam{2008, 0, {kInt,    0, 0.0f,      255.0f,        "eDevType",                "Enm_FW_DeviceType", kEditorList}},
    HandCheckedParam{2008, 1, {kString, 0, 4.0f,      260.0f,        "strFilePath",             "",                  kEditorPath}},
    HandCheckedParam{2018, 0, {kInt,    0, -86400.0f, 86400.0f,      "nSec",                    "",                  kEditorEdit}},
    HandCheckedParam{2025, 1, {kInt,    1, 0.0f,      0.0f,          "pWorkItemXml",            "",                  kEditorNone}},
    HandCheckedParam{2028, 1, {kInt,    0, 0.0f,      200.0f,        "nRangeEnd",               "",                  kEditorEdit}},
    HandCheckedParam{2032, 1, {kInt,    0, 0.0f,      255.0f,        "nBinning",                "Enm_Binning",       kEditorList}},
    HandCheckedParam{2032, 2, {kInt,    0, 0.0f,      2000000000.0f, "nSequenceIntervalTimeUs", "",                  kEditorEdit}},
    HandCheckedParam{2034, 0, {kInt,    0, 0.0f,      2147483648.0f, "nImageID",                "",                  kEditorNone}},
    HandCheckedParam{2035, 1, {kInt,    1, 0.0f,      512.0f,        "pMask",                   "",                  kEditorNone}},
    HandCheckedParam{3008, 0, {kString, 0, 3.0f,      260.0f,        "strFolder",               "",                  kEditorPath}},
    HandCheckedParam{3017, 3, {kString, 0, 0.0f,      260.0f,        "strFileDesc",             "",                  kEditorPath}},
    HandCheckedParam{3019, 1, {kInt,    0, 1.0f,      32.0f,         "nMapIndex",               "",                  kEditorEdit}},
    HandCheckedParam{3033, 0, {kInt,    0, 0.0f,      255.0f,        "nDosePointIndex",         "",                  kEditorEdit}},
    HandCheckedParam{4005, 0, {kInt,    0, 0.0f,      2147483648.0f, "nWriteID",                "",                  kEditorNone}}));

// The largest maxima are the float32 values they are meant to be.
TEST(CommandCatalogueTest, LargeMaximaAreExactFloat32Values)
{
    const CommandRow* getImage = FindCommand(2034);
    const CommandRow* stitching = FindCommand(1017);
    const CommandRow* appMode = FindCommand(2032);
    // All three pointers are read below, so one missing command ends the test here.
    ASSERT_TRUE(getImage && stitching && appMode);
    // Widening a float to double is exact, so this shows the stored value itself and not a literal
    // that was rounded to the same float.
    EXPECT_EQ(static_cast<double>(getImage->params[0].maximum), 2147483648.0);
    // The largest int32_t, 2147483647, has no exact float32 and rounds up to 2147483648. The
    // stored maximum is therefore one above what an int32_t can hold.
    EXPECT_EQ(getImage->params[0].maximum, static_cast<float>(std::numeric_limits<int32_t>::max()));
    // Just below 2^31 neighbouring floats are 128 apart. This value is 16777031 x 128 and the next
    // one is 15625000 x 128, so both are held without rounding.
    EXPECT_EQ(static_cast<double>(stitching->params[0].maximum), 2147459968.0);
    EXPECT_EQ(static_cast<double>(appMode->params[2].maximum), 2000000000.0);
}

} // namespace
