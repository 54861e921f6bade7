// A machine's job: start, registration, and the stop that ends the loop within
// its bound, waits for an overrunning thread instead of killing it, and then
// releases the machine.
#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "framework/fsm/tests/FsmTestKit.h"

using namespace fsmtest;
using Entries = std::vector<std::string>;
using platform::FakeClock;

namespace {

constexpr FsmTransitionRow kJobRows[] = {
    {5, kFsmAnyMessage, Stamp, kFsmStay},
    {5, 70, Hook, kFsmStay},
    {kFsmTableEnd, 0, nullptr, 0},
};
constexpr FsmTable kJobTable{"Job", kJobRows};

bool IsRegistered(CFsm* fsm)
{
    const std::vector<CFsm*> machines = CFsmManager::Instance().Machines();
    return std::find(machines.begin(), machines.end(), fsm) != machines.end();
}

const char* const kOverrun = "FSM thread has not ended 5000 ms after its stop; waiting for it";

class JobTest : public FakeTickTest {};

TEST_F(JobTest, StoppingAWaitingMachineWakesItWithMessageZeroAndReleasesIt)
{
    Machine m("JobStopWaiting");
    ASSERT_TRUE(m.Init(nullptr, &kJobTable));
    EXPECT_FALSE(IsRegistered(&m.fsm));
    ASSERT_TRUE(m.job.Start());
    EXPECT_EQ(m.job.State(), CJob::kRunning);
    EXPECT_TRUE(IsRegistered(&m.fsm));
    ASSERT_TRUE(FakeClock::AwaitWaiters(1));

    // The tick never moves here, so the loop ended well within its bound.
    m.job.Stop();
    EXPECT_EQ(m.job.State(), CJob::kIdle);
    EXPECT_EQ(m.rec.Entries(), Entries({"0@1000"})) << "message 0 was dispatched once";
    EXPECT_EQ(m.fsm.Block(), nullptr) << "the machine was released";
    EXPECT_FALSE(IsRegistered(&m.fsm));
    EXPECT_EQ(LinesOf("JobStopWaiting"), Entries({"FSM Start Loop", "FSM Stop Loop"}));
    m.fsm.Post(10); // ignored
    m.fsm.Stop();   // harmless
}

TEST_F(JobTest, TheLoopEndsOnTheStopFlagWithStatusIdle)
{
    Recorder rec;
    CFsm fsm;
    ASSERT_TRUE(fsm.Init(std::make_unique<FsmControlBlock>(), "M", "JobLoopDirect", nullptr, &kJobTable, &rec));
    std::atomic<unsigned long> result{99};
    boost::thread loop([&] { result = CFsm::Loop(&fsm); });
    ASSERT_TRUE(FakeClock::AwaitWaiters(1)); // waiting for a message
    EXPECT_EQ(fsm.Block()->status, FsmControlBlock::kRunning);
    fsm.Block()->stopFlag = true;
    fsm.Post(kFsmWakeMessage);
    loop.join();
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(fsm.Block()->status, FsmControlBlock::kIdle);
    EXPECT_EQ(rec.Entries(), Entries({"0@1000"}));
    fsm.Stop();
    EXPECT_EQ(fsm.Block(), nullptr);
    fsm.Stop();
}

TEST_F(JobTest, TheLoopRefusesAMachineThatIsNotIdle)
{
    CFsm none;
    EXPECT_EQ(CFsm::Loop(&none), 0u);

    Machine m("JobNotIdle");
    ASSERT_TRUE(m.Init(nullptr, &kJobTable));
    ASSERT_TRUE(m.job.Start());
    ASSERT_TRUE(WaitUntil([&] { return m.Block().status == FsmControlBlock::kRunning; }));
    EXPECT_EQ(CFsm::Loop(&m.fsm), 0u);
    EXPECT_EQ(CountLines("JobNotIdle", "FSM not idle and can not run"), 1);
    EXPECT_TRUE(HasLineStarting("", "FSM not initialized"));
}

class CountingJob : public CJob {
public:
    using CJob::CJob;
    ~CountingJob() override { Stop(); }
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};

protected:
    bool OnStarted() override
    {
        ++started;
        return true;
    }
    void OnStopped() override { ++stopped; }
};

TEST_F(JobTest, StartAndStopRules)
{
    Recorder rec;
    CFsm fsm;
    ASSERT_TRUE(fsm.Init(std::make_unique<FsmControlBlock>(), "M", "JobRules", nullptr, &kJobTable, &rec));

    CountingJob noFunction("JobRules", nullptr, &fsm);
    EXPECT_FALSE(noFunction.Start());

    CountingJob job("JobRules", &CFsm::Loop, &fsm);
    job.Stop(); // never started: only the hook runs
    EXPECT_EQ(job.stopped, 1);
    EXPECT_NE(fsm.Block(), nullptr) << "a job that never ran does not release the machine";

    ASSERT_TRUE(job.Start());
    EXPECT_EQ(job.started, 1);
    EXPECT_FALSE(job.Start()) << "a running job cannot start twice";
    EXPECT_EQ(job.started, 1);
    job.Stop();
    EXPECT_EQ(job.stopped, 2);
    EXPECT_EQ(fsm.Block(), nullptr);
}

TEST_F(JobTest, DestroyingTheJobStopsIt)
{
    Recorder rec;
    CFsm fsm;
    ASSERT_TRUE(fsm.Init(std::make_unique<FsmControlBlock>(), "M", "JobDestroy", nullptr, &kJobTable, &rec));
    {
        CJob job("JobDestroy", &CFsm::Loop, &fsm);
        ASSERT_TRUE(job.Start());
        ASSERT_TRUE(FakeClock::AwaitWaiters(1));
    }
    EXPECT_EQ(fsm.Block(), nullptr);
    EXPECT_FALSE(IsRegistered(&fsm));
}

TEST_F(JobTest, JobNamesAreKeptToTheirLimit)
{
    CJob unnamed(nullptr, &CFsm::Loop, nullptr);
    EXPECT_EQ(unnamed.Name(), "");
    const std::string longName(400, 'n');
    CJob named(longName.c_str(), &CFsm::Loop, nullptr);
    EXPECT_EQ(named.Name(), std::string(259, 'n'));
}

// A callback that will not return for a long time: the stop waits 5000 ms,
// reports it, and goes on waiting; the thread is never killed.
TEST_F(JobTest, AThreadThatOverrunsItsStopIsReportedAndStillWaitedFor)
{
    Machine m("JobOverrun");
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> returned{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> heldWhileRunning{false};
    m.rec.hook = [&](FsmControlBlock*) {
        entered.set_value();
        released.wait(); // not an interruption point
        // Seen from the loop at the end of its callback: the stop is still
        // waiting and the machine is still there.
        heldWhileRunning = !stopped && m.fsm.Block() != nullptr;
        returned = true;
    };
    ASSERT_TRUE(m.Init(nullptr, &kJobTable));
    ASSERT_TRUE(m.job.Start());
    m.fsm.Post(70);
    entered.get_future().wait();

    std::atomic<bool> returnedBeforeStop{false};
    std::thread stopper([&] {
        m.job.Stop();
        returnedBeforeStop = returned.load();
        stopped = true;
    });
    ASSERT_TRUE(FakeClock::AwaitWaiters(1)); // the stop waits on the tick
    FakeClock::Advance(4999);
    // A stop that ended its wait early has left it once no wait is due.
    ASSERT_TRUE(FakeClock::AwaitDueWaiters());
    EXPECT_EQ(FakeClock::Waiters(), 1) << "the stop no longer waits on the tick";
    EXPECT_FALSE(HasLineStarting("JobOverrun", "FSM thread has not ended"));
    FakeClock::Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return CountLines("JobOverrun", kOverrun) == 1; }));
    EXPECT_FALSE(stopped) << "the stop returned while the thread still ran";

    // The callback is let go only now, so a stop that returned or released
    // the machine without waiting for the thread shows in what each side saw.
    release.set_value();
    stopper.join();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(returnedBeforeStop) << "the stop returned while the thread still ran";
    EXPECT_TRUE(heldWhileRunning) << "the machine was released under a running loop";
    EXPECT_EQ(m.fsm.Block(), nullptr);
    EXPECT_TRUE(HasLineStarting("JobOverrun", "FSM Stop Loop"));
}

// A callback in an interruptible wait is interrupted once the stop has
// waited its 5000 ms.
TEST_F(JobTest, AnOverrunningInterruptibleWaitIsInterrupted)
{
    Machine m("JobInterrupt");
    std::promise<void> entered;
    m.rec.hook = [&](FsmControlBlock*) {
        entered.set_value();
        platform::InterruptibleSleep(1000000);
    };
    ASSERT_TRUE(m.Init(nullptr, &kJobTable));
    ASSERT_TRUE(m.job.Start());
    m.fsm.Post(70);
    entered.get_future().wait();

    std::thread stopper([&] { m.job.Stop(); });
    ASSERT_TRUE(FakeClock::AwaitWaiters(2)); // the callback's sleep and the stop
    FakeClock::Advance(5000);
    stopper.join();
    EXPECT_EQ(CountLines("JobInterrupt", kOverrun), 1);
    EXPECT_EQ(m.fsm.Block(), nullptr);
}

// A callback that stops its own job: the loop ends after that pass; the
// owner's later stop joins the thread and releases the machine.
TEST_F(JobTest, AStopFromTheJobsOwnThreadOnlyEndsTheLoop)
{
    Machine m("JobSelfStop");
    m.rec.hook = [&](FsmControlBlock*) { m.job.Stop(); };
    ASSERT_TRUE(m.Init(nullptr, &kJobTable));
    ASSERT_TRUE(m.job.Start());
    m.fsm.Post(70);
    ASSERT_TRUE(WaitUntil([&] { return HasLineStarting("JobSelfStop", "FSM Stop Loop"); }));
    EXPECT_EQ(m.Block().status, FsmControlBlock::kIdle);
    EXPECT_EQ(m.job.State(), CJob::kRunning);
    m.rec.hook = nullptr;
    m.job.Stop();
    EXPECT_EQ(m.job.State(), CJob::kIdle);
    EXPECT_EQ(m.fsm.Block(), nullptr);
}

TEST_F(JobTest, AnErrorEscapingACallbackEndsTheLoopQuietly)
{
    Machine m("JobThrow");
    m.rec.hook = [](FsmControlBlock*) { throw std::runtime_error("boom"); };
    ASSERT_TRUE(m.Init(nullptr, &kJobTable));
    ASSERT_TRUE(m.job.Start());
    m.fsm.Post(70);
    ASSERT_TRUE(WaitUntil([&] { return HasLineStarting("JobThrow", "FSM Stop Loop"); }));
    EXPECT_EQ(CountLines("JobThrow", "FSM loop ended by an error: boom"), 1);
    EXPECT_EQ(m.Block().status, FsmControlBlock::kIdle);
    m.job.Stop();
    EXPECT_EQ(m.fsm.Block(), nullptr);
}

} // namespace
