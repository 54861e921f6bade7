// The stand-ins' worker loop: tasks queued to run now and tasks due at a
// tick, on one thread, in due order and queue order, on the fake tick.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/TickClock.h"
#include "sim/common/SimTaskThread.h"

namespace {

using platform::FakeClock;
using Names = std::vector<std::string>;

// Limit in real time for one wait on the worker. WaitIdle returns as soon as the worker is idle,
// so the full ten seconds pass only when a test fails.
constexpr uint32_t kRealWaitMs = 10000;
constexpr uint32_t kStart = 1000;

class SimTaskThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake tick is in place before the worker starts, so the loop never compares a due
        // tick with the real one.
        FakeClock::Enable(kStart);
        worker.Start();
    }
    void TearDown() override
    {
        // The worker stops first, while the tick is still fake. It is also declared before the
        // mutex and the lists and so destroyed after them; without this Stop a late task could
        // write to lists that are gone.
        worker.Stop();
        FakeClock::Disable();
    }

    /// A task that records `name` and the thread it ran on.
    CSimTaskThread::Task Note(const std::string& name)
    {
        // The name is captured by value, since the caller's string may be gone by the time the
        // task runs.
        return [this, name] {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ran.push_back(name);
            m_threads.push_back(std::this_thread::get_id());
        };
    }
    /// What ran, once the worker has run everything that may run now.
    Names Ran()
    {
        // The wait comes before the lock: the tasks take the same mutex, and holding it here would
        // block them until the timeout. The list is never emptied, so each later expectation
        // repeats the earlier names.
        EXPECT_TRUE(worker.WaitIdle(kRealWaitMs));
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ran;
    }
    // Does not wait by itself; call it after Ran, when the tasks have left their thread ids.
    std::vector<std::thread::id> Threads()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

    CSimTaskThread worker;

private:
    std::mutex m_mutex;
    Names m_ran;
    std::vector<std::thread::id> m_threads;
};

TEST_F(SimTaskThreadTest, PostedTasksRunInOrderOnTheWorker)
{
    for (const char* name : {"a", "b", "c"}) worker.Post(Note(name));
    EXPECT_EQ(Ran(), (Names{"a", "b", "c"}));
    for (const std::thread::id& id : Threads()) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(SimTaskThreadTest, TimedTasksWaitForTheTickAndRunInDueOrder)
{
    // Queued out of due order on purpose. At tick 1009 nothing is due, at 1010 the two tasks with
    // the same due tick run in queue order, and at 1035 the one due at 1030 follows.
    worker.At(kStart + 30, Note("late"));
    worker.At(kStart + 10, Note("first"));
    worker.At(kStart + 10, Note("second"));
    // Idle is reported although three tasks are pending, because none of them is due yet.
    EXPECT_EQ(Ran(), Names{});
    FakeClock::Advance(9);
    EXPECT_EQ(Ran(), Names{});
    FakeClock::Advance(1);
    EXPECT_EQ(Ran(), (Names{"first", "second"}));
    FakeClock::Advance(25);
    EXPECT_EQ(Ran(), (Names{"first", "second", "late"}));
}

TEST_F(SimTaskThreadTest, TasksThatMayRunTogetherRunInTheOrderTheyWereQueued)
{
    // The worker is held while everything is queued and the tick moves.
    std::latch hold(1);
    // Whether the worker is already inside this task or has not reached it yet, nothing queued
    // behind it can run before the latch opens.
    worker.Post([&] { hold.wait(); });
    worker.At(kStart + 5, Note("timed, due after the move"));
    worker.Post(Note("posted"));
    worker.At(kStart - 100, Note("timed, due long ago"));
    worker.At(kStart + 1, Note("timed, due first"));
    worker.At(kStart + 6, Note("timed, not due"));
    // The tick is now 1005, which makes the tasks due at 1005, 900 and 1001 runnable together and
    // leaves the one due at 1006. The expected order is that of queueing, not of the due ticks.
    FakeClock::Advance(5);
    hold.count_down();
    EXPECT_EQ(Ran(), (Names{"timed, due after the move", "posted", "timed, due long ago", "timed, due first"}));
}

TEST_F(SimTaskThreadTest, APostRunsWhateverTheTick)
{
    worker.At(kStart + 100, Note("timed"));
    worker.Post(Note("posted"));
    EXPECT_EQ(Ran(), Names{"posted"});
    // Even a tick set back far does not hold a posted task.
    FakeClock::Set(kStart - 0x40000000u);
    // The unsigned subtraction wraps: 1000 - 0x40000000 gives tick 3221226472. The task due at
    // 1100 must stay pending there while the posted one runs.
    worker.Post(Note("after the tick went back"));
    EXPECT_EQ(Ran(), (Names{"posted", "after the tick went back"}));
}

TEST_F(SimTaskThreadTest, ATaskMayQueueTasksAndAskWhetherOthersArePending)
{
    std::atomic<int> idleInside{-1};
    // The inner question is asked on the worker itself while the newly queued task is pending, so
    // the answer is no (0). The initial -1 would show that the question was never reached.
    worker.Post([&] {
        worker.Post(Note("queued by a task"));
        idleInside = worker.WaitIdle(kRealWaitMs) ? 1 : 0; // answers at once
    });
    EXPECT_EQ(Ran(), Names{"queued by a task"});
    EXPECT_EQ(idleInside.load(), 0);
}

TEST_F(SimTaskThreadTest, AThrowingTaskDoesNotEndTheThread)
{
    worker.Post([] { throw std::runtime_error("boom"); });
    worker.Post(Note("after"));
    EXPECT_EQ(Ran(), Names{"after"});
}

TEST_F(SimTaskThreadTest, ClearDropsWhatIsPending)
{
    worker.At(kStart + 10, Note("timed"));
    worker.Clear();
    FakeClock::Advance(10);
    // The tick has reached 1010, so a timed task that survived Clear would be due and, queued
    // earlier, would be listed before this one.
    worker.Post(Note("posted after"));
    EXPECT_EQ(Ran(), Names{"posted after"});
}

TEST_F(SimTaskThreadTest, StopDropsWhatIsPendingAndTakesNothingUntilStarted)
{
    worker.At(kStart + 10, Note("dropped"));
    worker.Stop();
    worker.Post(Note("refused"));
    FakeClock::Advance(10);
    // A stopped worker counts as idle, so the wait inside Ran succeeds here too.
    EXPECT_EQ(Ran(), Names{});
    worker.Start();
    worker.Post(Note("after the restart"));
    EXPECT_EQ(Ran(), Names{"after the restart"});
}

TEST_F(SimTaskThreadTest, AStopFromATaskDropsWhatIsPendingAndTheThreadGoesOn)
{
    worker.At(kStart + 10, Note("dropped"));
    worker.Post([&] { worker.Stop(); });
    EXPECT_EQ(Ran(), Names{});
    FakeClock::Advance(10);
    // Accepted without another Start, which shows that the Stop inside the task did not end the
    // thread.
    worker.Post(Note("still running"));
    EXPECT_EQ(Ran(), Names{"still running"});
}

TEST(SimTaskThreadRealTick, ATaskDueAlreadyRunsAtOnce)
{
    CSimTaskThread worker;
    worker.Start();
    std::atomic<bool> ran{false};
    // One tick in the past, on the real clock and without the fixture, so no move of a fake tick
    // can be what releases the task.
    worker.At(platform::GetTickCount() - 1, [&] { ran = true; });
    EXPECT_TRUE(worker.WaitIdle(kRealWaitMs));
    EXPECT_TRUE(ran);
}

} // namespace
