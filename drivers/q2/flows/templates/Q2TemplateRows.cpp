// Q2_FSM: the calibration template runs: the offset run with its dark
// captures (also in the cycle acquisition's ACQ2 flow), its waits on the
// plug-in and on its dark frames and the messages held behind a capture's
// answers, the gain, defect and
// grid runs with the panel's make flow, the end of a run and the abort, and
// the rows of the acquisition states that let a template capture pass.
#include "drivers/shared/fsm/RowParts.h"
#include "drivers/q2/flows/templates/Q2TemplateFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace template_rows {

using namespace q2msg;
using namespace q2state;
using namespace drv::rowparts;
using D = CQ2TemplateFlow;

// An action's return value steers its row: 1 takes the next state, 0 leaves the machine where it
// is, and a null action just moves on. A gain run shows it: kMsgResumeGain in kReady returns 0 and
// posts kMsgEnterTemplateFlow, whose row sends the request and moves to kEnteringTemplateFlow,
// where each tick runs the wait. On the way out, kMsgQuitTemplateFlow leads to
// kLeavingTemplateFlow, then kTemplateFlowLeft, back to kGainTemplate, and through
// kMsgEndTemplateRun to kCalibrationEnded. kMsgEnterGainTemplate is posted after both the enter
// and the quit, so its meaning depends on the state that receives it: in kTemplateFlowLeft it
// finishes the generation.
constexpr FsmTransitionRow kRows[] = {
    // state                message                  action                                        next
    // The offset run.
    {kReady,                kMsgOffsetAcqNext,       Act<&D::EnterGenerateOffset>,                 kOffsetRunStarted},
    {kCorrectionSwitching,  kMsgOffsetAcqNext,       Act<&D::EnterGenerateOffset>,                 kOffsetRunStarted},
    {kPostConnect,          kMsgOffsetAcqNext,       nullptr,                                      kOffsetRunStarted},
    {kAcqStopped,           kMsgOffsetAcqNext,       nullptr,                                      kOffsetRunStarted},
    {kOffsetRunStarted,     kMsgOffsetPrepared,      Act<&D::PrepareOffsetGeneration>,             kOffsetGenerating},
    {kAcqStopped,           kMsgOffsetSkipDone,      Act<&D::PrepareOffsetGeneration>,             kOffsetGenerating},
    {kOffsetRunStarted,     kTick,                   Act<&D::GenerateOffsetTemplate>,              kOffsetCapture},
    {kOffsetCapture,        kTick,                   Act<&D::WaitOffsetCapture>,                   kAcqStopped},
    {kOffsetGenerating,     kMsgLagDarkImage,        Act<&D::CaptureDarkImage>,                    kDarkCaptureRequested},
    {kReceivingImages,      kMsgLagDarkImage,        Act<&D::CaptureDarkImage>,                    kDarkCaptureRequested},
    {kAcqStopped,           kMsgLagDarkImage,        Act<&D::CaptureDarkImage>,                    kDarkCaptureRequested},
    {kDarkCaptureRequested, kTick,                   Act<&D::WaitDarkCaptureAck>,                  kAcqStopped},
    {kOffsetGenerating,     kMsgOffsetDarkImage,     Act<&D::ArmFpdReadyWait>,                     kDarkReadyWait},
    {kReceivingImages,      kMsgOffsetDarkImage,     Act<&D::ArmFpdReadyWait>,                     kDarkReadyWait},
    {kAcqStopped,           kMsgOffsetDarkImage,     Act<&D::ArmFpdReadyWait>,                     kDarkReadyWait},
    {kDarkReadyWait,        kTick,                   Act<&D::WaitFpdReadyForDark>,                 kOffsetGenerating},
    {kOffsetGenerating,     kMsgDarkFrameReady,      Act<&D::CaptureNextDarkImage>,                kOffsetCapture},
    {kReceivingImages,      kMsgDarkFrameReady,      Act<&D::CaptureNextDarkImage>,                kOffsetCapture},
    {kAcqStopped,           kMsgDarkFrameReady,      Act<&D::CaptureNextDarkImage>,                kOffsetCapture},
    {kReceivingImages,      kMsgOffsetFramesDone,    Act<&D::FinishOffsetGeneration>,              kCalibrationEnded},
    {kAcqStopped,           kMsgOffsetFramesDone,    Act<&D::FinishOffsetGeneration>,              kCalibrationEnded},
    {kOffsetRunStarted,     kMsgSequenceAckFailed,   Act<&D::CreateOffsetTaskFailed>,              kCalibrationEnded},
    {kOffsetCapture,        kMsgSequenceAckFailed,   Act<&D::CreateOffsetTaskFailed>,              kCalibrationEnded},
    {kOffsetGenerating,     kMsgSequenceAckFailed,   Act<&D::CreateOffsetTaskFailed>,              kCalibrationEnded},
    {kDarkCaptureRequested, kMsgSequenceAckFailed,   Act<&D::CreateOffsetTaskFailed>,              kCalibrationEnded},
    {kReceivingImages,      kMsgSequenceAckFailed,   Act<&D::CreateOffsetTaskFailed>,              kCalibrationEnded},
    {kAcqStopped,           kMsgSequenceAckFailed,   Act<&D::CreateOffsetTaskFailed>,              kCalibrationEnded},
    {kAcqFailed,            kMsgOffsetTemplateNext,  Act<&D::CreateOffsetTaskFailed>,              kCalibrationEnded},
    // The run's waits on the plug-in and on a dark frame, with their bound.
    {kOffsetGenerating,     kTick,                   Act<&D::WatchOffsetRun>,                      kFsmStay},
    {kAcqStopped,           kTick,                   Act<&D::WatchOffsetRun>,                      kFsmStay},
    // A dark frame that overtook its capture's last answer: what it (or the
    // plug-in's answer to it) posts waits for the answers.
    {kOffsetCapture,        kMsgOffsetSkipDone,      Act<&D::HoldUntilCaptureAnswered>,            kFsmStay},
    {kOffsetCapture,        kMsgOffsetFramesDone,    Act<&D::HoldUntilCaptureAnswered>,            kFsmStay},
    {kOffsetCapture,        kMsgLagDarkImage,        Act<&D::HoldUntilCaptureAnswered>,            kFsmStay},
    {kOffsetCapture,        kMsgOffsetDarkImage,     Act<&D::HoldUntilCaptureAnswered>,            kFsmStay},
    {kOffsetCapture,        kMsgDarkImageKind2,      Act<&D::HoldUntilCaptureAnswered>,            kFsmStay},
    {kDarkCaptureRequested, kMsgOffsetSkipDone,      Act<&D::HoldUntilCaptureAnswered>,            kFsmStay},
    {kDarkCaptureRequested, kMsgOffsetFramesDone,    Act<&D::HoldUntilCaptureAnswered>,            kFsmStay},
    {kDarkCaptureRequested, kMsgLagDarkImage,        Act<&D::HoldUntilCaptureAnswered>,            kFsmStay},
    {kDarkCaptureRequested, kMsgOffsetDarkImage,     Act<&D::HoldUntilCaptureAnswered>,            kFsmStay},
    {kDarkCaptureRequested, kMsgDarkImageKind2,      Act<&D::HoldUntilCaptureAnswered>,            kFsmStay},
    {kCycleDarkCapture,     kMsgOffsetSkipDone,      Act<&D::HoldUntilCaptureAnswered>,            kFsmStay},
    {kCycleDarkCapture,     kMsgOffsetFramesDone,    Act<&D::HoldUntilCaptureAnswered>,            kFsmStay},
    {kCycleDarkCapture,     kMsgLagDarkImage,        Act<&D::HoldUntilCaptureAnswered>,            kFsmStay},
    {kCycleDarkCapture,     kMsgOffsetDarkImage,     Act<&D::HoldUntilCaptureAnswered>,            kFsmStay},
    {kCycleDarkCapture,     kMsgDarkImageKind2,      Act<&D::HoldUntilCaptureAnswered>,            kFsmStay},
    // The offset run in the cycle acquisition's ACQ2 flow.
    {kReady,                kMsgAcq2OffsetGo,        Act<&D::EnterGenerateOffsetCycle>,            kOffsetGenerating},
    {kCorrectionSwitching,  kMsgAcq2OffsetGo,        Act<&D::EnterGenerateOffsetCycle>,            kOffsetGenerating},
    {kOffsetGenerating,     kMsgDarkImageKind2,      Act<&D::CaptureCycleDarkImage>,               kCycleDarkCapture},
    {kReceivingImages,      kMsgDarkImageKind2,      nullptr,                                      kCycleDarkSlotWait},
    {kCycleDarkSlotWait,    kTick,                   Act<&D::WaitCycleDarkSlot>,                   kFsmStay},
    {kCycleDarkSlotWait,    kMsgAcq2OffsetNext,      Act<&D::CaptureCycleDarkImage>,               kCycleDarkCapture},
    {kCycleDarkCapture,     kTick,                   Act<&D::WaitCycleDarkCapture>,                kReceivingImages},
    {kCycleDarkCapture,     kMsgSequenceAckFailed,   Act<&D::CreateOffsetTaskFailed>,              kCalibrationEnded},
    // Acquisition states that let a running template capture pass.
    {kExposureWait,         kMsgInnerExposureTimeout, nullptr,                                      kReceivingImages},
    {kAcqFailed,            kMsgInnerExposureTimeout, nullptr,                                      kReceivingImages},
    {kWindowCloseSent,      kMsgWindowCloseFailed,   nullptr,                                      kReceivingImages},
    {kReceivingImages,      kMsgPreOffsetRunning,    nullptr,                                      kBusyInAcquisition},
    {kOutExpAcquiring,      kMsgExposureInterrupted, nullptr,                                      kAcqStopped},
    // The gain, defect and grid runs.
    {kReady,                kMsgResumeGain,          Act<&D::EnterGenerateGain>,                   kGainTemplate},
    {kCorrectionSwitching,  kMsgResumeGain,          Act<&D::EnterGenerateGain>,                   kGainTemplate},
    {kReady,                kMsgResumeDefect,        Act<&D::EnterGenerateDefect>,                 kDefectTemplate},
    {kCorrectionSwitching,  kMsgResumeDefect,        Act<&D::EnterGenerateDefect>,                 kDefectTemplate},
    {kReady,                kMsgResumeGrid,          Act<&D::EnterGenerateGrid>,                   kGridTemplate},
    {kCorrectionSwitching,  kMsgResumeGrid,          Act<&D::EnterGenerateGrid>,                   kGridTemplate},
    {kReady,                kMsgEnterTemplateFlow,   Act<&D::EnterTemplateMakeFlow>,               kEnteringTemplateFlow},
    {kCorrectionSwitching,  kMsgEnterTemplateFlow,   Act<&D::EnterTemplateMakeFlow>,               kEnteringTemplateFlow},
    {kEnteringTemplateFlow, kTick,                   Act<&D::WaitEnterTemplateMakeFlow>,           kTemplateFlowEntered},
    {kReceivingImages,      kMsgResumeGain,          Act<&D::DeliverPendingImage>,                 kGainTemplate},
    {kAcqStopped,           kMsgResumeGain,          Act<&D::DeliverPendingImage>,                 kGainTemplate},
    {kBusyInAcquisition,    kMsgResumeGain,          Act<&D::DeliverPendingImage>,                 kGainTemplate},
    {kGainTemplate,         kMsgFrameHandled,        Act<&D::DeliverPendingImage>,                 kGainTemplate},
    {kReceivingImages,      kMsgResumeDefect,        Act<&D::DeliverPendingImage>,                 kDefectTemplate},
    {kAcqStopped,           kMsgResumeDefect,        Act<&D::DeliverPendingImage>,                 kDefectTemplate},
    {kBusyInAcquisition,    kMsgResumeDefect,        Act<&D::DeliverPendingImage>,                 kDefectTemplate},
    {kDefectTemplate,       kMsgFrameHandled,        Act<&D::DeliverPendingImage>,                 kDefectTemplate},
    {kReceivingImages,      kMsgResumeGrid,          Act<&D::DeliverPendingImage>,                 kGridTemplate},
    {kAcqStopped,           kMsgResumeGrid,          Act<&D::DeliverPendingImage>,                 kGridTemplate},
    {kGridTemplate,         kMsgFrameHandled,        Act<&D::DeliverPendingImage>,                 kGridTemplate},
    {kGainTemplate,         kMsgQuitTemplateFlow,    Act<&D::QuitTemplateMakeFlow>,                kLeavingTemplateFlow},
    {kDefectTemplate,       kMsgQuitTemplateFlow,    Act<&D::QuitTemplateMakeFlow>,                kLeavingTemplateFlow},
    {kGridTemplate,         kMsgQuitTemplateFlow,    Act<&D::QuitTemplateMakeFlow>,                kLeavingTemplateFlow},
    {kLeavingTemplateFlow,  kTick,                   Act<&D::WaitQuitTemplateMakeFlow>,            kTemplateFlowLeft},
    {kTemplateFlowLeft,     kMsgEnterGainTemplate,   Act<&D::FinishTemplateGeneration>,            kGainTemplate},
    {kTemplateFlowLeft,     kMsgEnterDefectTemplate, Act<&D::FinishTemplateGeneration>,            kDefectTemplate},
    {kTemplateFlowLeft,     kMsgEnterGridTemplate,   Act<&D::FinishTemplateGeneration>,            kGridTemplate},
    {kGainTemplate,         kMsgEndTemplateRun,      Act<&D::EndTemplateRun>,                      kCalibrationEnded},
    {kDefectTemplate,       kMsgEndTemplateRun,      Act<&D::EndTemplateRun>,                      kCalibrationEnded},
    {kGridTemplate,         kMsgEndTemplateRun,      Act<&D::EndTemplateRun>,                      kCalibrationEnded},
    // The make flow was to be entered for a mode without a template run:
    // from wherever the attempt left the machine, back to Ready.
    {kAnyState,             kMsgTemplateFlowNone,    nullptr,                                      kReady},
    // The end of a run and the abort.
    {kAnyState,             kMsgFinishGenerationGo,  Act<&D::EndCalibration>,                      kReady},
    {kAnyState,             kMsgAbortCalibration,    Act<&D::AbortCalibration>,                    kCalibrationAborted},
    {kCalibrationEnded,     kTick,                   Act<&D::RecoverCorrectionTick>,               kReady},
    {kCalibrationAborted,   kTick,                   Act<&D::AbortedRecoverTick>,                  kReady},
};

// The run states share one enter action, which looks for an abort that arrived while the panel's
// make flow was being entered and, if there is one, posts the message that ends the run. The two
// end states share the other, which stamps the time of entry. The tick rows of kCalibrationEnded
// and kCalibrationAborted measure their limit from that stamp, so a new state that uses either
// tick action needs this enter action too; otherwise it would count from an older run's stamp and
// could give up at once.
constexpr FsmStateRow kEnters[] = {
    // state              enter                                        posted         exit
    {kGainTemplate,       Enter<&D::EnterTemplateRun>,                 kFsmNoMessage, nullptr},
    {kDefectTemplate,     Enter<&D::EnterTemplateRun>,                 kFsmNoMessage, nullptr},
    {kGridTemplate,       Enter<&D::EnterTemplateRun>,                 kFsmNoMessage, nullptr},
    {kCalibrationEnded,   Enter<&D::EnterRecoverCorrection>,           kFsmNoMessage, nullptr},
    {kCalibrationAborted, Enter<&D::EnterRecoverCorrection>,           kFsmNoMessage, nullptr},
};

} // namespace template_rows

// Hands over the transitions and the enter actions together, under the name of this flow. Both
// tables have static storage, so they outlive whatever is built from them. The two belong
// together: the recovery ticks in kRows rely on the time that an enter action in kEnters has
// stored.
drv::FlowRows Q2TemplateRows() { return {"calibration templates", template_rows::kRows, template_rows::kEnters}; }

} // namespace q2
