// The ends of a correction switch and of the start-up wait on a Corvo
// detector object without a panel: the message that carries a calibration
// command on after its switch; a switch message that no row takes clears the
// switching flag; the hub state returns to Ready only after 200 ms; a switch
// whose write cannot be sent fails Cmd_SetCorrectOption once and clears the
// flag; after a firmware download the start-up wait ends after
// Cfg_FWUpdTimeOut seconds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/corvo/flows/correction/CorvoCorrectionFlow.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoDetectorFixture.h"
#include "platform/clock/TickClock.h"

namespace corvo {

namespace {

using corvotest::CorvoDetectorTest;

struct FinishCase {
    const char* name;
    int32_t transaction;
    bool acq2;
    std::vector<uint32_t> posts;
};

class CorvoSwitchFinishTest : public CorvoDetectorTest, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(CorvoSwitchFinishTest, PostsTheCalibrationCommandsNextMessageAndClearsTheTransaction)
{
    const FinishCase& c = GetParam();
    ASSERT_NE(Create(), nullptr);
    if (c.acq2) {
        CAutoLock lock(m_detector->AttrLock());
        m_detector->Records().userRom.PrepCapMode = ids::Enm_PrepCapMode_Acq2;
        m_detector->Records().userRom.TriggerMode = ids::Enm_TriggerMode_Prep;
    }
    ParkMachine(corvostate::kSettingHwGain);
    m_detector->Shared().correctionTransaction.store(c.transaction);
    EXPECT_TRUE(m_detector->Flows().Correction().OnSetHwCorrFinished());
    EXPECT_EQ(PostedIds(), c.posts);
    EXPECT_EQ(m_detector->Shared().correctionTransaction.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Transactions, CorvoSwitchFinishTest,
    ::testing::Values(FinishCase{"Offset", ids::Cmd_OffsetGeneration, false, {corvomsg::kMsgStartOffsetGeneration}},
                      FinishCase{"OffsetAcq2", ids::Cmd_OffsetGeneration, true, {corvomsg::kMsgStartOffsetCycle}},
                      FinishCase{"Gain", ids::Cmd_GainInit, false, {corvomsg::kMsgBackToGain}},
                      FinishCase{"Defect", ids::Cmd_DefectInit, false, {corvomsg::kMsgBackToDefect}},
                      FinishCase{"Lag", ids::Cmd_LagInit, false, {corvomsg::kMsgBackToLag}},
                      FinishCase{"Finish", ids::Cmd_FinishGenerationProcess, false,
                                 {corvomsg::kMsgCalibrationFinished}},
                      FinishCase{"OptionCommand", ids::Cmd_SetCorrectOption, false, {}},
                      FinishCase{"None", 0, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

class CorvoNoRowSwitchTest : public CorvoDetectorTest, public ::testing::WithParamInterface<uint32_t> {};

// kResetDecodingConfig (the reset's end) has rows for kMsgResetEndedConfigRead and kMsgResetEnded only.
TEST_P(CorvoNoRowSwitchTest, ClearsTheSwitchingFlagAndSaysSo)
{
    ASSERT_NE(Create(), nullptr);
    m_detector->SetMachineState(corvostate::kResetDecodingConfig);
    m_detector->Shared().hwCorrectionSwitching.store(1);
    m_detector->Post(GetParam());
    const std::string line = "No transition behavior for state 45 received message " + std::to_string(GetParam());
    ASSERT_TRUE(WaitUntil([&] { return AnyEngineLine(line); }));
    EXPECT_TRUE(WaitUntil([&] { return m_detector->Shared().hwCorrectionSwitching.load() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return Contains(m_dir->Log(), "Correction switch " + std::to_string(GetParam())); }))
        << m_dir->Log();
    EXPECT_EQ(m_detector->MachineState(), static_cast<int32_t>(corvostate::kResetDecodingConfig));
}

INSTANTIATE_TEST_SUITE_P(Messages, CorvoNoRowSwitchTest,
                         ::testing::Values(corvomsg::kMsgSwitchHwOffset, corvomsg::kMsgSwitchHwGain,
                                           corvomsg::kMsgSwitchHwDefect));

TEST_F(CorvoDetectorTest, TheHubReturnsToReadyOnlyAfterTwoHundredMilliseconds)
{
    ASSERT_NE(Create(), nullptr);
    const uint32_t start = platform::GetTickCount();
    // The offset read back on an earlier tick and nothing left to switch:
    // the option is applied and the machine goes to the hub.
    m_detector->ResetAckState();
    m_detector->Steps().step.store(2);
    m_detector->SetMachineState(corvostate::kReadingConfigAfterHwOffset);
    ASSERT_TRUE(WaitUntil([&] { return m_detector->MachineState() == corvostate::kReady; }));
    const uint32_t entered = m_detector->Shared().correctionSwitchTick.load();
    EXPECT_LE(platform::TicksSince(entered), platform::TicksSince(start)); // stamped by this pass
    EXPECT_GT(platform::TicksSince(entered), 200u);
    EXPECT_EQ(m_detector->Shared().hwCorrectionSwitching.load(), 0);
}

TEST_F(CorvoDetectorTest, AnUnsentOffsetWriteFailsTheOptionCommandOnceAndClearsTheFlag)
{
    ASSERT_NE(Create(), nullptr);
    // The state the gate and SetCorrectOption leave before kMsgSwitchHwOffset: no panel is
    // connected, so the write cannot go out.
    m_detector->Shared().correctionTransaction.store(ids::Cmd_SetCorrectOption);
    m_detector->Shared().requestedCorrectOption.store(0x5);
    m_detector->Shared().hwCorrectionSwitching.store(1);
    m_detector->SetMachineState(corvostate::kReady);
    m_detector->Post(corvomsg::kMsgSwitchHwOffset);
    ASSERT_TRUE(WaitUntil([&] { return m_client.CountOf(5) > 0; }));
    const std::vector<RecordedEvent> failures = m_client.EventsOf(5);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].param1, ids::Cmd_SetCorrectOption);
    EXPECT_EQ(failures[0].param2, 22);
    EXPECT_EQ(m_detector->Shared().hwCorrectionSwitching.load(), 0);
    EXPECT_EQ(m_detector->Shared().correctionTransaction.load(), 0);
    EXPECT_EQ(m_detector->MachineState(), static_cast<int32_t>(corvostate::kReady));
    EXPECT_EQ(Read(ids::Attr_CurrentCorrectOption), 0);
    EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorQ2::StartSetHWOffset send cmd failed"));
}

TEST_F(CorvoDetectorTest, AfterAFirmwareDownloadTheStartUpWaitEndsAfterTheFirmwareTime)
{
    std::string config = corvotest::CorvoConfig();
    config.replace(config.find("[SDK]\r\n"), 7, "[SDK]\r\nCfg_FWUpdTimeOut=1\r\n");
    ASSERT_NE(Create(config), nullptr);
    ASSERT_EQ(Read(ids::Cfg_FWUpdTimeOut), 1);
    ASSERT_EQ(Read(ids::Cfg_ResetTimeout), 90);
    // The transfer's exchange stands past the start-up step.
    m_detector->ResetAckState();
    m_detector->Steps().step.store(3);
    const uint32_t start = platform::GetTickCount();
    m_detector->SetMachineState(corvostate::kResetWaitingStart);
    ASSERT_TRUE(WaitUntil([&] { return Contains(m_dir->Log(), "CDetectorQ2::WaitFPDStartUp timeout(1s)"); }, 10000))
        << m_dir->Log();
    EXPECT_GE(platform::TicksSince(start), 1000u);
    // On as after the reset time: the configuration read (kResetReadingConfig).
    EXPECT_TRUE(WaitUntil([&] { return m_detector->MachineState() != corvostate::kResetWaitingStart; }));
}

} // namespace

} // namespace corvo
