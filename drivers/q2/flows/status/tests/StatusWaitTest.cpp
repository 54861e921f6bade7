// The status flow's own waits on the fake tick, with the scripted panel
// behind the command link and the running Q2_FSM turning the task results into
// client events: the second request, the limits of each step, the results
// tolerated.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/flows/status/Q2StatusFlow.h"
#include "drivers/q2/proto/Q2Request.h"
#include "drivers/q2/tests/Q2DetectorFixture.h"
#include "platform/clock/TickClock.h"
#include "testing/TickPump.h"

namespace q2 {

namespace q2test {
namespace {

class StatusWaitTest : public Q2DetectorTest {
protected:
    CDetectorQ2& CreateRunning(int32_t task)
    {
        CDetectorQ2& detector = Create();
        platform::FakeClock::Enable(100000);
        // A state without rows of its own: Ready's keep-alive (or any other
        // state's tick action) would use the test link on the machine's
        // thread while the test drives the waits on its own.
        const uint32_t quiet = Access::StateWithoutRows(detector);
        EXPECT_NE(quiet, 0u);
        Access::SetMainState(detector, quiet);
        detector.WriteAttrInt(ids::Attr_ConnState, 4);
        detector.WriteAttrInt(ids::Attr_State, ids::Enm_State_Ready);
        Script();
        EXPECT_EQ(Tracker().StartTask(task, false), 1);
        return detector;
    }

    // The detector goes down on the fake tick, which Destroy moves along.
    void TearDown() override { Destroy(); }

    /// Runs `wait` once per tick until it returns nonzero: the ms passed.
    uint32_t TicksUntil(const std::function<int32_t()>& wait, uint32_t boundMs)
    {
        return StepTickUntil(wait, boundMs, kTick);
    }

    /// Answers the request in flight with `result` and runs one tick of `wait`.
    int32_t AnswerWith(uint32_t result, const std::function<int32_t()>& wait)
    {
        Script().AnswerInFlight(result);
        platform::FakeClock::Advance(kTick);
        return wait();
    }

    std::vector<CQ2Request> Sent() { return Script().Requests(); }
};

TEST_F(StatusWaitTest, NetworkConfigWriteThenReadBack)
{
    CDetectorQ2& d = CreateRunning(ids::Cmd_WriteWifiSettings);
    ASSERT_EQ(d.Flows().Status().WriteNetworkConfig(), 1);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].Cmd(), 0x62);
    EXPECT_EQ(Sent()[0].PayloadLength(), 900u);
    const auto wait = [&] { return d.Flows().Status().WaitWriteNetworkConfig(); };
    EXPECT_EQ(AnswerWith(0, wait), 0);
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_EQ(Sent()[1].Cmd(), 0x65);
    EXPECT_EQ(AnswerWith(0, wait), 1);
    ASSERT_TRUE(WaitForTaskEvents(1));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_WriteWifiSettings, 0}}));
}

TEST_F(StatusWaitTest, NetworkConfigReadBackNotSentFailsWith22)
{
    CDetectorQ2& d = CreateRunning(ids::Cmd_WriteWifiSettings);
    ASSERT_EQ(d.Flows().Status().WriteNetworkConfig(), 1);
    Script().SetSendResult(false);
    EXPECT_EQ(AnswerWith(0, [&] { return d.Flows().Status().WaitWriteNetworkConfig(); }), 1);
    ASSERT_TRUE(WaitForTaskEvents(1));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{5, ids::Cmd_WriteWifiSettings, 22}}));
}

TEST_F(StatusWaitTest, BatteryFirstStepIgnoresTheSubjoinDelay)
{
    CDetectorQ2& d = CreateRunning(ids::Cmd_ReadBatteryStatus);
    d.WriteAttrInt(ids::Cfg_SubjoinDelayTime, 500);
    ASSERT_EQ(d.Flows().Status().ReadBatteryInfo(), 1);
    EXPECT_EQ(TicksUntil([&] { return d.Flows().Status().WaitBatteryInfo(); }, 10000), 2505u);
    ASSERT_TRUE(WaitForTaskEvents(1));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{5, ids::Cmd_ReadBatteryStatus, 22}}));
}

TEST_F(StatusWaitTest, ClockFirstStepAddsTheSubjoinDelayAndTheSecondDoesNot)
{
    CDetectorQ2& d = CreateRunning(ids::Cmd_QueryTimeDiff);
    d.WriteAttrInt(ids::Cfg_SubjoinDelayTime, 500);
    ASSERT_EQ(d.Flows().Status().ReadRtcTime(), 1);
    const auto wait = [&] { return d.Flows().Status().WaitRtcTime(); };
    EXPECT_EQ(TicksUntil([&] { return d.Flows().Status().WaitRtcTime() != 0 || Sent().size() > 1 ? 1 : 0; }, 6450), 6450u)
        << "still waiting for the clock at 6450 ms";
    EXPECT_EQ(AnswerWith(0, wait), 0);
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_EQ(Sent()[1].Cmd(), 0x65);
    EXPECT_EQ(TicksUntil(wait, 10000), 6000u);
    ASSERT_TRUE(WaitForTaskEvents(1));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{5, ids::Cmd_QueryTimeDiff, 22}}));
}

TEST_F(StatusWaitTest, ShockLogReadsTheLevelsInOrder)
{
    CDetectorQ2& d = CreateRunning(ids::Cmd_UploadShockLog);
    ASSERT_EQ(d.Flows().Status().ReadShockLog(), 1);
    const auto wait = [&] { return d.Flows().Status().WaitShockLog(); };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(AnswerWith(0, wait), 0);
    EXPECT_EQ(AnswerWith(static_cast<uint32_t>(fpd::kInvalidParamValue), wait), 1);
    ASSERT_EQ(Sent().size(), 4u);
    std::vector<uint8_t> levels;
    for (const CQ2Request& r : Sent()) levels.push_back(r.Packet()[10]); // the first payload byte
    EXPECT_EQ(levels, (std::vector<uint8_t>{0, 4, 3, 2}));
    ASSERT_TRUE(WaitForTaskEvents(1));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_UploadShockLog, 0}}));
}

} // namespace
} // namespace q2test

} // namespace q2
