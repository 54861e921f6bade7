// Reading a machine's state from other threads without its lock: the value
// follows every transition, reads 0 once the machine is stopped, and a reader
// that runs through the transitions and the stop only ever sees a state the
// machine was in.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/fsm/tests/FsmTestKit.h"

using namespace fsmtest;

namespace {

constexpr FsmTransitionRow kCycleRows[] = {
    {5, 10, nullptr, 6},
    {6, 10, nullptr, 7},
    {7, 10, nullptr, 5},
    {4, kSyncMessage, Mark, kFsmStay},
    {kFsmTableEnd, 0, nullptr, 0},
};
constexpr FsmTable kCycle{"Cycle", kCycleRows};

class CurrentStateTest : public FakeTickTest {};

TEST_F(CurrentStateTest, FollowsEachHandledMessageAndReadsZeroOnceStopped)
{
    Machine m("CurrentStateFollows");
    EXPECT_EQ(m.fsm.CurrentState(), 0) << "no control block before Init";
    ASSERT_TRUE(m.Init(nullptr, &kCycle));
    EXPECT_EQ(m.fsm.CurrentState(), 5);
    ASSERT_TRUE(m.job.Start());

    // The n-th posted message has been dispatched once TakenCount reaches n;
    // the state it set is then what any thread reads.
    const int32_t expected[] = {6, 7, 5, 6};
    for (const int32_t state : expected) {
        m.fsm.Post(10);
        const uint64_t posted = m.fsm.PostedCount();
        ASSERT_TRUE(WaitUntil([&] { return m.fsm.TakenCount() >= posted; }));
        EXPECT_EQ(m.fsm.CurrentState(), state);
        EXPECT_EQ(m.fsm.CurrentState(), m.Block().currentState.load());
    }

    // A state written into the control block directly (as drivers and their
    // tests do) is the state read.
    m.Block().currentState = 7;
    EXPECT_EQ(m.fsm.CurrentState(), 7);

    m.job.Stop();
    EXPECT_EQ(m.fsm.CurrentState(), 0) << "a stopped machine has no state";

    // A machine prepared again after a stop reads its new block.
    ASSERT_TRUE(m.Init(nullptr, &kCycle));
    EXPECT_EQ(m.fsm.CurrentState(), 5);
    m.fsm.Stop();
    EXPECT_EQ(m.fsm.CurrentState(), 0);
}

TEST_F(CurrentStateTest, AReaderRunningThroughTransitionsAndTheStopSeesOnlyStatesOfTheMachine)
{
    Machine m("CurrentStateReader");
    ASSERT_TRUE(m.Init(nullptr, &kCycle));
    ASSERT_TRUE(m.job.Start());

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> reads{0};
    std::set<int32_t> seen;
    int32_t last = -1;
    std::thread reader([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            last = m.fsm.CurrentState();
            seen.insert(last);
            reads.fetch_add(1, std::memory_order_relaxed);
        }
        last = m.fsm.CurrentState();
        seen.insert(last);
    });

    constexpr int kMessages = 300;
    for (int i = 0; i < kMessages; ++i) m.fsm.Post(10);
    ASSERT_TRUE(m.Sync());
    // The stop frees nothing the reader may still be looking at.
    m.job.Stop();
    const uint64_t readsAtStop = reads.load();
    ASSERT_TRUE(WaitUntil([&] { return reads.load() > readsAtStop + 100; }));
    stop = true;
    reader.join();

    EXPECT_EQ(last, 0);
    for (const int32_t state : seen) EXPECT_TRUE(state == 0 || state == 5 || state == 6 || state == 7) << state;
}

} // namespace
