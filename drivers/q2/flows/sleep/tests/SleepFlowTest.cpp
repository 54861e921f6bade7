// The sleep flow's actions, run one tick at a time on the fake tick against
// a parked machine (the events they post are read back) and the scripted
// panel: sleep and wake-up with their two answers, and the idle watch.
#include <gtest/gtest.h>

#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/flows/sleep/Q2SleepFlow.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/tests/Q2DetectorFixture.h"
#include "platform/clock/TickClock.h"

namespace q2 {

namespace q2test {
namespace {

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class SleepFlowTest : public Q2FlowTest {};

// --- Sleep and wake-up ----------------------------------------------------------------

TEST_F(SleepFlowTest, SleepTakesTwoAnswersThenWaitsForThePanel)
{
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_Sleep, false), 1);
    ASSERT_EQ(D().Flows().Sleep().StartSleep(), 1);
    ASSERT_EQ(Script().SentCommands(), std::vector<uint8_t>{Q2CMD_SLEEP});
    Script().Park(Q2CMD_SLEEP);
    Script().Park(Q2CMD_SLEEP);
    EXPECT_EQ(D().Flows().Sleep().WaitSleep(), 0);
    EXPECT_EQ(D().Flows().Sleep().WaitSleep(), 0);
    // Each run takes one parked answer off: the first moves the wait to step 2, the second marks
    // the exchange done.
    EXPECT_EQ(Script().Parked(Q2CMD_SLEEP), 0u);
    // Both came: no time-out while the panel goes down.
    EXPECT_EQ(TickUntil([&] { return D().Flows().Sleep().WaitSleep(); }, 40000), 40005u);
    // The 40 s are well past the 30 s limit, so an empty queue shows that a finished exchange is
    // no longer timed.
    EXPECT_TRUE(PostedToMain().empty());
}

TEST_F(SleepFlowTest, SleepAnsweredOnceFailsWith22AfterThirtySeconds)
{
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_Sleep, false), 1);
    ASSERT_EQ(D().Flows().Sleep().StartSleep(), 1);
    Script().Park(Q2CMD_SLEEP);
    EXPECT_EQ(D().Flows().Sleep().WaitSleep(), 0);
    // The limit is 30000 ms plus Cfg_SubjoinDelayTime, so the upper bound of one tick more holds
    // only while the fixture leaves that delay at about 0.
    const uint32_t passed = TickUntil([&] { return D().Flows().Sleep().WaitSleep(); }, 40000);
    EXPECT_GE(passed, 30000u);
    EXPECT_LE(passed, 30000u + kTick);
    EXPECT_EQ(FailureCodes(Access::MessagesPostedToMain(D())), std::vector<int32_t>{fpd::kTaskTimeout});
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Wait Sleep Cmd ACK timeout"));
}

TEST_F(SleepFlowTest, AWakeupErrorFailsWithItsCodeAndLeavesThePanelAsleep)
{
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_Wakeup, false), 1);
    ASSERT_EQ(D().Flows().Sleep().StartWakeup(), 1);
    EXPECT_EQ(Script().SentCommands().back(), Q2CMD_WAKEUP);
    // The error comes as the first answer, so step 1 already ends the wait and no second answer is
    // needed.
    Script().Park(Q2CMD_WAKEUP, 1011);
    EXPECT_EQ(D().Flows().Sleep().WaitWakeup(), 1);
    EXPECT_EQ(FailureCodes(Access::MessagesPostedToMain(D())), std::vector<int32_t>{1011});
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Sleeping);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Wakeup detector failed, error code:1011"));
}

// --- The idle watch ----------------------------------------------------------------------

TEST_F(SleepFlowTest, KeepAliveEverySixtySecondsButNotDuringAFactoryRead)
{
    D().Shared().readyTick = platform::GetTickCount();
    // KeepAlive sends when more than 60000 ms have passed. On 15 ms ticks that is at 60015, and
    // each send restarts the count, so the third falls at 180045, which is 180000 plus three
    // ticks.
    TickUntil([&] { return D().Flows().Sleep().KeepAlive(); }, 180000 + 3 * kTick);
    ASSERT_EQ(Script().Sent().size(), 3u);
    for (const Q2ScriptedLink::SentFrame& frame : Script().Sent()) {
        EXPECT_EQ(frame.cmd, Q2CMD_READ_DEV_INFO);
        EXPECT_EQ(frame.payload, (std::vector<uint8_t>{1, 101}));
    }

    Script().ClearSent();
    // KeepAlive returns for this task before it stores readyTick, so the interval stays overdue
    // and each later tick meets the same check.
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_ReadFactoryROM, false), 1);
    TickUntil([&] { return D().Flows().Sleep().KeepAlive(); }, 120000);
    EXPECT_TRUE(Script().Sent().empty());
}

TEST_F(SleepFlowTest, AStaleTaskInAnIdleStateFailsWith22)
{
    D().Shared().readyTick = platform::GetTickCount();
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_QueryLivingTime, false), 1);
    // The result is dropped on purpose: the call takes out what is queued so far, so the count
    // below sees only what KeepAlive posts.
    PostedToMain();
    const uint32_t passed = TickUntil(
        [&] {
            D().Flows().Sleep().KeepAlive();
            return Access::MainMachine(D())->Block()->queue.Count() > 0 ? 1 : 0;
        },
        10000);
    // The comparison is strict: at 3000 ms the task is not yet stale, and the next 15 ms tick is
    // 3015.
    EXPECT_EQ(passed, 3015u);
    EXPECT_EQ(FailureCodes(Access::MessagesPostedToMain(D())), std::vector<int32_t>{fpd::kTaskTimeout});
}

TEST_F(SleepFlowTest, LowBatteryFiresOncePerChangeAwayFromZero)
{
    const auto lowBattery = [&] {
        int n = 0;
        for (const RecordedEvent& e : m_client.Events()) n += e.eventId == 2005 ? 1 : 0;
        return n;
    };
    // Only the steps 0 to 1 and 0 to 2 fire, two in all. The change from 1 to 2 does not, because
    // the value seen before was not 0.
    for (int32_t warn : {0, 1, 1, 2, 0, 0, 2, 2}) {
        D().WriteAttrInt(ids::Attr_Battery_PowerWarnStatus, warn);
        D().Flows().Sleep().IdleWatch();
    }
    // Waits for the events to reach the client before the exact count is checked.
    EXPECT_TRUE(WaitUntil([&] { return lowBattery() >= 2; }));
    EXPECT_EQ(lowBattery(), 2);
}

} // namespace
} // namespace q2test

} // namespace q2
