// Who posts the messages that take the return-to-idle rows back to Ready: one
// case per poster, run against parked machines, posts its event. Actions
// run with the link seam (every send goes, or every send fails, and every
// awaited command gets the scripted answer); pushes and answers go through
// OnPacket as the receive thread hands them over.
//
// kMsgDownloadDropped (leaving an acknowledged download) has a row but no poster in
// this driver, so it has no case here.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "drivers/q2/flows/connect/Q2ConnectFlow.h"
#include "drivers/q2/flows/templates/Q2TemplateFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/flows/acquisition/Q2AcquisitionFlow.h"
#include "drivers/q2/flows/config/Q2ConfigFlow.h"
#include "drivers/q2/flows/powercontrol/Q2PowerControlFlow.h"
#include "drivers/q2/flows/reset/Q2ResetFlow.h"
#include "drivers/q2/flows/status/Q2StatusFlow.h"
#include "drivers/q2/flows/transfer/Q2TransferFlow.h"
#include "drivers/q2/tests/Q2ReceiveFixture.h"
#include "platform/clock/TickClock.h"

namespace q2 {

namespace {

using Access = CDetectorQ2TestAccess;

class Q2ReturnToIdlePostersTest;
using Poster = std::function<void(Q2ReturnToIdlePostersTest&, CDetectorQ2&)>;

struct PosterCase {
    const char* name;
    uint32_t event;
    Poster run;
};

void PrintTo(const PosterCase& c, std::ostream* out) { *out << c.name; }

class Q2ReturnToIdlePostersTest : public Q2ReceiveTest, public ::testing::WithParamInterface<PosterCase> {
public:
    using Q2ReceiveTest::Posted;
    using Q2ReceiveTest::Push;
    using Q2ReceiveTest::Respond;

    void SetUp() override
    {
        Q2ReceiveTest::SetUp();
        platform::FakeClock::Enable(kStart);
        detector->Link().Seam().send = [this](CQ2Request&) { return sendOk; };
        detector->Link().Seam().ack = [this](uint8_t, uint32_t& result) {
            if (!answer) return false;
            result = *answer;
            return true;
        };
        detector->Link().Seam().drop = [](uint8_t) {};
        detector->Link().Steps().Restart();
    }

    void TearDown() override
    {
        platform::FakeClock::Disable();
        Q2ReceiveTest::TearDown();
    }

    static constexpr uint32_t kStart = 300000;
    bool sendOk = true;
    std::optional<uint32_t> answer;
};

TEST_P(Q2ReturnToIdlePostersTest, PostsItsEvent)
{
    const PosterCase& c = GetParam();
    c.run(*this, *detector);
    std::vector<uint32_t> events;
    for (const Q2Post& p : Posted()) events.push_back(p.event);
    EXPECT_NE(std::find(events.begin(), events.end(), c.event), events.end())
        << "posted: " << ::testing::PrintToString(events);
}

constexpr int32_t kNormalMode = 1;
constexpr uint32_t kRefused = 1001;

const PosterCase kCases[] = {
    // 11: nothing to resume.
    {"PostConnectWithNothingToResume", q2msg::kMsgNothingToResume,
     [](auto&, CDetectorQ2& d) { d.Flows().ConnectFlow().EnterPostConnect(); }},
    {"SyncCancelOutsideATemplateRun", q2msg::kMsgNothingToResume,
     [](auto& t, CDetectorQ2& d) {
         d.Modes().Install(std::make_unique<fpdtest::FakeAcquireMode>(kNormalMode));
         t.answer = 0;
         d.Flows().PowerControl().SyncCancel();
     }},
    // 55: an acquisition ended or was given up.
    {"PanelBusyEndsPush", q2msg::kMsgPanelFinished,
     [](auto& t, CDetectorQ2& d) {
         d.Shared().panelBusy = true;
         t.Push(0xEB, {0xEC, 0});
     }},
    {"AcquisitionCommandFailed", q2msg::kMsgPanelFinished,
     [](auto&, CDetectorQ2& d) {
         d.Modes().Install(std::make_unique<fpdtest::FakeAcquireMode>(kNormalMode));
         d.Flows().Acquisition().AfterAcqCmdFailed();
     }},
    // 64: the make flow asked for a mode without a template run.
    {"TemplateMakeFlowNotSentOutsideARun", q2msg::kMsgTemplateFlowNone,
     [](auto& t, CDetectorQ2& d) {
         d.Modes().Install(std::make_unique<fpdtest::FakeAcquireMode>(kNormalMode));
         t.sendOk = false;
         d.Flows().Templates().EnterTemplateMakeFlow();
     }},
    // 77 and 78: the reset's start-up wait and read-back.
    {"ResetReadBackFinished", q2msg::kMsgResetDone,
     [](auto& t, CDetectorQ2& d) {
         d.Link().Steps().step.store(3);
         t.answer = 0;
         d.Flows().Reset().Resetting();
     }},
    {"ResetRefused", q2msg::kMsgResetFailed,
     [](auto& t, CDetectorQ2& d) {
         t.answer = kRefused;
         d.Flows().Reset().WaitFPDStartUp();
     }},
    {"ResetReadBackRefused", q2msg::kMsgResetFailed,
     [](auto& t, CDetectorQ2& d) {
         t.answer = kRefused;
         d.Flows().Reset().Resetting();
     }},
    // 83: the download step failed.
    {"DownloadRefused", q2msg::kMsgDownloadFailed,
     [](auto& t, CDetectorQ2& d) {
         t.answer = kRefused;
         d.Flows().Transfer().DownloadFile();
     }},
    // 94: a wait reports a failure; here the Wi-Fi scan list's.
    {"ScanListRefused", q2msg::kMsgSequenceAckFailed,
     [](auto& t, CDetectorQ2& d) {
         ASSERT_EQ(d.Flows().Status().ReadWifiScanList(), 1);
         t.answer = kRefused;
         d.Flows().Transfer().WaitAsyncCmdFinish();
     }},
    // 96: a configuration write, ROM write or recovery without success.
    {"RecoveryRefused", q2msg::kMsgWriteFailed,
     [](auto& t, CDetectorQ2& d) {
         t.answer = kRefused;
         d.Flows().Config().RecoverConfig();
     }},
    // 105: the panel is awake.
    {"WakeupAnswer", q2msg::kMsgPanelAwake,
     [](auto& t, CDetectorQ2& d) {
         t.Respond(0x0B, 0x80, {0xA1});
         t.Posted();
         uint32_t code = 0;
         EXPECT_TRUE(d.GetAck(0x0B, code));
     }},
    {"WakeupPush", q2msg::kMsgPanelAwake, [](auto& t, CDetectorQ2&) { t.Push(0x0B, {0xA1}); }},
    {"ReadyAfterSleeping", q2msg::kMsgPanelAwake,
     [](auto&, CDetectorQ2& d) {
         d.SetDetectorState(ids::Enm_State_Sleeping);
         d.Shared().sleepWakeTick = platform::GetTickCount() - 7000;
         d.ChangeState(ids::Enm_State_Ready, true);
     }},
    // 187: the self-initialisation wait gave up.
    {"SelfInitGivenUp", q2msg::kMsgConfigFailed,
     [](auto&, CDetectorQ2& d) {
         // The last write was acknowledged at tick 0, 300 s ago, and the
         // panel still reports itself busy.
         d.Shared().panelBusy = true;
         d.Flows().Config().WaitSelfInit();
     }},
    // 234: the panel could not go to sleep.
    {"SleepFailedPush", q2msg::kMsgSleepFailed, [](auto& t, CDetectorQ2&) { t.Push(0x0A, {0xA2}); }},
};

INSTANTIATE_TEST_SUITE_P(Posters, Q2ReturnToIdlePostersTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

} // namespace q2
