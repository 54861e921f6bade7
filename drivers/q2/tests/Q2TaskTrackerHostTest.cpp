// The task tracker behind its host, without a detector: the client events a
// registration causes leave only once the command lock is released, in
// order and before the start of the new task's flow; a task whose start has
// not been handled is not taken for one that lost its result, and is once it
// has; a second result for a task posts nothing.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "fpd/FpdResult.h"
#include "framework/events/FpdEventManager.h"

namespace q2 {

namespace {

/// What reached the client and the main machine, in order ("event 6 <cmd>",
/// "post 3 <cmd> <code>").
std::vector<std::string> g_seen;

void OnClientEvent(int32_t, int32_t eventId, int32_t, const char*, int32_t param1, int32_t, int32_t, void*)
{
    g_seen.push_back("event " + std::to_string(eventId) + " " + std::to_string(param1));
}

class TaskHost final : public IQ2TaskHost {
public:
    TaskHost() { events.SetCallback(&OnClientEvent); }

    CLog* TaskLog() override { return nullptr; }
    int32_t MachineState() override { return state; }
    uint64_t MainPostedCount() override { return posted; }
    uint64_t MainTakenCount() override { return taken; }
    void Post(uint32_t event) override
    {
        ++posted;
        g_seen.push_back("post " + std::to_string(event));
    }
    void PostWithData(uint32_t event, uint32_t data, uint32_t dataEx) override
    {
        ++posted;
        g_seen.push_back("post " + std::to_string(event) + " " + std::to_string(data) + " " + std::to_string(dataEx));
    }
    int32_t ReadAttrInt(int32_t attrId) override { return attrId == ids::Attr_CurrentTask ? currentTask : 0; }
    void WriteAttrInt(int32_t attrId, int32_t value) override
    {
        if (attrId == ids::Attr_CurrentTask) currentTask = value;
    }
    std::string CommandName(int32_t cmd) override { return std::to_string(cmd); }
    CFpdEventManager* TaskEvents() override { return &events; }
    void RunOutsideCommandLock(std::function<void()> action) override { deferred.push_back(std::move(action)); }
    void SetCalibAbortPending(bool) override {}
    void TaskRegistered() override { ++registered; }
    void CloseToCutTask(int32_t cutter) override { g_seen.push_back("close to cut task by " + std::to_string(cutter)); }

    /// Releases the command lock: what waited for it runs.
    void ReleaseCommandLock()
    {
        for (auto& action : deferred) action();
        deferred.clear();
    }

    CFpdEventManager events;
    int32_t state = 2;
    uint64_t posted = 0;
    uint64_t taken = 0;
    int32_t currentTask = 0;
    int32_t registered = 0;
    std::vector<std::function<void()>> deferred;
};

class TaskTrackerTest : public ::testing::Test {
protected:
    void SetUp() override { g_seen.clear(); }

    TaskHost host;
    CQ2TaskTracker tracker{host};
};

TEST_F(TaskTrackerTest, AReplacedTasksEventLeavesAfterTheLockAndBeforeTheNewFlowStarts)
{
    ASSERT_EQ(tracker.StartTask(ids::Cmd_ReadTemperature, false), fpd::kPending);
    EXPECT_EQ(tracker.StartTask(ids::Cmd_Reset, false, Q2TaskStart{37, false, 0, 0}), fpd::kPending);
    EXPECT_TRUE(g_seen.empty()) << "nothing leaves under the command lock";
    EXPECT_EQ(host.currentTask, ids::Cmd_Reset);
    host.ReleaseCommandLock();
    // The replaced task is closed off before its end goes out.
    EXPECT_EQ(g_seen, (std::vector<std::string>{"close to cut task by " + std::to_string(ids::Cmd_Reset),
                                                "event 6 " + std::to_string(ids::Cmd_ReadTemperature), "post 37"}));
    EXPECT_EQ(tracker.Count(), 1);
    EXPECT_EQ(tracker.CurrentTask(), ids::Cmd_Reset);
}

TEST_F(TaskTrackerTest, ATaskLosesItsResultOnlyOnceItsStartWasHandled)
{
    ASSERT_EQ(tracker.StartTask(ids::Cmd_ReadUserROM, false, Q2TaskStart{16, false, 0, 0}), fpd::kPending);
    host.ReleaseCommandLock();
    // The machine has not taken the start yet: a second command is refused,
    // and the first task is left alone.
    EXPECT_EQ(tracker.StartTask(ids::Cmd_ReadTemperature, false), fpd::kStateError);
    EXPECT_EQ(g_seen, std::vector<std::string>{"post 16"});
    // Taken, and back in Ready without a result: it lost it.
    host.taken = host.posted;
    EXPECT_EQ(tracker.StartTask(ids::Cmd_ReadTemperature, false), fpd::kStateError);
    EXPECT_EQ(g_seen.back(), "post 3 " + std::to_string(ids::Cmd_ReadUserROM) + " " + std::to_string(fpd::kUnknownError));
    ASSERT_EQ(tracker.Slots().size(), 1u);
    EXPECT_EQ(tracker.Slots()[0].status, TaskSlot::kReported);
}

TEST_F(TaskTrackerTest, OneResultPerTask)
{
    ASSERT_EQ(tracker.StartTask(ids::Cmd_ReadTemperature, false), fpd::kPending);
    EXPECT_EQ(tracker.TaskResult(kTaskFailed, 1005), fpd::kOk);
    EXPECT_EQ(tracker.TaskResult(kTaskSucceeded, fpd::kOk), fpd::kOk);
    EXPECT_EQ(g_seen, std::vector<std::string>{"post 3 " + std::to_string(ids::Cmd_ReadTemperature) + " 1005"});
    EXPECT_EQ(tracker.EndTask(), 0);
    EXPECT_EQ(tracker.TaskResult(kTaskSucceeded, fpd::kOk), fpd::kStateError) << "no task is held";
}

// A result addressed to one task (TaskResultOf) reaches that task while it is
// the top task, and no other: not the task that replaced it, nor a stop put
// on it.
struct AddressedResultCase {
    const char* name;
    /// Registered in this order; the flow that reports knows the id of one.
    std::vector<int32_t> registered;
    size_t addressed;
    int32_t result;
    bool posted;
    bool held;
};

void PrintTo(const AddressedResultCase& c, std::ostream* out) { *out << c.name; }

class AddressedResultTest : public TaskTrackerTest, public ::testing::WithParamInterface<AddressedResultCase> {};

TEST_P(AddressedResultTest, ReachesOnlyItsTask)
{
    const AddressedResultCase& c = GetParam();
    std::vector<uint64_t> ids;
    for (int32_t cmd : c.registered) {
        ASSERT_EQ(tracker.StartTask(cmd, false), fpd::kPending) << cmd;
        ids.push_back(tracker.CurrentTaskId());
    }
    host.ReleaseCommandLock();
    g_seen.clear();
    EXPECT_EQ(tracker.TaskResultOf(ids.at(c.addressed), kTaskFailed, fpd::kFrameLost), c.result);
    const std::vector<std::string> post{"post 3 " + std::to_string(c.registered.at(c.addressed)) + " " +
                                        std::to_string(fpd::kFrameLost)};
    EXPECT_EQ(g_seen, c.posted ? post : std::vector<std::string>{});
    EXPECT_EQ(tracker.Holds(ids.at(c.addressed)), c.held);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AddressedResultTest,
    ::testing::Values(
        AddressedResultCase{"TheTopTask", {ids::Cmd_StartAcq}, 0, fpd::kOk, true, true},
        AddressedResultCase{"ATaskADisconnectReplaced", {ids::Cmd_StartAcq, ids::Cmd_Disconnect}, 0,
                            fpd::kStateError, false, false},
        AddressedResultCase{"ATaskBelowAStop", {ids::Cmd_ForceContinuousAcq, ids::Cmd_StopAcq}, 0, fpd::kStateError,
                            false, true},
        AddressedResultCase{"TheStopOnATask", {ids::Cmd_ForceContinuousAcq, ids::Cmd_StopAcq}, 1, fpd::kOk, true,
                            true}),
    [](const ::testing::TestParamInfo<AddressedResultCase>& info) { return std::string(info.param.name); });

// Whoever registers a task (a client's command or the driver itself), what
// waits on the tasks held is told; a refused registration tells nothing.
struct RegistrationCase {
    const char* name;
    int32_t running; ///< 0: none
    int32_t cmd;
    bool autoStart;
    int32_t result;
    int32_t told;
};

void PrintTo(const RegistrationCase& c, std::ostream* out) { *out << c.name; }

class RegistrationTest : public TaskTrackerTest, public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(RegistrationTest, TellsTheHostOfEachTaskRegistered)
{
    const RegistrationCase& c = GetParam();
    if (c.running != 0) {
        ASSERT_EQ(tracker.StartTask(c.running, false), fpd::kPending);
    }
    host.registered = 0;
    EXPECT_EQ(tracker.StartTask(c.cmd, c.autoStart), c.result);
    EXPECT_EQ(host.registered, c.told);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RegistrationTest,
    ::testing::Values(
        RegistrationCase{"ClientTask", 0, ids::Cmd_StartAcq, false, fpd::kPending, 1},
        RegistrationCase{"ClientTaskInAnothersPlace", ids::Cmd_StartAcq, ids::Cmd_Disconnect, false, fpd::kPending, 1},
        RegistrationCase{"PanelStartedAcquisitionInAnothersPlace", ids::Cmd_StartAcq, ids::Cmd_StartAcq, true,
                         fpd::kPending, 1},
        RegistrationCase{"AutomaticConnect", 0, ids::Cmd_Connect, true, fpd::kPending, 1},
        RegistrationCase{"AutomaticConnectOnAConnect", ids::Cmd_Connect, ids::Cmd_Connect, true, fpd::kOk, 0},
        RegistrationCase{"RefusedClientTask", ids::Cmd_StartAcq, ids::Cmd_StartAcq, false, fpd::kStateError, 0}),
    [](const ::testing::TestParamInfo<RegistrationCase>& info) { return std::string(info.param.name); });

TEST(TaskConflicts, TheCommandsThatTakeAnyTasksPlace)
{
    for (int32_t cmd : {ids::Cmd_Disconnect, ids::Cmd_Reset, ids::Cmd_PowerOff})
        EXPECT_TRUE(TakesAnyTasksPlace(cmd)) << cmd;
    for (int32_t cmd : {ids::Cmd_StopAcq, ids::Cmd_StartAcq, ids::Cmd_ForceContinuousAcq})
        EXPECT_FALSE(TakesAnyTasksPlace(cmd)) << cmd;
}

} // namespace

} // namespace q2
