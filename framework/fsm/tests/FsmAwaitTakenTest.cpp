// Waiting for a machine's loop to take what was queued: the wait ends when
// the loop has taken it (the loop wakes it, no tick has to pass), when the
// loop has ended without it, or when a bound runs out on the tick.
#include <atomic>
#include <cstdint>
#include <future>

#include <gtest/gtest.h>

#include "framework/fsm/tests/FsmTestKit.h"

using namespace fsmtest;

namespace {

constexpr uint32_t kStart = 20;

constexpr FsmTransitionRow kStartRows[] = {
    {5, kStart, Hook, kFsmStay},
    {5, kStart, nullptr, 6},
    {4, kSyncMessage, Mark, kFsmStay},
    {kFsmTableEnd, 0, nullptr, 0},
};
constexpr FsmTable kStartTable{"AwaitTaken", kStartRows};

class AwaitTakenTest : public FakeTickTest {};

TEST_F(AwaitTakenTest, EndsOnceTheLoopHasTakenTheMessagesWithoutTheTickMoving)
{
    Machine m("AwaitTakenStart");
    ASSERT_TRUE(m.Init(nullptr, &kStartTable));
    // The first pass waits until the test lets it go on.
    std::promise<void> letGo;
    std::shared_future<void> released = letGo.get_future().share();
    std::atomic<bool> inPass{false};
    m.rec.hook = [&](FsmControlBlock*) {
        inPass = true;
        released.wait();
    };
    m.fsm.Post(kStart);
    const uint64_t queued = m.fsm.PostedCount();
    ASSERT_TRUE(m.job.Start());

    std::future<bool> taken = std::async(std::launch::async, [&] { return m.fsm.AwaitTaken(queued, CFsm::kNoBound); });
    ASSERT_TRUE(WaitUntil([&] { return inPass.load(); }));
    const uint32_t tick = platform::GetTickCount();
    letGo.set_value();
    // Without a bound the wait ends only with the message taken (true) or
    // the loop ended (false): true says it waited for the pass's end.
    EXPECT_TRUE(taken.get());
    EXPECT_EQ(m.fsm.CurrentState(), 6) << "the state the message leads to";
    EXPECT_EQ(platform::GetTickCount(), tick);
    m.job.Stop();
}

TEST_F(AwaitTakenTest, EndsAtOnceWhenTheLoopHasEndedWithoutTheMessages)
{
    Machine m("AwaitTakenEnded");
    ASSERT_TRUE(m.Init(nullptr, &kStartTable));
    ASSERT_TRUE(m.job.Start());
    ASSERT_TRUE(m.Sync());
    // Beyond what the loop takes before it ends (the stop's own wake-up).
    const uint64_t beyond = m.fsm.PostedCount() + 10;
    m.job.Stop();
    EXPECT_FALSE(m.fsm.AwaitTaken(beyond, CFsm::kNoBound));
}

TEST_F(AwaitTakenTest, ABoundEndsTheWaitOnceTheTickHasPassedIt)
{
    Machine m("AwaitTakenBound");
    ASSERT_TRUE(m.Init(nullptr, &kStartTable));
    ASSERT_TRUE(m.job.Start());
    ASSERT_TRUE(m.Sync());
    const uint64_t beyond = m.fsm.PostedCount() + 1;
    // The machine's own wait for a message and the test's wait.
    std::future<bool> taken = std::async(std::launch::async, [&] { return m.fsm.AwaitTaken(beyond, 100); });
    ASSERT_TRUE(platform::FakeClock::AwaitWaiters(2));
    platform::FakeClock::Advance(99);
    ASSERT_TRUE(SettleOnTick(2));
    EXPECT_EQ(taken.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    platform::FakeClock::Advance(1);
    EXPECT_FALSE(taken.get());
    m.job.Stop();
}

} // namespace
