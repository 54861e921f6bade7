// The software calibration template actions run one by one against the
// strict simulated panel and SimCalibration, the machine parked: the entries
// of the gain, defect and lag generations by the correction option, the
// offset generation's start, the plug-in's preparation after its pause, the
// capture requests on the wire and their answers, the abort check of every
// capture start, the offset file with the plug-in's result, the end and abort
// of a calibration task, and the wait for a running correction switch.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <string>
#include <vector>

#include "drivers/corvo/tests/CorvoTemplateFixture.h"
#include "fpd/FpdCaliFrameInfo.h"
#include "platform/clock/TickClock.h"
#include "testing/Polling.h"
#include "testing/TextChecks.h"
#include "testing/TickPump.h"

namespace corvo {
namespace corvotest {
namespace {

using D = CCorvoTemplateFlow;

// The one option in the entry table with which a lag generation goes on. It contains the bit
// 0x20000, but that bit alone is refused with 21, in Acq2 as well.
constexpr int32_t kLagOption = 0x160000;

// One entry of a generation: the option, the Acq2 setting and the plug-in's answer before it, then
// the outcome. A null `init` means the entry must stop at its option check, before it makes a call
// to the plug-in.
struct EntryCase {
    const char* name;
    TemplateAction action;
    int32_t option;
    bool acq2;
    const char* failInit; ///< the plug-in's init that fails with 16, or null
    int32_t command;
    int32_t code;         ///< 0: the entry succeeds
    const char* init;     ///< the plug-in's init the entry calls when it goes on
};

TEST_F(CorvoTemplateTaskTest, EntriesGoOnOnlyWithTheOptionTheirTemplateNeeds)
{
    // The accepted options differ by template. Gain goes on with 0x20000 or 0x1 but not with
    // 0x30000, which adds 0x10000 to the accepted 0x20000. Defect refuses 0x10000 outside Acq2 and
    // accepts it inside, while Acq2 does not help the lag entry on 0x20000. A refused option gives
    // 21; 16 is the plug-in's own result passed on.
    const EntryCase cases[] = {
        {"GainOnPostOffset", &D::EnterGenerateGain, 0x20000, false, nullptr, ids::Cmd_GainInit, 0, "GainInit()"},
        {"GainOnHwPreOffset", &D::EnterGenerateGain, 0x1, false, nullptr, ids::Cmd_GainInit, 0, "GainInit()"},
        {"GainOnPreAndPostOffset", &D::EnterGenerateGain, 0x30000, false, nullptr, ids::Cmd_GainInit, 21, nullptr},
        {"GainOnOffsetAndGain", &D::EnterGenerateGain, 0x60000, false, nullptr, ids::Cmd_GainInit, 21, nullptr},
        {"GainWithoutOffsetInAcq2", &D::EnterGenerateGain, 0, true, nullptr, ids::Cmd_GainInit, 0, "GainInit()"},
        {"GainInitRefused", &D::EnterGenerateGain, 0x20000, false, "GainInit", ids::Cmd_GainInit, 16, "GainInit()"},
        {"DefectOnPostOffset", &D::EnterGenerateDefect, 0x20000, false, nullptr, ids::Cmd_DefectInit, 0, "DefectInit()"},
        {"DefectOnPreOffset", &D::EnterGenerateDefect, 0x10000, false, nullptr, ids::Cmd_DefectInit, 21, nullptr},
        {"DefectOnPreOffsetInAcq2", &D::EnterGenerateDefect, 0x10000, true, nullptr, ids::Cmd_DefectInit, 0, "DefectInit()"},
        {"DefectInitRefused", &D::EnterGenerateDefect, 0x20000, false, "DefectInit", ids::Cmd_DefectInit, 16, "DefectInit()"},
        {"LagOnFullSoftwareCorrection", &D::EnterGenerateLag, kLagOption, false, nullptr, ids::Cmd_LagInit, 0, "LagInit()"},
        {"LagOnPostOffset", &D::EnterGenerateLag, 0x20000, false, nullptr, ids::Cmd_LagInit, 21, nullptr},
        {"LagOnPostOffsetInAcq2", &D::EnterGenerateLag, 0x20000, true, nullptr, ids::Cmd_LagInit, 21, nullptr},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetOption(c.option);
        SetAcq2(c.acq2);
        // A result of 0 lifts the refusal an earlier row set, so a row does not depend on its
        // place in the table.
        Calibration().FailOperation("GainInit", 0);
        Calibration().FailOperation("DefectInit", 0);
        if (c.failInit != nullptr) Calibration().FailOperation(c.failInit, 16);
        InGenerationMode(corvomode::kGainTemplate);
        // Starting from Ready makes the Busy seen after a successful entry the entry's own doing.
        m_detector->UpdateDetectorState(ids::Enm_State_Ready, false);
        m_detector->Shared().correctionTransaction.store(c.command);
        // The two results are dropped on purpose: reading them clears what the setup recorded, so
        // the comparisons below see just what the entry called and posted.
        NewCalls();
        Posts();

        // The parentheses around the member access are required, because a call binds tighter than
        // `.*`.
        const bool entered = (Templates().*c.action)();

        EXPECT_EQ(entered, c.code == 0);
        const std::vector<std::string> calls = NewCalls();
        if (c.init == nullptr) {
            // `calls.front()` is evaluated just when the expectation fails, that is when the
            // vector has an element, so an empty vector is not read.
            EXPECT_TRUE(calls.empty()) << calls.front();
        } else {
            // The entry aborts whatever the plug-in had open before it calls the init. Both calls
            // are also expected in the rows where the init is refused with 16, since the refusal
            // is known only after the call.
            EXPECT_EQ(calls, (std::vector<std::string>{"AbortCalibration()", c.init}));
        }
        if (c.code == 0) {
            EXPECT_EQ(Posts(), (std::vector<Post>{Succeeded(c.command)}));
            EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Busy);
            // The generation's mode stays for the client's captures.
            EXPECT_EQ(m_detector->Modes().CurrentId(), corvomode::kGainTemplate);
        } else {
            // Either refusal, by option or by plug-in, posts a single failure under the entry's
            // command and leaves the generation's mode, so the next command does not find the
            // detector in it.
            EXPECT_EQ(Posts(), (std::vector<Post>{Failed(c.command, c.code)}));
            EXPECT_TRUE(BackToNormal());
        }
    }
}

// Covers both ways into an offset run. StartOffsetGeneration makes no plug-in call itself: it
// posts nothing in sub-flow 0 and the at-once message in sub-flow 2. PrepareOffsetCycle calls the
// plug-in directly. With option 0x20000 both return false, post 21 and make no plug-in call.
TEST_F(CorvoTemplateTaskTest, OffsetStartsOnlyWithoutCorrectionAndAtOnceInTheSecondSubFlow)
{
    struct Case {
        const char* name;
        TemplateAction action;
        int32_t option;
        int32_t subFlow;
        bool started;
        std::vector<Post> posts;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"Offset", &D::StartOffsetGeneration, 0, 0, true, {}, {}},
        {"OffsetSubFlow2", &D::StartOffsetGeneration, 0, 2, true, {Plain(corvomsg::kMsgPrepareOffsetAtOnce)}, {}},
        {"OffsetOnPostOffset", &D::StartOffsetGeneration, 0x20000, 0, false, {Failed(ids::Cmd_OffsetGeneration, 21)}, {}},
        {"Cycle", &D::PrepareOffsetCycle, 0, 0, true, {}, {"PrepareOffsetGeneration()"}},
        {"CycleOnPostOffset", &D::PrepareOffsetCycle, 0x20000, 0, false, {Failed(ids::Cmd_OffsetGeneration, 21)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetOption(c.option);
        m_detector->WriteAttrInt(ids::Attr_UROM_FreesyncSubFlow, c.subFlow);
        InGenerationMode(corvomode::kOffsetTemplate);
        PlugInAsksForNoFrame();
        NewCalls();
        Posts();
        EXPECT_EQ((Templates().*c.action)(), c.started);
        EXPECT_EQ(Posts(), c.posts);
        EXPECT_EQ(NewCalls(), c.calls);
        // An accepted start must stay in the offset mode for the captures that follow; a refused
        // one must have left it.
        EXPECT_EQ(BackToNormal(), !c.started);
    }
}

// The step returns true even when the plug-in refuses with 16. The failure travels in the posts
// instead, the step's failure first and then the task's with the plug-in's code, so a caller can't
// rely on the return value.
TEST_F(CorvoTemplateTaskTest, PluginPreparesTheOffsetAfterThreeSecondsAndItsErrorFailsTheTask)
{
    for (const int32_t error : {0, 16}) {
        SCOPED_TRACE(error);
        Calibration().FailOperation("PrepareOffsetGeneration", error);
        PlugInAsksForNoFrame();
        NewCalls();
        Posts();
        uint32_t paused = 0;
        bool result = false;
        // The action pauses on the tick, so it has to run while the fake tick moves. Both tick
        // readings are taken inside the lambda so that they come from that same clock.
        OnMovingFakeTick([&] {
            const uint32_t start = platform::GetTickCount();
            result = Templates().PrepareOffsetGeneration();
            paused = platform::TicksSince(start);
        });
        EXPECT_TRUE(result);
        // Just the lower bound matters here: the plug-in must not be asked before the 3000 ms are
        // over.
        EXPECT_GE(paused, 3000u);
        EXPECT_EQ(NewCalls(), (std::vector<std::string>{"PrepareOffsetGeneration()"}));
        const std::vector<Post> expected =
            error == 0 ? std::vector<Post>{}
                       : std::vector<Post>{Plain(corvomsg::kMsgStepFailed), Failed(ids::Cmd_OffsetGeneration, error)};
        EXPECT_EQ(Posts(), expected);
    }
}

// Checks what each capture start puts on the wire and how long it allows for the answer. The
// starts post nothing themselves; the outcome comes later from the matching wait action.
TEST_F(CorvoTemplateTaskTest, CaptureRequestsCarryTheirTimesAndLimits)
{
    struct Case {
        const char* name;
        TemplateAction action;
        int32_t darkValue;  ///< DarkRequestValue before
        int32_t subFlow;
        int32_t product;    ///< Cfg_ProductNo
        std::vector<std::pair<int32_t, std::vector<uint8_t>>> requests;
        int32_t ackTimeout;
    };
    // Times go out high byte first: 0x03E8 is 1000, and 0x00FA in the table below is 250.
    const std::vector<uint8_t> t1000{0x03, 0xE8};
    // A requested capture allows its own time plus 3000 ms: 1000 gives 4000 and 250 gives 3250.
    // The first capture and the pre-offset capture stay at 3000. In sub-flow 2 the pre-offset
    // capture sends 0x06 with the time in place of 0x25, and for product 45 the cycle capture
    // sends 0x08 ahead of 0x26.
    const Case cases[] = {
        {"FirstCapture", &D::GenerateOffsetTemplate, 0, 0, 12, {{0x06, t1000}}, 3000},
        {"RequestedCapture", &D::StartOffsetCapture, 1000, 0, 12, {{0x06, t1000}}, 4000},
        {"RequestedCaptureOwnTime", &D::StartOffsetCapture, 250, 0, 12, {{0x06, {0x00, 0xFA}}}, 3250},
        {"PreOffsetCapture", &D::StartPreOffsetCapture, 1000, 0, 12, {{0x25, {0, 0}}}, 3000}, // no payload: two zero bytes
        {"PreOffsetCaptureSubFlow2", &D::StartPreOffsetCapture, 1000, 2, 12, {{0x06, t1000}}, 3000},
        {"CycleCapture", &D::StartOffsetCycleCapture, 1000, 0, 12, {{0x26, {0x01, 0xF4}}}, 6500},
        {"CycleCaptureSelfCapturing", &D::StartOffsetCycleCapture, 1000, 0, 45,
         {{0x08, {1, 5, 0, 0, 0, 0}}, {0x26, {0x01, 0xF4}}}, 6500},
    };
    // The cycle capture sends this delay and not the dark request value: 500 is 0x01F4, the
    // payload expected with 0x26, although its rows store 1000 as the dark value.
    m_detector->WriteAttrInt(ids::Cfg_ClearAcqParam_DelayTime, 500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_detector->Shared().darkRequestValue.store(c.darkValue);
        m_detector->WriteAttrInt(ids::Attr_UROM_FreesyncSubFlow, c.subFlow);
        m_detector->WriteAttrInt(ids::Cfg_ProductNo, c.product);
        // The previous row's capture may still have traffic under way. Waiting for quiet before
        // the log is cleared keeps those late entries out of this row's requests.
        ASSERT_TRUE(Quiet());
        panel->ClearLog();
        Posts();
        EXPECT_TRUE((Templates().*c.action)());
        // The command channel's requests only: a capture makes the panel send
        // its frame, whose control frames the driver echoes on the image
        // channel whenever its receive thread gets to them (in this case or
        // the next one).
        std::vector<std::pair<int32_t, std::vector<uint8_t>>> sent;
        for (const SimCorvoLogEntry& e : Sent())
            if (e.channel == SimChannel::Command) sent.emplace_back(e.command, e.payload);
        EXPECT_EQ(sent, c.requests);
        EXPECT_EQ(m_detector->Shared().ackTimeout.load(), c.ackTimeout);
        // The first capture finds 0 and fills in 1000, which later captures then use. A value that
        // is already set, such as 250, must survive the capture.
        EXPECT_EQ(m_detector->Shared().darkRequestValue.load(), c.darkValue == 0 ? 1000 : c.darkValue);
        EXPECT_TRUE(Posts().empty());
        EXPECT_TRUE(panel->Violations().empty()) << FirstViolation();
    }
}

TEST_F(CorvoTemplateTaskTest, EveryCaptureStartEndsThePendingAbortInsteadOfCapturing)
{
    for (const auto& [name, action] : std::vector<std::pair<const char*, TemplateAction>>{
             {"FirstCapture", &D::GenerateOffsetTemplate},
             {"RequestedCapture", &D::StartOffsetCapture},
             {"PreOffsetCapture", &D::StartPreOffsetCapture},
             {"CycleCapture", &D::StartOffsetCycleCapture}}) {
        SCOPED_TRACE(name);
        // Set again for each action, since the action under test consumes the flag.
        m_detector->Shared().abortPending.store(true);
        panel->ClearLog();
        NewCalls();
        // False tells the machine that no capture is under way. The abort is then carried on by
        // the posted message, after the plug-in was told to finish, and nothing may reach the
        // panel.
        EXPECT_FALSE((Templates().*action)());
        EXPECT_FALSE(m_detector->Shared().abortPending.load());
        EXPECT_EQ(NewCalls(), (std::vector<std::string>{"FinishGenerationProcess()"}));
        EXPECT_EQ(Posts(), (std::vector<Post>{Plain(corvomsg::kMsgAbortCalibration)}));
        EXPECT_TRUE(Sent().empty());
    }
}

TEST_F(CorvoTemplateTaskTest, CaptureThatCannotBeSentFailsTheOffsetWith22)
{
    // Closing the connection first makes the send itself fail, so the 22 comes from the start
    // action and not from a wait that ran out. The start also restores the normal mode, as no wait
    // action will follow to do it.
    m_detector->Connection()->Close();
    InGenerationMode(corvomode::kOffsetTemplate);
    EXPECT_FALSE(Templates().GenerateOffsetTemplate());
    EXPECT_EQ(Posts(), (std::vector<Post>{Plain(corvomsg::kMsgStepFailed), Failed(ids::Cmd_OffsetGeneration, 22)}));
    EXPECT_TRUE(BackToNormal());
}

TEST_F(CorvoTemplateTaskTest, CapturesTakeThreeAnswersAndLeaveTheLastForTheFrame)
{
    m_detector->WriteAttrInt(ids::Cfg_ClearAcqParam_DelayTime, 500);
    struct Case {
        TemplateAction start;
        TemplateAction wait;
        uint8_t command;
    };
    // The two captures share one answer pattern but have separate wait actions, so each start is
    // paired with its own wait and the command whose answers it reads.
    for (const Case& c : {Case{&D::GenerateOffsetTemplate, &D::WaitOffsetPrep, 0x06},
                          Case{&D::StartOffsetCycleCapture, &D::WaitOffsetCycleAck, 0x26}}) {
        SCOPED_TRACE(int(c.command));
        const TemplateAction start = c.start;
        const TemplateAction wait = c.wait;
        const uint8_t command = c.command;
        ASSERT_TRUE((Templates().*start)());
        ASSERT_TRUE(Quiet());
        int32_t looks = 0;
        // The wait action does not block. It looks once and returns false until its last step is
        // through, so it is polled here as the machine would poll it.
        ASSERT_TRUE(WaitUntil([&] {
            ++looks;
            return (Templates().*wait)();
        }));
        // Three answers need at least three looks, because a look moves on by one answer at most.
        // More looks are fine, as an answer may not have arrived yet.
        EXPECT_GE(looks, 3);
        int32_t result = -1;
        // The wait must have left the last answer in place: it can still be fetched here, with
        // result 0. Had the wait taken it, this call would find nothing.
        EXPECT_TRUE(m_detector->GetAck(command, &result, false));
        EXPECT_EQ(result, 0);
        for (const Post& p : Posts()) EXPECT_NE(p.id, corvomsg::kMsgTaskFailed) << p;
        ASSERT_TRUE(Quiet());
    }
}

// OffsetCycleWait returns false in each case, even when the cycle is over; the machine moves on
// through the posted next-image message. Step 2 ends the cycle early in Acq2, and outside Acq2 the
// same step is ignored until the limit has passed.
TEST_F(CorvoTemplateTaskTest, OffsetCycleWaitsForItsLimitOrThePanelsEndInAcq2)
{
    struct Case {
        const char* name;
        uint32_t sinceStartMs;
        bool acq2;
        int32_t ackStep;
        bool next;
    };
    const Case cases[] = {
        {"LimitPassed", 3100, false, 0, true},
        {"WithinLimit", 100, false, 2, false},
        {"Acq2Ended", 100, true, 2, true},
        {"Acq2NotEnded", 100, true, 1, false},
    };
    m_detector->Shared().cycleLimit.store(3000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetAcq2(c.acq2);
        m_detector->Shared().acqAckStep.store(c.ackStep);
        // Backdating the start replaces a real wait. Against the limit of 3000, a start 3100 ms
        // ago is 100 ms over and one 100 ms ago has 2900 ms left.
        m_detector->Shared().cycleStartTick.store(platform::GetTickCount() - c.sinceStartMs);
        EXPECT_FALSE(Templates().OffsetCycleWait());
        EXPECT_EQ(Posts(), c.next ? std::vector<Post>{Plain(corvomsg::kMsgOffsetCycleNextImage)} : std::vector<Post>{});
        if (c.acq2 && c.next) {
            // The step is taken back to 0 when it ends a cycle, so that the next cycle does not
            // end at once on the old value.
            EXPECT_EQ(m_detector->Shared().acqAckStep.load(), 0);
        }
    }
}

// A refused answer (0xC2) must fail the task with 20 and a missing one with 22. Each row also
// fixes the order of the two failure posts and whether the current command is cleared.
TEST_F(CorvoTemplateTaskTest, CaptureAnswersThatFailOrNeverComeFailTheOffset)
{
    struct Case {
        const char* name;
        TemplateAction start;
        TemplateAction wait;
        simcorvo::SimCorvoFault fault;
        std::vector<Post> posts;
        bool commandCleared;
    };
    const Post stepFailed = Plain(corvomsg::kMsgStepFailed);
    // The order of the posts and the clearing go together. Where the task's failure comes first,
    // the current command is cleared; where the step's failure comes first, it is kept.
    const Case cases[] = {
        {"FirstRefused", &D::GenerateOffsetTemplate, &D::WaitOffsetPrep, simcorvo::SimCorvoFault::ResultByte(0x06, 0xC2),
         {stepFailed, Failed(ids::Cmd_OffsetGeneration, 20)}, false},
        {"LastMissing", &D::GenerateOffsetTemplate, &D::WaitOffsetPrep, simcorvo::SimCorvoFault::Silent(0x06, 2),
         {Failed(ids::Cmd_OffsetGeneration, 22), stepFailed}, true},
        {"CycleLastMissing", &D::StartOffsetCycleCapture, &D::WaitOffsetCycleAck, simcorvo::SimCorvoFault::Silent(0x26, 2),
         {stepFailed, Failed(ids::Cmd_OffsetGeneration, 22)}, false},
        {"PreOffsetRefused", &D::StartPreOffsetCapture, &D::WaitPreOffsetCapture, simcorvo::SimCorvoFault::ResultByte(0x25, 0xC2),
         {stepFailed, Failed(ids::Cmd_OffsetGeneration, 20)}, false},
        {"PreOffsetMissing", &D::StartPreOffsetCapture, &D::WaitPreOffsetCapture, simcorvo::SimCorvoFault::Silent(0x25),
         {Failed(ids::Cmd_OffsetGeneration, 22), stepFailed}, true},
    };
    m_detector->WriteAttrInt(ids::Cfg_ClearAcqParam_DelayTime, 500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults add up on the panel, so the previous row's fault must go before this one is set,
        // or both would act.
        panel->ClearFaults();
        panel->AddFault(c.fault);
        InGenerationMode(corvomode::kOffsetTemplate);
        // Set to a known command so that the last check of the row can tell a cleared command from
        // one that was kept.
        m_detector->Shared().currentCommand.store(ids::Cmd_OffsetGeneration);
        Posts();
        bool passed = false;
        std::vector<Post> ends; // the template's posts; the frames' own are left out
        // Each look is one tick of the machine; the last limit is at most
        // 3000 + 3000 + 6500 ms away. The tick moves only once the panel's
        // answers due by then have reached the driver: a tick that ran ahead
        // of a slow panel would make its prompt answers late ones, which
        // the later steps may take (a step's limit passed lets the next
        // step look), and the case would no longer be the one it names.
        platform::FakeClock::Enable(0x10000);
        // Each step moves the tick by 15 once the waiting threads have settled and the panel is
        // quiet.
        const SettledTickSteps steps{15, SettledTickWaiters(), [this] { return Quiet(); }};
        const auto look = [&] {
            // A pass is latched: once `passed` is true the wait action is not called again, so a
            // later look can't hide it.
            passed = passed || (Templates().*c.wait)();
            for (const Post& p : Posts())
                if (p.id == corvomsg::kMsgTaskFailed || p.id == corvomsg::kMsgStepFailed) ends.push_back(p);
            // Each row expects two failure posts, so the second one ends the run. A pass ends it
            // too, and the row then fails on `passed`.
            return passed || ends.size() >= 2;
        };
        // The start runs after the fake clock is enabled, so its time limits count from the same
        // tick that the steps move.
        const bool started = (Templates().*c.start)() && Quiet();
        // The bound of 20000 lies above the longest sum of limits, 3000 + 3000 + 6500 = 12500, so
        // a missing answer has time to run out.
        const bool ended = started && steps.RunUntil(look, 20000);
        // The real clock is restored before the checks. Nothing between Enable and here returns
        // early, so the fake clock is not left on for a later test.
        platform::FakeClock::Disable();
        EXPECT_TRUE(started);
        EXPECT_TRUE(ended);
        EXPECT_FALSE(passed);
        EXPECT_EQ(ends, c.posts);
        EXPECT_TRUE(BackToNormal());
        EXPECT_EQ(m_detector->Shared().currentCommand.load() == 0, c.commandCleared);
    }
}

TEST_F(CorvoTemplateTaskTest, OffsetFileIsValidOnlyWhenThePluginWroteIt)
{
    for (const int32_t result : {0, 16}) {
        SCOPED_TRACE(result);
        Calibration().FailOperation("OffsetGeneration", result);
        // The first run, with result 0, leaves this at 1. Without the reset the run refused with
        // 16 would find the old 1 and look valid.
        m_detector->WriteAttrInt(ids::Attr_OffsetValidityState, 0);
        // CalibrationFinished posts nothing when the current command is 0. Starting from 0 makes
        // sure that the success reported below does not come from a command left over from before.
        m_detector->Shared().currentCommand.store(0);
        InGenerationMode(corvomode::kOffsetTemplate);
        // Each run is opened by the gate's acceptance of its command.
        Templates().OpenOffsetRun();
        NewCalls();
        EXPECT_TRUE(Templates().CreateOffsetFile());
        // The plug-in is released with AbortCalibration after it has written the file as well as
        // after it refused, so this call alone does not mean a cancelled run.
        EXPECT_EQ(NewCalls(), (std::vector<std::string>{"OffsetGeneration()", "AbortCalibration()"}));
        EXPECT_EQ(Read(ids::Attr_OffsetValidityState), result == 0 ? 1 : 0);
        // A failure is posted at once, but a success is held back until CalibrationFinished, after
        // the switch back to the normal mode. Posting it here would report the task done too
        // early.
        EXPECT_EQ(Posts(), result == 0 ? std::vector<Post>{} : std::vector<Post>{Failed(ids::Cmd_OffsetGeneration, result)});
        EXPECT_TRUE(BackToNormal());
        // The end of the switch back reports success only for a written file.
        EXPECT_TRUE(Templates().CalibrationFinished());
        EXPECT_EQ(Posts(), result == 0 ? std::vector<Post>{Succeeded(ids::Cmd_OffsetGeneration)} : std::vector<Post>{});
    }
}

TEST_F(CorvoTemplateTaskTest, CalibrationEndReportsTheAbortedCommandOrTheFinishedOne)
{
    struct Case {
        const char* name;
        bool aborted;
        int32_t current;
        std::vector<Post> posts;
    };
    // The aborted row keeps two different commands apart: the cancellation must name the abort
    // command, GainInit, and not the current one, OffsetGeneration. With current command 0 the
    // failure was already reported, so nothing more is posted.
    const Case cases[] = {
        {"Aborted", true, ids::Cmd_OffsetGeneration, {{corvomsg::kMsgTaskCanceled, ids::Cmd_GainInit, 0}}},
        {"Finished", false, ids::Cmd_FinishGenerationProcess, {Succeeded(ids::Cmd_FinishGenerationProcess)}},
        {"Offset", false, ids::Cmd_OffsetGeneration, {Succeeded(ids::Cmd_OffsetGeneration)}},
        {"EntryFailed", false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InGenerationMode(corvomode::kGainTemplate);
        m_detector->WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_GainGen);
        m_detector->Shared().abortCommand.store(ids::Cmd_GainInit);
        m_detector->Shared().currentCommand.store(c.current);
        NewCalls();
        // An abort takes two calls: AbortCalibration releases the plug-in and restores the mode,
        // then CalibrationFinished closes the transaction. The posts are read after both, so the
        // row fixes what they post together.
        if (c.aborted) {
            EXPECT_TRUE(Templates().AbortCalibration());
            EXPECT_EQ(NewCalls(), (std::vector<std::string>{"AbortCalibration()"}));
            EXPECT_TRUE(BackToNormal());
        }
        EXPECT_TRUE(Templates().CalibrationFinished());
        EXPECT_EQ(Posts(), c.posts);
        EXPECT_EQ(m_detector->Shared().currentCommand.load(), 0);
        EXPECT_EQ(Read(ids::Attr_CurrentTransaction), ids::Enm_Transaction_Null);
        // Just the abort path uses up the abort command. The other rows stored it too and must
        // find it unchanged.
        EXPECT_EQ(m_detector->Shared().abortCommand.load(), c.aborted ? 0 : ids::Cmd_GainInit);
    }
}

TEST_F(CorvoTemplateTaskTest, EnteringAGenerationStateEndsThePendingAbort)
{
    for (const bool pending : {false, true}) {
        SCOPED_TRACE(pending);
        m_detector->Shared().abortPending.store(pending);
        NewCalls();
        // Unlike the capture starts, entering the state returns true even with an abort pending.
        // The flag is cleared in both cases, and the posted message does the rest.
        EXPECT_TRUE(Templates().OnEnterTemplateState());
        EXPECT_FALSE(m_detector->Shared().abortPending.load());
        EXPECT_EQ(NewCalls(), pending ? std::vector<std::string>{"FinishGenerationProcess()"} : std::vector<std::string>{});
        EXPECT_EQ(Posts(), pending ? std::vector<Post>{Plain(corvomsg::kMsgAbortCalibration)} : std::vector<Post>{});
    }
}

TEST_F(CorvoTemplateTaskTest, FinishingAGenerationHandsThePluginBackAndRestoresTheMode)
{
    InGenerationMode(corvomode::kDefectTemplate);
    NewCalls();
    EXPECT_TRUE(Templates().FinishTemplateGeneration());
    // A normal finish uses the plug-in's AbortCalibration as its release, while a pending abort
    // goes through FinishGenerationProcess.
    EXPECT_EQ(NewCalls(), (std::vector<std::string>{"AbortCalibration()"}));
    EXPECT_TRUE(BackToNormal());
}

TEST_F(CorvoTemplateTaskTest, DefectStepsAnswerForThePlugin)
{
    struct Case {
        const char* name;
        int32_t exposureLine;
        int32_t subFlow;
        int32_t pluginResult;
        int32_t expected;
        bool called;
    };
    // A reported exposure line (300) stops the selection with 3004 before the plug-in is called,
    // except in sub-flow 3; -1 stands for no line. A negative plug-in result such as -4 becomes 2,
    // while a positive one such as 7 is passed on as it is.
    const Case cases[] = {
        {"ExposureLineReported", 300, 1, 0, 3004, false},
        {"ExposureLineInSubFlow3", 300, 3, 0, 0, true},
        {"NoExposureLine", -1, 1, 0, 0, true},
        {"PluginNegative", -1, 1, -4, 2, true},
        {"PluginCode", -1, 1, 7, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_detector->Shared().freeSyncExposureLine.store(c.exposureLine);
        m_detector->WriteAttrInt(ids::Attr_UROM_FreesyncSubFlow, c.subFlow);
        Calibration().FailOperation("DefectSelectCurrent", c.pluginResult);
        NewCalls();
        EXPECT_EQ(m_detector->SelectDefectCurImage(2), c.expected);
        EXPECT_EQ(NewCalls(), c.called ? std::vector<std::string>{"DefectSelectCurrent(2,0)"} : std::vector<std::string>{});
    }
    for (const int32_t result : {16, 0}) {
        SCOPED_TRACE(result);
        m_detector->WriteAttrInt(ids::Attr_DefectValidityState, 0);
        Calibration().FailOperation("DefectGeneration", result);
        // Here a positive result is not passed on: the plug-in's 16 comes back as 2, unlike in the
        // selection above. The validity attribute follows the plug-in's result and is reset before
        // each run.
        EXPECT_EQ(m_detector->DefectGeneration(), result == 0 ? 0 : 2);
        EXPECT_EQ(Read(ids::Attr_DefectValidityState), result == 0 ? 1 : 0);
    }
}

// A frame kept for the generation while a capture ended goes to the client
// when the machine returns to the generation state; a full output counts it
// as dropped. Either way it leaves the one-frame buffer.
TEST_F(CorvoTemplateTaskTest, FrameHeldForTheGenerationGoesOutOrIsCountedAsDropped)
{
    // The frames are built to the detector's current size, and the shared image size is set to
    // match, so that their length agrees with what the detector expects.
    const int32_t width = Read(ids::Attr_Width);
    const int32_t height = Read(ids::Attr_Height);
    m_detector->Shared().imageWidth.store(width);
    m_detector->Shared().imageHeight.store(height);
    std::vector<uint16_t> pixels(static_cast<size_t>(width) * height);
    // The values are cut to 16 bits: index 13107 gives 65535 and index 13108 starts again at 4. A
    // shifted or shortened copy would therefore differ from the original.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i * 5);
    std::latch release(1);
    std::atomic<bool> hold{false};
    std::atomic<bool> held{false};
    m_client.onEvent = [&](const RecordedEvent& event) {
        // Blocks the client on the first image that comes while `hold` is set. The order of the
        // tests matters: `held` is touched just for images under hold, so frame 1 does not use up
        // the block, and later images find it set and pass.
        if (event.eventId != 1001 || !hold.load() || held.exchange(true)) return;
        release.wait();
    };
    auto finish = [&](uint32_t frame) {
        FpdCaliFrameInfo info{};
        info.frameKind = 0xAB22;
        info.frameNumber = frame;
        // The length is given in bytes, two for each 16-bit pixel.
        m_detector->CorrectFinished(true, pixels.data(), static_cast<int32_t>(pixels.size() * 2), &info);
    };

    InGenerationMode(corvomode::kGainTemplate);
    finish(1);
    // In a generation mode the finished frame stays in the one-frame buffer; FlushImageRing is
    // what sends it on.
    ASSERT_EQ(m_detector->ImageRing().Count(), 1u);
    EXPECT_TRUE(Templates().FlushImageRing());
    EXPECT_EQ(m_detector->ImageRing().Count(), 0u);
    ASSERT_TRUE(m_client.WaitFor(1001));
    EXPECT_EQ(m_client.EventsOf(1001).front().pixels, pixels);

    // The client holds one image and nine wait: the output takes no more.
    hold.store(true);
    // In the normal mode finished frames go straight to the output, which is how it is filled
    // here.
    InGenerationMode(corvomode::kNormal);
    finish(10);
    // Frame 10 must be in the client's hands before the next nine are sent. If it still waited in
    // the output, frames 11 to 19 would find one place too few and a frame would be dropped early.
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    for (uint32_t frame = 11; frame <= 19; ++frame) finish(frame);
    ASSERT_EQ(m_detector->Shared().droppedFrames.load(), 0);
    InGenerationMode(corvomode::kGainTemplate);
    // Frame 20 goes into the buffer, not to the output, so the drop is counted at the flush and
    // not here. The flush still returns true and empties the buffer.
    finish(20);
    EXPECT_TRUE(Templates().FlushImageRing());
    EXPECT_EQ(m_detector->Shared().droppedFrames.load(), 1);
    EXPECT_EQ(m_detector->ImageRing().Count(), 0u);
    EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorQ2::Image buffer is full"));
    release.count_down();
    // Eleven images reach the client: frame 1, frame 10 that it held, and frames 11 to 19. Frame
    // 20 was dropped, so a wait for twelve would not end.
    ASSERT_TRUE(m_client.WaitFor(1001, 11));
}

TEST_F(CorvoTemplateTaskTest, RunningSwitchIsWaitedForThirtySecondsThenTheEntryGoesOn)
{
    SetOption(0x20000);
    // Nothing in this test clears the flag, so the entry can go on only by giving up its wait.
    m_detector->Shared().hwCorrectionSwitching.store(1);
    uint32_t waited = 0;
    bool entered = false;
    OnMovingFakeTick([&] {
        const uint32_t start = platform::GetTickCount();
        entered = Templates().EnterGenerateGain();
        waited = platform::TicksSince(start);
    });
    EXPECT_GE(waited, 30000u);
    // The upper bound leaves 500 ms for the tick's steps and catches an entry that waits a second
    // time.
    EXPECT_LT(waited, 30500u);
    EXPECT_TRUE(entered);
    // A wait that ran out is not an error: the entry still calls the init and reports success.
    EXPECT_EQ(Posts(), (std::vector<Post>{Succeeded(ids::Cmd_GainInit)}));
}

} // namespace
} // namespace corvotest
} // namespace corvo
