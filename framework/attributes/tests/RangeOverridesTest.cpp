/*
 * Checks how the sections Attribute and CmdParameter of a range file replace the catalogue's
 * limits in an attribute manager and a command manager. Each test writes its own file into a
 * temporary folder, runs a loader on new managers and reads the limits back. Command managers get
 * an explicit BuildTable before the load; attribute managers are used as constructed. A loader's
 * result does not say whether a range changed: entries that are refused or unknown still expect
 * true, and only a missing file or one without entries expects false.
 */
#include "framework/attributes/RangeOverrides.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdAttrManager.h"
#include "catalogue/FpdCmdManager.h"
#include "platform/log/Log.h"
#include "testing/TempFolder.h"

namespace {

constexpr int32_t kSetLogLevelId = 1;    // Cmd_SetLogLevel(eLogLevel), catalogue range 0..4
constexpr int32_t kSetCaliSubsetId = 7;  // Cmd_SetCaliSubset(strSubset), length 1..160

// Shared by the attribute and the command parameter tables. For a line that must change nothing,
// the expected limits are those of the catalogue: 0 to 65535 for Cfg_HostPort and 0 to 4 for
// eLogLevel.
struct RangeCase {
    // Becomes the last part of the gtest name, so it must be unique within its table and hold no
    // blanks or punctuation.
    const char* name;
    const char* line; // the entry line, written under its section
    double minimum;   // the range afterwards
    double maximum;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

// ---- attributes ---------------------------------------------------------------

class AttributeRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(AttributeRangeTest, ReplacesOnlyAPairOfNumbers)
{
    const RangeCase& c = GetParam();
    TempFolder folder;
    // The first literal is made a std::string because two character pointers cannot be added.
    // These lines end in CR LF, those of the whole-file tests in LF alone, so both endings are
    // covered.
    WriteFileBytes(folder.File("ParamRange.ini"), std::string("[Attribute]\r\n") + c.line + "\r\n");
    CFpdAttrManager attrs;
    EXPECT_TRUE(LoadAttributeRanges(attrs, folder.File("ParamRange.ini")));
    const CAttr* port = attrs.Find(ids::Cfg_HostPort);
    // ASSERT rather than EXPECT: it leaves the test before a null pointer is dereferenced.
    ASSERT_NE(port, nullptr);
    EXPECT_DOUBLE_EQ(port->Min.Get(), c.minimum);
    EXPECT_DOUBLE_EQ(port->Max.Get(), c.maximum);
}

// The new range may exceed the catalogue's, as -1~100000 does. Empty pieces are dropped before the
// pieces are counted: ~10~~20~ leaves 10 and 20 and is taken, while 1~2~3 leaves three and is
// refused. Blanks are not trimmed, neither around the equals sign nor around the tilde. A refused
// entry leaves both limits alone, even when one of its two numbers is valid, as in 0~1e999.
const RangeCase kAttributeCases[] = {
    {"Narrows", "Cfg_HostPort=1024~2048", 1024, 2048},
    {"Widens", "Cfg_HostPort=-1~100000", -1, 100000},
    {"KeyInLowerCase", "cfg_hostport=1~2", 1, 2},
    {"FractionsAndExponents", "Cfg_HostPort=-1.5e2~+3.25", -150, 3.25},
    {"OuterAndDoubledTildesAreDropped", "Cfg_HostPort=~10~~20~", 10, 20},
    {"MinimumAboveMaximumChangesNothing", "Cfg_HostPort=20~10", 0, 65535},
    {"EqualBoundsAreARange", "Cfg_HostPort=80~80", 80, 80},
    {"OnePieceChangesNothing", "Cfg_HostPort=5", 0, 65535},
    {"ThreePiecesChangeNothing", "Cfg_HostPort=1~2~3", 0, 65535},
    {"EmptyValueChangesNothing", "Cfg_HostPort=", 0, 65535},
    {"BlankBeforeEqualsIsAnotherKey", "Cfg_HostPort =1~2", 0, 65535},
    {"BlankAfterEqualsIsNoNumber", "Cfg_HostPort= 1~2", 0, 65535},
    {"BlankAroundTildeIsNoNumber", "Cfg_HostPort=1 ~2", 0, 65535},
    {"LettersAreNoNumber", "Cfg_HostPort=low~high", 0, 65535},
    {"TrailingLettersAreNoNumber", "Cfg_HostPort=1~2x", 0, 65535},
    {"InfinityIsNoNumber", "Cfg_HostPort=-inf~inf", 0, 65535},
    {"HexadecimalIsNoNumber", "Cfg_HostPort=0x10~0x20", 0, 65535},
    {"OverflowIsNoNumber", "Cfg_HostPort=0~1e999", 0, 65535},
    {"UnknownKeyIsIgnored", "Cfg_NoSuchItem=1~2", 0, 65535},
};

INSTANTIATE_TEST_SUITE_P(Values, AttributeRangeTest, ::testing::ValuesIn(kAttributeCases),
                         [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// ---- command parameters -------------------------------------------------------

class CmdParameterRangeTest : public ::testing::TestWithParam<RangeCase> {};

// Same scheme as for the attributes, but the key joins command and parameter name with a dot, and
// the limits are compared as float.
TEST_P(CmdParameterRangeTest, ReplacesOnlyAPairOfFloatNumbers)
{
    const RangeCase& c = GetParam();
    TempFolder folder;
    WriteFileBytes(folder.File("ParamRange.ini"), std::string("[CmdParameter]\r\n") + c.line + "\r\n");
    CFpdCmdManager commands;
    commands.BuildTable();
    EXPECT_TRUE(LoadCmdParameterRanges(commands, folder.File("ParamRange.ini")));
    const CommandDef* command = commands.Find(kSetLogLevelId);
    ASSERT_NE(command, nullptr);
    // Exactly one parameter is required, so that index 0 below is certain to be eLogLevel.
    ASSERT_EQ(command->params.size(), 1u);
    EXPECT_FLOAT_EQ(command->params[0].minimum, static_cast<float>(c.minimum));
    EXPECT_FLOAT_EQ(command->params[0].maximum, static_cast<float>(c.maximum));
}

// 1e39 fits a double but exceeds the largest float, about 3.4e38, so the parameter entry is
// refused; the attribute table needs 1e999 to overflow.
const RangeCase kParameterCases[] = {
    {"Narrows", "Cmd_SetLogLevel.eLogLevel=0~2", 0, 2},
    {"Widens", "Cmd_SetLogLevel.eLogLevel=-5~10", -5, 10},
    {"NamesInOtherCase", "cmd_setloglevel.ELOGLEVEL=1~3", 1, 3},
    {"MinimumAboveMaximumChangesNothing", "Cmd_SetLogLevel.eLogLevel=4~0", 0, 4},
    {"FloatOverflowChangesNothing", "Cmd_SetLogLevel.eLogLevel=0~1e39", 0, 4},
    {"ThreePiecesChangeNothing", "Cmd_SetLogLevel.eLogLevel=0~1~2", 0, 4},
    {"LettersAreNoNumber", "Cmd_SetLogLevel.eLogLevel=zero~two", 0, 4},
    {"CommandKeyAloneIsNoParameter", "Cmd_SetLogLevel=0~2", 0, 4},
};

INSTANTIATE_TEST_SUITE_P(Values, CmdParameterRangeTest, ::testing::ValuesIn(kParameterCases),
                         [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// ---- the file as a whole ------------------------------------------------------

TEST(RangeOverridesTest, SectionNamesCompareWithoutCaseAndTextParametersKeepTheirLengths)
{
    TempFolder folder;
    // Both sections share one file and each loader picks out its own, so the same path goes to
    // both.
    WriteFileBytes(folder.File("ParamRange.ini"),
                   "[ATTRIBUTE]\nCfg_HostPort=1024~2048\n"
                   "[cmdparameter]\nCmd_SetLogLevel.eLogLevel=0~2\nCmd_SetCaliSubset.strSubset=5~6\n");
    CFpdAttrManager attrs;
    CFpdCmdManager commands;
    commands.BuildTable();
    EXPECT_TRUE(LoadAttributeRanges(attrs, folder.File("ParamRange.ini")));
    EXPECT_TRUE(LoadCmdParameterRanges(commands, folder.File("ParamRange.ini")));
    EXPECT_EQ(attrs.Find(ids::Cfg_HostPort)->Max.Get(), 2048);
    EXPECT_EQ(commands.Find(kSetLogLevelId)->params[0].maximum, 2.0f);
    // The entry 5~6 for strSubset has no effect: the limits of a text parameter are lengths and
    // stay at 1 to 160.
    EXPECT_EQ(commands.Find(kSetCaliSubsetId)->params[0].minimum, 1.0f);
    EXPECT_EQ(commands.Find(kSetCaliSubsetId)->params[0].maximum, 160.0f);
}

TEST(RangeOverridesTest, EachDetectorObjectKeepsItsOwnRanges)
{
    TempFolder folder;
    WriteFileBytes(folder.File("ParamRange.ini"),
                   "[Attribute]\nCfg_HostPort=1024~2048\n[CmdParameter]\nCmd_SetLogLevel.eLogLevel=0~2\n");
    CFpdAttrManager firstAttrs;
    CFpdAttrManager secondAttrs;
    CFpdCmdManager firstCommands;
    CFpdCmdManager secondCommands;
    firstCommands.BuildTable();
    secondCommands.BuildTable();
    ASSERT_TRUE(LoadAttributeRanges(firstAttrs, folder.File("ParamRange.ini")));
    ASSERT_TRUE(LoadCmdParameterRanges(firstCommands, folder.File("ParamRange.ini")));
    EXPECT_EQ(firstAttrs.Find(ids::Cfg_HostPort)->Min.Get(), 1024);
    // The second pair of managers is never passed to a loader. If the limits lived in a table
    // shared between objects, 1024 would show up here as well.
    EXPECT_EQ(secondAttrs.Find(ids::Cfg_HostPort)->Min.Get(), 0);
    EXPECT_EQ(secondAttrs.Find(ids::Cfg_HostPort)->Max.Get(), 65535);
    EXPECT_EQ(firstCommands.Find(kSetLogLevelId)->params[0].maximum, 2.0f);
    EXPECT_EQ(secondCommands.Find(kSetLogLevelId)->params[0].maximum, 4.0f);
}

TEST(RangeOverridesTest, OnlyACommandSectionLeavesEveryAttributeRange)
{
    TempFolder folder;
    // An attribute's key under the wrong section: the load still succeeds, since the file has an
    // entry, but no attribute may take the range 1 to 2.
    WriteFileBytes(folder.File("ParamRange.ini"), "[CmdParameter]\nCfg_HostPort=1~2\n");
    CFpdAttrManager changed;
    // Never loaded, so it supplies the catalogue's limits for the comparison.
    const CFpdAttrManager reference;
    EXPECT_TRUE(LoadAttributeRanges(changed, folder.File("ParamRange.ini")));
    for (size_t id = 0; id < changed.Attrs.Get().size(); ++id) {
        const CAttr* attr = changed.Attrs.Get()[id];
        // The table has empty slots, which are null. The reference comes from the same constructor
        // and has its gaps in the same places, so its pointer is used without a check of its own.
        if (attr == nullptr) continue;
        const CAttr* original = reference.Attrs.Get()[id];
        EXPECT_EQ(attr->Min.Get(), original->Min.Get()) << attr->Key.Get();
        EXPECT_EQ(attr->Max.Get(), original->Max.Get()) << attr->Key.Get();
    }
}

TEST(RangeOverridesTest, MissingOrEmptyFileFailsBothPasses)
{
    TempFolder folder;
    CFpdAttrManager attrs;
    CFpdCmdManager commands;
    commands.BuildTable();
    // Nothing has been written to the folder yet, so this pair of calls covers the missing file.
    EXPECT_FALSE(LoadAttributeRanges(attrs, folder.File("ParamRange.ini")));
    EXPECT_FALSE(LoadCmdParameterRanges(commands, folder.File("ParamRange.ini")));
    // A file that holds only a comment has no entries and is treated like a missing one.
    WriteFileBytes(folder.File("ParamRange.ini"), "; nothing but a comment\n");
    EXPECT_FALSE(LoadAttributeRanges(attrs, folder.File("ParamRange.ini")));
    EXPECT_FALSE(LoadCmdParameterRanges(commands, folder.File("ParamRange.ini")));
    EXPECT_EQ(attrs.Find(ids::Cfg_HostPort)->Max.Get(), 65535);
}

// A refused range leaves the catalogue's, is named in a warning, and the
// rest of the file still applies.
struct RefusedRangeCase {
    const char* name;
    const char* hostPort;     ///< the value of Cfg_HostPort in section Attribute
    const char* logLevel;     ///< the value of Cmd_SetLogLevel.eLogLevel in section CmdParameter
    const char* attrWarning;  ///< after "Range of Cfg_HostPort in section Attribute of PATH"
    const char* paramWarning; ///< after "Range of Cmd_SetLogLevel.eLogLevel in section CmdParameter of PATH"
};

void PrintTo(const RefusedRangeCase& c, std::ostream* os) { *os << c.name; }

// In the first row 1e40 is a finite double but too large for a float, so the parameter's loader
// reports it with the same text as the word "two". The newline that ends each warning pins the end
// of the message, so extra text after it would fail the test.
const RefusedRangeCase kRefusedRanges[] = {
    {"NotNumbers", "1~two", "0~1e40", " is not a pair of numbers, ignored\n", " is not a pair of numbers, ignored\n"},
    // Taken, a range no value lies in would refuse every later value; the
    // numbers are named as the file writes them.
    {"MinimumAboveMaximum", "100~1", "+3~-1.5e0", " has its minimum 100 above its maximum 1, ignored\n",
     " has its minimum +3 above its maximum -1.5e0, ignored\n"},
};

class RefusedRangeTest : public ::testing::TestWithParam<RefusedRangeCase> {};

TEST_P(RefusedRangeTest, IsLoggedAndTheRestStillApplies)
{
    const RefusedRangeCase& c = GetParam();
    TempFolder folder;
    const std::string path = folder.File("ParamRange.ini");
    // Cfg_ComPort=1~8 is a valid entry placed after the refused one; its maximum of 8 is the proof
    // that loading went on.
    WriteFileBytes(path, std::string("[Attribute]\nCfg_HostPort=") + c.hostPort + "\nCfg_ComPort=1~8\n" +
                             "[CmdParameter]\nCmd_SetLogLevel.eLogLevel=" + c.logLevel + "\n");
    CLog log(folder.File("test.log"));
    CFpdAttrManager attrs;
    CFpdCmdManager commands;
    commands.BuildTable();
    // A refused range does not turn the result to false; the log is where it shows.
    EXPECT_TRUE(LoadAttributeRanges(attrs, path, &log));
    EXPECT_TRUE(LoadCmdParameterRanges(commands, path, &log));
    EXPECT_EQ(attrs.Find(ids::Cfg_HostPort)->Min.Get(), 0);
    EXPECT_EQ(attrs.Find(ids::Cfg_HostPort)->Max.Get(), 65535);
    EXPECT_EQ(attrs.FindByKey("Cfg_ComPort")->Max.Get(), 8);
    EXPECT_EQ(commands.Find(kSetLogLevelId)->params[0].minimum, 0.0f);
    EXPECT_EQ(commands.Find(kSetLogLevelId)->params[0].maximum, 4.0f);
    // Read while the CLog object is still alive, so the warnings must have reached the file by the
    // time the loaders return.
    const std::string logged = ReadFileBytes(folder.File("test.log"));
    EXPECT_NE(logged.find("WARN"), std::string::npos) << logged;
    // The message contains the full path, so the expected text is put together from the same
    // string that was passed to the loader.
    EXPECT_NE(logged.find("Range of Cfg_HostPort in section Attribute of " + path + c.attrWarning), std::string::npos)
        << logged;
    EXPECT_NE(logged.find("Range of Cmd_SetLogLevel.eLogLevel in section CmdParameter of " + path + c.paramWarning),
              std::string::npos)
        << logged;
    // An entry that is accepted must not be mentioned in the log.
    EXPECT_EQ(logged.find("Cfg_ComPort"), std::string::npos) << logged;
}

INSTANTIATE_TEST_SUITE_P(Values, RefusedRangeTest, ::testing::ValuesIn(kRefusedRanges),
                         [](const ::testing::TestParamInfo<RefusedRangeCase>& info) { return std::string(info.param.name); });

} // namespace
