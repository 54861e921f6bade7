#include "framework/workers/SimpleJob.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <fstream>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "framework/workers/Semaphore.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"
#include "testing/Polling.h"
#include "testing/TickPump.h"

namespace fs = boost::filesystem;

namespace {

// An owner with a counting job, as the configuration autosave is built.
class CountingOwner {
public:
    explicit CountingOwner(uint32_t period) { job.Bind(this, &CountingOwner::Tick, period); }
    ~CountingOwner()
    {
        job.Stop();
        job.Join();
    }
    void Tick()
    {
        ++calls;
        ticked.Post();
    }

    std::atomic<int> calls{0};
    CSemaphore ticked;
    CSimpleJobT<CountingOwner> job;
};

TEST(SimpleJobTest, UnboundJobEndsAtOnce)
{
    CSimpleJobT<CountingOwner> job;
    EXPECT_EQ(job.Period(), 50u);
    EXPECT_TRUE(job.Start());
    job.Join();
    EXPECT_FALSE(job.IsAttached());
}

TEST(SimpleJobTest, LongPeriodStopsAtOnce)
{
    platform::FakeClock::Enable(5);
    {
        CountingOwner owner(60000);
        owner.job.Start();
        ASSERT_TRUE(WaitUntil([&] { return owner.calls == 1; }));
        ASSERT_TRUE(platform::FakeClock::AwaitWaiters(1));
        // The tick moves only while every thread is parked, so a stop that
        // waited for the pause to end would take the whole period of fake
        // time, on a fast machine as on a slow one.
        const uint32_t moved = FakeMsTakenBy(
            [&] {
                owner.job.Stop();
                owner.job.Join();
            },
            70000, 1000);
        EXPECT_LT(moved, 60000u);
        EXPECT_FALSE(owner.job.IsAttached());
        EXPECT_EQ(owner.calls, 1);
    }
    platform::FakeClock::Disable();
}

TEST(SimpleJobTest, StartOnARunningWorkerDoesNothing)
{
    CountingOwner owner(60000);
    EXPECT_TRUE(owner.job.Start());
    ASSERT_TRUE(owner.ticked.TimedWait(5000));
    EXPECT_TRUE(owner.job.Start());
    boost::this_thread::sleep_for(boost::chrono::milliseconds(30));
    EXPECT_EQ(owner.calls, 1) << "a second thread was started";
}

TEST(SimpleJobTest, CanBeStartedAgainAfterJoin)
{
    CountingOwner owner(60000);
    owner.job.Start();
    ASSERT_TRUE(owner.ticked.TimedWait(5000));
    owner.job.Stop();
    owner.job.Join();
    owner.job.Start();
    ASSERT_TRUE(owner.ticked.TimedWait(5000));
    EXPECT_EQ(owner.calls, 2);
}

TEST(SimpleJobTest, PeriodFollowsTheFakeTick)
{
    platform::FakeClock::Enable(5);
    {
        CountingOwner owner(100);
        owner.job.Start();
        ASSERT_TRUE(WaitUntil([&] { return owner.calls == 1; }));
        ASSERT_TRUE(platform::FakeClock::AwaitWaiters(1));
        boost::this_thread::sleep_for(boost::chrono::milliseconds(30));
        EXPECT_EQ(owner.calls, 1);
        platform::FakeClock::Advance(100);
        EXPECT_TRUE(WaitUntil([&] { return owner.calls == 2; }));
        ASSERT_TRUE(platform::FakeClock::AwaitWaiters(1));
        platform::FakeClock::Advance(100);
        EXPECT_TRUE(WaitUntil([&] { return owner.calls == 3; }));
    }
    platform::FakeClock::Disable();
}

TEST(SimpleJobTest, PeriodZeroRunsBackToBackAndBlocksByItself)
{
    struct Consumer {
        Consumer() { job.Bind(this, &Consumer::Take, 0); }
        ~Consumer()
        {
            job.Stop();
            job.Join();
        }
        void Take()
        {
            items.Wait();
            ++taken;
        }
        CSemaphore items;
        std::atomic<int> taken{0};
        CSimpleJobT<Consumer> job;
    } consumer;
    consumer.job.Start();
    for (int i = 0; i < 50; ++i) consumer.items.Post();
    EXPECT_TRUE(WaitUntil([&] { return consumer.taken == 50; }));
    // Stopped while blocked in its wait: the interruption ends it.
}

// An owner whose worker, once started, runs outside any interruption point
// until the test releases it. A test releases it only once the join's
// overrun warning has come, so the join runs past its 200 ms grace whatever
// the machine's speed.
struct Held {
    Held() { job.Bind(this, &Held::Work, 10); }
    ~Held()
    {
        release = true;
        job.Stop();
        job.Join();
    }
    void Work()
    {
        started.Post();
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        finished = true;
    }
    CSemaphore started;
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    CSimpleJobT<Held> job;
};

constexpr const char* kOverrun = "Worker thread has not ended 200 ms after its stop; waiting for it";

// A worker stuck outside any interruption point is waited for, not killed,
// and the overrun is reported in its log.
TEST(SimpleJobTest, OverrunningWorkerIsWaitedForWithAWarning)
{
    const fs::path dir = fs::temp_directory_path() / fs::unique_path("jobtest-%%%%%%%%");
    fs::create_directories(dir);
    const std::string logPath = (dir / "Detector.log").string();
    const auto logText = [&] {
        std::ifstream in(logPath);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    {
        CLog log(logPath);
        Held held;
        held.job.SetWarnLog(&log);
        held.job.Start();
        ASSERT_TRUE(held.started.TimedWait(5000));
        // Released once the warning is in the log, or after 20 s (the check
        // below then fails).
        std::thread releaser([&] {
            WaitUntil([&] { return logText().find(kOverrun) != std::string::npos; }, 20000);
            held.release = true;
        });
        held.job.Stop();
        held.job.Join();
        releaser.join();
        EXPECT_TRUE(held.finished) << "Join returned while the worker still ran";
    }
    EXPECT_NE(logText().find(kOverrun), std::string::npos) << logText();
    fs::remove_all(dir);
}

// A worker without a log says its overrun on stderr as a program's own line
// begins: with the program's name.
TEST(SimpleJobTest, AnOverrunWithoutALogIsSaidAfterTheProgramsName)
{
    Held held;
    held.job.Start();
    ASSERT_TRUE(held.started.TimedWait(5000));
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    std::fflush(stderr);
    const int savedStderr = ::dup(2);
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[1]);
    std::string said;
    std::thread reader([&] {
        // The first line, or nothing within 20 s (the check below then fails).
        pollfd ready{pipeFds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&ready, 1, 20000) == 1 && ::read(pipeFds[0], &c, 1) == 1 && c != '\n') said += c;
        held.release = true;
    });
    held.job.Stop();
    held.job.Join();
    reader.join();
    ::dup2(savedStderr, 2);
    ::close(savedStderr);
    ::close(pipeFds[0]);
    EXPECT_TRUE(held.finished) << "Join returned while the worker still ran";
    EXPECT_EQ(said, std::string(program_invocation_short_name) + ": " + kOverrun);
}

// The owner's function stops and joins its own worker: no throw, no hang.
TEST(SimpleJobTest, StopAndJoinFromTheWorkerItself)
{
    struct SelfStopper {
        SelfStopper() { job.Bind(this, &SelfStopper::Work, 10); }
        ~SelfStopper()
        {
            job.Stop();
            job.Join();
        }
        void Work()
        {
            job.Stop();
            job.Join();
            done.Post();
        }
        CSemaphore done;
        CSimpleJobT<SelfStopper> job;
    } owner;
    owner.job.Start();
    EXPECT_TRUE(owner.done.TimedWait(5000));
    owner.job.Join(); // from outside: the interrupted worker has ended
    EXPECT_FALSE(owner.job.IsAttached());
}

TEST(SimpleJobTest, ErrorInTheBoundFunctionEndsTheWorkerQuietly)
{
    struct Thrower {
        Thrower() { job.Bind(this, &Thrower::Work, 10); }
        ~Thrower()
        {
            job.Stop();
            job.Join();
        }
        void Work()
        {
            ++calls;
            throw std::runtime_error("boom");
        }
        std::atomic<int> calls{0};
        CSimpleJobT<Thrower> job;
    } owner;
    owner.job.Start();
    owner.job.Join();
    EXPECT_EQ(owner.calls, 1);
}

} // namespace
