// The detector state as the tasks and the panel's pushes change it: go
// busy, go ready with a pending connection's success, and the update at a
// task's end or on a sleep or wake push (with their quiet times).
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoDetectorFixture.h"
#include "platform/clock/TickClock.h"

namespace corvo {

namespace corvostatetest {

using corvotest::CorvoDetectorTest;
using corvotest::CTestCorvo;
using namespace corvomsg;

// Puts one change of the detector state per row to a detector whose machine is parked, so posted
// messages stay queued for comparison. The test sets the start state and the shared values, parks
// the machine in the row's state, calls change once, then compares the attribute, the saved state,
// the messages and the pending flag. In the rows 1 is ready, 2 busy, 3 asleep, and 0 disconnected
// or unknown.
struct StateCase {
    const char* name;
    uint32_t machineState;
    int32_t before;                         ///< Attr_State before
    uint32_t msSinceSwitch;                 ///< since the last sleep or wake switch
    bool connectPendingReady;
    std::function<void(CTestCorvo&)> change;
    int32_t after;                          ///< Attr_State after
    int32_t saved;                          ///< SavedDetectorState after
    std::vector<uint32_t> posted;
};

class CorvoDetectorStateTest : public CorvoDetectorTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(CorvoDetectorStateTest, ChangesTheStateAndPosts)
{
    const StateCase& c = GetParam();
    ASSERT_NE(Create(), nullptr);
    ParkMachine(corvostate::kReady); // a Ready is applied at once only in Ready
    m_detector->SetDetectorState(c.before);
    // Starting from -1 tells a state saved by the change from none: BusyRemembersTheStateLeft
    // expects 1, while BusyTwiceKeepsTheFirst stays at -1 because a detector already busy does not
    // save its 2.
    m_detector->Shared().savedDetectorState = -1;
    m_detector->Shared().connectPendingReady = c.connectPendingReady;
    // The real tick runs on during the test and adds to this age. That cannot upset the rows past
    // the quiet time (12001, 6001), and those to be held back (11000, 5000) leave room for it.
    m_detector->Shared().sleepWakeTick = platform::GetTickCount() - c.msSinceSwitch;
    // Parked again only after the start state is in: BusyWhileDisconnected starts from 1, which
    // needs a machine in Ready.
    ParkMachine(c.machineState);
    c.change(*m_detector);
    EXPECT_EQ(Read(ids::Attr_State), c.after);
    EXPECT_EQ(m_detector->Shared().savedDetectorState.load(), c.saved);
    EXPECT_EQ(PostedIds(), c.posted);
    // The success message uses up the flag, so a later ready does not report the same connection
    // again.
    EXPECT_EQ(m_detector->Shared().connectPendingReady.load(),
              c.connectPendingReady && std::find(c.posted.begin(), c.posted.end(), kMsgTaskSucceeded) == c.posted.end());
}

void Busy(CTestCorvo& d) { d.MarkBusy(); }
void Ready(CTestCorvo& d) { d.MarkReady(); }
// Captured by copy, since the row runs the function after Update has returned.
std::function<void(CTestCorvo&)> Update(int32_t state, bool fromPanel)
{
    return [=](CTestCorvo& d) { d.UpdateDetectorState(state, fromPanel); };
}

// A ready push out of 0 is taken even at 0 ms and posts nothing; one out of 3 must wait and posts
// kMsgPanelAwake.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorvoDetectorStateTest,
    ::testing::Values(StateCase{"BusyWhileDisconnected", corvostate::kDisconnected, 1, 0, false, Busy, 0, -1, {}},
                      StateCase{"BusyRemembersTheStateLeft", corvostate::kReady, 1, 0, false, Busy, 2, 1, {}},
                      StateCase{"BusyTwiceKeepsTheFirst", corvostate::kReady, 2, 0, false, Busy, 2, -1, {}},
                      StateCase{"ReadyReportsThePendingConnect", corvostate::kReady, 0, 0, true, Ready, 1, -1, {kMsgTaskSucceeded}},
                      StateCase{"ReadyWithoutPendingConnect", corvostate::kReady, 0, 0, false, Ready, 1, -1, {}},
                      StateCase{"TaskEndBusy", corvostate::kReady, 1, 0, false, Update(2, false), 2, 1, {}},
                      StateCase{"TaskEndReadyReportsThePendingConnect", corvostate::kReady, 0, 0, true, Update(1, false), 1, -1,
                                {kMsgTaskSucceeded}},
                      StateCase{"TaskEndWhileDisconnected", corvostate::kDisconnected, 1, 0, false, Update(1, false), 0, -1, {}},
                      StateCase{"SleepPush", corvostate::kReady, 1, 12001, false, Update(3, true), 3, -1, {kMsgPanelSleeping}},
                      StateCase{"SleepPushTooSoon", corvostate::kReady, 1, 11000, false, Update(3, true), 1, -1, {}},
                      StateCase{"WakePush", corvostate::kReady, 3, 6001, false, Update(1, true), 1, -1, {kMsgPanelAwake}},
                      StateCase{"WakePushTooSoon", corvostate::kReady, 3, 5000, false, Update(1, true), 3, -1, {}},
                      StateCase{"ReadyPushWhileUnknownInReady", corvostate::kReady, 0, 0, false, Update(1, true), 1, -1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace corvostatetest

} // namespace corvo
