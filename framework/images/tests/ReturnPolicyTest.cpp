/*
 * Runs the instance policy, the timed policy, the timer and the policy holder against a fake sink
 * that records what was delivered, in which order and on which thread. Images go in through a
 * policy's push, wait in the sink's list and come out on another thread, so the tests block on the
 * sink's wait calls before they compare results. The instance tests run in real time. The other
 * groups enable a fake tick in their set-up and move it by hand, once the timer is known to be
 * waiting on it. The sink is declared before the policy or holder that uses it and so outlives it.
 */
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/images/InstanceReturnImg.h"
#include "framework/images/ReturnImgHolder.h"
#include "framework/images/TimerReturnImg.h"
#include "framework/images/VantorTimer.h"
#include "framework/images/tests/FakeOutputSink.h"
#include "platform/clock/TickClock.h"

namespace {

using platform::FakeClock;

std::vector<uint16_t> Marks(uint16_t first, uint16_t last)
{
    std::vector<uint16_t> marks;
    // Both ends are included: first 1 and last 3 give 1, 2, 3. The counter is wider than the
    // marks, so the loop also ends when last is 65535, where a 16-bit counter would wrap to 0 and
    // go on. A first above last gives an empty list.
    for (uint32_t mark = first; mark <= last; ++mark) marks.push_back(static_cast<uint16_t>(mark));
    return marks;
}

// --- Instance policy ---

TEST(InstanceReturnImgTest, FirstImageGoesOutWithoutAFurtherPush)
{
    FakeOutputSink sink;
    InstanceReturnImg policy(&sink);
    EXPECT_EQ(policy.GetType(), kReturnImgInstance);
    EXPECT_EQ(policy.PushImage(FakeOutputSink::Marked(1), 0), kPushImageStored);
    // Must be an ASSERT: the thread list is indexed below, which needs at least one delivery.
    ASSERT_TRUE(sink.WaitDelivered(1));
    EXPECT_EQ(sink.Delivered(), Marks(1, 1));
    EXPECT_NE(sink.Threads()[0], std::this_thread::get_id()) << "delivered on the pushing thread";
}

// Many images pushed quickly: each accepted image goes out once, in push
// order, whatever number of wake-ups the worker consumes.
TEST(InstanceReturnImgTest, EveryAcceptedImageGoesOutInOrder)
{
    FakeOutputSink sink;
    InstanceReturnImg policy(&sink);
    std::vector<uint16_t> accepted;
    for (uint16_t mark = 1; mark <= 300; ++mark) {
        // A push may be refused when the pushes outrun the worker and the list is full. Only the
        // stored marks are expected back, so the test holds for whatever share gets through.
        if (policy.PushImage(FakeOutputSink::Marked(mark), 0) == kPushImageStored) accepted.push_back(mark);
        // Gives the worker a chance to run between pushes, so that pushes meet both a busy and an
        // idle worker.
        if (mark % 7 == 0) std::this_thread::yield();
    }
    // With nothing accepted, the wait for zero images and the comparison of two empty lists would
    // pass without testing anything.
    ASSERT_FALSE(accepted.empty());
    ASSERT_TRUE(sink.WaitDelivered(accepted.size()));
    EXPECT_EQ(sink.Delivered(), accepted);
}

TEST(InstanceReturnImgTest, FullListRefusesTheEleventhAndTheTenGoOut)
{
    FakeOutputSink sink;
    InstanceReturnImg policy(&sink);
    // Keeps the first callback from returning, so no place in the list comes free while the test
    // fills it.
    sink.Hold();
    ASSERT_EQ(policy.PushImage(FakeOutputSink::Marked(1), 0), kPushImageStored);
    ASSERT_TRUE(sink.WaitEntered(1)); // image 1 stays in the list during its callback
    // Nine more images with image 1 still in its place make ten, the number the list takes.
    for (uint16_t mark = 2; mark <= 10; ++mark) ASSERT_EQ(policy.PushImage(FakeOutputSink::Marked(mark), 0), kPushImageStored);
    EXPECT_EQ(policy.PushImage(FakeOutputSink::Marked(11), 0), kPushImageRefused);
    sink.Release();
    ASSERT_TRUE(sink.WaitDelivered(10));
    EXPECT_EQ(sink.Delivered(), Marks(1, 10));
}

TEST(InstanceReturnImgTest, ImagesWaitingAtAResetGoOutAfterTheNextPush)
{
    FakeOutputSink sink;
    InstanceReturnImg policy(&sink);
    // Stored without a wake-up, as by a policy that was current before.
    sink.PushImage(FakeOutputSink::Marked(1), 0);
    // Both images go straight into the sink, past the policy, so its worker is not told about
    // them.
    sink.PushImage(FakeOutputSink::Marked(2), 0);
    EXPECT_EQ(policy.Reset(), 0);
    EXPECT_EQ(sink.Waiting(), 2u);
    ASSERT_EQ(policy.PushImage(FakeOutputSink::Marked(3), 0), kPushImageStored);
    // Only one push went through the policy, yet three images must come out: a woken worker
    // empties the list instead of taking one image per wake-up.
    ASSERT_TRUE(sink.WaitDelivered(3));
    EXPECT_EQ(sink.Delivered(), Marks(1, 3));
}

// The policy is destroyed while its worker is inside a client callback and
// another image waits: the destruction waits for the callback and ends.
TEST(InstanceReturnImgTest, DestroyedWhileAnImageIsPendingEndsCleanly)
{
    FakeOutputSink sink;
    auto policy = std::make_unique<InstanceReturnImg>(&sink);
    sink.Hold();
    ASSERT_EQ(policy->PushImage(FakeOutputSink::Marked(1), 0), kPushImageStored);
    ASSERT_TRUE(sink.WaitEntered(1));
    ASSERT_EQ(policy->PushImage(FakeOutputSink::Marked(2), 0), kPushImageStored);
    std::atomic<bool> destroyed{false};
    // The destruction needs a thread of its own. It blocks until the held callback returns, and
    // that happens only after the Release below; on this thread the two would wait for each other
    // for ever.
    std::thread destroyer([&] {
        policy.reset();
        destroyed = true;
    });
    // The sleep makes the overlap likely but no check depends on it: if the release comes first,
    // image 2 may simply be delivered as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let the stop begin
    sink.Release();
    destroyer.join();
    EXPECT_TRUE(destroyed);
    // Delivered in order and none after the destruction returned.
    const std::vector<uint16_t> delivered = sink.Delivered();
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(delivered[0], 1);
    // Image 2 may go out before the worker stops or stay in the list. Either 1 + 1 or 2 + 0 is
    // right; any other sum means an image was lost or doubled.
    EXPECT_EQ(delivered.size() + sink.Waiting(), 2u);
}

TEST(InstanceReturnImgTest, DestroyedWithAnImageStoredButNotWokenEndsCleanly)
{
    FakeOutputSink sink;
    {
        InstanceReturnImg policy(&sink);
        // Stored past the policy, so the policy's destructor is the first thing that can wake the
        // worker for it.
        sink.PushImage(FakeOutputSink::Marked(1), 0);
    }
    // The stop's wake-up may deliver it or leave it; it is never lost twice.
    EXPECT_EQ(sink.Delivered().size() + sink.Waiting(), 1u);
}

TEST(InstanceReturnImgTest, FailingCallbackDoesNotEndTheWorker)
{
    FakeOutputSink sink;
    InstanceReturnImg policy(&sink);
    sink.FailNext();
    ASSERT_EQ(policy.PushImage(FakeOutputSink::Marked(1), 0), kPushImageStored);
    // Image 2 is pushed only once the failing callback has been entered, so its delivery shows
    // that the worker outlived the failure.
    ASSERT_TRUE(sink.WaitEntered(1));
    ASSERT_EQ(policy.PushImage(FakeOutputSink::Marked(2), 0), kPushImageStored);
    ASSERT_TRUE(sink.WaitDelivered(2));
    // The failed image is still recorded, once and in its place: a failing callback neither blocks
    // the list nor brings the image round again.
    EXPECT_EQ(sink.Delivered(), Marks(1, 2));
}

// --- Timed policy, on the fake tick ---

class TimerReturnImgTest : public ::testing::Test {
protected:
    // The fake clock is reached through static calls and shared by the whole process, so each test
    // switches it on before building a policy and off again at the end.
    void SetUp() override { FakeClock::Enable(10000); }
    void TearDown() override { FakeClock::Disable(); }

    // The policy counts in microseconds and the tick in milliseconds: 100000 becomes 100.
    static constexpr uint32_t kPeriodMs = TimerReturnImg::kDefaultIntervalUs / 1000;

    /// Moves the tick one period on once the timer waits for it, and waits
    /// until the tick has delivered image number `count`.
    static void Tick(FakeOutputSink& sink, size_t count)
    {
        // The wait must come before the move. If the tick moved first, the timer could take its
        // deadline from the new value and wait for a time that is not reached. A failed ASSERT
        // here leaves only this helper, not the calling test.
        ASSERT_TRUE(FakeClock::AwaitWaiters(1));
        FakeClock::Advance(kPeriodMs);
        ASSERT_TRUE(sink.WaitDelivered(count));
    }
};

TEST_F(TimerReturnImgTest, IntervalIsPositiveFromTheStart)
{
    FakeOutputSink sink;
    TimerReturnImg policy(&sink);
    EXPECT_EQ(policy.GetType(), kReturnImgTimer);
    EXPECT_EQ(policy.Interval(), 100000);
    policy.SetInterval(0);
    // 999 microseconds is less than one whole millisecond and would give the timer a period of 0,
    // so it is ignored like zero and negative values.
    policy.SetInterval(999);
    policy.SetInterval(-5);
    EXPECT_EQ(policy.Interval(), 100000);
}

TEST_F(TimerReturnImgTest, EachTickDeliversOneImageInPushOrder)
{
    FakeOutputSink sink;
    TimerReturnImg policy(&sink);
    for (uint16_t mark = 1; mark <= 3; ++mark) ASSERT_EQ(policy.PushImage(FakeOutputSink::Marked(mark), 0), kPushImageStored);
    // The timer is now known to be running and waiting, so an empty delivery list means that the
    // push itself sends nothing.
    ASSERT_TRUE(FakeClock::AwaitWaiters(1));
    EXPECT_TRUE(sink.Delivered().empty()) << "delivered before the first tick";
    for (size_t count = 1; count <= 3; ++count) {
        Tick(sink, count);
        // Once the timer waits again, the last tick's work is over, and a second image sent by the
        // same tick would already show in the count.
        ASSERT_TRUE(FakeClock::AwaitWaiters(1));
        EXPECT_EQ(sink.Delivered().size(), count) << "more than one image per tick";
    }
    EXPECT_EQ(sink.Delivered(), Marks(1, 3));
    EXPECT_NE(sink.Threads()[0], std::this_thread::get_id());
}

TEST_F(TimerReturnImgTest, EleventhPushIsRefusedAndTheTenGoOutOnePerTick)
{
    FakeOutputSink sink;
    TimerReturnImg policy(&sink);
    for (uint16_t mark = 1; mark <= 10; ++mark) ASSERT_EQ(policy.PushImage(FakeOutputSink::Marked(mark), 0), kPushImageStored);
    // The fake tick stands still during the pushes, so no image can leave and the eleventh always
    // meets ten waiting ones.
    EXPECT_EQ(policy.PushImage(FakeOutputSink::Marked(11), 0), kPushImageRefused);
    for (size_t count = 1; count <= 10; ++count) Tick(sink, count);
    EXPECT_EQ(sink.Delivered(), Marks(1, 10));
}

TEST_F(TimerReturnImgTest, ResetStopsTheTimerAndTheNextPushStartsIt)
{
    FakeOutputSink sink;
    TimerReturnImg policy(&sink);
    ASSERT_EQ(policy.PushImage(FakeOutputSink::Marked(1), 0), kPushImageStored);
    ASSERT_TRUE(FakeClock::AwaitWaiters(1));
    EXPECT_EQ(policy.Reset(), 0);
    // Checked without waiting: the timer must have stopped by the time Reset returns. The stored
    // image is kept, as the next check shows.
    EXPECT_EQ(FakeClock::Waiters(), 0) << "the timer still runs after the reset";
    EXPECT_EQ(sink.Waiting(), 1u);
    ASSERT_EQ(policy.PushImage(FakeOutputSink::Marked(2), 0), kPushImageStored);
    // Image 1, left over from before the reset, goes out ahead of image 2.
    Tick(sink, 1);
    Tick(sink, 2);
    EXPECT_EQ(sink.Delivered(), Marks(1, 2));
}

TEST_F(TimerReturnImgTest, SetIntervalTakesEffectAtTheNextStart)
{
    FakeOutputSink sink;
    TimerReturnImg policy(&sink);
    policy.SetInterval(20000);
    ASSERT_EQ(policy.PushImage(FakeOutputSink::Marked(1), 0), kPushImageStored);
    ASSERT_TRUE(FakeClock::AwaitWaiters(1));
    // 20000 microseconds are 20 ticks. With the default period of 100 nothing would be due yet, so
    // a delivery here proves that the new interval is in use.
    FakeClock::Advance(20);
    EXPECT_TRUE(sink.WaitDelivered(1));
}

// A timer that cannot run would leave a stored image waiting for ever: the
// push is refused instead, and nothing is stored.
TEST_F(TimerReturnImgTest, PushIsRefusedWhenNoTimerCanRun)
{
    // Stands in for a timer that fails to start; it is handed to the policy in place of its usual
    // one.
    class DeadTimer : public iTimer {
    public:
        bool Start(Callback, uint32_t) override { return false; }
        void Stop() override {}
    };
    FakeOutputSink sink;
    TimerReturnImg policy(&sink, nullptr, std::make_unique<DeadTimer>());
    EXPECT_EQ(policy.PushImage(FakeOutputSink::Marked(1), 0), kPushImageRefused);
    EXPECT_EQ(sink.Waiting(), 0u);
}

TEST_F(TimerReturnImgTest, DestroyedWithImagesPendingEndsCleanly)
{
    FakeOutputSink sink;
    {
        TimerReturnImg policy(&sink);
        ASSERT_EQ(policy.PushImage(FakeOutputSink::Marked(1), 0), kPushImageStored);
        ASSERT_EQ(policy.PushImage(FakeOutputSink::Marked(2), 0), kPushImageStored);
        // Delivers image 1. The tick does not move again, so image 2 must still be in the list
        // after the destruction, which does not send what is left.
        Tick(sink, 1);
    }
    EXPECT_EQ(FakeClock::Waiters(), 0);
    EXPECT_EQ(sink.Delivered(), Marks(1, 1));
    EXPECT_EQ(sink.Waiting(), 1u);
}

// Destroyed while a tick is inside the client callback: the destruction waits
// for the callback, and no tick runs afterwards.
TEST_F(TimerReturnImgTest, DestroyedDuringACallbackEndsCleanly)
{
    FakeOutputSink sink;
    auto policy = std::make_unique<TimerReturnImg>(&sink);
    sink.Hold();
    ASSERT_EQ(policy->PushImage(FakeOutputSink::Marked(1), 0), kPushImageStored);
    ASSERT_EQ(policy->PushImage(FakeOutputSink::Marked(2), 0), kPushImageStored);
    ASSERT_TRUE(FakeClock::AwaitWaiters(1));
    // The Tick helper does not fit here: it waits for a completed delivery, and the held sink lets
    // none complete before the release.
    FakeClock::Advance(kPeriodMs);
    ASSERT_TRUE(sink.WaitEntered(1));
    // On its own thread, because the destruction waits for a callback that this thread has yet to
    // release.
    std::thread destroyer([&] { policy.reset(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let the stop begin
    sink.Release();
    destroyer.join();
    // The outcome is exact, unlike in the instance test: a tick carries one image, and no further
    // tick comes due for image 2.
    EXPECT_EQ(sink.Delivered(), Marks(1, 1));
    EXPECT_EQ(sink.Waiting(), 1u);
    EXPECT_EQ(FakeClock::Waiters(), 0);
}

// --- The timer ---

class VantorTimerTest : public ::testing::Test {
protected:
    // The start lies 16 before the wrap. Steps of 10 lead to 0xFFFFFFFA and then to 4, so the
    // second period ends beyond the wrap.
    void SetUp() override { FakeClock::Enable(0xFFFFFFF0u); } // the tick wraps while it runs
    void TearDown() override { FakeClock::Disable(); }

    // The context must be the address of an atomic int, as given to the timer's constructor. It is
    // atomic because the timer's thread counts while the test reads.
    static void Count(void* context) { ++*static_cast<std::atomic<int>*>(context); }

    // Polls in real time, since the callback runs on another thread even though the tick is fake.
    // It gives up after 10000 sleeps of 1 ms, and more ticks than asked also count as success, so
    // tests that need an exact number compare it themselves.
    static bool WaitTicks(std::atomic<int>& ticks, int count)
    {
        for (int i = 0; i < 10000 && ticks < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ticks >= count;
    }
};

TEST_F(VantorTimerTest, RefusesAZeroPeriodOrNoFunction)
{
    std::atomic<int> ticks{0};
    VantorTimer timer(&ticks);
    EXPECT_FALSE(timer.Start(&Count, 0));
    EXPECT_FALSE(timer.Start(nullptr, 10));
    EXPECT_FALSE(timer.IsRunning());
}

TEST_F(VantorTimerTest, TicksOncePerPeriodWithItsContext)
{
    std::atomic<int> ticks{0};
    VantorTimer timer(&ticks);
    ASSERT_TRUE(timer.Start(&Count, 10));
    for (int count = 1; count <= 4; ++count) {
        ASSERT_TRUE(FakeClock::AwaitWaiters(1));
        // With the timer waiting again, this catches both a tick before its period is over and an
        // extra one from the period before.
        EXPECT_EQ(ticks, count - 1);
        FakeClock::Advance(10);
        ASSERT_TRUE(WaitTicks(ticks, count));
    }
    timer.Stop();
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_EQ(ticks, 4);
}

// A tick that comes late runs once; the ticks missed meanwhile do not follow
// in a burst.
TEST_F(VantorTimerTest, MissedTicksAreDropped)
{
    std::atomic<int> ticks{0};
    VantorTimer timer(&ticks);
    ASSERT_TRUE(timer.Start(&Count, 10));
    ASSERT_TRUE(FakeClock::AwaitWaiters(1));
    // Passes the deadlines at 10, 20 and 30 in one move; a single tick may come of it.
    FakeClock::Advance(35);
    ASSERT_TRUE(WaitTicks(ticks, 1));
    ASSERT_TRUE(FakeClock::AwaitWaiters(1));
    EXPECT_EQ(ticks, 1);
    // Reaches 45, enough whether the next deadline counts from the start (40) or from the late
    // tick (45).
    FakeClock::Advance(10);
    ASSERT_TRUE(WaitTicks(ticks, 2));
}

TEST_F(VantorTimerTest, StartOnARunningTimerRestartsIt)
{
    std::atomic<int> ticks{0};
    VantorTimer timer(&ticks);
    ASSERT_TRUE(timer.Start(&Count, 50));
    ASSERT_TRUE(FakeClock::AwaitWaiters(1));
    ASSERT_TRUE(timer.Start(&Count, 10));
    ASSERT_TRUE(FakeClock::AwaitWaiters(1));
    EXPECT_EQ(FakeClock::Waiters(), 1) << "the first timer still runs";
    // Far short of the first period of 50, so this tick can only come from the second start.
    FakeClock::Advance(10);
    ASSERT_TRUE(WaitTicks(ticks, 1));
}

// --- The holder ---

class ReturnImgHolderTest : public ::testing::Test {
protected:
    void SetUp() override { FakeClock::Enable(500); }
    void TearDown() override { FakeClock::Disable(); }
};

TEST_F(ReturnImgHolderTest, UnknownTypeSelectsTheInstancePolicy)
{
    FakeOutputSink sink;
    ReturnImgHolder holder(&sink);
    // A new holder has no policy until the first Select, so callers must select before they push.
    EXPECT_EQ(holder.Current(), nullptr);
    EXPECT_EQ(holder.Select(7), 0);
    ASSERT_NE(holder.Current(), nullptr);
    EXPECT_EQ(holder.Current()->GetType(), kReturnImgInstance);
    EXPECT_EQ(holder.Current()->PushImage(FakeOutputSink::Marked(1), 0), kPushImageStored);
    ASSERT_TRUE(sink.WaitDelivered(1));
}

TEST_F(ReturnImgHolderTest, SelectingTheCurrentTypeOnlyResetsIt)
{
    FakeOutputSink sink;
    ReturnImgHolder holder(&sink);
    holder.Select(kReturnImgTimer);
    iReturnImgType* timed = holder.Current();
    ASSERT_EQ(timed->GetType(), kReturnImgTimer);
    // The push is what starts the timer. Without it the later check for no waiters would pass even
    // if Select reset nothing.
    ASSERT_EQ(timed->PushImage(FakeOutputSink::Marked(1), 0), kPushImageStored);
    ASSERT_TRUE(FakeClock::AwaitWaiters(1));
    holder.Select(kReturnImgTimer);
    // The same object means that pointers taken from Current stay usable when the type is selected
    // again.
    EXPECT_EQ(holder.Current(), timed);
    EXPECT_EQ(FakeClock::Waiters(), 0) << "the reset did not stop the timer";
}

TEST_F(ReturnImgHolderTest, TimedPolicyDeliversAndTheHolderStopsItWithImagesPending)
{
    FakeOutputSink sink;
    {
        ReturnImgHolder holder(&sink);
        holder.Select(0);
        iReturnImgType* instance = holder.Current();
        holder.Select(1);
        EXPECT_NE(holder.Current(), instance);
        for (uint16_t mark = 1; mark <= 3; ++mark) ASSERT_EQ(holder.Current()->PushImage(FakeOutputSink::Marked(mark), 0), kPushImageStored);
        ASSERT_TRUE(FakeClock::AwaitWaiters(1));
        FakeClock::Advance(TimerReturnImg::kDefaultIntervalUs / 1000);
        ASSERT_TRUE(sink.WaitDelivered(1));
        holder.Select(0);
        // Going back gives the first object again: the holder keeps a policy it has built when
        // another becomes current.
        EXPECT_EQ(holder.Current(), instance);
    }
    // The timed policy went on after the switch; the holder stopped both.
    EXPECT_EQ(FakeClock::Waiters(), 0);
    // Only the first delivery is fixed. The wake-up at the instance worker's stop may also send
    // images 2 and 3 or leave them waiting.
    EXPECT_EQ(sink.Delivered().front(), 1);
}

} // namespace
