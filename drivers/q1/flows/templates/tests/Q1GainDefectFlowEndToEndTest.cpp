// The gain and defect template flows of Q1.so on the simulated Q1 panel and
// SimCalibration: the start with the flow's correction option (and the old
// one back when the plug-in refuses), the template images the client, the
// sync box or the panel starts, a failed image that leaves the flow going,
// and the end that puts the option back.
#include "catalogue/CatalogueIds.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/tests/Q1TemplateEndToEnd.h"

namespace q1 {

namespace {

using namespace simq1;
using namespace q1test;

// Attr_FsmState reports these numbers for the states kGainFlow and kDefectFlow. They are literals
// here, so a renumbering of the machine's states has to be repeated in both.
constexpr int32_t kGainFlowState = 27;
constexpr int32_t kDefectFlowState = 28;

struct FlowStartCase {
    const char* name;
    int32_t cmd;
    int32_t option;         ///< the correction option before the flow
    const char* refusedBy;  ///< the plug-in operation that refuses, or ""
    // The code the plug-in is told to refuse with, expected back as the task's error code. It is
    // not read when refusedBy is empty.
    int32_t code;
    int32_t flowOption;     ///< the option the flow sets
};

class Q1FlowStartTest : public Q1TemplateEndToEndTest, public ::testing::WithParamInterface<FlowStartCase> {};

TEST_P(Q1FlowStartTest, SetsTheFlowsOptionAndFinishingPutsTheOldOneBack)
{
    const FlowStartCase& c = GetParam();
    const bool gain = c.cmd == ids::Cmd_GainInit;
    ConnectWithPlugin(kTriggerSoft, WithCorrectOption(c.option));
    ASSERT_EQ(Attr(ids::Attr_CurrentCorrectOption), c.option);
    // The refusal is armed only after the connection, so that it falls on the flow's start and not
    // on a call made while connecting.
    if (c.refusedBy[0] != '\0') {
        ASSERT_TRUE(m_cali->FailOperation(c.refusedBy, c.code));
    }
    // Position in the plug-in's call log from which the flow's calls are searched, which leaves
    // out those of the connection.
    const int32_t before = static_cast<int32_t>(m_cali->Calls().size());

    const bool refused = c.refusedBy[0] != '\0';
    // RunTask gives the event id that ended the task: 4 for done, 5 for failed.
    ASSERT_EQ(RunTask(c.cmd), refused ? 5 : 4) << "code " << LastCode() << "; " << Describe();
    // The plug-in logs a call even when it refuses it, so the option call must be found in the
    // refused cases too.
    const int32_t set = CallIndex("SetCorrectOption(" + std::to_string(c.flowOption) + ")", before);
    ASSERT_GE(set, 0);
    // The search starts at the option call, so an init made before the option was set would not be
    // found.
    const int32_t init = CallIndex(gain ? "GainInit()" : "DefectInit()", set);
    if (refused) {
        EXPECT_EQ(LastCode(), c.code);
        // With GainInitRefused the option has already gone from kPreOffset | kGain to kPreOffset
        // when GainInit answers 3010, so the failed start has to put kPreOffset | kGain back
        // itself.
        EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), c.option);
        EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
        EXPECT_EQ(init >= 0, std::string(c.refusedBy) != "SetCorrectOption") << "init after a refused option";
    } else {
        EXPECT_GT(init, set);
        EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), c.flowOption);
    }
    // A refused start still leaves the machine in its flow.
    EXPECT_EQ(Attr(ids::Attr_FsmState), gain ? kGainFlowState : kDefectFlowState);
    EXPECT_EQ(Attr(ids::Attr_CurrentTransaction), gain ? 1 : 2);

    // Code 0 lifts an armed refusal. Without this the DefectOptionRefused case would still refuse
    // SetCorrectOption when the flow ends. Where nothing was refused, GainInit only fills the
    // argument.
    ASSERT_TRUE(m_cali->FailOperation(refused ? c.refusedBy : "GainInit", 0));
    // A refused start is finished as well, because it leaves the machine in the flow's state and
    // only the finish brings it back to kReady here.
    ASSERT_EQ(RunTask(ids::Cmd_FinishGenerationProcess), 4);
    EXPECT_EQ(TaskEnds().back().param1, ids::Cmd_FinishGenerationProcess);
    EXPECT_EQ(CountCalls("FinishGenerationProcess("), 1);
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), c.option);
    EXPECT_EQ(Attr(ids::Attr_CurrentTransaction), 0);
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_TRUE(Contains(m_dir->Log(), "Finish calibration template generating process"));
}

// A gain flow keeps pre-offset if the option before it had it, and otherwise uses post-offset:
// kPreOffset | kGain gives kPreOffset, kGain alone gives kPostOffset. A defect flow takes
// kPostOffset even from kPreOffset | kGain.
INSTANTIATE_TEST_SUITE_P(
    Table, Q1FlowStartTest,
    ::testing::Values(FlowStartCase{"GainKeepsPreOffset", ids::Cmd_GainInit, kPreOffset | kGain, "", 0, kPreOffset},
                      FlowStartCase{"GainWithoutPreOffset", ids::Cmd_GainInit, kGain, "", 0, kPostOffset},
                      FlowStartCase{"DefectAlwaysPostOffset", ids::Cmd_DefectInit, kPreOffset | kGain, "", 0,
                                    kPostOffset},
                      FlowStartCase{"GainInitRefused", ids::Cmd_GainInit, kPreOffset | kGain, "GainInit", 3010,
                                    kPreOffset},
                      FlowStartCase{"DefectOptionRefused", ids::Cmd_DefectInit, kGain, "SetCorrectOption", 3002,
                                    kPostOffset}),
    [](const ::testing::TestParamInfo<FlowStartCase>& info) { return std::string(info.param.name); });

enum class StartBy { kClient, kSyncBox, kPanel };

struct TemplateImageCase {
    const char* name;
    uint8_t trigger;
    // Passed on to ConnectWithPlugin as it is; empty but for the two-frame cases.
    std::vector<std::pair<size_t, uint8_t>> extra;
    int32_t flowCmd;
    StartBy startBy;
    int32_t acquireCmd;  ///< the acquisition command sent, or -1
    int32_t frames;      ///< frames handed to the plug-in
};

class Q1TemplateImageFlowTest : public Q1TemplateEndToEndTest {
protected:
    /// Starts one template image as `by` says; the invocation's result.
    int32_t StartImage(StartBy by)
    {
        switch (by) {
        case StartBy::kClient: return m_detector->Invoke(ids::Cmd_StartAcq, nullptr, 0);
        case StartBy::kSyncBox: {
            int32_t started = -1;
            MoveTickDuring([&] { started = m_detector->Invoke(ids::Cmd_SyncStart, nullptr, 0); });
            // Cmd_SyncStart answers 0, not the 1 of a started acquisition. The machine takes the
            // synchronised acquisition's messages only in kSyncStarted, so that state must be
            // reached before Cmd_SyncAcq is sent. A failure here gives -1, which the caller's
            // check for 1 reports.
            if (started != 0 || !RunUntil([&] { return Attr(ids::Attr_FsmState) == q1state::kSyncStarted; }, 1000)) return -1;
            return m_detector->Invoke(ids::Cmd_SyncAcq, nullptr, 0);
        }
        // An exposure at the panel has no invocation, so 1 stands in for the result the other two
        // ways give.
        case StartBy::kPanel: m_panel->Expose(); return 1;
        }
        return -1;
    }

    /// Back in the flow's state with `frames` corrected and an image out.
    bool BackInFlow(int32_t state, int32_t frames)
    {
        // The state alone proves nothing, since the machine is already in it before the image
        // starts. The correction count and the delivered image show that the acquisition has run.
        const auto back = [&] {
            return Attr(ids::Attr_FsmState) == state && CountCalls("CorrectImage(") >= frames && !Images().empty();
        };
        return RunUntilInParts(back, 30000) || WaitUntil(back);
    }
};

class Q1TemplateImageTest : public Q1TemplateImageFlowTest, public ::testing::WithParamInterface<TemplateImageCase> {};

TEST_P(Q1TemplateImageTest, ComesBackToTheFlowWithItsImage)
{
    const TemplateImageCase& c = GetParam();
    const bool gain = c.flowCmd == ids::Cmd_GainInit;
    const int32_t state = gain ? kGainFlowState : kDefectFlowState;
    ConnectWithPlugin(c.trigger, "Cfg_ClearAcqParam_DelayTime=500\r\n", c.extra);
    ASSERT_EQ(RunTask(c.flowCmd), 4) << "code " << LastCode() << "; " << Describe();
    m_panel->ClearLog();
    // Taken after the flow's start, whose own SetCorrectOption call is thereby included; the image
    // must add none.
    const int32_t optionsSet = CountCalls("SetCorrectOption(");

    ASSERT_EQ(StartImage(c.startBy), 1);
    ASSERT_TRUE(BackInFlow(state, c.frames)) << Describe();
    // BackInFlow accepts more corrections than asked for. Running on for a while lets a surplus
    // frame or a late change of state show up in the exact checks that follow.
    Run(200);
    EXPECT_EQ(Attr(ids::Attr_FsmState), state);
    EXPECT_EQ(CountCalls("CorrectImage("), c.frames);
    // A template image keeps the flow's option: no option is set for it.
    EXPECT_EQ(CountCalls("SetCorrectOption("), optionsSet);
    EXPECT_EQ(CountEvents(ids::Evt_ImageAbandoned), 0);
    // The client's acquisition ends with its image; the panel's has no task.
    if (c.startBy != StartBy::kPanel) {
        ASSERT_FALSE(TaskEnds().empty());
        EXPECT_EQ(TaskEnds().back().eventId, 4);
        EXPECT_EQ(TaskEnds().back().param1,
                  c.startBy == StartBy::kClient ? ids::Cmd_StartAcq : ids::Cmd_SyncAcq);
    }
    if (c.acquireCmd >= 0) {
        EXPECT_EQ(CountTaken(c.acquireCmd), 1) << Describe();
    }
    // The 500 configured at the connection is 0x01F4, sent high byte first: 0x01 * 256 + 0xF4 =
    // 256 + 244 = 500.
    if (c.startBy == StartBy::kSyncBox && c.acquireCmd == 0x06) {
        // The sync box's acquisition takes the clear-acquire delay.
        EXPECT_EQ(PayloadOfTaken(0x06), (std::vector<uint8_t>{0x01, 0xF4}));
    }
    EXPECT_TRUE(m_panel->Violations().empty()) << Describe();
}

// The expected command depends on who starts and on the trigger: with kTriggerSoft the client's
// start gives 0x02 and the sync box 0x06, while the sync box with kTriggerPrep gives 0x26 and two
// frames. The panel's own exposure has no command to count, hence -1.
INSTANTIATE_TEST_SUITE_P(
    Table, Q1TemplateImageTest,
    ::testing::Values(
        TemplateImageCase{"GainByClient", kTriggerSoft, {}, ids::Cmd_GainInit, StartBy::kClient, 0x02, 1},
        TemplateImageCase{"DefectByClient", kTriggerSoft, {}, ids::Cmd_DefectInit, StartBy::kClient, 0x02, 1},
        TemplateImageCase{"GainBySyncBox", kTriggerSoft, {}, ids::Cmd_GainInit, StartBy::kSyncBox, 0x06, 1},
        TemplateImageCase{"DefectBySyncBox", kTriggerSoft, {}, ids::Cmd_DefectInit, StartBy::kSyncBox, 0x06, 1},
        TemplateImageCase{"GainBySyncBoxTwoFrames", kTriggerPrep, kAcq2Bytes, ids::Cmd_GainInit, StartBy::kSyncBox,
                          0x26, 2},
        TemplateImageCase{"DefectBySyncBoxTwoFrames", kTriggerPrep, kAcq2Bytes, ids::Cmd_DefectInit,
                          StartBy::kSyncBox, 0x26, 2},
        TemplateImageCase{"GainByPanel", kTriggerOuter, {}, ids::Cmd_GainInit, StartBy::kPanel, -1, 1}),
    [](const ::testing::TestParamInfo<TemplateImageCase>& info) { return std::string(info.param.name); });

struct FailedImageCase {
    const char* name;
    int32_t flowCmd;
    bool correctionFails;  ///< else the panel does not answer the acquisition
};

class Q1FailedTemplateImageTest : public Q1TemplateImageFlowTest,
                                  public ::testing::WithParamInterface<FailedImageCase> {};

TEST_P(Q1FailedTemplateImageTest, FiresItsEventAndTheFlowGoesOn)
{
    const FailedImageCase& c = GetParam();
    const int32_t state = c.flowCmd == ids::Cmd_GainInit ? kGainFlowState : kDefectFlowState;
    ConnectWithPlugin(kTriggerSoft);
    ASSERT_EQ(RunTask(c.flowCmd), 4) << "code " << LastCode() << "; " << Describe();
    // The two failures strike in different states: a refused correction in kImageReceived, an
    // unanswered acquisition in kAcquiring. The machine has separate rows for each, and both must
    // lead back to the flow.
    if (c.correctionFails) {
        ASSERT_TRUE(m_cali->FailOperation("CorrectImage", 3001));
    } else {
        // 0x02 is the command a client's start sends with kTriggerSoft. The fault is not lifted
        // later, so the second image also relies on its having been used up by the first.
        m_panel->AddFault(SimQ1Fault::Silent(0x02));
    }
    // Counted after the flow's start has ended, so only the image's own end may be added.
    const size_t ends = TaskEnds().size();

    ASSERT_EQ(StartImage(StartBy::kClient), 1);
    // Both conditions are needed: the state already holds before the image starts, and the event
    // alone does not show that the machine has returned.
    const auto failed = [&] { return CountEvents(ids::Evt_ImageAbandoned) > 0 && Attr(ids::Attr_FsmState) == state; };
    ASSERT_TRUE(RunUntilInParts(failed, 30000) || WaitUntil(failed)) << Describe();
    Run(200);
    EXPECT_EQ(CountEvents(ids::Evt_ImageAbandoned), 1);
    // The flow goes on; the client's acquisition of the image has failed.
    ASSERT_EQ(TaskEnds().size(), ends + 1) << "the acquisition's task ends once, the flow not at all";
    EXPECT_EQ(TaskEnds().back().eventId, 5);
    EXPECT_EQ(TaskEnds().back().param1, ids::Cmd_StartAcq);
    EXPECT_EQ(Attr(ids::Attr_FsmState), state);

    // The next template image is taken as usual.
    ASSERT_TRUE(m_cali->FailOperation("CorrectImage", 0));
    // The base is read afresh because a refused correction is itself a logged call, while an
    // unanswered acquisition never reaches the plug-in. Either way the next image must add one.
    const int32_t corrected = CountCalls("CorrectImage(");
    ASSERT_EQ(StartImage(StartBy::kClient), 1);
    ASSERT_TRUE(BackInFlow(state, corrected + 1)) << Describe();
    // Still the one event of the failed image: the good one adds none.
    EXPECT_EQ(CountEvents(ids::Evt_ImageAbandoned), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, Q1FailedTemplateImageTest,
                         ::testing::Values(FailedImageCase{"GainCorrection", ids::Cmd_GainInit, true},
                                           FailedImageCase{"DefectCorrection", ids::Cmd_DefectInit, true},
                                           FailedImageCase{"GainAcquisition", ids::Cmd_GainInit, false},
                                           FailedImageCase{"DefectAcquisition", ids::Cmd_DefectInit, false}),
                         [](const ::testing::TestParamInfo<FailedImageCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

} // namespace q1
