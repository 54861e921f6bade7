// The order of a task's images and its end through Brisa.so on the simulated
// Q2 panel, with either return policy, while busy processes load the
// machine: single shots and counted sequences back to back, each started
// once the client has the previous one's end (by the test, or by the client
// from inside that end's callback); the client records every event in the
// order it arrives, and each task's images come between its start and its
// end, none after it. The verdict is the order alone.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/tests/Q2ConnectFlowFixture.h"
#include "fpd/FpdResult.h"
#include "testing/BusyLoad.h"
#include "testing/DetectorFixture.h"
#include "testing/Polling.h"
#include "testing/TaskEndFollower.h"
#include "testing/TaskImageOrder.h"

namespace q2 {

namespace q2flow {
namespace {

constexpr size_t kOrderIntervalOffset = 55; ///< panel block: uint16 LE, ms
/// The panel's sequence interval: a frame every 100 ms of the fake tick.
constexpr uint16_t kOrderIntervalMs = 100;

const fpdtest::TaskOrderCase kOrderCases[] = {
    {"SingleShots", ids::Cmd_StartAcq, 0, 1, 8, 0, false},
    {"SingleShotsTimedOutput", ids::Cmd_StartAcq, 0, 1, 4, 1, false},
    {"SingleShotsStartedFromTheEnds", ids::Cmd_StartAcq, 0, 1, 4, 0, true},
    {"SequencesOfFive", ids::Cmd_ForceContinuousAcq, 5, 5, 4, 0, false},
    {"SequencesOfFiveTimedOutput", ids::Cmd_ForceContinuousAcq, 5, 5, 3, 1, false},
};

class Q2TaskEndOrderTest : public Q2FlowTest, public ::testing::WithParamInterface<fpdtest::TaskOrderCase> {};

TEST_P(Q2TaskEndOrderTest, EachTasksImagesComeBeforeItsEnd)
{
    const fpdtest::TaskOrderCase& c = GetParam();
    ASSERT_TRUE(panel->SetBlockBytes(SimQ2Block::All, kOrderIntervalOffset,
                                     {static_cast<uint8_t>(kOrderIntervalMs), static_cast<uint8_t>(kOrderIntervalMs >> 8)}));
    // Shared with the hook, which outlives this body (the teardown's events).
    const auto follower = std::make_shared<TaskEndFollower>();
    client.onEvent = [follower](const RecordedEvent& e) {
        if (fpdtest::IsImageEvent(e.eventId)) std::this_thread::sleep_for(fpdtest::kOrderClientImageTime);
        follower->OnEvent(e);
    };
    ASSERT_TRUE(Create(PanelConfig("", "Cfg_TimingOutput=" + std::to_string(c.timingOutput) + "\r\n")));
    ASSERT_TRUE(ConnectToPanel());
    std::vector<FpdParam> params;
    if (c.count != 0) params.push_back(fpdtest::IntArg(c.count));
    std::vector<fpdtest::StartedTask> tasks;
    {
        fpdtest::BackgroundBusyLoad load(fpdtest::kOrderBusyProcesses);
        for (int t = 0; t < c.tasks; ++t) {
            SCOPED_TRACE("task " + std::to_string(t + 1));
            fpdtest::StartedTask task{c.cmd, client.Size(), c.images};
            if (t == 0 || !c.fromEnd) {
                ASSERT_EQ(detector->Invoke(c.cmd, params.empty() ? nullptr : params.data(),
                                           static_cast<int32_t>(params.size())),
                          fpd::kPending);
            } else {
                // Started from inside the previous task's end: every event
                // after that end is this task's.
                EXPECT_EQ(follower->Result(), std::optional<int32_t>(fpd::kPending));
                task.from = fpdtest::TaskEndIndex(client.Events(), tasks.back()) + 1;
            }
            tasks.push_back(task);
            if (c.fromEnd && t + 1 < c.tasks) follower->Arm(detector, c.cmd, c.cmd, params);
            ASSERT_TRUE(RunUntil(
                [&] {
                    return client.FindFrom(task.from, [&](const RecordedEvent& e) {
                               return e.eventId >= 4 && e.eventId <= 6 && e.param1 == c.cmd;
                           }) != nullptr;
                },
                60000));
        }
    }
    // An image that comes late is on its way: it is waited for, so that the
    // order decides, not the moment of the look.
    const size_t all = c.images * tasks.size();
    WaitUntil([&] { return client.CountOf(ids::Evt_Image) >= all; });
    ASSERT_TRUE(Run(300));
    EXPECT_EQ(fpdtest::TaskImageOrderFault(client.Events(), tasks), "");
    for (const RecordedEvent& e : client.Events()) {
        if (e.eventId >= 4 && e.eventId <= 6) {
            EXPECT_EQ(e.eventId, 4) << "command " << e.param1 << ", code " << e.param2;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Q2, Q2TaskEndOrderTest, ::testing::ValuesIn(kOrderCases),
                         [](const ::testing::TestParamInfo<fpdtest::TaskOrderCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace q2flow

} // namespace q2
