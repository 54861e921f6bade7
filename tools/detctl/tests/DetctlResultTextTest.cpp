// A failed action names its code with the error catalogue's message (and its
// hint, where the code has one), so that a person can read what went wrong.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/detctl/ResultText.h"
#include "tools/detctl/tests/DetctlFixture.h"

namespace {

struct TextCase {
    int32_t code;
    const char* text;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.code; }

const TextCase kTexts[] = {
    {0, "0 (OK)"},
    {20, "20 (Invalid param value)"},
    {41, "41 (Firmware updated, need power off|on and re-connect; Power off|on the detector and re-connect it)"},
    {1001, "1001 (General detector error)"},
    {3010, "3010 (Image not fit for template generation because of partial exposure)"},
    // Codes the catalogue does not hold: the number alone.
    {47, "47"},
    {-1, "-1"},
    {999999, "999999"},
};

class ResultTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ResultTextTest, NamesTheCodeWithItsMessageAndHint)
{
    EXPECT_EQ(DescribeResult(GetParam().code), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, ResultTextTest, ::testing::ValuesIn(kTexts));

// Each kind of failing action through the program: what it prints on stderr.
struct FailureCase {
    const char* name;
    std::vector<std::string> options;
    std::string driver; ///< "" for StubDetector on the sample work directory
    std::vector<std::string> actions;
    int exitCode;
    const char* error;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const FailureCase kFailures[] = {
    // A read-only attribute that a command changes names that command (before,
    // only that it is read-only)...
    {"SetNotWritable", {}, "", {"set", "Cfg_LogLevel", "2"}, 3,
     "set Cfg_LogLevel failed: 8 (Not permitted for interface operation): Cfg_LogLevel is read-only; invoke the "
     "command that changes it: Cmd_SetLogLevel takes 1 parameter(s): eLogLevel=int[0..4,Enm_LogLevel]\n"},
    // ... and one whose enumeration many attributes share names none:
    // Cmd_EnterStitchingFlow takes Enm_Switch too, and does not change it.
    {"SetNotWritableOfASharedEnumeration", {}, "", {"set", "Cfg_RepeatCmdEnable", "Enm_On"}, 3,
     "set Cfg_RepeatCmdEnable failed: 8 (Not permitted for interface operation): Cfg_RepeatCmdEnable is read-only\n"},
    {"SetOutOfRange", {}, "", {"set", "Cfg_HostPort", "70000"}, 3,
     "set Cfg_HostPort failed: 20 (Invalid param value): 70000 is outside the range 0..65535\n"},
    {"InvokeRefused", {}, "", {"invoke", "Cmd_SetLogLevel", "9"}, 3,
     "Cmd_SetLogLevel failed: 20 (Invalid param value): eLogLevel: 9 is not an item of Enm_LogLevel "
     "(0=Enm_LogLevel_Debug,1=Enm_LogLevel_Info,2=Enm_LogLevel_Warn,3=Enm_LogLevel_Error,4=Enm_LogLevel_Always)\n"},
    {"TaskFailed", {}, "", {"invoke", "Cmd_Wakeup"}, 3, "Cmd_Wakeup failed: 22 (Task timeout)\n"},
    // An item of the enumeration outside the attribute's range: the range is
    // the cause, however the item is given.
    {"SetItemOutsideTheRange", {}, "Brisa", {"set", "Attr_FROM_CofPGA_W", "Enm_COF_PGA_Reserved"}, 3,
     "set Attr_FROM_CofPGA_W failed: 20 (Invalid param value): Enm_COF_PGA_Reserved (0) is outside the range 1..31\n"},
    {"SetItemNumberOutsideTheRange", {}, "", {"set", "Attr_FROM_CofPGA_W", "0"}, 3,
     "set Attr_FROM_CofPGA_W failed: 20 (Invalid param value): 0 (Enm_COF_PGA_Reserved) is outside the range 1..31\n"},
    {"SetNumberThatIsNoItem", {}, "", {"set", "Attr_FROM_CofPGA_W", "16"}, 3,
     "set Attr_FROM_CofPGA_W failed: 20 (Invalid param value): 16 is not an item of Enm_COF_PGA ("
     "0=Enm_COF_PGA_Reserved,1=Enm_COF_PGA_0_6_pC,2=Enm_COF_PGA_1_2_pC,3=Enm_COF_PGA_1_8_pC,4=Enm_COF_PGA_2_4_pC,5=Enm_COF_PGA_3_0_pC,"
     "6=Enm_COF_PGA_3_6_pC,7=Enm_COF_PGA_4_2_pC,8=Enm_COF_PGA_4_8_pC,9=Enm_COF_PGA_5_4_pC,10=Enm_COF_PGA_6_0_pC,"
     "11=Enm_COF_PGA_6_6_pC,12=Enm_COF_PGA_7_2_pC,13=Enm_COF_PGA_7_8_pC,14=Enm_COF_PGA_8_4_pC,15=Enm_COF_PGA_9_0_pC,"
     "31=Enm_COF_PGA_9_6_pC)\n"},
    // Brisa refuses an acquisition before the panel is connected, at once
    // (no retries for the whole --timeout).
    {"AcquireRefused", {"--timeout", "60000"}, "Brisa", {"acquire", "never.tiff"}, 3,
     "Cmd_StartAcq failed: 5 (State error): not connected: invoke Cmd_Connect first\n"},
};

class DetctlFailureTest : public DetctlTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DetctlFailureTest, PrintsTheCodesMessage)
{
    const FailureCase& c = GetParam();
    RunResult run;
    if (c.driver.empty()) {
        run = RunOnStub(c.actions, c.options);
    } else {
        TempFolder q2;
        WriteFileBytes(q2.File("config.ini"), ReadFileBytes(FPD_Q2_SAMPLE_WORKDIR "/config.ini"));
        std::vector<std::string> args = c.options;
        args.push_back(c.driver);
        args.push_back(q2.Path());
        args.insert(args.end(), c.actions.begin(), c.actions.end());
        run = Run(args);
    }
    EXPECT_EQ(run.exitCode, c.exitCode);
    // detctl's own lines: on a loaded machine the kit may add its note on a
    // worker thread that was slow to end.
    std::string own;
    std::istringstream lines(run.errors);
    for (std::string line; std::getline(lines, line);)
        if (StartsWith(line, "detctl: ")) own += line + "\n";
    EXPECT_EQ(own, std::string("detctl: ") + c.error) << run.errors;
}

INSTANTIATE_TEST_SUITE_P(Table, DetctlFailureTest, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

} // namespace
