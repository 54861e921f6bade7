/*
 * Checks the semaphore's counting on one thread, its hand-over between two threads, its response
 * to interruption, and its timeouts against a fake tick that the tests move by hand.
 */
#include "framework/workers/Semaphore.h"

#include <atomic>

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "platform/clock/TickClock.h"

namespace {

TEST(SemaphoreTest, TimedWaitZeroNeverWaits)
{
    CSemaphore sem;
    EXPECT_FALSE(sem.TimedWait(0));
    sem.Post();
    sem.Post();
    EXPECT_TRUE(sem.TimedWait(0));
    EXPECT_EQ(sem.Count(), 1);
}

TEST(SemaphoreTest, TryWaitAndReset)
{
    CSemaphore sem;
    EXPECT_FALSE(sem.TryWait());
    sem.Post();
    sem.Post();
    sem.Post();
    EXPECT_TRUE(sem.TryWait());
    sem.Reset();
    EXPECT_EQ(sem.Count(), 0);
    EXPECT_FALSE(sem.TryWait());
}

TEST(SemaphoreTest, HandedBetweenThreads)
{
    // Two semaphores pass a token back and forth; every hand-over must arrive.
    CSemaphore ping, pong;
    constexpr int kRounds = 2000;
    std::atomic<int> received{0};
    boost::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            ping.Wait();
            ++received;
            pong.Post();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        ping.Post();
        // The time limit turns a lost wake-up into a failed test instead of a hang.
        ASSERT_TRUE(pong.TimedWait(10000));
    }
    other.join();
    EXPECT_EQ(received, kRounds);
    // Each post was matched by one wait, so nothing may be left over on either side.
    EXPECT_EQ(ping.Count(), 0);
    EXPECT_EQ(pong.Count(), 0);
}

TEST(SemaphoreTest, WaitIsAnInterruptionPoint)
{
    CSemaphore sem;
    std::atomic<bool> interrupted{false};
    boost::thread waiter([&] {
        try {
            sem.Wait();
        } catch (const boost::thread_interrupted&) {
            interrupted = true;
        }
    });
    // The interruption may come before the thread reaches Wait. Boost keeps the request pending
    // until the next interruption point, so no sleep is needed first.
    waiter.interrupt();
    waiter.join();
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(sem.Count(), 0);
}

class SemaphoreFakeClockTest : public ::testing::Test {
protected:
    // The 32-bit tick wraps to 0 after 256 ticks, so a wait of 1000 begun here ends at tick 744.
    void SetUp() override { platform::FakeClock::Enable(0xFFFFFF00u); } // across the wrap
    void TearDown() override { platform::FakeClock::Disable(); }
};

TEST_F(SemaphoreFakeClockTest, TimedWaitFollowsTheTick)
{
    CSemaphore sem;
    std::atomic<int> result{-1};
    boost::thread waiter([&] { result = sem.TimedWait(1000) ? 1 : 0; });
    // The waiter must be parked before the tick moves; otherwise its 1000 ticks would start from a
    // later value and the steps below would not reach the end.
    ASSERT_TRUE(platform::FakeClock::AwaitWaiters(1));
    platform::FakeClock::Advance(999);
    // Real time, which gives a waiter that woke too early the chance to store its result.
    boost::this_thread::sleep_for(boost::chrono::milliseconds(30));
    EXPECT_EQ(result, -1) << "timed out before its time";
    platform::FakeClock::Advance(1);
    waiter.join();
    EXPECT_EQ(result, 0);
}

TEST_F(SemaphoreFakeClockTest, TimedWaitTakesAPostBeforeTheTime)
{
    CSemaphore sem;
    std::atomic<int> result{-1};
    // The fake tick is not advanced in this test, so only the post can end the wait.
    boost::thread waiter([&] { result = sem.TimedWait(60000) ? 1 : 0; });
    // Makes it likely that the waiter is already blocked; a post that came first would be counted
    // and taken just the same.
    boost::this_thread::sleep_for(boost::chrono::milliseconds(20));
    sem.Post();
    waiter.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(sem.Count(), 0);
}

} // namespace
