// CDetectorQ2::ChangeState on the fake tick, with Q2_FSM parked in the
// state each case needs, and the progress counters.
#include <gtest/gtest.h>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/tests/Q2DetectorFixture.h"
#include "platform/clock/TickClock.h"

namespace q2 {

namespace q2test {
namespace {

// Tick at which each case's fake clock starts. It is well above zero, and expected ticks are
// written relative to it, so a stamp taken 6001 ms into a case reads 106001.
constexpr uint32_t kStart = 100000;

// Builds the situation directly rather than running a connect. ChangeState reads the parked
// machine state, the connection and state attributes and the shared tick, so a case varies one of
// them and holds the others still.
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
        detector.WriteAttrInt(ids::Attr_ConnState, 4);
        detector.WriteAttrInt(ids::Attr_State, detectorState);
        // Awake or asleep time counts from this tick, so the milliseconds a case then advances are
        // exactly the elapsed time ChangeState sees.
        detector.Shared().sleepWakeTick = kStart;
        return detector;
    }

    // The detector goes down on the fake tick, which Destroy moves along.
    void TearDown() override { Destroy(); }
};

TEST_F(StateChangeTest, WhileDisconnectedTheStateIsUnknownWhateverIsAsked)
{
    // The connection attribute still says 4 here, so it is the machine's state 7 that makes the
    // detector count as disconnected.
    CDetectorQ2& detector = CreateIn(7, ids::Enm_State_Ready);
    detector.ChangeState(ids::Enm_State_Busy, false);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Unknown);
    // Puts a known state back first; otherwise the Unknown left by the first call would satisfy
    // the second check even if ChangeState did nothing.
    detector.WriteAttrInt(ids::Attr_State, ids::Enm_State_Busy);
    detector.ChangeState(ids::Enm_State_Ready, true);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Unknown);
}

// One request to sleep: the machine state it is made in, the time since the last wake, and the
// state and posts expected afterwards. A refused request must leave both the attribute and the
// queue untouched.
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
    CDetectorQ2& detector = CreateIn(c.state, ids::Enm_State_Ready);
    platform::FakeClock::Advance(c.awakeMs);
    detector.ChangeState(ids::Enm_State_Sleeping, true);
    EXPECT_EQ(Read(ids::Attr_State), c.expected);
    EXPECT_EQ(Access::PostedToMain(detector), c.posted);
}

// The limit is exclusive: 12000 ms is refused and 12001 ms accepted. The last row waits far longer
// than needed, so only machine state 43 can be the reason for its refusal.
const SleepCase kSleepCases[] = {
    {"AfterTwelveSeconds", 2, 12001, ids::Enm_State_Sleeping, {103}},
    {"NotAtTwelveSeconds", 2, 12000, ids::Enm_State_Ready, {}},
    {"NotOutsideReady", 43, 60000, ids::Enm_State_Ready, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SleepingTest, ::testing::ValuesIn(kSleepCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StateChangeTest, ReadyFromSleepingAfterSixSecondsAsleep)
{
    CDetectorQ2& detector = CreateIn(2, ids::Enm_State_Sleeping);
    platform::FakeClock::Advance(6000);
    detector.ChangeState(ids::Enm_State_Ready, true);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Sleeping);
    EXPECT_TRUE(Access::PostedToMain(detector).empty());

    // One more millisecond makes 6001 and passes the limit. This also shows that the refused call
    // did not restamp the tick, since the elapsed time would then be only 1 ms.
    platform::FakeClock::Advance(1);
    detector.ChangeState(ids::Enm_State_Ready, true);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(Access::PostedToMain(detector), std::vector<uint32_t>{105});
    // The accepted change stamps the current tick, from which the next awake time is measured.
    EXPECT_EQ(detector.Shared().sleepWakeTick.load(), kStart + 6001);
}

TEST_F(StateChangeTest, BusyKeepsTheStateThatTheResumeStateGivesBack)
{
    CDetectorQ2& detector = CreateIn(2, ids::Enm_State_Ready);
    detector.ChangeState(ids::Enm_State_Busy, false);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Busy);
    EXPECT_EQ(detector.Shared().savedDetectorState.load(), ids::Enm_State_Ready);
    // Busy again keeps what was saved.
    detector.ChangeState(ids::Enm_State_Busy, false);
    EXPECT_EQ(detector.Shared().savedDetectorState.load(), ids::Enm_State_Ready);
    // Had the second Busy overwritten the saved value, this would give Busy and the detector could
    // never resume to Ready.
    EXPECT_EQ(detector.m_resumeState.Get(), ids::Enm_State_Ready);
    detector.ChangeState(detector.m_resumeState.Get(), false);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);

    // Without a connection there is nothing to resume.
    detector.ChangeState(ids::Enm_State_Busy, false);
    // Only the connection attribute changes, with the machine still parked in 2, so the resume
    // state must look at the connection each time it is read.
    detector.WriteAttrInt(ids::Attr_ConnState, 2);
    EXPECT_EQ(detector.m_resumeState.Get(), ids::Enm_State_Unknown);
}

TEST_F(StateChangeTest, AStatusPushMakesAnUnknownDetectorReadyOnlyInReadyState)
{
    // Passing true marks the change as coming from a status push. In state 43 the push is ignored;
    // in state 2 it yields Ready, even though the push said Busy.
    CDetectorQ2& detector = CreateIn(43, ids::Enm_State_Unknown);
    detector.ChangeState(ids::Enm_State_Busy, true);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Unknown);
    Access::ParkMainMachine(detector, 2);
    detector.ChangeState(ids::Enm_State_Busy, true);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
    // A known state is left to the flows.
    detector.WriteAttrInt(ids::Attr_State, ids::Enm_State_Busy);
    // Unlike Sleeping, which a pushed Ready can end, Busy stays until a flow changes it.
    detector.ChangeState(ids::Enm_State_Ready, true);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Busy);
}

TEST_F(StateChangeTest, TheFirstReadyCompletesAPendingConnect)
{
    CDetectorQ2& detector = CreateIn(2, ids::Enm_State_Unknown);
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_Connect, false), 1);
    detector.Shared().connectPendingReady = true;
    // A background command in progress holds the completion back: the pending flag must survive
    // this Ready so that a later one can still finish the connect.
    detector.Shared().backgroundCommand = ids::Cmd_HwGeneratePreOffsetTemplate;
    detector.ChangeState(ids::Enm_State_Ready, false);
    EXPECT_TRUE(detector.Shared().connectPendingReady.load()) << "not during a panel procedure";
    EXPECT_TRUE(Access::PostedToMain(detector).empty());

    // Back to Unknown, so that the second Ready is again a change of state, whatever the first
    // call left behind.
    detector.WriteAttrInt(ids::Attr_State, ids::Enm_State_Unknown);
    detector.Shared().backgroundCommand = 0;
    detector.ChangeState(ids::Enm_State_Ready, false);
    EXPECT_FALSE(detector.Shared().connectPendingReady.load());
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
    const std::vector<FsmMessage> posted = Access::MessagesPostedToMain(detector);
    // The queue was empty after the first call, so this single message comes from the second one.
    // ASSERT stops the test before posted[0] is read from an empty list.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, 2u);
    EXPECT_EQ(posted[0].Data(), static_cast<uint32_t>(ids::Cmd_Connect));
    EXPECT_EQ(posted[0].DataEx(), 0u);
}

TEST_F(StateChangeTest, ProgressMovesAllThreeCounters)
{
    // One AddProgress call must reach all three attributes, and one reset must clear them, so a
    // client may watch whichever counter suits its task.
    CDetectorQ2& detector = CreateIn(2, ids::Enm_State_Busy);
    detector.AddProgress(30);
    EXPECT_EQ(Read(ids::Attr_FWUpdateProgress), 30);
    EXPECT_EQ(Read(ids::Attr_ImageTransProgress), 30);
    EXPECT_EQ(Read(ids::Attr_TransactionProgress), 30);
    detector.ResetProgress();
    EXPECT_EQ(Read(ids::Attr_FWUpdateProgress), 0);
    EXPECT_EQ(Read(ids::Attr_ImageTransProgress), 0);
    EXPECT_EQ(Read(ids::Attr_TransactionProgress), 0);
}

} // namespace
} // namespace q2test

} // namespace q2
