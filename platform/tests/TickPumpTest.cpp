// The tick pump of the tests (testing/TickPump.h): a step of the fake tick
// waits until every other thread is parked, so that a thread busy in real
// time (slow under load) is not overtaken by the tick, and the fake time a
// call waits for is counted the same on any machine.
#include "testing/TickPump.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock/TickClock.h"

namespace {

class TickPumpTest : public ::testing::Test {
protected:
    void SetUp() override { platform::FakeClock::Enable(1000); }
    void TearDown() override { platform::FakeClock::Disable(); }
};

/// Keeps the calling thread running (never asleep) for `ms` of real time.
void Spin(uint32_t ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
    }
}

TEST_F(TickPumpTest, AThreadThatRunsIsNotParkedAndOneThatWaitsIs)
{
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<int> phase{0};
    std::thread other([&] {
        while (phase.load() == 0) {
        }
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return phase.load() == 2; });
    });
    EXPECT_FALSE(OtherThreadsParked());
    phase = 1;
    EXPECT_TRUE(AwaitOtherThreadsParked(10000));
    {
        std::lock_guard<std::mutex> lock(mutex);
        phase = 2;
    }
    wake.notify_all();
    other.join();
}

TEST_F(TickPumpTest, FakeMsTakenByCountsTheWaitsAloneHoweverLongTheWorkRuns)
{
    // Real work before and after the fake sleep: a pump paced by real time
    // would count some of it as tick.
    const uint32_t moved = FakeMsTakenBy([] {
        Spin(50);
        platform::Sleep(100);
        Spin(50);
    }, 1000);
    EXPECT_EQ(moved, 100u);
}

TEST_F(TickPumpTest, FakeMsTakenByShowsAWaitPastItsBound)
{
    EXPECT_GE(FakeMsTakenBy([] { platform::Sleep(500); }, 200), 200u);
}

TEST_F(TickPumpTest, MoveTickDuringHoldsTheTickWhileAnotherThreadRuns)
{
    std::atomic<bool> slept{false};
    std::thread sleeper([&] {
        platform::Sleep(1000);
        slept = true;
    });
    ASSERT_TRUE(platform::FakeClock::AwaitWaiters(1));
    const uint32_t start = platform::GetTickCount();
    // The work spins while the sleeper waits on the tick: the pump holds.
    MoveTickDuring([] { Spin(50); }, 50);
    EXPECT_EQ(platform::GetTickCount(), start);
    EXPECT_FALSE(slept.load());
    // Once the work waits, the pump moves the tick until the sleep ends.
    MoveTickDuring([&] {
        while (!slept.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }, 50);
    EXPECT_EQ(platform::GetTickCount() - start, 1000u);
    sleeper.join();
}

TEST_F(TickPumpTest, RunUntilDecidesOnlyOnceTheOtherThreadsHaveParked)
{
    // The other thread makes the condition true first and finishes its
    // change only after some real work: a step that looked at the
    // condition at once would see the change half done.
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> ready{false};
    std::atomic<int> state{0};
    bool end = false;
    std::thread other([&] {
        ready = true;
        Spin(20);
        state = 2;
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return end; });
    });
    while (!ready.load()) std::this_thread::yield();
    const SettledTickSteps steps{5, 0, [] { return true; }};
    EXPECT_TRUE(steps.RunUntil([&] { return ready.load(); }, 1000));
    EXPECT_EQ(state.load(), 2);
    {
        std::lock_guard<std::mutex> lock(mutex);
        end = true;
    }
    wake.notify_all();
    other.join();
}

} // namespace
