// Cmd_Reset of the Corvo plug-in against the strict simulated panel on the
// fake tick, with Cfg_ResetTimeout 1: the configuration read 1000 ms after
// the restarted panel's push, or after the reset time when the push
// never comes, with sequence number 1 either way; the correction option
// rebuilt from the panel's offset type and template states; a refused reset
// and a read-back of another product failing the task.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoAcquireFixture.h"
#include "platform/clock/TickClock.h"
#include "testing/Polling.h"
#include "testing/TextChecks.h"

namespace corvo {

namespace corvoconnecttest {

namespace {

constexpr uint8_t kReset = 1;
constexpr uint8_t kRead = 117;
constexpr uint8_t kManageFile = 230;
constexpr uint8_t kFinished = 235;
constexpr int32_t kResetCmd = ids::Cmd_Reset;

class CorvoResetTest : public CorvoAcquireTest {
protected:
    /// Ready with Cfg_ResetTimeout 1; the restarted panel's push
    /// `pushAfterMs` after the reset's answer (-1: never).
    void ReadyForReset(int32_t pushAfterMs)
    {
        ASSERT_TRUE(Ready(12, {}, "Cfg_ResetTimeout=1\r\n"));
        ASSERT_EQ(Attr(ids::Cfg_ResetTimeout), 1);
        SetPush(pushAfterMs);
    }
    void SetPush(int32_t pushAfterMs)
    {
        SimCorvoReadings readings = panel->Readings();
        readings.startUpPushAfterMs = pushAfterMs;
        panel->SetReadings(readings);
    }
    /// The restarted panel's push, once it went.
    std::optional<SimCorvoLogEntry> Push()
    {
        for (const SimCorvoLogEntry& e : panel->Log())
            if (e.direction == SimCorvoDirection::ToDriver && e.push && e.command == kFinished) return e;
        return std::nullopt;
    }
    bool ResetEnded() { return RunUntil([&] { return Ended(kResetCmd) && MachineState() == corvostate::kReady; }, 20000); }
    std::string LastOptionCall()
    {
        std::string last;
        for (const std::string& call : Calibration().Calls())
            if (call.rfind("SetCorrectOption(", 0) == 0) last = call;
        return last;
    }
};

TEST_P(CorvoResetTest, ThePushLeadsToTheReadASecondLaterWithSequenceOne)
{
    ReadyForReset(400);
    ASSERT_EQ(Invoke(kResetCmd), 1);
    ASSERT_TRUE(RunUntil([&] { return !Sent(kRead).empty(); }, 5000)) << Log();
    const std::optional<SimCorvoLogEntry> push = Push();
    ASSERT_TRUE(push.has_value());
    ASSERT_FALSE(push->payload.empty());
    EXPECT_EQ(push->payload[0], kReset);
    const SimCorvoLogEntry read = Sent(kRead).front();
    EXPECT_EQ(read.seqNo, 1);
    EXPECT_GE(read.tick - push->tick, 1000u);
    EXPECT_LE(read.tick - push->tick, 1000u + 4 * kStepMs);
    ASSERT_TRUE(ResetEnded()) << Log();
    EXPECT_TRUE(Succeeded(kResetCmd)) << FailedWith(kResetCmd);
    EXPECT_TRUE(RunUntil([&] { return InReady(); }, kEntryMs)) << "state " << MachineState();
    EXPECT_TRUE(panel->Violations().empty()) << panel->Violations().front();
}

TEST_P(CorvoResetTest, WithoutThePushTheReadComesAfterTheResetTimeAndThePause)
{
    ReadyForReset(-1);
    ASSERT_EQ(Invoke(kResetCmd), 1);
    ASSERT_TRUE(RunUntil([&] { return !Sent(kRead).empty(); }, 8000)) << Log();
    const std::vector<SimCorvoLogEntry> answers = Answers(kReset);
    ASSERT_EQ(answers.size(), 1u);
    const SimCorvoLogEntry* answer = &answers.front();
    const SimCorvoLogEntry read = Sent(kRead).front();
    EXPECT_EQ(read.seqNo, 1);
    EXPECT_GE(read.tick - answer->tick, 2000u);
    EXPECT_LE(read.tick - answer->tick, 2000u + 4 * kStepMs);
    EXPECT_FALSE(Push().has_value());
    ASSERT_TRUE(ResetEnded()) << Log();
    EXPECT_TRUE(Succeeded(kResetCmd)) << FailedWith(kResetCmd);
    EXPECT_TRUE(panel->Violations().empty()) << panel->Violations().front();
}

// The panel as it comes (its restart time not set by the test) and the
// driver's default reset time of 90 s, as on the samples: the reset ends on
// the restarted panel's push, and the reset time never runs out.
TEST_P(CorvoResetTest, AsThePanelComesTheResetEndsOnItsPushNotOnTheResetTime)
{
    ASSERT_TRUE(Ready());
    ASSERT_EQ(Attr(ids::Cfg_ResetTimeout), 90);
    ASSERT_EQ(Invoke(kResetCmd), 1);
    // Well within the reset time of fake ticks.
    ASSERT_TRUE(RunUntil([&] { return Ended(kResetCmd) && MachineState() == corvostate::kReady; }, 30000)) << Log();
    EXPECT_TRUE(Succeeded(kResetCmd)) << FailedWith(kResetCmd);
    const std::optional<SimCorvoLogEntry> push = Push();
    ASSERT_TRUE(push.has_value());
    ASSERT_FALSE(Sent(kRead).empty());
    EXPECT_GT(Sent(kRead).front().tick, push->tick);
    EXPECT_FALSE(Contains(Log(), "WaitFPDStartUp timeout")) << Log();
    EXPECT_TRUE(panel->Violations().empty()) << panel->Violations().front();
}

TEST_P(CorvoResetTest, TheReadsPauseEndsWhenTheDetectorGoes)
{
    ReadyForReset(100);
    ASSERT_EQ(Invoke(kResetCmd), 1);
    ASSERT_TRUE(RunUntil([&] { return Push().has_value(); }, 3000)) << Log();
    // Within the second before the read.
    ASSERT_TRUE(Run(100));
    ASSERT_TRUE(Sent(kRead).empty());
    // The tick moves while the driver goes, a step at a time and only while
    // its threads are parked: the pause, did it go on, would hold the
    // teardown for the rest of its second.
    const uint32_t moved = FakeMsOfTeardown(3000);
    EXPECT_LT(moved, 500u);
    EXPECT_TRUE(Sent(kRead).empty());
}

struct RebuildCase {
    const char* name;
    uint8_t hwOffsetType;
    uint8_t gainEnable;
    uint8_t defectEnable;
    int32_t option;
};

// In turn on one connection, each starting from the option the last left
// (the first from 0: a panel without its offset gives only software bits).
const RebuildCase kRebuilds[] = {
    {"NoPanelOffset", 0, 1, 1, 0},
    {"PreOffsetAndGain", 2, 1, 0, 0x5},
    {"PostOffsetGainDefect", 1, 1, 1, 0x16},
};

TEST_P(CorvoResetTest, TheOptionIsRebuiltFromThePanelsOffsetTypeAndTemplates)
{
    ReadyForReset(100);
    ASSERT_EQ(Attr(ids::Attr_CurrentCorrectOption), 0);
    for (const RebuildCase& c : kRebuilds) {
        SCOPED_TRACE(c.name);
        SimCorvoFields fields = panel->Fields(SimCorvoBlock::User);
        fields.hwOffsetType = c.hwOffsetType;
        ASSERT_TRUE(panel->SetFields(SimCorvoBlock::User, fields));
        SimCorvoReadings readings = panel->Readings();
        readings.gain.enable = c.gainEnable;
        readings.defect.enable = c.defectEnable;
        panel->SetReadings(readings);
        panel->ClearLog();
        ForgetEvents();
        ASSERT_EQ(Invoke(kResetCmd), 1);
        ASSERT_TRUE(ResetEnded()) << Log();
        EXPECT_TRUE(Succeeded(kResetCmd)) << FailedWith(kResetCmd);
        std::vector<std::vector<uint8_t>> lists;
        for (const SimCorvoLogEntry& e : Sent(kManageFile)) lists.push_back(e.payload);
        EXPECT_EQ(lists, (std::vector<std::vector<uint8_t>>{{1, 2, 0}, {1, 4, 0}}));
        EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), c.option);
        EXPECT_EQ(LastOptionCall(), "SetCorrectOption(" + std::to_string(c.option) + ")");
        EXPECT_TRUE(RunUntil([&] { return InReady(); }, kEntryMs)) << "state " << MachineState();
    }
    EXPECT_TRUE(panel->Violations().empty()) << panel->Violations().front();
}

struct ResetFailureCase {
    const char* name;
    std::function<void(ISimCorvoPanelControl&)> fault;
    int32_t code;
};

// In turn on one connection; the other product last (it stays).
const ResetFailureCase kResetFailures[] = {
    {"ResetRefused", [](ISimCorvoPanelControl& p) { p.AddFault(SimCorvoFault::ResultByte(kReset, 0xC2)); }, 20},
    {"ReadBackSilent", [](ISimCorvoPanelControl& p) { p.AddFault(SimCorvoFault::Silent(kRead)); }, 22},
    {"OtherProduct",
     [](ISimCorvoPanelControl& p) {
         SimCorvoFields fields = p.Fields(SimCorvoBlock::User);
         fields.productNo = 45;
         p.SetFields(SimCorvoBlock::User, fields);
     },
     23},
};

TEST_P(CorvoResetTest, AFailingStepFailsTheTaskOnceAndReturnsToReady)
{
    ReadyForReset(100);
    for (const ResetFailureCase& c : kResetFailures) {
        SCOPED_TRACE(c.name);
        panel->ClearFaults();
        panel->ClearLog();
        ForgetEvents();
        c.fault(*panel);
        ASSERT_EQ(Invoke(kResetCmd), 1);
        ASSERT_TRUE(ResetEnded()) << Log();
        EXPECT_EQ(FailedWith(kResetCmd), c.code);
        EXPECT_FALSE(Succeeded(kResetCmd));
        ASSERT_TRUE(Run(300));
        EXPECT_EQ(MachineState(), static_cast<int32_t>(corvostate::kReady));
        EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    }
}

INSTANTIATE_TEST_SUITE_P(FirstBuild, CorvoResetTest, ::testing::Values(false));

} // namespace

} // namespace corvoconnecttest

} // namespace corvo
