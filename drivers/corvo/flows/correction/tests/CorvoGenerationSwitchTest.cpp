// The calibration generations of the Corvo plug-in from a panel whose own
// corrections are on (option 0x5: the panel's pre-offset and gain), against
// the strict simulated panel on the fake tick: the offset generation turns
// them off before its dark captures and on again after the template; the
// gain generation turns the panel's gain off at its entry, and when the
// panel leaves that unanswered the entry still runs, once the switch's limit
// has passed, and refuses the option it finds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoAcquireFixture.h"
#include "drivers/corvo/tests/CorvoCalibrationCalls.h"
#include "platform/clock/TickClock.h"
#include "testing/TickPump.h"
#include "testing/TextChecks.h"

namespace corvo {

namespace corvoconnecttest {

namespace {

constexpr uint8_t kPrepSingleTime = 6;
constexpr uint8_t kRead = 117;
constexpr uint8_t kWriteRomT = 118;
constexpr uint8_t kManageFile = 230;
constexpr size_t kHwOffsetTypeByte = 125;
constexpr int32_t kPanelPreOffsetAndGain = 0x5;
constexpr uint32_t kSwitchLimitMs = 5000;

class CorvoGenerationSwitchTest : public CorvoAcquireTest {
protected:
    /// Connected and Ready with the panel's pre-offset and gain on.
    bool ReadyWithPanelCorrections()
    {
        SimCorvoReadings readings = panel->Readings();
        readings.gain.enable = 1;
        panel->SetReadings(readings);
        return Ready(12, [](SimCorvoFields& f) { f.hwOffsetType = 2; }) &&
               Attr(ids::Attr_CurrentCorrectOption) == kPanelPreOffsetAndGain;
    }
    std::vector<std::string> OptionCalls() { return CallsStartingWith(Calibration(), "SetCorrectOption("); }
    bool Called(const std::string& call) { return WasCalled(Calibration(), call); }
    size_t Count(int32_t event, int32_t cmd)
    {
        size_t n = 0;
        for (const RecordedEvent& e : Events())
            if (e.eventId == event && e.param1 == cmd) ++n;
        return n;
    }
    std::vector<std::vector<uint8_t>> Payloads(uint8_t cmd)
    {
        std::vector<std::vector<uint8_t>> out;
        for (const SimCorvoLogEntry& e : Sent(cmd)) out.push_back(e.payload);
        return out;
    }
};

TEST_P(CorvoGenerationSwitchTest, OffsetFromThePanelsCorrectionsTurnsThemOffForTheCapturesAndOnAgainAfter)
{
    ASSERT_TRUE(ReadyWithPanelCorrections()) << Log();
    SimCaliOffsetRun run;
    run.totalFrames = 2;
    run.types = {0};
    run.value = 1000;
    Calibration().ScriptOffsetRun(run);

    ASSERT_EQ(Invoke(ids::Cmd_OffsetGeneration), 1);
    ASSERT_TRUE(PluginSteps().RunUntil([&] { return Ended(ids::Cmd_OffsetGeneration) && MachineState() == corvostate::kReady; }, 60000))
        << Log();
    ASSERT_TRUE(PluginSteps().Run(300));
    EXPECT_TRUE(Succeeded(ids::Cmd_OffsetGeneration)) << FailedWith(ids::Cmd_OffsetGeneration) << "\n" << Log();
    EXPECT_EQ(Count(4, ids::Cmd_OffsetGeneration), 1u);
    EXPECT_EQ(Count(5, ids::Cmd_OffsetGeneration), 0u);

    // Off: the offset type 0 written and read back, the gain switched off;
    // on again: type 2, read back, the gain switched on.
    const std::vector<SimCorvoLogEntry> writes = Sent(kWriteRomT);
    ASSERT_EQ(writes.size(), 2u) << Log();
    ASSERT_EQ(writes[0].payload.size(), 512u);
    ASSERT_EQ(writes[1].payload.size(), 512u);
    EXPECT_EQ(writes[0].payload[kHwOffsetTypeByte], 0);
    EXPECT_EQ(writes[1].payload[kHwOffsetTypeByte], 2);
    EXPECT_EQ(Sent(kRead).size(), 2u);
    EXPECT_EQ(Payloads(kManageFile), (std::vector<std::vector<uint8_t>>{{4, 2, 0}, {4, 2, 1}}));

    // The dark frames are captured between the two switches, each asked for
    // with 1000 ms.
    const std::vector<SimCorvoLogEntry> captures = Sent(kPrepSingleTime);
    ASSERT_EQ(captures.size(), 3u) << Log();
    const std::vector<SimCorvoLogEntry> turns = Sent(kManageFile);
    ASSERT_EQ(turns.size(), 2u);
    for (const SimCorvoLogEntry& capture : captures) {
        EXPECT_EQ(capture.payload, (std::vector<uint8_t>{0x03, 0xE8}));
        EXPECT_GT(capture.tick, turns[0].tick);
        EXPECT_LT(capture.tick, writes[1].tick);
    }

    // The plug-in took its frames without correction and ends with the
    // panel's option again.
    const std::vector<std::string> options = OptionCalls();
    ASSERT_GE(options.size(), 2u);
    EXPECT_EQ(options[options.size() - 2], "SetCorrectOption(0)");
    EXPECT_EQ(options.back(), "SetCorrectOption(5)");
    EXPECT_TRUE(Called("OffsetGeneration()"));
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), kPanelPreOffsetAndGain);
    EXPECT_EQ(Attr(ids::Attr_OffsetValidityState), 1);
    EXPECT_EQ(panel->Fields(SimCorvoBlock::User).hwOffsetType, 2);
    EXPECT_EQ(panel->Readings().gain.enable, 1);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_TRUE(panel->Violations().empty()) << panel->Violations().front();
}

TEST_P(CorvoGenerationSwitchTest, GainEntryWhoseSwitchOffThePanelLeavesUnansweredRunsAfterTheLimitAndRefusesTheOption)
{
    ASSERT_TRUE(ReadyWithPanelCorrections()) << Log();
    panel->AddFault(SimCorvoFault::Silent(kManageFile));

    ASSERT_EQ(Invoke(ids::Cmd_GainInit), 1);
    ASSERT_TRUE(RunUntil([&] { return !Sent(kManageFile).empty(); }, 2000)) << Log();
    const uint32_t sent = Sent(kManageFile).front().tick;
    EXPECT_EQ(Sent(kManageFile).front().payload, (std::vector<uint8_t>{4, 2, 0}));
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_GainInit); }, kSwitchLimitMs + 2000)) << Log();
    const uint32_t ended = platform::GetTickCount();
    EXPECT_GE(ended - sent + kLoggedLateMs, kSwitchLimitMs);
    EXPECT_LE(ended - sent, kSwitchLimitMs + 1000);

    // The entry ran on the switch's end: the panel's gain is still on, which
    // is not one offset correction alone.
    EXPECT_EQ(FailedWith(ids::Cmd_GainInit), 21) << Log();
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Enter GenerateGain ")) << Log();
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::timeout ")) << Log();
    EXPECT_FALSE(Called("GainInit()"));
    ASSERT_TRUE(Run(500));
    EXPECT_EQ(Count(5, ids::Cmd_GainInit), 1u);
    EXPECT_EQ(Count(4, ids::Cmd_GainInit), 0u);
    // Nothing to switch back: the option never changed.
    EXPECT_EQ(Sent(kManageFile).size(), 1u);
    EXPECT_TRUE(Sent(kWriteRomT).empty());
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), kPanelPreOffsetAndGain);
    EXPECT_EQ(OptionCalls().back(), "SetCorrectOption(5)");
    EXPECT_EQ(MachineState(), static_cast<int32_t>(corvostate::kReady));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
}

INSTANTIATE_TEST_SUITE_P(FirstBuild, CorvoGenerationSwitchTest, ::testing::Values(false));

} // namespace

} // namespace corvoconnecttest

} // namespace corvo
