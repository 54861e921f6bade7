// CDetectorQ2::ChangeState on the fake tick, with Q2_FSM parked in the
// state each case needs, and the progress counters.
#include <gtest/gtest.h>

#include "drivers/q2/detector/Q2CommandIds.h"
#include "drivers/q2/tests/Q2DetectorFixture.h"
#include "platform/clock/TickClock.h"

namespace q2test {
namespace {

constexpr uint32_t kStart = 100000;

class StateChangeTest : public Q2DetectorTest {
protected:
    /// The detector (made on the real tick: its start waits for its
    /// machines), then the fake tick from kStart, Q2_FSM parked in `state`,
    /// a connection up and the detector in `detectorState`.
    CDetectorQ2& CreateIn(uint32_t state, int32_t detectorState)
    {
        CDetectorQ2& detector = Create();
        platform::FakeClock::Enable(kStart);
        Access::ParkMainMachine(detector, state);
        detector.WriteAttrInt(kAttrConnState, 4);
        detector.WriteAttrInt(kAttrState, detectorState);
        Access::SleepWakeTick(detector) = kStart;
        return detector;
    }

    // The detector goes down on the fake tick, which Destroy moves along.
    void TearDown() override { Destroy(); }
};

TEST_F(StateChangeTest, WhileDisconnectedTheStateIsUnknownWhateverIsAsked)
{
    CDetectorQ2& detector = CreateIn(7, kDetectorStateReady);
    detector.ChangeState(kDetectorStateBusy, false);
    EXPECT_EQ(Read(kAttrState), kDetectorStateUnknown);
    detector.WriteAttrInt(kAttrState, kDetectorStateBusy);
    detector.ChangeState(kDetectorStateReady, true);
    EXPECT_EQ(Read(kAttrState), kDetectorStateUnknown);
}

struct SleepCase {
    const char* name;
    uint32_t state;
    uint32_t awakeMs;
    int32_t expected;
    std::vector<uint32_t> posted;
};

class SleepingTest : public StateChangeTest, public ::testing::WithParamInterface<SleepCase> {};

TEST_P(SleepingTest, OnlyInReadyAndAfterTwelveSecondsAwake)
{
    const SleepCase& c = GetParam();
    CDetectorQ2& detector = CreateIn(c.state, kDetectorStateReady);
    platform::FakeClock::Advance(c.awakeMs);
    detector.ChangeState(kDetectorStateSleeping, true);
    EXPECT_EQ(Read(kAttrState), c.expected);
    EXPECT_EQ(Access::PostedToMain(detector), c.posted);
}

const SleepCase kSleepCases[] = {
    {"AfterTwelveSeconds", 2, 12001, kDetectorStateSleeping, {103}},
    {"NotAtTwelveSeconds", 2, 12000, kDetectorStateReady, {}},
    {"NotOutsideReady", 43, 60000, kDetectorStateReady, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SleepingTest, ::testing::ValuesIn(kSleepCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StateChangeTest, ReadyFromSleepingAfterSixSecondsAsleep)
{
    CDetectorQ2& detector = CreateIn(2, kDetectorStateSleeping);
    platform::FakeClock::Advance(6000);
    detector.ChangeState(kDetectorStateReady, true);
    EXPECT_EQ(Read(kAttrState), kDetectorStateSleeping);
    EXPECT_TRUE(Access::PostedToMain(detector).empty());

    platform::FakeClock::Advance(1);
    detector.ChangeState(kDetectorStateReady, true);
    EXPECT_EQ(Read(kAttrState), kDetectorStateReady);
    EXPECT_EQ(Access::PostedToMain(detector), std::vector<uint32_t>{105});
    EXPECT_EQ(Access::SleepWakeTick(detector).load(), kStart + 6001);
}

TEST_F(StateChangeTest, BusyKeepsTheStateThatTheResumeStateGivesBack)
{
    CDetectorQ2& detector = CreateIn(2, kDetectorStateReady);
    detector.ChangeState(kDetectorStateBusy, false);
    EXPECT_EQ(Read(kAttrState), kDetectorStateBusy);
    EXPECT_EQ(Access::SavedState(detector).load(), kDetectorStateReady);
    // Busy again keeps what was saved.
    detector.ChangeState(kDetectorStateBusy, false);
    EXPECT_EQ(Access::SavedState(detector).load(), kDetectorStateReady);
    EXPECT_EQ(detector.m_resumeState.Get(), kDetectorStateReady);
    detector.ChangeState(detector.m_resumeState.Get(), false);
    EXPECT_EQ(Read(kAttrState), kDetectorStateReady);

    // Without a connection there is nothing to resume.
    detector.ChangeState(kDetectorStateBusy, false);
    detector.WriteAttrInt(kAttrConnState, 2);
    EXPECT_EQ(detector.m_resumeState.Get(), kDetectorStateUnknown);
}

TEST_F(StateChangeTest, AStatusPushMakesAnUnknownDetectorReadyOnlyInReadyState)
{
    CDetectorQ2& detector = CreateIn(43, kDetectorStateUnknown);
    detector.ChangeState(kDetectorStateBusy, true);
    EXPECT_EQ(Read(kAttrState), kDetectorStateUnknown);
    Access::ParkMainMachine(detector, 2);
    detector.ChangeState(kDetectorStateBusy, true);
    EXPECT_EQ(Read(kAttrState), kDetectorStateReady);
    // A known state is left to the flows.
    detector.WriteAttrInt(kAttrState, kDetectorStateBusy);
    detector.ChangeState(kDetectorStateReady, true);
    EXPECT_EQ(Read(kAttrState), kDetectorStateBusy);
}

TEST_F(StateChangeTest, TheFirstReadyCompletesAPendingConnect)
{
    CDetectorQ2& detector = CreateIn(2, kDetectorStateUnknown);
    ASSERT_EQ(Tracker().StartTask(q2cmd::kConnect, false), 1);
    Access::ConnectPendingReady(detector) = true;
    Access::PanelProcedure(detector) = q2cmd::kHwGeneratePreOffsetTemplate;
    detector.ChangeState(kDetectorStateReady, false);
    EXPECT_TRUE(Access::ConnectPendingReady(detector).load()) << "not during a panel procedure";
    EXPECT_TRUE(Access::PostedToMain(detector).empty());

    detector.WriteAttrInt(kAttrState, kDetectorStateUnknown);
    Access::PanelProcedure(detector) = 0;
    detector.ChangeState(kDetectorStateReady, false);
    EXPECT_FALSE(Access::ConnectPendingReady(detector).load());
    EXPECT_EQ(Read(kAttrState), kDetectorStateReady);
    const std::vector<FsmMessage> posted = Access::MessagesPostedToMain(detector);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, 2u);
    EXPECT_EQ(posted[0].Data(), static_cast<uint32_t>(q2cmd::kConnect));
    EXPECT_EQ(posted[0].DataEx(), 0u);
}

TEST_F(StateChangeTest, ProgressMovesAllThreeCounters)
{
    CDetectorQ2& detector = CreateIn(2, kDetectorStateBusy);
    detector.AddProgress(30);
    EXPECT_EQ(Read(q2id::kAttrFwUpdateProgress), 30);
    EXPECT_EQ(Read(q2id::kAttrImageTransProgress), 30);
    EXPECT_EQ(Read(q2id::kAttrTransactionProgress), 30);
    detector.ResetProgress();
    EXPECT_EQ(Read(q2id::kAttrFwUpdateProgress), 0);
    EXPECT_EQ(Read(q2id::kAttrImageTransProgress), 0);
    EXPECT_EQ(Read(q2id::kAttrTransactionProgress), 0);
}

} // namespace
} // namespace q2test
