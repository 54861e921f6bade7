// Every state of Q2_FSM and Q2_FSM_II in which a task can wait has a way
// out of its own: a limit (a row for the tick). The states that need none
// are listed with the reason. Both machines take the link's loss (kMsgLinkLost) and
// the task results in any state; the reasons below name what else leaves
// each state.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/q2/fsm/Q2FsmTables.h"
#include "drivers/q2/fsm/Q2States.h"
#include "testing/FsmWayOut.h"

namespace q2 {

namespace {

using namespace q2state;

// The first test hands this list to both helpers. The entries are of three kinds: a passing state,
// where the step that enters it also posts the message that leads out; a state that waits for the
// client; and a state in which no task waits. A passing entry holds only while every path into the
// state posts such a message. For example, kResetReadBackEnded relies on the read-back posting
// kMsgResetDone or kMsgResetFailed as it leaves kResetReadingBack; a new path without either post
// would leave the machine there with no tick row to end the wait.
const std::vector<fpdtest::WayOutExemption> kMainExempt = {
    {kInitial, "left by the start message its own enter row posts"},
    {kAcqStartDispatched, "passing: the acquisition start that enters it posts the trigger mode's request (kMsgClear, "
                          "kMsgForceSingleAcq, kMsgClearAcq, kMsgAcq2) behind it, or fails the task and stays in Ready"},
    {kAcqFailed, "passing: the timeout or failure that enters it posts where to go on (kMsgPanelFinished, "
                 "kMsgOffsetTemplateNext, kMsgResumeGain, kMsgResumeDefect, kMsgStitchingExposureDone, "
                 "kMsgResumeGrid) with it"},
    {kTemplateFlowEntered, "passing: the make flow's entry wait posts kMsgEnterGainTemplate, "
                           "kMsgEnterDefectTemplate, kMsgEnterGridTemplate (or kMsgTemplateFlowNone, any state) as "
                           "it leaves kEnteringTemplateFlow"},
    {kTemplateFlowLeft, "passing: the make flow's quit wait posts kMsgEnterGainTemplate, kMsgEnterDefectTemplate, "
                        "kMsgEnterGridTemplate (or kMsgTemplateFlowNone, kMsgAbortCalibration, any state) as it "
                        "leaves kLeavingTemplateFlow"},
    {kResetReadBackEnded, "passing: the reset's read-back posts kMsgResetDone or kMsgResetFailed as it leaves "
                          "kResetReadingBack"},
    {kDownloadAcknowledged, "passing: the download's wait posts kMsgInBandDownload (in-band start) or "
                            "kMsgDownloadFailed (failed) as it leaves kDownloadAnnounced"},
    {kSyncCancelled, "passing: the sync cancel that enters it posts kMsgResumeGain, kMsgResumeDefect, "
                     "kMsgResumeGrid or kMsgNothingToResume with it"},
    {kDynamicOptionWait, "passing: the dynamic mode that the entering action installs posts its option "
                         "(kMsgDynamicOption)"},
    {kDynamicReady, "passing: its own enter action posts kMsgDynamicOffsetReady, kMsgDynamicGainReady or "
                    "kMsgDynamicDefectPrepared"},
    {kDynamicNextStepWait, "waits for the client's next step of the dynamic run (Cmd_StartAcq kMsgStartAcq, "
                           "Cmd_FinishGenerationProcess kMsgFinishDynamic); the abort posts kMsgStopDynamic, which "
                           "ends the run from here"},
    {kDynamicLightsTaken, "waits for the client's next sequence of the dynamic defect run (kMsgStartAcq); the abort "
                          "posts kMsgStopDynamic, which ends the run from here"},
    {kDeepSleep, "no task waits: deep sleep (the sleep's task ended with the panel's answer); Cmd_Wakeup "
                 "(kMsgDeepWakeup) starts from here"},
    {kFactoryAccess, "no task waits: the factory access's reads and writes (kMsgReadFactoryRom, "
                     "kMsgWriteFactoryRom) start from here and end in kReadingFactoryConfig and "
                     "kWritingFactoryConfig"},
    {kTemplateInfoRequested, "passing: the template information's start posts kMsgQueryHwTemplateList behind it "
                             "(kMsgTemplateInfoFailed when its request does not go out)"},
    {kGridTemplate, "no task waits: the grid run's acquisitions and its quit (kMsgQuitTemplateFlow, also the "
                    "abort's) start from here"},
};

// Kept apart from the main list because each list is checked against its own machine's tables;
// kInitial therefore stands in both. An entry here takes the state out of the limit check, so
// before a task is made to wait in one of these states, give it a tick row and remove its entry.
const std::vector<fpdtest::WayOutExemption> kImageExempt = {
    {kImageIdle, "no frame is received: a frame's begin (kMsgFrameBegin) starts from here"},
    {kInitial, "left by the start message its own enter row posts"},
    {kImageStartup, "no task waits: frames are delivered by the any-state rows; left by kMsgAllDelivered, which "
                    "the delivery posts once no frame is held or announced"},
};

// Checks the main machine in both directions: the tables against the exemptions, then the
// exemptions against the transition table.
TEST(Q2WayOutTest, EveryStateWhereATaskWaitsHasALimit)
{
    // ADD_FAILURE does not end the test, so one run reports every state found and still reaches
    // the check of the list below.
    for (uint32_t state : fpdtest::StatesWithoutALimit(Q2TransTable(), &Q2EneTable(), kMainExempt))
        ADD_FAILURE() << "Q2_FSM state " << state << " has no limit of its own";
    // Keeps the list from outliving the table it excuses. A failure here says only that some entry
    // is stale, not which one, so compare the entries with the rows last changed.
    EXPECT_TRUE(fpdtest::StaleExemptions(Q2TransTable(), kMainExempt).empty());
}

// The same two checks for the image machine, in a test of its own so that a failure in one
// machine's tables does not hide the other's result.
TEST(Q2WayOutTest, EveryStateWhereTheImageChannelWaitsHasALimit)
{
    // The state is printed as a number, to be looked up among the q2state constants; the machine's
    // name belongs to the message because both machines use kInitial.
    for (uint32_t state : fpdtest::StatesWithoutALimit(Q2TransTableII(), &Q2EneTableII(), kImageExempt))
        ADD_FAILURE() << "Q2_FSM_II state " << state << " has no limit of its own";
    EXPECT_TRUE(fpdtest::StaleExemptions(Q2TransTableII(), kImageExempt).empty());
}

} // namespace

} // namespace q2
