// The order of a task's images and its end through both Corvo plug-ins on
// the strict simulated panel (CorvoAcquireFixture.h), with either return
// policy, while busy processes load the machine: soft single acquisitions
// and counted sequences back to back, each started once the client has the
// previous one's end; the client records every event in the order it
// arrives, and each task's images come between its start and its end, none
// after it. The verdict is the order alone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "drivers/corvo/tests/CorvoAcquireFixture.h"
#include "testing/BusyLoad.h"
#include "testing/TaskImageOrder.h"

namespace corvo {

namespace corvoconnecttest {

namespace {


const fpdtest::TaskOrderCase kCorvoOrderCases[] = {
    {"SoftSingles", ids::Cmd_StartAcq, 0, 1, 6, 0, false},
    {"SoftSinglesTimedOutput", ids::Cmd_StartAcq, 0, 1, 3, 1, false},
    {"SequencesOfFive", ids::Cmd_ForceContinuousAcq, 5, 5, 4, 0, false},
    {"SequencesOfFiveTimedOutput", ids::Cmd_ForceContinuousAcq, 5, 5, 3, 1, false},
};

class CorvoTaskEndOrderTest : public CorvoAcquireTest {};

TEST_P(CorvoTaskEndOrderTest, EachTasksImagesComeBeforeItsEnd)
{
    client.onEvent = [](const RecordedEvent& e) {
        if (fpdtest::IsImageEvent(e.eventId)) std::this_thread::sleep_for(fpdtest::kOrderClientImageTime);
    };
    for (const fpdtest::TaskOrderCase& c : kCorvoOrderCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Ready(12, {}, "Cfg_TimingOutput=" + std::to_string(c.timingOutput) + "\r\n")) << Log();
        std::vector<fpdtest::StartedTask> tasks;
        const size_t imagesBefore = client.CountOf(ids::Evt_Image);
        {
            fpdtest::BackgroundBusyLoad load(fpdtest::kOrderBusyProcesses);
            for (int t = 0; t < c.tasks; ++t) {
                SCOPED_TRACE("task " + std::to_string(t + 1));
                const fpdtest::StartedTask task{c.cmd, client.Size(), c.images};
                tasks.push_back(task);
                ASSERT_EQ(c.count != 0 ? InvokeWith(c.cmd, {c.count}) : Invoke(c.cmd), 1);
                ASSERT_TRUE(RunUntil(
                    [&] {
                        return client.FindFrom(task.from, [&](const RecordedEvent& e) {
                                   return e.eventId >= 4 && e.eventId <= 6 && e.param1 == c.cmd;
                               }) != nullptr;
                    },
                    40000))
                    << Log();
                ASSERT_TRUE(RunUntil([&] { return InReady(); }, 5000));
            }
        }
        // An image that comes late is on its way: it is waited for, so that
        // the order decides, not the moment of the look.
        const size_t all = c.images * tasks.size();
        WaitUntil([&] { return client.CountOf(ids::Evt_Image) >= imagesBefore + all; });
        ASSERT_TRUE(Run(300));
        EXPECT_EQ(fpdtest::TaskImageOrderFault(client.Events(), tasks), "");
        for (const RecordedEvent& e : Events()) {
            if (e.eventId >= 4 && e.eventId <= 6) {
                EXPECT_EQ(e.eventId, 4) << "command " << e.param1 << ", code " << e.param2;
            }
        }
        DestroyNow();
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, CorvoTaskEndOrderTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "V2" : "V1"; });

} // namespace

} // namespace corvoconnecttest

} // namespace corvo
