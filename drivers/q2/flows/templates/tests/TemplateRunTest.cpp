// The template runs' actions driven one by one on the fake tick, with a test
// link that records what is sent: the ACQ2 dark capture's delay and its
// self-capture switch, the dark capture of the free-sync pre-offset flow,
// the option-change wait, the give-up of the two restore states, and the
// synchronous in-run operations with the plug-in's codes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/flows/templates/Q2TemplateFlow.h"
#include "drivers/q2/common/Q2CalibrationSetup.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/proto/Q2Request.h"
#include "drivers/q2/tests/Q2DetectorFixture.h"
#include "framework/plugins/SysDll.h"
#include "platform/clock/TickClock.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "testing/SimCalibrationLookup.h"
#include "testing/TickPump.h"

namespace q2 {

namespace q2test {
namespace {

/// What an action answers when its row's transition is to be taken.
constexpr int32_t kRowTaken = 1;

/// One request the test link took: command and payload.
struct SentRequest {
    uint8_t cmd;
    std::vector<uint8_t> payload;
};

class TemplateRunTest : public Q2DetectorTest {
protected:
    /// The detector with Q2_FSM parked (a machine without rows or thread) in
    /// Ready, a link that takes every request and answers each with success.
    CDetectorQ2& Prepare()
    {
        CDetectorQ2& d = Create();
        platform::FakeClock::Enable(500000);
        Access::ParkMainMachine(d, q2state::kReady);
        // Connected, so that a run's end restores the state it saved.
        d.WriteAttrInt(ids::Attr_ConnState, 4);
        d.Link().Seam().send = [this](CQ2Request& request) {
            std::lock_guard<std::mutex> lock(m_sentMutex);
            const uint8_t* payload = request.Packet() + 10;
            m_sent.push_back({request.Cmd(), std::vector<uint8_t>(payload, payload + request.PayloadLength())});
            return true;
        };
        d.Link().Seam().ack = [](uint8_t, uint32_t& result) {
            result = 0;
            return true;
        };
        d.Link().Seam().drop = [](uint8_t) {};
        return d;
    }

    // The detector goes down on the fake tick, which Destroy moves along.
    void TearDown() override { Destroy(); }

    /// Runs `work` while the tick pump moves the fake tick by `stepMs`
    /// whenever a thread waits on it and every thread has gone as far as it
    /// can without it (MoveTickDuring); the fake ms that passed.
    static uint32_t WithTickMoving(const std::function<void()>& work, uint32_t stepMs = 5)
    {
        const uint32_t start = platform::GetTickCount();
        MoveTickDuring(work, stepMs);
        return platform::GetTickCount() - start;
    }

    std::vector<SentRequest> Sent()
    {
        std::lock_guard<std::mutex> lock(m_sentMutex);
        return m_sent;
    }

    ISimCalibrationControl& Calibration()
    {
        ISimCalibrationControl* control = fpdtest::SimCalibrationControlOf(m_calibrationLib, m_detector->Calibration());
        if (control == nullptr) throw std::runtime_error("no SimCalibration control");
        return *control;
    }

private:
    std::mutex m_sentMutex;
    std::vector<SentRequest> m_sent;
    sysutil::sysdll m_calibrationLib;
};

// --- The ACQ2 dark capture of the cycle acquisition ---------------------------------

struct Acq2Case {
    const char* name;
    int32_t cfgProduct;
    int32_t romProduct;
    int32_t clearDelay;
    int32_t expWindow;
    std::vector<uint8_t> acq2Payload;
    bool selfCaptureFirst;
};

std::ostream& operator<<(std::ostream& out, const Acq2Case& c) { return out << c.name; }

class Acq2CaptureTest : public TemplateRunTest, public ::testing::WithParamInterface<Acq2Case> {};

TEST_P(Acq2CaptureTest, SendsTheDelayAsThePanelTakesIt)
{
    const Acq2Case& c = GetParam();
    CDetectorQ2& d = Prepare();
    d.WriteAttrInt(ids::Cfg_ProductNo, c.cfgProduct);
    d.WriteAttrInt(ids::Cfg_ClearAcqParam_DelayTime, c.clearDelay);
    d.Records().userRom.ProductNo = c.romProduct;
    d.Records().userRom.ExpWindowTime = c.expWindow;
    int32_t result = 0;
    const uint32_t passed = WithTickMoving([&] { result = d.Flows().Templates().CaptureCycleDarkImage(); });
    EXPECT_EQ(result, 1);
    EXPECT_GE(passed, 1000u) << "a second passes before ACQ2";
    std::vector<SentRequest> expected;
    if (c.selfCaptureFirst) expected.push_back({0x08, {0x01, 0x05, 0x00, 0x00, 0x00, 0x00}});
    expected.push_back({0x26, c.acq2Payload});
    const std::vector<SentRequest> sent = Sent();
    ASSERT_EQ(sent.size(), expected.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].cmd, expected[i].cmd) << i;
        EXPECT_EQ(sent[i].payload, expected[i].payload) << i;
    }
    const uint16_t delay = static_cast<uint16_t>(c.acq2Payload[0] << 8 | c.acq2Payload[1]);
    EXPECT_EQ(d.StepWaits().WaitMs().load(), delay + 6000) << "the last answer may come 6 s after the delay";
}

INSTANTIATE_TEST_SUITE_P(
    Delays, Acq2CaptureTest,
    ::testing::Values(Acq2Case{"LimitIsOneLess", 12, 12, 42240, 0, {0xA4, 0xFF}, false},
                      Acq2Case{"ZeroIsOne", 12, 12, 0, 0, {0x00, 0x01}, false},
                      Acq2Case{"Product51TakesTheExposureWindow", 12, 51, 700, 500, {0x01, 0xF4}, false},
                      Acq2Case{"Product45SwitchesSelfCaptureFirst", 45, 45, 300, 0, {0x01, 0x2C}, true},
                      Acq2Case{"Product60SwitchesSelfCaptureFirst", 60, 60, 300, 0, {0x01, 0x2C}, true}),
    [](const ::testing::TestParamInfo<Acq2Case>& info) { return std::string(info.param.name); });

// --- The requested dark capture -------------------------------------------------------

TEST_F(TemplateRunTest, DarkCaptureOfTheFreeSyncPreOffsetFlowIsTheBareCapture)
{
    CDetectorQ2& d = Prepare();
    d.Records().userRom.FreesyncSubFlow = 1;
    ASSERT_EQ(d.Flows().Templates().CaptureDarkImage(), 1);
    d.Records().userRom.FreesyncSubFlow = 0;
    ASSERT_EQ(d.Flows().Templates().CaptureDarkImage(), 1);
    const std::vector<SentRequest> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].cmd, 0x25);
    EXPECT_TRUE(sent[0].payload.empty());
    EXPECT_EQ(sent[1].cmd, 0x06);
    EXPECT_EQ(sent[1].payload, (std::vector<uint8_t>{0x03, 0xE8}));
}

// A dark frame of type 0 that the machine takes starts the wait for the
// panel's readiness afresh: 1000 ms, the answers and steps of before gone.
TEST_F(TemplateRunTest, ADarkFrameOfTypeZeroStartsTheReadinessWaitWhereTheMachineTakesIt)
{
    CDetectorQ2& d = Prepare();
    d.StepWaits().WaitMs().store(4321);
    d.Link().Steps().step.store(3);
    EXPECT_EQ(d.Flows().Templates().ArmFpdReadyWait(), kRowTaken);
    EXPECT_EQ(d.StepWaits().WaitMs().load(), 1000);
    EXPECT_EQ(d.Link().Steps().step.load(), 1);
}

// A request answered with an error ends the run once, however many ticks
// pass before the failure event moves the machine on.
TEST_F(TemplateRunTest, ARefusedDarkCaptureFailsTheRunOnce)
{
    CDetectorQ2& d = Prepare();
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_OffsetGeneration, false), 1);
    Access::PostedToMain(d);
    d.Link().Seam().ack = [](uint8_t, uint32_t& result) {
        result = 1021;
        return true;
    };
    ASSERT_EQ(d.Flows().Templates().CaptureDarkImage(), 1);
    for (int i = 0; i < 5; ++i) {
        platform::FakeClock::Advance(15);
        EXPECT_EQ(d.Flows().Templates().WaitDarkCaptureAck(), 0);
    }
    int failures = 0;
    bool failedEvent = false;
    for (const FsmMessage& m : Access::MessagesPostedToMain(d)) {
        if (m.message == q2msg::kMsgTaskFailed) {
            ++failures;
            EXPECT_EQ(m.DataEx(), 1021u);
        }
        failedEvent = failedEvent || m.message == q2msg::kMsgSequenceAckFailed;
    }
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(failedEvent);
}

// --- The option-change wait ------------------------------------------------------------

TEST_F(TemplateRunTest, StartWaitsAtMostThirtySecondsForTheOptionChange)
{
    CDetectorQ2& d = Prepare();
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_OffsetGeneration, false), 1);
    d.WriteAttrInt(ids::Attr_CurrentCorrectOption, 0x20000);
    d.Shared().hwCorrectionSwitching = true;
    int32_t result = -1;
    const uint32_t passed = WithTickMoving([&] { result = d.Flows().Templates().EnterGenerateOffset(); }, 10);
    EXPECT_GE(passed, 30000u);
    // The tick pump runs in real time and may move on while the wait's
    // thread is slow to see the limit under load.
    EXPECT_LT(passed, 31000u);
    EXPECT_EQ(result, 0) << "the option was not cleared";
    bool failed21 = false;
    for (const FsmMessage& m : Access::MessagesPostedToMain(d))
        failed21 = failed21 || (m.message == q2msg::kMsgTaskFailed && m.DataEx() == 21u);
    EXPECT_TRUE(failed21);
}

TEST_F(TemplateRunTest, StartGoesOnOnceTheOptionChangeEnds)
{
    CDetectorQ2& d = Prepare();
    d.WriteAttrInt(ids::Attr_CurrentCorrectOption, 0);
    d.Shared().hwCorrectionSwitching = true;
    int32_t result = -1;
    const uint32_t passed = WithTickMoving([&] {
        // The change ends 200 ms into the wait.
        std::thread ender([&] {
            platform::Sleep(200);
            d.Shared().hwCorrectionSwitching = false;
        });
        result = d.Flows().Templates().EnterGenerateOffset();
        ender.join();
    }, 10);
    EXPECT_EQ(result, 1);
    EXPECT_GE(passed, 200u);
    // Well before the wait's own 30 s limit.
    EXPECT_LT(passed, 10000u);
}

// --- The restore states' limit ----------------------------------------------------------

TEST_F(TemplateRunTest, EndedRunGivesUpTheRestoreAfterItsLimitAndIsReadyAgain)
{
    CDetectorQ2& d = Prepare();
    d.MarkReady();
    d.MarkBusy();
    d.Shared().currentCommand = ids::Cmd_FinishGenerationProcess;
    ASSERT_EQ(d.Flows().Templates().EnterRecoverCorrection(), 1);
    platform::FakeClock::Advance(3000);
    EXPECT_EQ(d.Flows().Templates().RecoverCorrectionTick(), 0);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Busy);
    platform::FakeClock::Advance(15);
    EXPECT_EQ(d.Flows().Templates().RecoverCorrectionTick(), 1);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(d.Shared().currentCommand.load(), 0) << "a later restore ends no other task";
    EXPECT_TRUE(WaitUntil([&] { return Contains(Log(), "CDetectorQ2::Recover correction setting failed."); }));
}

TEST_F(TemplateRunTest, AbortedRunGivesUpTheRestoreAfterItsLimitAndReportsTheCancel)
{
    CDetectorQ2& d = Prepare();
    d.MarkReady();
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_GainInit, false), 1);
    d.MarkBusy();
    Access::PostedToMain(d);
    ASSERT_EQ(d.Flows().Templates().AbortCalibration(), kRowTaken);
    ASSERT_EQ(d.Flows().Templates().EnterRecoverCorrection(), kRowTaken);
    platform::FakeClock::Advance(3000);
    EXPECT_EQ(d.Flows().Templates().AbortedRecoverTick(), 0);
    platform::FakeClock::Advance(15);
    EXPECT_EQ(d.Flows().Templates().AbortedRecoverTick(), kRowTaken);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
    bool cancelled = false;
    for (const FsmMessage& m : Access::MessagesPostedToMain(d))
        cancelled = cancelled || (m.message == q2msg::kMsgTaskCanceled && m.Data() == static_cast<uint32_t>(ids::Cmd_GainInit));
    EXPECT_TRUE(cancelled);
    // The abort is over: the next end of a run reports success.
    Tracker().EndTask();
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_FinishGenerationProcess, false), 1);
    Access::PostedToMain(d);
    ASSERT_EQ(d.Flows().Templates().EndCalibration(), 1);
    const std::vector<FsmMessage> posted = Access::MessagesPostedToMain(d);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, q2msg::kMsgTaskSucceeded);
    EXPECT_EQ(posted[0].Data(), static_cast<uint32_t>(ids::Cmd_FinishGenerationProcess));
}

// --- Synchronous operations --------------------------------------------------------------

TEST_F(TemplateRunTest, GridGenerationAnswersThePluginsCodeWithoutFailingTheTask)
{
    CDetectorQ2& d = Prepare();
    ASSERT_EQ(Tracker().StartTask(ids::Cmd_GainInit, false), 1);
    Access::PostedToMain(d);
    ASSERT_TRUE(Calibration().FailOperation("GridGeneration", 3008));
    EXPECT_EQ(d.CalibrationSetup().GridGeneration(), 3008);
    EXPECT_TRUE(Access::PostedToMain(d).empty()) << "the run goes on";
    EXPECT_TRUE(WaitUntil([&] { return Contains(Log(), "CDetectorQ2::GridGeneration errorCode:3008"); }));
}

TEST_F(TemplateRunTest, SelectionsMapANegativeResultToTheGeneralError)
{
    CDetectorQ2& d = Prepare();
    ASSERT_TRUE(Calibration().FailOperation("GainSelectCurrent", -2));
    ASSERT_TRUE(Calibration().FailOperation("DefectSelectCurrent", -1));
    EXPECT_EQ(d.Flows().Templates().SelectGainCurImage(0, 1), fpd::kCaliGeneralError);
    EXPECT_EQ(d.Flows().Templates().SelectDefectCurImage(0), fpd::kCaliGeneralError);
    ASSERT_TRUE(Calibration().FailOperation("GainSelectCurrent", 3005));
    EXPECT_EQ(d.Flows().Templates().SelectGainCurImage(0, 1), 3005);
    ASSERT_TRUE(Calibration().FailOperation("GainGeneration", 3006));
    EXPECT_EQ(d.CalibrationSetup().GenerateGainFile(), 3006);
    EXPECT_EQ(Read(5024), 0) << "no gain template";
}

} // namespace
} // namespace q2test

} // namespace q2
