// The command-channel watchdog by the machine's state: a silent panel fails
// a clear waiting for its exposure (kClearedWaitingExposure) and the other acquisitions
// the watchdog names with 30, and in any other state only sends the machine
// back to waiting for a connect. The detector is attached to the strict
// simulated panel, its machine running and put into the state by the test.
#include <gtest/gtest.h>

#include <string>

#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoPanelFixture.h"
#include "platform/clock/TickClock.h"
#include "testing/Polling.h"

namespace corvo {

namespace corvotest {

namespace {

struct WatchdogCase {
    const char* name;
    int32_t state;
    bool taskFails;
};

class CorvoWatchdogStatesTest : public CorvoPanelTest, public ::testing::WithParamInterface<WatchdogCase> {};

TEST_P(CorvoWatchdogStatesTest, SilentPanelFailsOnlyTheAcquisitionsThatWaitForIt)
{
    const WatchdogCase& c = GetParam();
    // With 0 s the watchdog takes the channel for lost one tick after the
    // last answer.
    CreateOnPanel(CorvoConfig(12, "Cfg_OfflineInspectTimeout=0\r\n"));
    ASSERT_EQ(Read(ids::Attr_ConnState_CmdCh), 1);
    m_detector->Shared().currentCommand.store(ids::Cmd_Clear);
    m_detector->Shared().lastAnswerTick.store(platform::GetTickCount() - 10);
    // The state's wait starts afresh, as its start action leaves it.
    m_detector->ResetAckState();
    m_detector->SetMachineState(c.state);
    ASSERT_TRUE(WaitUntil([&] { return m_detector->MachineState() == corvostate::kDisconnected; })) << m_dir->Log();
    EXPECT_EQ(Read(ids::Attr_ConnState_CmdCh), 0);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Unknown);
    if (c.taskFails) {
        ASSERT_TRUE(m_client.WaitFor(5));
        const RecordedEvent failed = m_client.EventsOf(5).front();
        EXPECT_EQ(failed.param1, ids::Cmd_Clear);
        EXPECT_EQ(failed.param2, 30);
    } else {
        // The failure would have been posted before the way back to kDisconnected.
        EXPECT_EQ(m_client.CountOf(5), 0u);
    }
    // The image channel is told to stop in every state.
    std::vector<std::vector<uint8_t>> imageSends;
    for (const SimSentRecord& r : m_connection->Sent())
        if (r.channel == SimChannel::Image) imageSends.push_back(r.bytes);
    EXPECT_EQ(imageSends, (std::vector<std::vector<uint8_t>>{{0, 0}}));
}

INSTANTIATE_TEST_SUITE_P(States, CorvoWatchdogStatesTest,
                         ::testing::Values(WatchdogCase{"ClearWaitingForExposure", corvostate::kClearedWaitingExposure, true},
                                           WatchdogCase{"HardwarePostSent", corvostate::kHardwarePostSent, true},
                                           WatchdogCase{"OutOfPanelExposureArmed", corvostate::kOutExpArmed, true},
                                           WatchdogCase{"ClosingExposureWindow", corvostate::kClosingExposureWindow, false},
                                           WatchdogCase{"Ready", corvostate::kReady, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

} // namespace corvotest

} // namespace corvo
