// How a running machine dispatches messages: the order of actions, the
// any-state and any-message rows, the report of unexpected messages, posting
// from several threads, and machines that share one table.
#include <algorithm>
#include <array>
#include <cstdio>
#include <ostream>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/thread/barrier.hpp>
#include <gtest/gtest.h>

#include "framework/fsm/tests/FsmTestKit.h"

using namespace fsmtest;
using Entries = std::vector<std::string>;

namespace {

// Each row holds a state, its enter action, the message queued on entering it and its exit action.
// State 4 stands for any state, so its enter and exit run at each change of state, next to those
// of the states left and reached. Only state 6 queues a message, 12. If the second row of 6
// counted, enter99 or exit99 would show up in the recorded entries.
constexpr FsmStateRow kRecordingStates[] = {
    {4, Enter<4>, kFsmNoMessage, Exit<4>},
    {5, Enter<5>, kFsmNoMessage, Exit<5>},
    {6, Enter<6>, 12, Exit<6>},
    {7, Enter<7>, kFsmNoMessage, Exit<7>},
    {8, Enter<8>, kFsmNoMessage, Exit<8>},
    {6, Enter<99>, kFsmNoMessage, Exit<99>}, // a second row of state 6 never counts
    {kFsmTableEnd, nullptr, 0, nullptr},
};
constexpr FsmTable kStates{"RecStates", kRecordingStates};

class DispatchTest : public FakeTickTest {};

// ---------------------------------------------------------------------------

constexpr FsmTransitionRow kOrderRows[] = {
    {5, 10, Yes<1>, 6},
    {6, 12, Yes<2>, kFsmStay},
    {6, 11, Yes<3>, 5},
    {4, kSyncMessage, Mark, kFsmStay},
    {kFsmTableEnd, 0, nullptr, 0},
};
// The row for 12 stays in 6, so the message queued on entering 6 leaves a trace, g2:12, without
// moving the machine. It is still in 6 when the test posts 11.
constexpr FsmTable kOrder{"Order", kOrderRows};

// Goes from 5 to 6 and back, and compares the whole list of recorded entries each time, so a
// missing, doubled or misplaced action fails the test.
TEST_F(DispatchTest, ChangeOfStateRunsExitsThenEntersAndPostsTheEnterMessage)
{
    Machine m("DispatchOrder");
    ASSERT_TRUE(m.Init(&kStates, &kOrder));
    EXPECT_EQ(m.rec.Entries(), Entries({"enter5"})) << "Init runs only state 5's own enter action";
    // Drops the enter5 written by Init, so the next list holds only what the posted message
    // causes.
    m.rec.Clear();
    ASSERT_TRUE(m.job.Start());

    platform::FakeClock::Advance(3); // the entry time follows the tick
    m.fsm.Post(10);
    ASSERT_TRUE(m.Sync());
    // State 6's row posts 12 after its enter action; it is dispatched in a
    // later pass, behind what was already queued (the sync message).
    ASSERT_TRUE(m.rec.WaitFor("g2:12"));
    // The row's own action comes first, since it decides whether the change takes place. Then
    // follow the any-state's exit, the old state's exit, the any-state's enter and the new state's
    // enter.
    EXPECT_EQ(m.rec.Entries(), Entries({"g1:10", "exit4", "exit5", "enter4", "enter6", "g2:12"}));
    EXPECT_EQ(m.Block().currentState, 6);
    EXPECT_EQ(m.Block().previousState, 5);
    // The fixture's tick starts at 1000 and was advanced by 3 before the message was posted, so
    // 1003 shows that the change of state set the time anew.
    EXPECT_EQ(m.Block().stateEntryTime, 1003u);

    m.rec.Clear();
    m.fsm.Post(11);
    ASSERT_TRUE(m.Sync());
    // State 5 queues no message on entry, so this list ends with enter5 and one Sync is enough to
    // see all of it.
    EXPECT_EQ(m.rec.Entries(), Entries({"g3:11", "exit4", "exit6", "enter4", "enter5"}));
    EXPECT_EQ(m.Block().currentState, 5);
    EXPECT_EQ(m.Block().previousState, 6);
}

// Init enters state 5 and queues its message 20 before the caller can post anything. The
// any-state's message 21 has a row in state 5 as well, so if Init queued it too, g2:21 would
// appear in the entries.
TEST_F(DispatchTest, StateFiveEnterMessageIsTheFirstDispatched)
{
    static constexpr FsmStateRow states[] = {
        {4, Enter<4>, 21, nullptr},
        {5, Enter<5>, 20, nullptr},
        {kFsmTableEnd, nullptr, 0, nullptr},
    };
    static constexpr FsmTransitionRow rows[] = {
        {5, 20, Yes<1>, kFsmStay},
        {5, 21, Yes<2>, kFsmStay},
        {5, 22, Yes<3>, kFsmStay},
        {4, kSyncMessage, Mark, kFsmStay},
        {kFsmTableEnd, 0, nullptr, 0},
    };
    static constexpr FsmTable stateTable{"S", states};
    static constexpr FsmTable table{"T", rows};
    Machine m("DispatchInitMessage");
    ASSERT_TRUE(m.Init(&stateTable, &table));
    EXPECT_EQ(m.Block().queue.Count(), 1u) << "state 5's message waits in the queue";
    // Posted before the loop starts, so the queue holds 20 and then 22 whatever the timing of the
    // threads.
    m.fsm.Post(22);
    ASSERT_TRUE(m.job.Start());
    ASSERT_TRUE(m.Sync());
    // The any-state's enter row (and its message 21) did not run at Init.
    EXPECT_EQ(m.rec.Entries(), Entries({"enter5", "g1:20", "g3:22"}));
}

// ---------------------------------------------------------------------------

constexpr FsmTransitionRow kWildcardRows[] = {
    {5, 30, Yes<2>, 7},
    {4, 30, Yes<1>, kFsmStay},
    {4, 31, Yes<3>, 8},
    {5, 31, Yes<4>, 6},
    {7, 33, nullptr, 5},
    {4, kSyncMessage, Mark, kFsmStay},
    {kFsmTableEnd, 0, nullptr, 0},
};
// For 30 the any-state row stands behind the row of state 5, so being tried first can't come from
// its place in the table. For 31 both rows would change state, to 8 and to 6, which shows which
// one wins.
constexpr FsmTable kWildcard{"Wildcard", kWildcardRows};

TEST_F(DispatchTest, AnyStateRowsAreTriedFirst)
{
    Machine m("DispatchWildcard");
    ASSERT_TRUE(m.Init(&kStates, &kWildcard));
    ASSERT_TRUE(m.job.Start());

    // The any-state row stays, then the current state's row changes state.
    m.rec.Clear();
    m.fsm.Post(30);
    ASSERT_TRUE(m.Sync());
    // g1 belongs to the any-state row and g2 to the row of state 5. As the first one stays, the
    // walk goes on to the second, which leads to 7.
    EXPECT_EQ(m.rec.Entries(), Entries({"g1:30", "g2:30", "exit4", "exit5", "enter4", "enter7"}));
    EXPECT_EQ(m.Block().currentState, 7);

    // Brings the machine back from 7 to 5 for the second half. The row has no action, so nothing
    // can refuse the change.
    m.fsm.Post(33);
    ASSERT_TRUE(m.Sync());
    ASSERT_EQ(m.Block().currentState, 5);

    // An any-state row that changes state: the current state's rows are not
    // tried, and each exit runs once.
    m.rec.Clear();
    m.fsm.Post(31);
    ASSERT_TRUE(m.Sync());
    // No g4 here: the any-state row has already led to 8, so the row of state 5 that leads to 6 is
    // left out. The exit that runs beside the any-state's is that of 5, the state the machine was
    // really in.
    EXPECT_EQ(m.rec.Entries(), Entries({"g3:31", "exit4", "exit5", "enter4", "enter8"}));
    EXPECT_EQ(m.Block().currentState, 8);
    EXPECT_EQ(m.Block().previousState, 5);
}

TEST_F(DispatchTest, RowsOfAStateWrittenApartRunInTableOrderUntilOneChangesState)
{
    static constexpr FsmTransitionRow rows[] = {
        {5, 40, Yes<1>, kFsmStay},
        {6, 40, Yes<9>, 5},
        {5, 41, Yes<4>, 6},
        {5, 40, No<2>, 7},
        {7, 40, Yes<8>, 5},
        {5, 40, Yes<3>, 6},
        {5, 41, Yes<5>, 7},
        {5, 40, Yes<6>, 7},
        {4, kSyncMessage, Mark, kFsmStay},
        {kFsmTableEnd, 0, nullptr, 0},
    };
    // State 5 handles 40 in the first, fourth, sixth and eighth rows, with rows of other states
    // and of message 41 in between. A walk that stopped at the first foreign row would record only
    // g1:40.
    static constexpr FsmTable table{"Apart", rows};
    Machine m("DispatchApart");
    ASSERT_TRUE(m.Init(nullptr, &table));
    ASSERT_TRUE(m.job.Start());
    m.fsm.Post(40);
    ASSERT_TRUE(m.Sync());
    // Rows 1 and 2 let the walk go on (stay / guard said no); row 3 changes
    // state and ends it, so row 6 never runs.
    EXPECT_EQ(m.rec.Entries(), Entries({"g1:40", "n2:40", "g3:40"}));
    EXPECT_EQ(m.Block().currentState, 6);
    // The machine is now in 6, where 40 has a single row, leading back to 5. That puts it in place
    // for message 41.
    m.fsm.Post(40);
    ASSERT_TRUE(m.Sync());
    ASSERT_EQ(m.Block().currentState, 5);
    m.rec.Clear();
    m.fsm.Post(41);
    ASSERT_TRUE(m.Sync());
    // Both rows for 41 change state, to 6 and to 7. The first in table order ends the walk, so g5
    // is missing.
    EXPECT_EQ(m.rec.Entries(), Entries({"g4:41"}));
}

// The table has no row that marks a sync message; the any-message row would take it like any
// other. The test therefore waits for recorded lines instead of calling Sync.
TEST_F(DispatchTest, AnyMessageRowsActOnTheTickAndOnMessageZero)
{
    static constexpr FsmTransitionRow rows[] = {
        {5, kFsmAnyMessage, Stamp, kFsmStay},
        {kFsmTableEnd, 0, nullptr, 0},
    };
    static constexpr FsmTable table{"AnyMsg", rows};
    Machine m("DispatchAnyMessage");
    ASSERT_TRUE(m.Init(nullptr, &table));
    ASSERT_TRUE(m.job.Start());
    m.fsm.Post(kFsmWakeMessage);
    ASSERT_TRUE(m.rec.WaitFor("0@1000"));
    // The loop must already be waiting on the fake clock before it is advanced. A wait begun after
    // the advance would count its 15 from 1015, and the expected tick would not come.
    ASSERT_TRUE(platform::FakeClock::AwaitWaiters(1));
    platform::FakeClock::Advance(15);
    ASSERT_TRUE(m.rec.WaitFor("tick@1015"));
    // Init sets the last message to 1, so the 0 comes from the wake message handled above, and the
    // tick after it left the value alone.
    EXPECT_EQ(m.Block().lastMessage, 0) << "the tick is not a last message";
    // The line of the loop's start is the only one, so neither message 0 nor the tick was reported
    // as unexpected.
    EXPECT_EQ(LinesOf("DispatchAnyMessage"), Entries({"FSM Start Loop"}));
}

// ---------------------------------------------------------------------------
// Which messages are reported as unexpected.

struct NoTransitionCall {
    // The owner pointer handed to the machine at Init, here the address of its recorder.
    void* owner;
    uint32_t state;
    uint32_t message;
};
// Guards g_calls, which the machine's loop thread fills through the callback while the test's
// thread clears and reads it.
std::mutex g_callsMutex;
std::vector<NoTransitionCall> g_calls;

void RecordNoTransition(void* owner, uint32_t state, uint32_t message)
{
    std::lock_guard<std::mutex> lock(g_callsMutex);
    g_calls.push_back({owner, state, message});
}

constexpr FsmTransitionRow kReportRows[] = {
    {4, 60, nullptr, kFsmStay},
    {5, 61, No<1>, 6},
    {5, 80, nullptr, 6},
    {4, kSyncMessage, Mark, kFsmStay},
    {kFsmTableEnd, 0, nullptr, 0},
};
// Holds one way for each case: 60 is named by the any-state, 61 has a guard that refuses, 70 is
// named nowhere, and 80 leads to state 6, which has no rows of its own.
constexpr FsmTable kReport{"Report", kReportRows};

struct ReportCase {
    // Becomes part of the test's name and of the machine's owner name, so it must be unique among
    // the cases and made of letters, digits or underscores.
    const char* name;
    bool toSilentState; // move first to state 6, which has no rows
    bool tick;          // let the tick come instead of posting
    uint32_t message;
    bool reported;
};

// GoogleTest finds this by overload and prints the case's name in its messages instead of the
// bytes of the struct.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ReportTest : public FakeTickTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ReportTest, OnlyMessagesThatNoRowNamesAreReported)
{
    const ReportCase& c = GetParam();
    {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        // The list outlives a single test, so calls recorded by an earlier case have to go first.
        g_calls.clear();
    }
    // The log history is shared by all machines of the process and is searched by owner name. A
    // name for each case keeps lines of the others out of the counts.
    const std::string owner = std::string("Report_") + c.name;
    Machine m(owner);
    ASSERT_TRUE(m.Init(nullptr, &kReport));
    // Set before the loop starts, so no message can be dispatched without the callback in place.
    m.fsm.SetNoTransitionCallback(RecordNoTransition);
    ASSERT_TRUE(m.job.Start());
    if (c.toSilentState) {
        m.fsm.Post(80);
        ASSERT_TRUE(m.Sync());
        ASSERT_EQ(m.Block().currentState, 6);
    }
    if (c.tick) {
        // A long gap, so that the tick's pass shows in the history.
        ASSERT_TRUE(platform::FakeClock::AwaitWaiters(1));
        platform::FakeClock::Advance(200);
        // A tick leaves no recorded entry with this table, so the interval line is the sign that
        // its pass has run. Without this wait the checks below could pass before the tick was
        // handled.
        ASSERT_TRUE(WaitUntil([&] { return HasLineStarting(owner, "FSM " + owner + ", the interval time"); }));
    } else {
        m.fsm.Post(c.message);
    }
    // The sync message is queued behind the posted one, so once it has been handled, the message
    // under test has been dispatched too. Its row belongs to the any-state, so this works in state
    // 6 as well.
    ASSERT_TRUE(m.Sync());

    const uint32_t state = c.toSilentState ? 6 : 5;
    // The space at the end closes the number, so a line about message 700 would not pass for one
    // about 70.
    const std::string line =
        "No transition behavior for state " + std::to_string(state) + " received message " + std::to_string(c.message) + " ";
    std::lock_guard<std::mutex> lock(g_callsMutex);
    if (c.reported) {
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].owner, &m.rec);
        EXPECT_EQ(g_calls[0].state, state);
        EXPECT_EQ(g_calls[0].message, c.message);
        EXPECT_EQ(CountLines(owner, line), 1);
    } else {
        EXPECT_TRUE(g_calls.empty());
        EXPECT_FALSE(HasLineStarting(owner, "No transition behavior"));
    }
    EXPECT_EQ(m.Block().currentState, static_cast<int32_t>(state)) << "nothing changed state";
}

// NamedByNoRow and StateWithoutRows post the same 70 and differ only in the state. It is reported
// in 5, which has rows, and not in 6, which has none.
INSTANTIATE_TEST_SUITE_P(
    Messages, ReportTest,
    ::testing::Values(ReportCase{"NamedByNoRow", false, false, 70, true},
                      ReportCase{"NamedByAnAnyStateRow", false, false, 60, false},
                      ReportCase{"GuardSaidNo", false, false, 61, false},
                      ReportCase{"MessageZero", false, false, kFsmWakeMessage, false},
                      ReportCase{"Tick", false, true, kFsmTickMessage, false},
                      ReportCase{"StateWithoutRows", true, false, 70, false}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

int RecordData(FsmControlBlock* b, uint32_t)
{
    // The action is handed only the message's number as an argument; the two data values have to
    // be read from the control block's current message.
    const FsmMessage& m = b->currentMessage;
    Rec(b).Add(std::to_string(m.message) + ":" + std::to_string(m.Data()) + ":" + std::to_string(m.DataEx()));
    // The rows that use this action all stay, so its result changes no state.
    return 0;
}

constexpr FsmTransitionRow kDataRows[] = {
    {5, 90, RecordData, kFsmStay},
    {5, 95, RecordData, kFsmStay},
    {5, 96, RecordData, kFsmStay},
    {4, kSyncMessage, Mark, kFsmStay},
    {kFsmTableEnd, 0, nullptr, 0},
};
constexpr FsmTable kData{"Data", kDataRows};

TEST_F(DispatchTest, AMessageWithoutDataReadsZeroAfterOneWithData)
{
    Machine m("DispatchData");
    ASSERT_TRUE(m.Init(nullptr, &kData));
    ASSERT_TRUE(m.job.Start());
    m.fsm.PostWithData(95, 7, 8);
    m.fsm.Post(96);
    ASSERT_TRUE(m.Sync());
    // 95 carries 7 and 8, and 96 is posted straight after it without data. Values left over from
    // the earlier message would read 96:7:8.
    EXPECT_EQ(m.rec.Entries(), Entries({"95:7:8", "96:0:0"}));
}

TEST_F(DispatchTest, PostsFromSeveralThreadsAllArriveInEachThreadsOrder)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 100; // below the queue's bound, so nothing may be dropped
    Machine m("DispatchThreads");
    ASSERT_TRUE(m.Init(nullptr, &kData));
    ASSERT_TRUE(m.job.Start());
    std::vector<std::thread> posters;
    // Each thread gets its own copy of t, because the loop goes on changing the variable while the
    // threads run. The machine is captured by reference and outlives them, as they are joined
    // below.
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&m, t] {
            for (int i = 0; i < kEach; ++i) m.fsm.PostWithData(90, static_cast<uint32_t>(t), static_cast<uint32_t>(i));
        });
    // Joined before Sync, so that the sync message is queued behind all 400 data messages.
    for (auto& p : posters) p.join();
    ASSERT_TRUE(m.Sync());

    const Entries entries = m.rec.Entries();
    ASSERT_EQ(entries.size(), static_cast<size_t>(kThreads * kEach));
    // Holds the number expected next from each thread. How the threads interleave is left open:
    // 90:0:0, 90:2:0, 90:0:1 is fine, while 90:0:1 before 90:0:0 is not.
    std::array<int, kThreads> next{};
    for (const auto& e : entries) {
        unsigned t = 0, i = 0;
        ASSERT_EQ(std::sscanf(e.c_str(), "90:%u:%u", &t, &i), 2) << e;
        // Must end the test on failure, since t is used as an index just below.
        ASSERT_LT(t, static_cast<unsigned>(kThreads));
        EXPECT_EQ(static_cast<int>(i), next[t]) << "thread " << t << " out of order";
        // Continues from the number seen rather than counting up by one, so a single gap is
        // reported once and not again for each later message.
        next[t] = static_cast<int>(i) + 1;
    }
}

// ---------------------------------------------------------------------------

// One constant table shared by two machines that are initialised at the same
// time on two threads. The rows of state 5 are written apart: state 5 reaches
// message 11 only if each machine has its rows grouped.
constexpr FsmTransitionRow kSharedRows[] = {
    {5, 10, Yes<1>, 6},
    {6, 10, Yes<2>, 5},
    {5, 11, Yes<3>, 7},
    {4, kSyncMessage, Mark, kFsmStay},
    {kFsmTableEnd, 0, nullptr, 0},
};
constexpr FsmTable kShared{"Shared", kSharedRows};

TEST_F(DispatchTest, TwoMachinesShareOneConstantTable)
{
    Machine a("SharedA");
    Machine b("SharedB");
    // Holds each thread until both have arrived, so that the two Init calls overlap as far as
    // possible.
    boost::barrier together(2);
    std::atomic<bool> okA{false}, okB{false};
    std::thread ta([&] {
        together.wait();
        // The result is carried out in a flag because an ASSERT inside the lambda would end only
        // the lambda, not the test.
        okA = a.Init(&kStates, &kShared) && a.job.Start();
    });
    std::thread tb([&] {
        together.wait();
        okB = b.Init(&kStates, &kShared) && b.job.Start();
    });
    ta.join();
    tb.join();
    ASSERT_TRUE(okA);
    ASSERT_TRUE(okB);
    const std::vector<CFsm*> running = CFsmManager::Instance().Machines();
    EXPECT_NE(std::find(running.begin(), running.end(), &a.fsm), running.end());
    EXPECT_NE(std::find(running.begin(), running.end(), &b.fsm), running.end());

    a.rec.Clear();
    b.rec.Clear();
    a.fsm.Post(10);
    b.fsm.Post(11);
    ASSERT_TRUE(a.Sync());
    ASSERT_TRUE(b.Sync());
    EXPECT_EQ(a.Block().currentState, 6);
    EXPECT_EQ(b.Block().currentState, 7);
    EXPECT_EQ(a.rec.Entries(), Entries({"g1:10", "exit4", "exit5", "enter4", "enter6"}));
    EXPECT_EQ(b.rec.Entries(), Entries({"g3:11", "exit4", "exit5", "enter4", "enter7"}));

    // The second 10 uses the row of state 6 and leads a back to 5, while b stays in 7: the state
    // belongs to each machine, not to the table they share.
    a.fsm.Post(10);
    ASSERT_TRUE(a.Sync());
    EXPECT_EQ(a.Block().currentState, 5);
    EXPECT_EQ(b.Block().currentState, 7);
}

TEST_F(DispatchTest, CountsTellWhenAQueuedMessageHasBeenHandled)
{
    Machine m("DispatchCounts");
    ASSERT_TRUE(m.Init(&kStates, &kOrder));
    // Init's enter row of state 5 queued nothing; nothing was taken yet.
    EXPECT_EQ(m.fsm.PostedCount(), 0u);
    // Both counts start at 0 here because the enter row of state 5 carries no message in this
    // state table; with one, Init would already have queued it.
    EXPECT_EQ(m.fsm.TakenCount(), 0u);

    m.fsm.Post(10); // 5 -> 6, whose enter row queues 12
    const uint64_t first = m.fsm.PostedCount();
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(m.fsm.TakenCount(), 0u) << "nothing is taken before the loop runs";

    ASSERT_TRUE(m.job.Start());
    ASSERT_TRUE(m.Sync());
    // At least, not equal: the loop may have counted the sync message and 12 as well by the time
    // this is read.
    EXPECT_GE(m.fsm.TakenCount(), first);
    // 12 was queued on entering 6, before the second sync message.
    ASSERT_TRUE(m.Sync());
    // 10, 12 and the two sync messages; the ticks are not counted.
    EXPECT_EQ(m.fsm.PostedCount(), 4u);
    // Counted once the pass that handled the sync message has ended.
    EXPECT_TRUE(WaitUntil([&] { return m.fsm.TakenCount() == 4u; }));
    EXPECT_TRUE(m.rec.Has("g2:12"));
}

} // namespace
