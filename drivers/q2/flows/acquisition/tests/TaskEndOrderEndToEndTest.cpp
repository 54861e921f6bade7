// The order of a task's images and its end through Brisa.so on the simulated
// Q2 panel, with either return policy, while busy processes load the
// machine: single shots and counted sequences back to back, each started
// once the client has the previous one's end; the client records every event
// in the order it arrives, and each task's images come between its start and
// its end, none after it. The verdict is the order alone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/tests/Q2ConnectFlowFixture.h"
#include "fpd/FpdResult.h"
#include "testing/BusyLoad.h"
#include "testing/Polling.h"
#include "testing/TaskImageOrder.h"

namespace q2 {

namespace q2flow {
namespace {

/// Busy processes while the tasks run.
constexpr unsigned kBusyProcesses = 4;
/// What the client spends on each image it is handed (a client that stores
/// or shows it): the image path runs behind while the panel's frames come.
constexpr auto kClientImageTime = std::chrono::milliseconds(20);
constexpr size_t kOrderIntervalOffset = 55; ///< panel block: uint16 LE, ms
/// The panel's sequence interval: a frame every 100 ms of the fake tick.
constexpr uint16_t kOrderIntervalMs = 100;

struct OrderCase {
    const char* name;
    int32_t cmd;
    int32_t count;   ///< the frame count given to the command; 0: none
    size_t images;   ///< each task's images
    int tasks;       ///< started back to back
    int timingOutput;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

const OrderCase kOrderCases[] = {
    {"SingleShots", ids::Cmd_StartAcq, 0, 1, 8, 0},
    {"SingleShotsTimedOutput", ids::Cmd_StartAcq, 0, 1, 4, 1},
    {"SequencesOfFive", ids::Cmd_ForceContinuousAcq, 5, 5, 4, 0},
    {"SequencesOfFiveTimedOutput", ids::Cmd_ForceContinuousAcq, 5, 5, 3, 1},
};

class Q2TaskEndOrderTest : public Q2FlowTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(Q2TaskEndOrderTest, EachTasksImagesComeBeforeItsEnd)
{
    const OrderCase& c = GetParam();
    ASSERT_TRUE(panel->SetBlockBytes(SimQ2Block::All, kOrderIntervalOffset,
                                     {static_cast<uint8_t>(kOrderIntervalMs), static_cast<uint8_t>(kOrderIntervalMs >> 8)}));
    client.onEvent = [](const RecordedEvent& e) {
        if (fpdtest::IsImageEvent(e.eventId)) std::this_thread::sleep_for(kClientImageTime);
    };
    ASSERT_TRUE(Create(PanelConfig("", "Cfg_TimingOutput=" + std::to_string(c.timingOutput) + "\r\n")));
    ASSERT_TRUE(ConnectToPanel());
    std::vector<fpdtest::StartedTask> tasks;
    {
        fpdtest::BackgroundBusyLoad load(kBusyProcesses);
        for (int t = 0; t < c.tasks; ++t) {
            SCOPED_TRACE("task " + std::to_string(t + 1));
            const fpdtest::StartedTask task{c.cmd, client.Size(), c.images};
            tasks.push_back(task);
            FpdParam count{};
            count.kind = FpdParamKind_Value;
            count.value = MakeIntValue(c.count);
            ASSERT_EQ(detector->Invoke(c.cmd, c.count != 0 ? &count : nullptr, c.count != 0 ? 1 : 0), fpd::kPending);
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
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace q2flow

} // namespace q2
