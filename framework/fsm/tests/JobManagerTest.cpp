// The job manager's count of highest-priority jobs, its two job lists and its
// shutdown, and the machine job that the state machine manager holds.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/fsm/JobManager.h"
#include "framework/fsm/tests/FsmTestKit.h"

using namespace fsmtest;
using platform::FakeClock;

namespace {

// Starts and stops jobs and reads the effect back from the process-wide CJobManager: a cap on
// running highest-priority jobs, a list each for period and update jobs, and a shutdown that
// empties both. The manager outlives the tests, so those that start jobs also stop them, or the
// next test would begin with wrong counts. Thread jobs run real machines whose table stays in its
// state with no callback, while listed jobs get NoWork. The last two tests read a CFsmJob's
// properties, which reach through to the control block of the machine it owns.
constexpr FsmTransitionRow kJobManagerRows[] = {
    {5, kFsmAnyMessage, nullptr, kFsmStay},
    {kFsmTableEnd, 0, nullptr, 0},
};
constexpr FsmTable kJobManagerTable{"JobManager", kJobManagerRows};

// Start refuses a job whose function is null, so listed jobs need one although they get no thread.
unsigned long NoWork(void*) { return 0; }

class JobManagerTest : public FakeTickTest {};

TEST_F(JobManagerTest, NoJobStartsWhileFiveHighestPriorityJobsRun)
{
    CJobManager& manager = CJobManager::Instance();
    const int32_t before = manager.HighestPriorityJobs();
    // The loop below fills the cap exactly, so a job left running by an earlier test would make
    // one of its starts fail.
    ASSERT_EQ(before, 0);
    std::vector<std::unique_ptr<Machine>> high;
    for (int i = 0; i < CJobManager::kMaxHighestPriorityJobs; ++i) {
        // Held by pointer because a Machine cannot move: its job keeps the address of the fsm
        // beside it.
        high.push_back(std::make_unique<Machine>("JobManagerHigh" + std::to_string(i)));
        ASSERT_TRUE(high.back()->Init(nullptr, &kJobManagerTable));
        high.back()->job.SetPriority(CJob::kPriorityHighest);
        ASSERT_TRUE(high.back()->job.Start());
    }
    EXPECT_EQ(manager.HighestPriorityJobs(), CJobManager::kMaxHighestPriorityJobs);

    Machine normal("JobManagerNormal");
    ASSERT_TRUE(normal.Init(nullptr, &kJobManagerTable));
    EXPECT_FALSE(normal.job.Start()) << "refused whatever its own priority";
    EXPECT_EQ(normal.job.State(), CJob::kIdle);

    high.back()->job.Stop();
    EXPECT_EQ(manager.HighestPriorityJobs(), CJobManager::kMaxHighestPriorityJobs - 1);
    EXPECT_TRUE(normal.job.Start());
    EXPECT_EQ(manager.HighestPriorityJobs(), CJobManager::kMaxHighestPriorityJobs - 1)
        << "a normal-priority job is not counted";
    normal.job.Stop();
    // Destroying a Machine stops its running job, so the four still counted bring the count from 4
    // to 0; the one stopped above is not subtracted again.
    high.clear();
    EXPECT_EQ(manager.HighestPriorityJobs(), 0);
}

TEST_F(JobManagerTest, ThePriorityChangesOnlyWhileTheJobIsIdle)
{
    Machine m("JobManagerPriority");
    ASSERT_TRUE(m.Init(nullptr, &kJobManagerTable));
    ASSERT_TRUE(m.job.Start());
    // Ignored without an error, as the job is running. It was started as normal, so its stop must
    // leave the count at 0 too.
    m.job.SetPriority(CJob::kPriorityHighest);
    EXPECT_EQ(m.job.Priority(), CJob::kPriorityNormal);
    m.job.Stop();
    EXPECT_EQ(CJobManager::Instance().HighestPriorityJobs(), 0);
}

TEST_F(JobManagerTest, PeriodAndUpdateJobsAreListedOnceWithoutAThread)
{
    CJobManager& manager = CJobManager::Instance();
    int context = 0;
    CFsm* const machine = reinterpret_cast<CFsm*>(&context);
    CJob period("Period", &NoWork, machine);
    period.SetType(CJob::kTypePeriod);
    // Same function and pointer as period under another name, so the name does not make a job
    // distinct. The update job shares them too and is still listed, since the two lists are judged
    // separately.
    CJob twin("PeriodTwin", &NoWork, machine);
    twin.SetType(CJob::kTypePeriod);
    CJob update("Update", &NoWork, machine);
    update.SetType(CJob::kTypeUpdate);
    CJob other("Other", &NoWork, machine);
    other.SetType(3);

    ASSERT_TRUE(period.Start());
    ASSERT_TRUE(twin.Start()) << "started, but not listed a second time";
    ASSERT_TRUE(update.Start());
    EXPECT_FALSE(other.Start());
    EXPECT_EQ(period.State(), CJob::kRunning);
    EXPECT_EQ(manager.ListedJobs(CJob::kTypePeriod), 1u);
    EXPECT_EQ(manager.ListedJobs(CJob::kTypeUpdate), 1u);
    EXPECT_EQ(manager.ListedJobs(CJob::kTypeThread), 0u);
    EXPECT_EQ(FakeClock::Waiters(), 0) << "no thread runs for them";

    // The single entry goes with period even though twin is still started; twin's own stop later
    // has no entry left to remove.
    period.Stop();
    EXPECT_EQ(period.State(), CJob::kIdle);
    EXPECT_EQ(manager.ListedJobs(CJob::kTypePeriod), 0u);
    update.Stop();
    twin.Stop();
    EXPECT_EQ(manager.ListedJobs(CJob::kTypeUpdate), 0u);
}

TEST_F(JobManagerTest, ShutdownEmptiesTheListsAndStopsTheMachineJob)
{
    CJobManager& manager = CJobManager::Instance();
    CJob update("ShutdownUpdate", &NoWork, nullptr);
    update.SetType(CJob::kTypeUpdate);
    ASSERT_TRUE(update.Start());
    ASSERT_EQ(manager.ListedJobs(CJob::kTypeUpdate), 1u);
    manager.Shutdown();
    EXPECT_EQ(manager.ListedJobs(CJob::kTypeUpdate), 0u);
    EXPECT_EQ(CFsmManager::Instance().Job().State(), CJob::kIdle);
    // Stopping has to cope with a list entry that the shutdown already removed.
    update.Stop();

    // Registration goes on working after a shutdown.
    Machine m("JobManagerAfterShutdown");
    ASSERT_TRUE(m.Init(nullptr, &kJobManagerTable));
    EXPECT_TRUE(m.job.Start());
    m.job.Stop();
}

// With no control block behind them, the properties give 0 instead of following a null pointer.
// This holds only while nothing else in the process has initialised the manager's machine.
TEST(FsmJobTest, TheManagersMachineJobShowsAnUninitialisedMachineAndCannotStart)
{
    CFsmJob& job = CFsmManager::Instance().Job();
    EXPECT_FALSE(job.Start());
    EXPECT_EQ(job.State(), CJob::kIdle);
    EXPECT_EQ(job.CurrentState.Get(), 0);
    EXPECT_EQ(job.CurrentMessage.Get(), 0u);
    EXPECT_EQ(job.Data.Get(), 0u);
    EXPECT_EQ(job.DataEx.Get(), 0u);
    ASSERT_NE(job.Fsm.Get(), nullptr);
    EXPECT_EQ(job.Fsm.Get()->Block(), nullptr);
    EXPECT_EQ(job.Machine(), job.Fsm.Get());
}

TEST(FsmJobTest, ThePropertiesReadTheOwnedMachine)
{
    CFsmJob job;
    CFsm* fsm = job.Fsm.Get();
    Recorder rec;
    ASSERT_TRUE(fsm->Init(std::make_unique<FsmControlBlock>(), "M", "FsmJobProps", nullptr, &kJobManagerTable, &rec));
    fsm->Block()->currentMessage = FsmMessage{16, 42, 7, 9};
    EXPECT_EQ(job.CurrentState.Get(), static_cast<int32_t>(kFsmInitialState));
    EXPECT_EQ(job.CurrentMessage.Get(), 42u);
    EXPECT_EQ(job.Data.Get(), 7u);
    EXPECT_EQ(job.DataEx.Get(), 9u);
    // Size 16 covers both data fields, giving 7 and 9. Size 8 covers neither, so Data reads 0
    // although 7 is still stored.
    fsm->Block()->currentMessage = FsmMessage{8, 43, 7, 9};
    EXPECT_EQ(job.Data.Get(), 0u) << "a message posted without data carries none";
    // Refused even with an initialised machine, so a missing control block is not what prevents
    // the start.
    EXPECT_FALSE(job.Start());
}

} // namespace
