// The panel's pushes as the strict simulated panel pushes them: the power
// record (its battery fields, and its sleep flag as the panel's sleep or
// wake), the panel's own pre-offset run reported as task 3020, the free-sync
// start, the firmware progress, and the control release that heartbeats send
// while the state is unknown, at most once per Cfg_OfflineInspectTimeout
// seconds of the process tick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoReceiveFixture.h"
#include "drivers/q2/common/Q2StateRule.h"
#include "platform/clock/TickClock.h"

namespace corvo {

namespace corvotest {

namespace pushestest {

constexpr uint8_t kHeartbeat = 0x30;
constexpr uint8_t kAsyncFinish = 0xEB;
constexpr uint8_t kPanelOffsetRun = 0xEC;

TEST_F(CorvoReceiveTest, APowerRecordWithoutBatteryShowsNoneAndTheSecondWarning)
{
    Push(kHeartbeat, {0x63, 0xFF, 1, 0, 1, 0, 1});
    EXPECT_EQ(Read(ids::Attr_Battery_Exist), 0);
    EXPECT_EQ(Read(ids::Attr_Battery_Remaining), 0);
    EXPECT_EQ(Read(ids::Attr_Battery_ChargingStatus), 1);
    EXPECT_EQ(Read(ids::Attr_Battery_PowerWarnStatus), 2);
    EXPECT_EQ(Read(ids::Attr_Battery_ExternalPower), 1);

    Push(kHeartbeat, {0x63, 57, 0, 1, 0, 0, 0});
    EXPECT_EQ(Read(ids::Attr_Battery_Exist), 1);
    EXPECT_EQ(Read(ids::Attr_Battery_Remaining), 57);
    EXPECT_EQ(Read(ids::Attr_Battery_PowerWarnStatus), 1);
    EXPECT_EQ(Read(ids::Attr_Battery_ExternalPower), 0);

    // A record one byte short changes nothing.
    Push(kHeartbeat, {0x63, 0xFF, 1, 0, 1, 0});
    EXPECT_EQ(Read(ids::Attr_Battery_Exist), 1);
    EXPECT_EQ(Read(ids::Attr_Battery_Remaining), 57);
}

// The power record's sleep flag is the panel's push of its sleep, its
// clear flag that of its wake, each taken past its quiet time.
TEST_F(CorvoReceiveTest, APowerRecordsSleepFlagIsThePanelsSleepOrWakePush)
{
    ParkMachine(corvostate::kReady);
    m_detector->WriteAttrInt(ids::Attr_ConnState, ids::Enm_ConnState_OK);
    m_detector->SetDetectorState(ids::Enm_State_Ready);
    m_detector->Shared().sleepWakeTick = platform::GetTickCount() - q2::kSleepPushQuietMs - 1;
    Push(kHeartbeat, {0x63, 57, 0, 0, 0, 1, 0});
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Sleeping);
    EXPECT_EQ(PostedIds(), std::vector<uint32_t>{corvomsg::kMsgPanelSleeping});

    m_detector->Shared().sleepWakeTick = platform::GetTickCount() - q2::kWakePushQuietMs - 1;
    Push(kHeartbeat, {0x63, 57, 0, 0, 0, 0, 0});
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(PostedIds(), std::vector<uint32_t>{corvomsg::kMsgPanelAwake});
}

struct OffsetRunCase {
    const char* name;
    Bytes finish;
    int32_t event;
    int32_t code;
};

class CorvoPanelOffsetRunTest : public CorvoReceiveTest, public ::testing::WithParamInterface<OffsetRunCase> {};

TEST_P(CorvoPanelOffsetRunTest, EndsTask3020ByItsOutcome)
{
    const OffsetRunCase& c = GetParam();
    Push(kAsyncFinish, {kPanelOffsetRun, 2});
    RecordedEvent started;
    ASSERT_TRUE(AwaitEvent(7, started));
    EXPECT_EQ(started.param1, ids::Cmd_HwGeneratePreOffsetTemplate);
    EXPECT_EQ(m_detector->Shared().backgroundCommand.load(), ids::Cmd_HwGeneratePreOffsetTemplate);
    EXPECT_TRUE(m_detector->Shared().panelBusy.load());

    Push(kAsyncFinish, c.finish);
    RecordedEvent ended;
    ASSERT_TRUE(AwaitEvent(c.event, ended));
    EXPECT_EQ(ended.param1, ids::Cmd_HwGeneratePreOffsetTemplate);
    EXPECT_EQ(ended.param2, c.code);
    EXPECT_EQ(m_detector->Shared().backgroundCommand.load(), 0);
    EXPECT_FALSE(m_detector->Shared().panelBusy.load());
    EXPECT_EQ(m_detector->Shared().cycleLimit.load(), 3000);
    // While the driver waits for a connection, each of these pushes
    // releases the panel.
    EXPECT_EQ(Releases(), 2u);
    EXPECT_TRUE(panel->Violations().empty()) << FirstViolation();
}

INSTANTIATE_TEST_SUITE_P(Outcomes, CorvoPanelOffsetRunTest,
                         ::testing::Values(OffsetRunCase{"TwoBytesSucceed", {kPanelOffsetRun, 0}, 4, 0},
                                           OffsetRunCase{"OtherOutcomeSucceeds", {kPanelOffsetRun, 0, 0x80}, 4, 0},
                                           OffsetRunCase{"NotReady", {kPanelOffsetRun, 0, 0xC4}, 5, 1017},
                                           OffsetRunCase{"Timeout", {kPanelOffsetRun, 0, 0xB2}, 5, 1011}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CorvoReceiveTest, AFreeSyncStartInSubFlowTwoKeepsTheDelayAndStartsTask1004)
{
    m_detector->WriteAttrInt(ids::Attr_UROM_FreesyncSubFlow, 2);
    Push(0x50, {0, 0, 0x01, 0xF4});
    EXPECT_EQ(m_detector->Shared().acqFrameInfo.load(), 500);
    EXPECT_EQ(m_detector->Shared().freeSyncExposureLine.load(), -1);
    EXPECT_EQ(m_detector->Shared().currentCommand.load(), ids::Cmd_StartAcq);
    EXPECT_EQ(Read(ids::Attr_CurrentTask), ids::Cmd_StartAcq);
    const std::vector<RecordedEvent> started = m_client.EventsOf(7);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].param1, ids::Cmd_StartAcq);
    EXPECT_TRUE(WaitUntil([&] { return Posted(corvomsg::kMsgExposureRequest) == 1; }));
    EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorQ2::FFNR:Acq Delay Time 500"));
}

TEST_F(CorvoReceiveTest, AFreeSyncStartInAnotherSubFlowTakesTheLineAndTheConfiguredDelay)
{
    m_detector->WriteAttrInt(ids::Attr_UROM_FreesyncSubFlow, 1);
    m_detector->WriteAttrInt(ids::Attr_UROM_SetDelayTime, 321);
    Push(0x50, {0, 0, 0x01, 0xF4});
    EXPECT_EQ(m_detector->Shared().freeSyncExposureLine.load(), 500);
    EXPECT_EQ(m_detector->Shared().acqFrameInfo.load(), 321);
}

struct ProgressCase {
    const char* name;
    uint32_t done;
    uint32_t total;
    int32_t base;
    int32_t progress;
};

class CorvoFirmwareProgressTest : public CorvoReceiveTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(CorvoFirmwareProgressTest, IsTheBasePlusTheShareDone)
{
    const ProgressCase& c = GetParam();
    m_detector->Shared().fwProgressBase.store(c.base);
    Bytes payload{0};
    for (uint32_t v : {c.done, c.total})
        for (int i = 0; i < 4; ++i) payload.push_back(static_cast<uint8_t>(v >> (8 * i)));
    Push(0xE1, payload);
    EXPECT_EQ(Read(ids::Attr_FWUpdateProgress), c.progress);
}

INSTANTIATE_TEST_SUITE_P(Progress, CorvoFirmwareProgressTest,
                         ::testing::Values(ProgressCase{"Half", 50, 100, 0, 50},
                                           ProgressCase{"HalfOfALargeImage", 100000000, 200000000, 0, 50},
                                           ProgressCase{"AfterTheFirstPart", 1, 4, 50, 75},
                                           ProgressCase{"NoTotal", 7, 0, 10, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

class CorvoHeartbeatReleaseTest : public CorvoReceiveTest {
protected:
    void TearDown() override
    {
        platform::FakeClock::Disable();
        CorvoReceiveTest::TearDown();
    }
    void Heartbeat() { Push(kHeartbeat, {0x27, 0}); }
};

TEST_F(CorvoHeartbeatReleaseTest, ReleasesOncePerInspectTimeoutWhileTheStateIsUnknown)
{
    m_detector->WriteAttrInt(ids::Cfg_OfflineInspectTimeout, 5);
    ASSERT_EQ(Read(ids::Attr_State), ids::Enm_State_Unknown);
    platform::FakeClock::Enable(0x400000);
    m_detector->Shared().releaseTick.store(platform::GetTickCount());

    Heartbeat();
    EXPECT_EQ(Releases(), 0u);
    platform::FakeClock::Advance(5000);
    Heartbeat();
    EXPECT_EQ(Releases(), 0u); // not more than the time-out yet
    platform::FakeClock::Advance(1);
    Heartbeat();
    Heartbeat();
    EXPECT_EQ(Releases(), 1u);
    platform::FakeClock::Advance(4000);
    Heartbeat();
    EXPECT_EQ(Releases(), 1u);
    platform::FakeClock::Advance(1001);
    Heartbeat();
    EXPECT_EQ(Releases(), 2u);
    EXPECT_TRUE(panel->Violations().empty()) << FirstViolation();
}

} // namespace pushestest

} // namespace corvotest

} // namespace corvo
