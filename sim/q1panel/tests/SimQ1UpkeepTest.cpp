// The simulated Q1 panel's upkeep commands: the restart after a reset or
// recover (silent or busy for its length, then wanting number 1), the outer
// exposure switch it keeps, and the five words of its sensor answers.
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/q1panel/tests/SimQ1Fixture.h"

namespace simq1 {

namespace {

// The flag chooses what a poll meets during the restart: a 0x86 answer when true, no answer when
// false.
struct RestartCase {
    const char* name;
    uint8_t command;
    bool busy;
};

class SimQ1RestartTest : public SimQ1Fixture, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(SimQ1RestartTest, RestartsForItsLengthThenAnswersNumberOne)
{
    const RestartCase& c = GetParam();
    SimQ1Settings settings = panel->Settings();
    // The 3000 ms are walked in three steps of 1000: polls at 1000 and 2000 fall inside the
    // restart, and the third step reaches its end.
    settings.restartMs = 3000;
    settings.busyWhileRestarting = c.busy;
    panel->SetSettings(settings);
    std::vector<Bytes> frames = Exchange(Request(0, 0x00));
    frames = Exchange(Request(1, c.command));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1][9], 0x80);
    EXPECT_TRUE(panel->Status().restarting);

    // Polls while it restarts: nothing, or 0x86 numbered 1.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(Advance(1000));
        frames = Exchange(Request(1, 0x75));
        // Exchange returns the frames gathered since the start of the test, not just the latest
        // ones. The handshake and the restart command account for two; a busy panel adds one per
        // poll, giving 3 and then 4, while a silent one stays at 2.
        ASSERT_EQ(frames.size(), c.busy ? 3u + i : 2u) << i;
        if (c.busy) {
            EXPECT_EQ(frames.back()[9], 0x86);
            EXPECT_EQ(frames.back()[7], 1);
        }
    }
    ASSERT_TRUE(Advance(1000));
    EXPECT_FALSE(panel->Status().restarting);
    // The polls during the restart used up no number, so the same number 1 is now executed, and
    // the repeats must not count as violations either.
    frames = Exchange(Request(1, 0x75));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back()[9], 0x80);
    EXPECT_EQ(frames.back()[10], 0x75);
    EXPECT_EQ(PayloadOf(frames.back()), panel->Block(SimQ1Block::User));
    EXPECT_TRUE(panel->Violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, SimQ1RestartTest,
                         ::testing::Values(RestartCase{"ResetSilent", 0x01, false}, RestartCase{"ResetBusy", 0x01, true},
                                           RestartCase{"RecoverSilent", 0x72, false}),
                         [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

// A plain test on the parameterized fixture: it has no parameter, so it must not call GetParam.
TEST_F(SimQ1RestartTest, ARefusedResetDoesNotRestart)
{
    SimQ1Settings settings = panel->Settings();
    // With a length of 3000 ms and no time advanced, a restart begun by mistake would still show
    // in the status below.
    settings.restartMs = 3000;
    panel->SetSettings(settings);
    panel->AddFault(SimQ1Fault::ResultByte(0x01, 0x81));
    Exchange(Request(0, 0x00));
    const std::vector<Bytes> frames = Exchange(Request(1, 0x01));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1][9], 0x81);
    EXPECT_FALSE(panel->Status().restarting);
}

using SimQ1UpkeepTest = SimQ1Fixture;

// The switch reads -1 until a request sets it. In these payloads a 02 in the first byte alone
// leaves it at -1, while a 02 in the second byte makes it take the first byte: 00 gives 0, 01
// gives 1.
TEST_F(SimQ1UpkeepTest, KeepsTheExposureSwitchButNotTheProcessReset)
{
    Exchange(Request(0, 0x00));
    Exchange(Request(1, 0x08, Hex("02 00 00 00 00 00")));
    EXPECT_EQ(panel->Status().outerExposure, -1);
    Exchange(Request(2, 0x08, Hex("00 02 00 00 00 00")));
    EXPECT_EQ(panel->Status().outerExposure, 0);
    Exchange(Request(3, 0x08, Hex("01 02 00 00 00 00")));
    EXPECT_EQ(panel->Status().outerExposure, 1);
}

// Each word goes out high byte first, so 0xFF38 becomes FF 38 and 3 becomes 00 03. Words offered
// for 0x75, which is not a sensor command, are refused.
TEST_F(SimQ1UpkeepTest, AnswersTheSensorsWithTheirWordsBigEndian)
{
    ASSERT_TRUE(panel->SetSensorWords(0x78, {0xFF38, 0x0A28, 3, 4, 5}));
    ASSERT_TRUE(panel->SetSensorWords(0x79, {0xF087, 0, 0, 0, 0x1234}));
    EXPECT_FALSE(panel->SetSensorWords(0x75, {1, 2, 3, 4, 5}));
    Exchange(Request(0, 0x00));
    Exchange(Request(1, 0x78));
    const std::vector<Bytes> frames = Exchange(Request(2, 0x79));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(PayloadOf(frames[1]), Hex("FF 38 0A 28 00 03 00 04 00 05"));
    EXPECT_EQ(PayloadOf(frames[2]), Hex("F0 87 00 00 00 00 00 00 12 34"));
}

} // namespace

} // namespace simq1
