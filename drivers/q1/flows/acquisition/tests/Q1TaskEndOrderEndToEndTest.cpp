// The order of a task's images and its end through Q1.so on the simulated Q1
// panel (Q1ConnectedPanel.h), with either return policy, while busy
// processes load the machine: forced single acquisitions and counted
// continuous acquisitions back to back, each started once the client has the
// previous one's end (by the test, or by the client from inside that end's
// callback); the client records every event in the order it arrives, and
// each task's images come between its start and its end, none after it. The
// verdict is the order alone.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "drivers/q1/tests/Q1ConnectedPanel.h"
#include "testing/BusyLoad.h"
#include "testing/DetectorFixture.h"
#include "testing/TaskEndFollower.h"
#include "testing/TaskImageOrder.h"

namespace q1 {

namespace {

using namespace simq1;
using namespace q1test;

/// The panel's frames of a continuous acquisition: one every 250 ms of the
/// fake tick, so that none is dropped while the one before it is corrected.
constexpr uint32_t kOrderIntervalMs = 250;

const fpdtest::TaskOrderCase kQ1OrderCases[] = {
    {"ForcedSingles", ids::Cmd_ForceSingleAcq, 0, 1, 8, 0, false},
    {"ForcedSinglesTimedOutput", ids::Cmd_ForceSingleAcq, 0, 1, 4, 1, false},
    {"SoftSinglesStartedFromTheEnds", ids::Cmd_StartAcq, 0, 1, 4, 0, true},
    {"ContinuousOfThree", ids::Cmd_ForceContinuousAcq, 3, 3, 4, 0, false},
    {"ContinuousOfThreeTimedOutput", ids::Cmd_ForceContinuousAcq, 3, 3, 3, 1, false},
};

class Q1TaskEndOrderTest : public Q1ConnectedPanelTest, public ::testing::WithParamInterface<fpdtest::TaskOrderCase> {};

TEST_P(Q1TaskEndOrderTest, EachTasksImagesComeBeforeItsEnd)
{
    const fpdtest::TaskOrderCase& c = GetParam();
    // Shared with the hook, which outlives this body (the teardown's events).
    const auto follower = std::make_shared<TaskEndFollower>();
    m_scan.also = [follower](const RecordedEvent& e) {
        if (fpdtest::IsImageEvent(e.eventId)) std::this_thread::sleep_for(fpdtest::kOrderClientImageTime);
        follower->OnEvent(e);
    };
    ASSERT_NO_FATAL_FAILURE(Connect(kTriggerSoft, "Cfg_TimingOutput=" + std::to_string(c.timingOutput) + "\r\n"));
    SimQ1ImagePlan plan;
    plan.sequenceIntervalMs = kOrderIntervalMs;
    m_panel->SetImagePlan(plan);
    std::vector<FpdParam> params;
    if (c.count != 0) params.push_back(fpdtest::IntArg(c.count));
    std::vector<fpdtest::StartedTask> tasks;
    {
        fpdtest::BackgroundBusyLoad load(fpdtest::kOrderBusyProcesses);
        for (int t = 0; t < c.tasks; ++t) {
            SCOPED_TRACE("task " + std::to_string(t + 1));
            fpdtest::StartedTask task{c.cmd, m_client.Size(), c.images};
            if (t == 0 || !c.fromEnd) {
                ASSERT_EQ(m_detector->Invoke(c.cmd, params.empty() ? nullptr : params.data(),
                                             static_cast<int32_t>(params.size())),
                          1)
                    << Describe();
            } else {
                // Started from inside the previous task's end: every event
                // after that end is this task's.
                EXPECT_EQ(follower->Result(), std::optional<int32_t>(1));
                task.from = fpdtest::TaskEndIndex(m_client.Events(), tasks.back()) + 1;
            }
            tasks.push_back(task);
            if (c.fromEnd && t + 1 < c.tasks) follower->Arm(m_detector, c.cmd, c.cmd, params);
            const auto ended = [&] {
                return m_client.FindFrom(task.from, [&](const RecordedEvent& e) {
                           return e.eventId >= 4 && e.eventId <= 6 && e.param1 == c.cmd;
                       }) != nullptr &&
                       (follower->Result().has_value() || Attr(ids::Attr_CurrentTask) == 0);
            };
            ASSERT_TRUE(RunUntilInParts(ended, 30000)) << Describe();
        }
    }
    // An image that comes late is on its way: it is waited for, so that the
    // order decides, not the moment of the look.
    const size_t all = c.images * tasks.size();
    WaitUntil([&] { return m_client.CountOf(ids::Evt_Image) >= all; });
    ASSERT_TRUE(Run(300));
    EXPECT_EQ(fpdtest::TaskImageOrderFault(m_client.Events(), tasks), "");
    for (const RecordedEvent& e : TaskEnds()) EXPECT_EQ(e.eventId, 4) << "command " << e.param1 << ", code " << e.param2;
}

INSTANTIATE_TEST_SUITE_P(Q1, Q1TaskEndOrderTest, ::testing::ValuesIn(kQ1OrderCases),
                         [](const ::testing::TestParamInfo<fpdtest::TaskOrderCase>& info) { return std::string(info.param.name); });

} // namespace

} // namespace q1
