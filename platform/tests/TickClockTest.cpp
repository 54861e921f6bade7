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
    platform::FakeClock::Advance(0x20);
    EXPECT_EQ(platform::GetTickCount(), 0x10u);
    EXPECT_EQ(platform::TicksSince(start), 0x20u);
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
    sleeper.interrupt();
    sleeper.join();
    EXPECT_TRUE(interrupted);
}

TEST_F(FakeClockTest, WaitForTicksTimesOutByTheFakeTick)
{
    boost::mutex m;
    boost::condition_variable cv;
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

TEST(RealClockTest, TickAdvancesWithTime)
{
    const uint32_t start = platform::GetTickCount();
    platform::Sleep(20);
    EXPECT_GE(platform::TicksSince(start), 19u);
}

} // namespace
