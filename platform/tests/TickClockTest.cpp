/*
 * Tests the tick clock in fake and real mode. Under the fake clock the tick stands still until
 * Advance or Set moves it, and timed waits end by that tick. Tests that need a thread inside its
 * wait call AwaitWaiters before moving the tick, since a wait begun after the move would count
 * from the later tick. The fake clock is shared by the whole program, so the fixture enables it at
 * 1000 and disables it afterwards, which leaves the RealClockTest cases on real time.
 */
#include "platform/clock/TickWait.h"

#include <atomic>

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

namespace {

class FakeClockTest : public ::testing::Test {
protected:
    void SetUp() override { platform::FakeClock::Enable(1000); }
    void TearDown() override { platform::FakeClock::Disable(); }
};

TEST_F(FakeClockTest, StaysUntilMovedAndWrapsAround)
{
    EXPECT_EQ(platform::GetTickCount(), 1000u);
    platform::FakeClock::Advance(250);
    EXPECT_EQ(platform::GetTickCount(), 1250u);

    platform::FakeClock::Set(0xFFFFFFF0u);
    const uint32_t start = platform::GetTickCount();
    // 0xFFFFFFF0 + 0x20 passes 32 bits and leaves 0x10; the unsigned difference from start is
    // still 0x20.
    platform::FakeClock::Advance(0x20);
    EXPECT_EQ(platform::GetTickCount(), 0x10u);
    EXPECT_EQ(platform::TicksSince(start), 0x20u);
}

TEST_F(FakeClockTest, CoarseTickFollowsTheFakeTick)
{
    EXPECT_EQ(platform::GetCoarseTickCount(), 1000u);
    platform::FakeClock::Advance(250);
    EXPECT_EQ(platform::GetCoarseTickCount(), 1250u);
}

TEST_F(FakeClockTest, SleepEndsOnlyWhenTheTickHasMoved)
{
    std::atomic<bool> done{false};
    boost::thread sleeper([&] {
        platform::Sleep(5000);
        done = true;
    });
    ASSERT_TRUE(platform::FakeClock::AwaitWaiters(1));
    boost::this_thread::sleep_for(boost::chrono::milliseconds(30));
    EXPECT_FALSE(done);
    platform::FakeClock::Advance(4999);
    // The tick is one short of 5000; the pause gives a sleeper released too early time to set
    // done.
    boost::this_thread::sleep_for(boost::chrono::milliseconds(30));
    EXPECT_FALSE(done);
    platform::FakeClock::Advance(1);
    sleeper.join();
    EXPECT_TRUE(done);
}

TEST_F(FakeClockTest, InterruptibleSleepEndsOnInterruption)
{
    std::atomic<bool> interrupted{false};
    boost::thread sleeper([&] {
        try {
            platform::InterruptibleSleep(60000);
        } catch (const boost::thread_interrupted&) {
            interrupted = true;
        }
    });
    // No AwaitWaiters is needed: Boost keeps an interruption pending until the thread reaches an
    // interruption point.
    sleeper.interrupt();
    sleeper.join();
    EXPECT_TRUE(interrupted);
}

TEST_F(FakeClockTest, WaitForTicksTimesOutByTheFakeTick)
{
    boost::mutex m;
    boost::condition_variable cv;
    // -1 means still waiting, 0 timed out, 1 predicate met.
    std::atomic<int> result{-1};
    boost::thread waiter([&] {
        boost::unique_lock<boost::mutex> lk(m);
        result = platform::WaitForTicks(lk, cv, 100, [] { return false; }) ? 1 : 0;
    });
    ASSERT_TRUE(platform::FakeClock::AwaitWaiters(1));
    boost::this_thread::sleep_for(boost::chrono::milliseconds(20));
    EXPECT_EQ(result, -1);
    platform::FakeClock::Advance(100);
    waiter.join();
    EXPECT_EQ(result, 0);
}

TEST_F(FakeClockTest, AwaitDueWaitersHoldsUntilEveryReleasedThreadHasLeftItsWait)
{
    std::atomic<bool> longDone{false};
    boost::thread due([] { platform::Sleep(100); });
    boost::thread notDue([&] {
        platform::Sleep(5000);
        longDone = true;
    });
    ASSERT_TRUE(platform::FakeClock::AwaitWaiters(2));
    EXPECT_TRUE(platform::FakeClock::AwaitDueWaiters(0)) << "nothing is due before the move";
    platform::FakeClock::Advance(100);
    // The released sleeper has left its wait once this returns; the other stays.
    EXPECT_TRUE(platform::FakeClock::AwaitDueWaiters(5000));
    EXPECT_EQ(platform::FakeClock::Waiters(), 1);
    EXPECT_FALSE(longDone);
    due.join();

    // A condition wait whose thread cannot take its lock again stays due.
    boost::mutex held;
    boost::condition_variable never;
    boost::thread blocked([&] {
        boost::unique_lock<boost::mutex> lk(held);
        platform::WaitForTicks(lk, never, 10, [] { return false; });
    });
    // The two waiters are notDue and blocked.
    ASSERT_TRUE(platform::FakeClock::AwaitWaiters(2));
    {
        // The condition wait has released this mutex, so the test can take it; blocked then cannot
        // finish its wait, and AwaitDueWaiters gives up after 50.
        boost::lock_guard<boost::mutex> hold(held);
        platform::FakeClock::Advance(10);
        EXPECT_FALSE(platform::FakeClock::AwaitDueWaiters(50));
    }
    EXPECT_TRUE(platform::FakeClock::AwaitDueWaiters(5000));
    blocked.join();
    // notDue began at 1000 and is due at 6000; 100 + 10 ticks have passed, so 4890 remain.
    platform::FakeClock::Advance(4890);
    notDue.join();
    EXPECT_TRUE(longDone);
}

TEST(RealClockTest, TickAdvancesWithTime)
{
    const uint32_t start = platform::GetTickCount();
    platform::Sleep(20);
    // One tick of slack, as whole ticks can hide a fraction of the time slept.
    EXPECT_GE(platform::TicksSince(start), 19u);
}

TEST(RealClockTest, CoarseTickTrailsTheFineTickAndAdvances)
{
    // Read first, it is never ahead of the fine tick read after it (a time
    // measured from a coarse stamp is never negative).
    for (int i = 0; i < 1000; ++i) {
        const uint32_t coarse = platform::GetCoarseTickCount();
        const uint32_t fine = platform::GetTickCount();
        // The signed difference stays right across a wrap: coarse 0xFFFFFFFF and fine 0 give -1.
        ASSERT_LE(static_cast<int32_t>(coarse - fine), 0) << "read " << i;
    }
    const uint32_t start = platform::GetCoarseTickCount();
    platform::Sleep(60);
    EXPECT_GT(platform::GetCoarseTickCount() - start, 0u);
    // A tick that had gone backwards would show up as a huge unsigned difference.
    EXPECT_LT(platform::GetCoarseTickCount() - start, 0x80000000u);
}

} // namespace
