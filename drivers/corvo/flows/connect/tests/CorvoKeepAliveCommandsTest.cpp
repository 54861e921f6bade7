// The idle keep-alive and the command that runs: a minute after the last
// entry into Ready the driver asks the panel for its living time, except
// while a factory configuration transfer (Cmd_ReadFactoryROM,
// Cmd_WriteFactoryROM) runs. The detector is attached to the strict
// simulated panel, its machine running in Ready.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoPanelFixture.h"
#include "platform/clock/TickClock.h"
#include "testing/Polling.h"

namespace corvo {

namespace corvotest {

namespace {

constexpr uint8_t kReadLivingTime = 101;

struct KeepAliveCase {
    const char* name;
    int32_t command;
    bool sends;
};

class CorvoKeepAliveCommandsTest : public CorvoPanelTest, public ::testing::WithParamInterface<KeepAliveCase> {
protected:
    size_t LivingTimeRequests()
    {
        const std::vector<SimCorvoLogEntry> requests = Requests();
        return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), [](const SimCorvoLogEntry& e) {
            return e.command == kReadLivingTime && e.payload == std::vector<uint8_t>{1, 101};
        }));
    }
};

TEST_P(CorvoKeepAliveCommandsTest, MinuteInReadyAsksForTheLivingTimeUnlessAFactoryTransferRuns)
{
    const KeepAliveCase& c = GetParam();
    CreateOnPanel(CorvoConfig(12, "Cfg_OfflineInspectTimeout=65535\r\n"));
    m_detector->Shared().lastAnswerTick.store(platform::GetTickCount());
    m_detector->Shared().currentCommand.store(c.command);
    m_detector->SetMachineState(corvostate::kReady);
    m_detector->UpdateDetectorState(ids::Enm_State_Ready, false);
    ASSERT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
    panel->ClearLog();
    // The last entry into Ready a minute ago.
    m_detector->Shared().readyTick.store(platform::GetTickCount() - 60500);
    if (c.sends) {
        ASSERT_TRUE(WaitUntil([&] { return LivingTimeRequests() == 1; })) << m_dir->Log();
        // The next one only a minute later.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(LivingTimeRequests(), 1u);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(LivingTimeRequests(), 0u);
    // The ticks went on meanwhile: with the transfer over, the request goes.
    m_detector->Shared().currentCommand.store(0);
    EXPECT_TRUE(WaitUntil([&] { return LivingTimeRequests() == 1; })) << m_dir->Log();
}

INSTANTIATE_TEST_SUITE_P(Commands, CorvoKeepAliveCommandsTest,
                         ::testing::Values(KeepAliveCase{"None", 0, true},
                                           KeepAliveCase{"ReadFactoryRom", ids::Cmd_ReadFactoryROM, false},
                                           KeepAliveCase{"WriteFactoryRom", ids::Cmd_WriteFactoryROM, false},
                                           KeepAliveCase{"ReadUserRom", ids::Cmd_ReadUserROM, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

} // namespace corvotest

} // namespace corvo
