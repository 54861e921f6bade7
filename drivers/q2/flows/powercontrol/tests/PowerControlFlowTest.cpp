// The exposure and power control actions and the custom user ROM actions of
// Q2_FSM, run against a parked machine (the events they post are read back)
// and a test link that keeps the panel's answers as the ring does, on the
// fake tick. The actions that block the machine's thread run while a pump
// moves the tick whenever a thread waits on it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/flows/powercontrol/Q2PowerControlFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Request.h"
#include "drivers/q2/tests/Q2DetectorFixture.h"
#include "drivers/q2/tests/Q2TestSupport.h"
#include "platform/clock/TickClock.h"
#include "testing/TickPump.h"

namespace q2 {

namespace q2test {
namespace {

// One request as the send hook saw it. The tick is the fake time of the send, which lets a test
// measure the gap between two requests, or the time from a request to a later event.
struct SentFrame {
    uint8_t cmd;
    std::vector<uint8_t> payload;
    uint32_t tick;
};

// Fixture that puts the test in the panel's place. The three seam hooks replace the link: send
// records each frame, ack looks up a parked answer and drop removes it. The main machine is
// parked, so a posted event is kept for reading and its row does not run; a test that needs the
// effect of a row carries it out itself, as with EndTask in BusyDisableTest.
class PowerControlFlowTest : public Q2DetectorTest {
protected:
    void SetUp() override
    {
        CDetectorQ2& d = Create();
        platform::FakeClock::Enable(300000);
        Access::ParkMainMachine(d, q2state::kReady);
        d.WriteAttrInt(ids::Attr_ConnState, 4);
        d.WriteAttrInt(ids::Attr_State, ids::Enm_State_Ready);
        d.Link().Seam().send = [this](CQ2Request& request) {
            request.PacketLength();
            const uint8_t* bytes = request.Packet();
            // The payload starts at byte 10 of the packet, so the bytes before it are left out of
            // the record. A frame is recorded before the result is returned, which means that a
            // send that fails is in `sent` as well.
            sent.push_back({request.Cmd(), std::vector<uint8_t>(bytes + 10, bytes + 10 + request.PayloadLength()),
                            platform::GetTickCount()});
            return sendResult;
        };
        // Looks at the front answer without removing it, so repeated polls read the same code
        // until drop is called. With 1007, 0, 0 parked, every poll gives 1007, and the first 0
        // shows up after one drop.
        d.Link().Seam().ack = [this](uint8_t cmd, uint32_t& result) {
            auto& queue = parked[cmd];
            if (queue.empty()) return false;
            result = queue.front();
            return true;
        };
        d.Link().Seam().drop = [this](uint8_t cmd) {
            auto& queue = parked[cmd];
            if (!queue.empty()) queue.pop_front();
        };
    }

    // The detector goes down on the fake tick, which Destroy moves along.
    void TearDown() override { Destroy(); }

    CDetectorQ2& D() { return *m_detector; }
    // An answer can be parked before its request goes out, because the ack hook looks at the queue
    // alone. Tests of blocking actions depend on this: they cannot park anything while the action
    // holds the test.
    void Park(uint8_t cmd, uint32_t result = 0) { parked[cmd].push_back(result); }
    void Product(int32_t product) { D().WriteAttrInt(ids::Cfg_ProductNo, product); }

    /// Runs `action` while the tick pump moves the tick by 10 ms whenever a
    /// thread waits on it and every thread has gone as far as it can without
    /// it (MoveTickDuring), so that the tick passes only the action's waits,
    /// however slow the machine: its result, and the ms that passed.
    int32_t Blocking(const std::function<int32_t()>& action, uint32_t& passed)
    {
        const uint32_t start = platform::GetTickCount();
        int32_t result = 0;
        MoveTickDuring([&] { result = action(); }, 10);
        passed = platform::TicksSince(start);
        return result;
    }

    /// Ticks until `action` returns non-zero: the ms from the step tracker's
    /// start (as the action left it) to the tick it ended on. The pump of
    /// Blocking may have moved the tick once more after the action set the
    /// start, so the tracker, not the test's own count, is the reference.
    template <class Action>
    uint32_t SinceStartWhen(Action action, uint32_t boundMs)
    {
        // Read before the loop, so the reference stays the start the earlier action left, even if
        // the polled action changes the tracker when it ends.
        const uint32_t start = D().Link().Steps().startTick.load();
        TickUntil(action, boundMs);
        return platform::TicksSince(start);
    }

    // Reading takes the messages out: the next call returns what was posted since. BusyDisableTest
    // relies on it, as its later batch must not hold the first kSucceeded again. A test that
    // checks one batch in two ways has to keep the vector.
    std::vector<FsmMessage> Messages() { return Access::MessagesPostedToMain(D()); }
    /// The task results among the posted messages: (event, code).
    static std::vector<std::pair<uint32_t, int32_t>> Results(const std::vector<FsmMessage>& messages)
    {
        std::vector<std::pair<uint32_t, int32_t>> results;
        for (const FsmMessage& m : messages)
            if (m.message >= q2msg::kMsgTaskSucceeded && m.message <= q2msg::kMsgTaskCanceled)
                results.emplace_back(m.message, static_cast<int32_t>(m.dataEx));
        return results;
    }
    static bool Has(const std::vector<FsmMessage>& messages, uint32_t event)
    {
        for (const FsmMessage& m : messages)
            if (m.message == event) return true;
        return false;
    }

    std::vector<SentFrame> sent;
    bool sendResult = true;
    // Answers by command, oldest first. The hooks use operator[], which makes an empty queue for a
    // command that was never parked, so leaving out Park is how a test gets a silent panel.
    std::map<uint8_t, std::deque<uint32_t>> parked;
};

using Ok = std::pair<uint32_t, int32_t>;
// A task result as Results returns it: the event and its code. Success carries code 0, but so does
// a cancel, so the event has to be compared along with the code.
const Ok kSucceeded{q2msg::kMsgTaskSucceeded, 0};
Ok Failed(int32_t code) { return {q2msg::kMsgTaskFailed, code}; }

// --- The one-shot requests: their bytes, and a send that fails ----------------

struct OneShotCase {
    // The action is a pointer to a member function, so one test body can drive every request in
    // the table.
    const char* name;
    int32_t (CQ2PowerControlFlow::*action)();
    uint8_t cmd;
    std::vector<uint8_t> payload;
};

class OneShotTest : public PowerControlFlowTest, public ::testing::WithParamInterface<OneShotCase> {};

TEST_P(OneShotTest, SendsItsBytesAndFailsWith22WhenTheSendFails)
{
    const OneShotCase& c = GetParam();
    // The same task id serves every row. The test does not check which command is current; it
    // needs a running task for the failed send to end.
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_ActivePanel, false), 1);
    ASSERT_EQ((D().Flows().PowerControl().*c.action)(), 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cmd, c.cmd);
    EXPECT_EQ(sent[0].payload, c.payload);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Busy);

    // The same action runs again with the task still open. The messages are first read after this
    // second call, so the single expected failure also shows that the successful send posted no
    // result of its own.
    sendResult = false;
    EXPECT_EQ((D().Flows().PowerControl().*c.action)(), 0);
    EXPECT_EQ(Results(Messages()), (std::vector<Ok>{Failed(fpd::kTaskTimeout)}));
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
}

// In the Q2CMD_PROCESS_ON_OFF payloads byte 1 picks the function and byte 0 switches it. The panel
// rows run the opposite way to the others: Activate sends 0x00 and Deactivate 0x01, while auto
// sleep and out-exposure send 0x01 for on and 0x00 for off.
INSTANTIATE_TEST_SUITE_P(
    Requests, OneShotTest,
    ::testing::Values(
        OneShotCase{"Activate", &CQ2PowerControlFlow::ActivePanel, Q2CMD_PROCESS_ON_OFF, {0x00, 0x06, 0, 0, 0, 0}},
        OneShotCase{"Deactivate", &CQ2PowerControlFlow::DeactivePanel, Q2CMD_PROCESS_ON_OFF, {0x01, 0x06, 0, 0, 0, 0}},
        OneShotCase{"AutoSleepOn", &CQ2PowerControlFlow::EnableAutoSleep, Q2CMD_PROCESS_ON_OFF, {0x01, 0x03, 0, 0, 0, 0}},
        OneShotCase{"AutoSleepOff", &CQ2PowerControlFlow::DisableAutoSleep, Q2CMD_PROCESS_ON_OFF, {0x00, 0x03, 0, 0, 0, 0}},
        OneShotCase{"OutExposureOn", &CQ2PowerControlFlow::EnableOutExposure, Q2CMD_PROCESS_ON_OFF, {0x01, 0x02, 0, 0, 0, 0}},
        OneShotCase{"OutExposureOff", &CQ2PowerControlFlow::DisableOutExposure, Q2CMD_PROCESS_ON_OFF, {0x00, 0x02, 0, 0, 0, 0}},
        OneShotCase{"SyncboxRequest", &CQ2PowerControlFlow::RequestSyncboxControl, Q2CMD_GET_PERIPHERAL, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        OneShotCase{"SyncboxRelease", &CQ2PowerControlFlow::ReleaseSyncboxControl, Q2CMD_GET_PERIPHERAL, {1, 0, 0, 0, 0, 0, 0, 0, 0}},
        OneShotCase{"Condition", &CQ2PowerControlFlow::ReadHwFuncCondition, Q2CMD_QUERYSTATE, {0x01, 0x01, 0x00, 0x00}},
        OneShotCase{"DeepSleep", &CQ2PowerControlFlow::EnterDeepSleep, Q2CMD_DEEP_SLEEP, {0x00, 0x00}}),
    [](const ::testing::TestParamInfo<OneShotCase>& info) { return std::string(info.param.name); });

// --- The preemption lock of the out-exposure enable ------------------------------

struct LockCase {
    const char* name;
    std::vector<uint32_t> answers; ///< parked answers to command 50, in order
    int32_t result;                ///< of the enable
    // Counts the requests sent, not the answers used: an accepted request takes two answers, a
    // refused one takes one.
    size_t lockRequests;
    bool enableSent;
    // Empty when the enable went out, since its task stays open until WaitOutExp sees the answer.
    std::vector<Ok> results;
    uint32_t minMs;                ///< fake ms the action blocked at least
};

class LockTest : public PowerControlFlowTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(LockTest, TakesTheLockInAtMostTwoAttempts)
{
    const LockCase& c = GetParam();
    // Product 45 asks for the lock before the enable. Product 12 sends its enable straight away,
    // so it would not reach the code under test here.
    Product(45);
    for (uint32_t a : c.answers) Park(Q2CMD_PREEMPTION_LOCK, a);
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_StartAutoCleanup, false), 1);
    uint32_t passed = 0;
    EXPECT_EQ(Blocking([&] { return D().Flows().PowerControl().EnableOutExpFunction(); }, passed), c.result);
    EXPECT_GE(passed, c.minMs);
    // The upper bound keeps a slack of 1000 ms over the expected wait, enough for the pump's extra
    // steps and still small enough to expose a further wait of 6000 ms.
    EXPECT_LT(passed, c.minMs + 1000);
    size_t locks = 0;
    for (const SentFrame& f : sent)
        if (f.cmd == Q2CMD_PREEMPTION_LOCK) {
            ++locks;
            // The lock time is sent high byte first: 0x4E20 is 20000, twice the 0x2710 (10000)
            // that SyncStart asks for with the same command.
            EXPECT_EQ(f.payload, (std::vector<uint8_t>{0x4E, 0x20, 0x00, 0x00}));
        }
    EXPECT_EQ(locks, c.lockRequests);
    // The enable has to be the last frame. After a failed lock the last frame is the lock request
    // itself, so this comes out false.
    const bool enableSent = !sent.empty() && sent.back().cmd == Q2CMD_PROCESS_ON_OFF;
    EXPECT_EQ(enableSent, c.enableSent);
    if (enableSent) {
        EXPECT_EQ(sent.back().payload, (std::vector<uint8_t>{0x01, 0x05, 0, 0, 0, 0}));
    }
    // After a refusal the second request must wait at least 400 ms, measured between the two
    // sends.
    if (c.lockRequests == 2) {
        EXPECT_GE(sent[1].tick - sent[0].tick, 400u);
    }
    EXPECT_EQ(Results(Messages()), c.results);
    // The gate's flag: false while the enable is awaited, true once it failed.
    EXPECT_EQ(D().Shared().outExpEnabled.load(), c.result == 0);
}

// A 0 has to be followed by a second answer before the enable goes: one 0 and then silence fails
// after 6000 ms. A 1007 costs 400 ms and leads to a second request. After two refusals, 800 ms in
// all, the enable is sent even though the lock was not granted, and the action still returns 1.
INSTANTIATE_TEST_SUITE_P(
    Answers, LockTest,
    ::testing::Values(LockCase{"AnsweredTwice", {0, 0}, 1, 1, true, {}, 0},
                      LockCase{"OnceThenSilence", {0}, 0, 1, false, {Failed(fpd::kTaskTimeout)}, 6000},
                      LockCase{"RefusedThenAccepted", {1007, 0, 0}, 1, 2, true, {}, 400},
                      LockCase{"RefusedTwice", {1007, 1007}, 1, 2, true, {}, 800},
                      LockCase{"Silent", {}, 0, 1, false, {Failed(fpd::kTaskTimeout)}, 6000}),
    [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

// --- The synchronised start's lock ---------------------------------------------

TEST_F(PowerControlFlowTest, ARefusedSyncStartLockFailsWithItsCodeAndRestoresTheState)
{
    Park(Q2CMD_PREEMPTION_LOCK, 1008);
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_SyncStart, false), 1);
    uint32_t passed = 0;
    EXPECT_EQ(Blocking([&] { return D().Flows().PowerControl().SyncStart(); }, passed), 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, (std::vector<uint8_t>{0x27, 0x10, 0x00, 0x00}));
    EXPECT_EQ(Results(Messages()), (std::vector<Ok>{Failed(1008)}));
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
}

TEST_F(PowerControlFlowTest, ASyncStartCountsASilentLockAsTakenAndArmsFor20Seconds)
{
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_SyncStart, false), 1);
    uint32_t passed = 0;
    EXPECT_EQ(Blocking([&] { return D().Flows().PowerControl().SyncStart(); }, passed), 1);
    EXPECT_GE(passed, 6000u);
    EXPECT_EQ(Results(Messages()), (std::vector<Ok>{kSucceeded}));
    // Armed for 20,000 ms from the start: the cancel comes on the first tick
    // at or past it.
    const uint32_t armed = SinceStartWhen(
        [&] {
            // The return value is not used, because the end of the arming shows as a posted
            // kMsgSyncCancel. Each pass reads the messages away, so the event has to be looked for
            // on every tick.
            D().Flows().PowerControl().WaitSyncAcq();
            return Has(Messages(), q2msg::kMsgSyncCancel) ? 1 : 0;
        },
        30000);
    EXPECT_GE(armed, 20000u);
    EXPECT_LT(armed, 20000u + kTick);
}

// --- The cancel of a synchronised start ---------------------------------------------

struct CancelCase {
    const char* name;
    int32_t mode;     ///< the acquisition mode's kind
    int32_t task;     ///< the current task
    uint32_t posted;  ///< the event that leaves kSyncCancelled
    int32_t state;    ///< Attr_State afterwards (Busy before)
    Ok result;
};

// GoogleTest finds this function by argument-dependent lookup and prints the case's name. Without
// it, the parameter would be printed as the raw bytes of the struct.
void PrintTo(const CancelCase& c, std::ostream* out) { *out << c.name; }

class SyncCancelTest : public PowerControlFlowTest, public ::testing::WithParamInterface<CancelCase> {};

// The unlock goes out and its answer is awaited; then a template run is
// resumed, or, in any other mode, the machine is told there is nothing to
// resume and the detector is Ready. A start cancelled by its own time-out is
// reported cancelled, a Cmd_SyncCancel succeeds.
TEST_P(SyncCancelTest, UnlocksThenPostsByModeAndEndsTheTask)
{
    const CancelCase& c = GetParam();
    D().Modes().Install(std::make_unique<fpdtest::FakeAcquireMode>(c.mode));
    // Starting from Busy makes the last check meaningful: the normal mode has to change the state
    // to Ready, while a resumed template run has to leave it as it was.
    D().WriteAttrInt(ids::Attr_State, ids::Enm_State_Busy);
    ASSERT_EQ(Tracker().StartTask(c.task, false), 1);
    Park(Q2CMD_UNLOCK_PREEMPTION);
    uint32_t passed = 0;
    EXPECT_EQ(Blocking([&] { return D().Flows().PowerControl().SyncCancel(); }, passed), 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cmd, Q2CMD_UNLOCK_PREEMPTION);
    const std::vector<FsmMessage> messages = Messages();
    std::vector<uint32_t> events;
    // Task results are set aside, and what remains must be exactly one event. A mode that posted
    // both a resume and kMsgNothingToResume would fail here.
    for (const FsmMessage& m : messages)
        if (m.message < q2msg::kMsgTaskSucceeded || m.message > q2msg::kMsgTaskCanceled) events.push_back(m.message);
    EXPECT_EQ(events, std::vector<uint32_t>{c.posted});
    EXPECT_EQ(Results(messages), std::vector<Ok>{c.result});
    EXPECT_EQ(Read(ids::Attr_State), c.state);
}

// The mode's kind picks the event: 5, 6 and 14 each resume their own template run, and 1 has
// nothing to resume. The first and last rows differ in the current task alone, which is what turns
// success into a cancel.
INSTANTIATE_TEST_SUITE_P(
    Modes, SyncCancelTest,
    ::testing::Values(
        CancelCase{"Normal", 1, ids::Cmd_SyncCancel, q2msg::kMsgNothingToResume, ids::Enm_State_Ready, kSucceeded},
        CancelCase{"Gain", 5, ids::Cmd_SyncCancel, q2msg::kMsgResumeGain, ids::Enm_State_Busy, kSucceeded},
        CancelCase{"Defect", 6, ids::Cmd_SyncCancel, q2msg::kMsgResumeDefect, ids::Enm_State_Busy, kSucceeded},
        CancelCase{"Grid", 14, ids::Cmd_SyncCancel, q2msg::kMsgResumeGrid, ids::Enm_State_Busy, kSucceeded},
        CancelCase{"StartTimedOut", 1, ids::Cmd_SyncStart, q2msg::kMsgNothingToResume, ids::Enm_State_Ready,
                   Ok{q2msg::kMsgTaskCanceled, 0}}),
    [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

// Silence on the unlock is not a failure. After the 6000 ms wait the flow still posts its event,
// so the machine does not stay in the cancelled state.
TEST_F(PowerControlFlowTest, ASyncCancelAwaitsASilentUnlock6SecondsAndGoesOn)
{
    D().Modes().Install(std::make_unique<fpdtest::FakeAcquireMode>(1));
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_SyncCancel, false), 1);
    uint32_t passed = 0;
    EXPECT_EQ(Blocking([&] { return D().Flows().PowerControl().SyncCancel(); }, passed), 1);
    EXPECT_GE(passed, 6000u);
    EXPECT_LT(passed, 7000u);
    EXPECT_TRUE(Has(Messages(), q2msg::kMsgNothingToResume));
}

// --- The out-exposure window -----------------------------------------------------

TEST_F(PowerControlFlowTest, TheWindowRunsOutAndTheDisableFiresExposureTimeout)
{
    Product(12);
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_StartAutoCleanup, false), 1);
    // Called without the pump: product 12 takes no lock, so the enable returns without waiting on
    // the tick.
    ASSERT_EQ(D().Flows().PowerControl().EnableOutExpFunction(), 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, (std::vector<uint8_t>{0x01, 0x02, 0, 0, 0, 0}));
    // The answer comes 300 ms after the request, to show that the window counts from the request.
    // The 300 ms are added to the ticks counted below: about 9700 ms of ticks plus 300 make the
    // 10,000.
    platform::FakeClock::Advance(300);
    Park(Q2CMD_PROCESS_ON_OFF);
    // Returns 0 although the task has succeeded: the answer ends the client's command, but the
    // window is still open and the wait goes on.
    EXPECT_EQ(D().Flows().PowerControl().WaitOutExp(), 0);
    EXPECT_EQ(Results(Messages()), (std::vector<Ok>{kSucceeded}));
    // The window: 10,000 ms from the enable request.
    const uint32_t over = TickUntil(
                              [&] {
                                  D().Flows().PowerControl().WaitOutExp();
                                  return Has(Messages(), q2msg::kMsgOutExpWindowOver) ? 1 : 0;
                              },
                              20000) +
                          300;
    EXPECT_GE(over, 10000u);
    EXPECT_LE(over, 10000u + 2 * kTick);

    ASSERT_EQ(D().Flows().PowerControl().DisableOutExpFunction(), 1);
    EXPECT_EQ(sent.back().payload, (std::vector<uint8_t>{0x00, 0x02, 0, 0, 0, 0}));
    Park(Q2CMD_PROCESS_ON_OFF);
    EXPECT_EQ(D().Flows().PowerControl().WaitOutExpDisable(), 1);
    EXPECT_EQ(m_client.CountOf(ids::Evt_ExposureTimeout), 1u);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
}

// With 12000 ms of cleanup against a window of 10,000 ms, the window is already over when the
// cleanup wait ends. One call of WaitOutExp therefore has to post both the success and
// kMsgOutExpWindowOver.
TEST_F(PowerControlFlowTest, ACleanupTimeBeyondTheWindowSucceedsAndDisablesAtOnce)
{
    Product(60);
    D().WriteAttrInt(ids::Cfg_CleanupProcessTime, 12000);
    Park(Q2CMD_PREEMPTION_LOCK);
    Park(Q2CMD_PREEMPTION_LOCK);
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_StartAutoCleanup, false), 1);
    uint32_t passed = 0;
    ASSERT_EQ(Blocking([&] { return D().Flows().PowerControl().EnableOutExpFunction(); }, passed), 1);
    // Time is taken from the enable's own frame, the last one sent, because the lock exchange
    // comes before it and may have used up ticks.
    const uint32_t enableTick = sent.back().tick;
    Park(Q2CMD_PROCESS_ON_OFF);
    EXPECT_EQ(Blocking([&] { return D().Flows().PowerControl().WaitOutExp(); }, passed), 0);
    EXPECT_GE(platform::GetTickCount() - enableTick, 12000u);
    EXPECT_LE(platform::GetTickCount() - enableTick, 12050u);
    const std::vector<FsmMessage> messages = Messages();
    EXPECT_EQ(Results(messages), (std::vector<Ok>{kSucceeded}));
    EXPECT_TRUE(Has(messages, q2msg::kMsgOutExpWindowOver));
    EXPECT_TRUE(D().Shared().outExpEnabled.load());
}

struct BusyCase {
    const char* name;
    int32_t product;
    // The task id the acquisition is registered under, which depends on the product: Cmd_Acq2 for
    // 45 and Cmd_ClearAcq for 12.
    int32_t registered;
    int32_t disableTask; ///< the client's command behind the disable; 0: the window ran out
};

class BusyDisableTest : public PowerControlFlowTest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(BusyDisableTest, ADisableAnsweredBusyBecomesTheOutExposureAcquisition)
{
    const BusyCase& c = GetParam();
    Product(c.product);
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_StartAutoCleanup, false), 1);
    if (c.product == 45) {
        Park(Q2CMD_PREEMPTION_LOCK);
        Park(Q2CMD_PREEMPTION_LOCK);
    }
    uint32_t passed = 0;
    ASSERT_EQ(Blocking([&] { return D().Flows().PowerControl().EnableOutExpFunction(); }, passed), 1);
    Park(Q2CMD_PROCESS_ON_OFF);
    // A self-capturing product sleeps out its cleanup time in this wait.
    ASSERT_EQ(Blocking([&] { return D().Flows().PowerControl().WaitOutExp(); }, passed), 0);
    ASSERT_EQ(Results(Messages()), (std::vector<Ok>{kSucceeded}));
    // What the machine's result row does with it.
    ASSERT_EQ(Tracker().EndTask(), 0);
    // The enable and the disable use the same command. An answer left over from the enable would
    // stand ahead of kDetBusy in the queue and be read as the disable's answer.
    parked.clear();
    if (c.disableTask != 0) {
        ASSERT_EQ(Tracker().StartTask(c.disableTask, false), 1);
    }

    ASSERT_EQ(D().Flows().PowerControl().DisableOutExpFunction(), 1);
    Park(Q2CMD_PROCESS_ON_OFF, fpd::kDetBusy);
    EXPECT_EQ(D().Flows().PowerControl().WaitOutExpDisable(), 0);
    const std::vector<FsmMessage> messages = Messages();
    // When the window ran out by itself no client command is open, so the busy answer gives no
    // task result. With Cmd_StopAutoCleanup behind the disable, that command fails with the busy
    // code.
    EXPECT_EQ(Results(messages),
              c.disableTask != 0 ? std::vector<Ok>{Failed(fpd::kDetBusy)} : std::vector<Ok>{});
    // The hand-over comes after the disable's own result.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().message, q2msg::kMsgOutExpDisableBusy);
    EXPECT_TRUE(D().Shared().outExpPending.load());

    // The machine handles the result (its row ends the disable's task), then
    // 146, whose row registers the acquisition.
    if (c.disableTask != 0) {
        // The disable's task has to end before the acquisition is registered; the count of 1 below
        // checks that the acquisition is then the sole task.
        ASSERT_EQ(Tracker().EndTask(), 0);
    }
    EXPECT_EQ(D().Flows().PowerControl().RegisterOutExpAcq(), 1);
    EXPECT_EQ(Tracker().Count(), 1);
    EXPECT_EQ(D().CurrentTask(), c.registered);
}

INSTANTIATE_TEST_SUITE_P(
    Products, BusyDisableTest,
    ::testing::Values(BusyCase{"WindowOver45", 45, ids::Cmd_Acq2, 0},
                      BusyCase{"WindowOver12", 12, ids::Cmd_ClearAcq, 0},
                      BusyCase{"StopAutoCleanup45", 45, ids::Cmd_Acq2, ids::Cmd_StopAutoCleanup},
                      BusyCase{"StopAutoCleanup12", 12, ids::Cmd_ClearAcq, ids::Cmd_StopAutoCleanup}),
    [](const ::testing::TestParamInfo<BusyCase>& info) { return std::string(info.param.name); });

struct DelayCase {
    int32_t configured;
    std::vector<uint8_t> sent;
};

class OutExpDelayTest : public PowerControlFlowTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(OutExpDelayTest, SyncAcqSendsTheDelayTheExposureProhibitMarkCannotBe)
{
    D().WriteAttrInt(ids::Cfg_ClearAcqParam_DelayTime, GetParam().configured);
    D().Flows().PowerControl().OutExpSyncAcq();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cmd, Q2CMD_ACQ2);
    EXPECT_EQ(sent[0].payload, GetParam().sent);
}

// The payload is the delay with the high byte first. 42240 is 0xA500 and goes out as 0xA4FF, one
// less; 0 goes out as 1; 500 is 0x01F4 and is sent unchanged.
INSTANTIATE_TEST_SUITE_P(Delays, OutExpDelayTest,
                         ::testing::Values(DelayCase{42240, {0xA4, 0xFF}}, DelayCase{0, {0x00, 0x01}},
                                           DelayCase{500, {0x01, 0xF4}}));

// --- Power off and deep sleep ----------------------------------------------------

TEST_F(PowerControlFlowTest, PowerOffWaitsAtMost20SecondsForThePanelToGo)
{
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_PowerOff, false), 1);
    Park(Q2CMD_POWEROFF);
    uint32_t passed = 0;
    ASSERT_EQ(Blocking([&] { return D().Flows().PowerControl().PowerOffDetector(); }, passed), 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cmd, Q2CMD_POWEROFF);
    EXPECT_EQ(Results(Messages()), (std::vector<Ok>{kSucceeded}));
    // Attr_State does not become Unknown in this test, so the wait can end by its time limit
    // alone.
    const uint32_t gone = SinceStartWhen([&] { return D().Flows().PowerControl().WaitPowerOff(); }, 30000);
    EXPECT_GE(gone, 20000u);
    EXPECT_LT(gone, 20000u + kTick);
}

TEST_F(PowerControlFlowTest, PowerOffEndsAtTheFirstTickThatReadsUnknown)
{
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_PowerOff, false), 1);
    Park(Q2CMD_POWEROFF);
    uint32_t passed = 0;
    ASSERT_EQ(Blocking([&] { return D().Flows().PowerControl().PowerOffDetector(); }, passed), 1);
    // The tick does not move between the two calls. The change of the state to Unknown is
    // therefore what ends the wait, not elapsed time.
    EXPECT_EQ(D().Flows().PowerControl().WaitPowerOff(), 0);
    D().WriteAttrInt(ids::Attr_State, ids::Enm_State_Unknown);
    EXPECT_EQ(D().Flows().PowerControl().WaitPowerOff(), 1);
    // The task had its result with the answer: the cancel finds nothing to end.
    EXPECT_EQ(Results(Messages()), (std::vector<Ok>{kSucceeded}));
}

TEST_F(PowerControlFlowTest, ASilentPowerOffFailsWith22After6Seconds)
{
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_PowerOff, false), 1);
    uint32_t passed = 0;
    EXPECT_EQ(Blocking([&] { return D().Flows().PowerControl().PowerOffDetector(); }, passed), 0);
    EXPECT_GE(passed, 6000u);
    EXPECT_LT(passed, 7000u);
    EXPECT_EQ(Results(Messages()), (std::vector<Ok>{Failed(fpd::kTaskTimeout)}));
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
}

struct DeepSleepCase {
    const char* name;
    bool answered;
    uint32_t code;
    // What WaitDeepSleepAck returns on its last call. It is 0 for a good answer, where the success
    // is posted as an event, and 1 when the wait ends in a failure.
    int32_t result;
    std::vector<Ok> results;
    uint32_t afterMs;
};

class DeepSleepAckTest : public PowerControlFlowTest, public ::testing::WithParamInterface<DeepSleepCase> {};

TEST_P(DeepSleepAckTest, EndsByTheAnswer)
{
    const DeepSleepCase& c = GetParam();
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_Sleep, false), 1);
    ASSERT_EQ(D().Flows().PowerControl().EnterDeepSleep(), 1);
    if (c.answered) Park(Q2CMD_DEEP_SLEEP, c.code);
    std::vector<Ok> results;
    int32_t taken = 0;
    const uint32_t passed = TickUntil(
        [&] {
            taken = D().Flows().PowerControl().WaitDeepSleepAck();
            for (const Ok& r : Results(Messages())) results.push_back(r);
            // Both signs of an end are needed: a good answer posts its result but returns 0, so
            // waiting for a non-zero return would run to the bound of 10000 ms. The results are
            // gathered over the passes because each read empties the messages.
            return taken != 0 || !results.empty() ? 1 : 0;
        },
        10000);
    EXPECT_EQ(passed, c.afterMs);
    EXPECT_EQ(taken, c.result);
    EXPECT_EQ(results, c.results);
}

INSTANTIATE_TEST_SUITE_P(Answers, DeepSleepAckTest,
                         ::testing::Values(DeepSleepCase{"Ok", true, 0, 0, {kSucceeded}, kTick},
                                           DeepSleepCase{"WrongLength", true, 20, 1, {Failed(20)}, kTick},
                                           DeepSleepCase{"Silent", false, 0, 1, {Failed(22)}, 6000}),
                         [](const ::testing::TestParamInfo<DeepSleepCase>& info) { return std::string(info.param.name); });

// --- The custom user ROM's time-outs ---------------------------------------------

struct RomTimeoutCase {
    const char* name;
    int answeredSteps; ///< steps answered with code 0 before the silence
    uint32_t afterMs;  ///< from the last answer to the failure
};

class CustomRomTimeoutTest : public PowerControlFlowTest, public ::testing::WithParamInterface<RomTimeoutCase> {};

TEST_P(CustomRomTimeoutTest, ASilentStepFailsWith24AndReleasesTheBuffers)
{
    const RomTimeoutCase& c = GetParam();
    std::array<uint8_t, 512> data{};
    std::array<uint8_t, 512> mask{};
    // One marked byte is enough to see the merge: the ROM read back is all zeros, so 0x5A at the
    // start of the write must come from the client's data.
    data[0] = 0x5A;
    mask[0] = 1;
    Access::SetCustomRom(D(), data, mask);
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_WriteCustomROM, false), 1);
    ASSERT_EQ(D().Flows().PowerControl().WriteCustomUserRom(), 1);
    if (c.answeredSteps >= 1) {
        const std::array<uint8_t, 512> rom{};
        // The ROM content has to be stored before the answer is polled, since that poll does the
        // merge and sends the write.
        D().Flows().PowerControl().StoreCustomUserRom(rom);
        Park(Q2CMD_READ_CUSTOM_USER_ROM);
        EXPECT_EQ(D().Flows().PowerControl().WaitWriteCustomUserRom(), 0);
        ASSERT_EQ(sent.back().cmd, Q2CMD_WRITE_CUSTOM_USER_ROM);
        EXPECT_EQ(sent.back().payload[0], 0x5A);
        // The first read and the read-back share one command. An answer kept from the first would
        // count as the read-back's and hide the silence the last row tests.
        parked.clear();
    }
    if (c.answeredSteps >= 2) {
        Park(Q2CMD_WRITE_CUSTOM_USER_ROM);
        EXPECT_EQ(D().Flows().PowerControl().WaitWriteCustomUserRom(), 0);
        EXPECT_EQ(sent.back().cmd, Q2CMD_READ_CUSTOM_USER_ROM);
        parked.clear();
    }
    // The tick has stood still through the answered steps, so the time counted here runs from the
    // last answer.
    EXPECT_EQ(TickUntil([&] { return D().Flows().PowerControl().WaitWriteCustomUserRom(); }, 20000), c.afterMs);
    EXPECT_EQ(Results(Messages()), (std::vector<Ok>{Failed(fpd::kResponseTimeout)}));
    EXPECT_FALSE(Access::HasCustomRomBuffers(D()));
}

// The limit belongs to the step, not to the command: the first read gives up after 3000 ms, while
// the read-back, sent with the same command, has 6000 ms like the write.
INSTANTIATE_TEST_SUITE_P(Steps, CustomRomTimeoutTest,
                         ::testing::Values(RomTimeoutCase{"Read", 0, 3000},
                                           RomTimeoutCase{"Write", 1, 6000},
                                           RomTimeoutCase{"ReadBack", 2, 6000}),
                         [](const ::testing::TestParamInfo<RomTimeoutCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace q2test

} // namespace q2
