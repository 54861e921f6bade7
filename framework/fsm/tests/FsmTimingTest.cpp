// The tick and the timing warnings, on the fake tick.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/fsm/tests/FsmTestKit.h"

using namespace fsmtest;
using Entries = std::vector<std::string>;
using platform::FakeClock;

namespace {

// Message 50 takes 20 ms and posts 51 behind itself.
int Slow(FsmControlBlock* b, uint32_t row)
{
    Stamp(b, row);
    FakeClock::Advance(20);
    return 0;
}
// Each of these advances the tick by its own length while it runs.
template <uint32_t Ms>
int Busy(FsmControlBlock* b, uint32_t)
{
    FakeClock::Advance(Ms);
    return 0;
}

constexpr FsmTransitionRow kTimingRows[] = {
    {5, kFsmTickMessage, Stamp, kFsmStay},
    {5, 50, Slow, kFsmStay},
    {5, 51, Stamp, kFsmStay},
    {5, 52, Stamp, kFsmStay},
    {5, 60, Busy<6000>, kFsmStay},
    {5, 61, Busy<5500>, kFsmStay},
    {5, 62, Busy<7000>, kFsmStay},
    {4, kSyncMessage, Mark, kFsmStay},
    {kFsmTableEnd, 0, nullptr, 0},
};
constexpr FsmTable kTimingTable{"Timing", kTimingRows};

class TimingTest : public FakeTickTest {
protected:
    /// Moves the tick by `ms` once the loop waits, and checks that the
    /// machine does not tick.
    void AdvanceWithoutTick(Machine& m, uint32_t ms)
    {
        const size_t before = m.rec.Count();
        ASSERT_TRUE(FakeClock::AwaitWaiters(1));
        FakeClock::Advance(ms);
        ASSERT_TRUE(SettleOnTick());
        EXPECT_EQ(m.rec.Count(), before) << "ticked early";
    }
    /// Moves the tick by `ms` once the loop waits, and waits for `entry`.
    void AdvanceUntil(Machine& m, uint32_t ms, const std::string& entry)
    {
        ASSERT_TRUE(FakeClock::AwaitWaiters(1));
        FakeClock::Advance(ms);
        ASSERT_TRUE(m.rec.WaitFor(entry)) << entry;
    }
};

TEST_F(TimingTest, AnIdleMachineTicksEveryPeriod)
{
    Machine m("TimingIdle");
    ASSERT_TRUE(m.Init(nullptr, &kTimingTable));
    ASSERT_TRUE(m.job.Start());
    AdvanceWithoutTick(m, 14);
    AdvanceUntil(m, 1, "tick@1015");
    AdvanceWithoutTick(m, 14);
    AdvanceUntil(m, 1, "tick@1030");
    EXPECT_EQ(m.rec.Entries(), Entries({"tick@1015", "tick@1030"}));
}

TEST_F(TimingTest, MessagesAreTakenAtOnceAndTheTickComesWhenTheQueueStaysEmpty)
{
    Machine m("TimingStream");
    ASSERT_TRUE(m.Init(nullptr, &kTimingTable));
    ASSERT_TRUE(m.job.Start());
    AdvanceWithoutTick(m, 5);
    // 50 runs until 1025, past the period; 51 is already waiting and is taken
    // first. The tick then comes once the queue has been empty for 1 ms.
    m.fsm.Post(50);
    m.fsm.Post(51);
    ASSERT_TRUE(m.rec.WaitFor("51@1025"));
    AdvanceUntil(m, 1, "tick@1026");
    EXPECT_EQ(m.rec.Entries(), Entries({"50@1005", "51@1025", "tick@1026"}));
    // Regular again from that tick.
    AdvanceWithoutTick(m, 14);
    AdvanceUntil(m, 1, "tick@1041");
}

TEST_F(TimingTest, AMessageDoesNotMoveTheTick)
{
    Machine m("TimingMessage");
    ASSERT_TRUE(m.Init(nullptr, &kTimingTable));
    ASSERT_TRUE(m.job.Start());
    AdvanceWithoutTick(m, 10);
    m.fsm.Post(52);
    ASSERT_TRUE(m.rec.WaitFor("52@1010"));
    AdvanceUntil(m, 5, "tick@1015");
}

TEST_F(TimingTest, AfterTheCounterWrapsOneTickComesAfterOneMillisecond)
{
    FakeClock::Set(0xFFFFFFF8u);
    Machine m("TimingWrap");
    ASSERT_TRUE(m.Init(nullptr, &kTimingTable));
    ASSERT_TRUE(m.job.Start());
    AdvanceWithoutTick(m, 10); // the counter is now 2
    m.fsm.Post(52);
    ASSERT_TRUE(m.rec.WaitFor("52@2"));
    // Only 10 ms since the tick reference, but it reads as a long time.
    AdvanceUntil(m, 1, "tick@3");
    AdvanceWithoutTick(m, 14);
    AdvanceUntil(m, 1, "tick@18");
}

TEST_F(TimingTest, ALongPassIsReportedOnlyOnANewMaximumAboveTheLimit)
{
    Machine m("TimingExec");
    ASSERT_TRUE(m.Init(nullptr, &kTimingTable));
    ASSERT_TRUE(m.job.Start());
    for (uint32_t message : {60u, 61u, 60u, 62u}) {
        m.fsm.Post(message);
        ASSERT_TRUE(m.Sync());
    }
    const Entries lines = LinesOf("TimingExec");
    Entries warnings;
    for (const auto& line : lines)
        if (line.find("execution time") != std::string::npos) warnings.push_back(line);
    EXPECT_EQ(warnings, Entries({"FSM TimingExec, the execution time is 6000, the setting is 5000",
                                 "FSM TimingExec, the execution time is 7000, the setting is 5000"}));
    EXPECT_EQ(m.Block().longestExecutionTime, 7000u);
}

TEST_F(TimingTest, ALongGapBetweenPassesIsReportedOnlyOnANewMaximumAboveTenPeriods)
{
    Machine m("TimingGap");
    ASSERT_TRUE(m.Init(nullptr, &kTimingTable));
    ASSERT_TRUE(m.job.Start());
    AdvanceUntil(m, 100, "tick@1100");
    AdvanceUntil(m, 200, "tick@1300");
    AdvanceUntil(m, 200, "tick@1500");
    AdvanceUntil(m, 150, "tick@1650");
    ASSERT_TRUE(m.Sync());
    Entries warnings;
    for (const auto& line : LinesOf("TimingGap"))
        if (line.find("interval time") != std::string::npos) warnings.push_back(line);
    EXPECT_EQ(warnings, Entries({"FSM TimingGap, the interval time is 200, the setting is 15"}));
    EXPECT_EQ(m.Block().longestInterval, 200u);
}

} // namespace
