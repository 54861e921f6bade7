// Q2_FSM: the calibration template runs: the offset run with its dark
// captures (also in the cycle acquisition's ACQ2 flow), the gain, defect and
// grid runs with the panel's make flow, the end of a run and the abort, and
// the rows of the acquisition states that let a template capture pass.
#include "drivers/q2/common/Q2Action.h"
#include "drivers/q2/flows/templates/Q2TemplateFlow.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace template_rows {

using namespace q2main;
using namespace q2state;
using D = CQ2TemplateFlow;

constexpr uint32_t kTick = kFsmTickMessage;

constexpr FsmTransitionRow kRows[] = {
    // state                event                    action                                        next
    // The offset run.
    {kReady,                kEvOffsetAcqNext,        Q2Action<&D::EnterGenerateOffset>::Row,       kOffsetRunStarted},
    {kCorrectionSwitching,  kEvOffsetAcqNext,        Q2Action<&D::EnterGenerateOffset>::Row,       kOffsetRunStarted},
    {kPostConnect,          kEvOffsetAcqNext,        nullptr,                                      kOffsetRunStarted},
    {kAcqStopped,           kEvOffsetAcqNext,        nullptr,                                      kOffsetRunStarted},
    {kOffsetRunStarted,     kEvOffsetPrepared,       Q2Action<&D::PrepareOffsetGeneration>::Row,   kOffsetGenerating},
    {kAcqStopped,           kEvOffsetSkipDone,       Q2Action<&D::PrepareOffsetGeneration>::Row,   kOffsetGenerating},
    {kOffsetRunStarted,     kTick,                   Q2Action<&D::GenerateOffsetTemplate>::Row,    kOffsetCapture},
    {kOffsetCapture,        kTick,                   Q2Action<&D::WaitOffsetCapture>::Row,         kAcqStopped},
    {kOffsetGenerating,     kEvLagDarkImage,         Q2Action<&D::CaptureDarkImage>::Row,          kDarkCaptureRequested},
    {kReceivingImages,      kEvLagDarkImage,         Q2Action<&D::CaptureDarkImage>::Row,          kDarkCaptureRequested},
    {kAcqStopped,           kEvLagDarkImage,         Q2Action<&D::CaptureDarkImage>::Row,          kDarkCaptureRequested},
    {kDarkCaptureRequested, kTick,                   Q2Action<&D::WaitDarkCaptureAck>::Row,        kAcqStopped},
    {kOffsetGenerating,     kEvOffsetDarkImage,      nullptr,                                      kDarkReadyWait},
    {kReceivingImages,      kEvOffsetDarkImage,      nullptr,                                      kDarkReadyWait},
    {kAcqStopped,           kEvOffsetDarkImage,      nullptr,                                      kDarkReadyWait},
    {kDarkReadyWait,        kTick,                   Q2Action<&D::WaitFpdReadyForDark>::Row,       kOffsetGenerating},
    {kOffsetGenerating,     kEvDarkFrameReady,       Q2Action<&D::CaptureNextDarkImage>::Row,      kOffsetCapture},
    {kReceivingImages,      kEvDarkFrameReady,       Q2Action<&D::CaptureNextDarkImage>::Row,      kOffsetCapture},
    {kAcqStopped,           kEvDarkFrameReady,       Q2Action<&D::CaptureNextDarkImage>::Row,      kOffsetCapture},
    {kReceivingImages,      kEvOffsetFramesDone,     Q2Action<&D::FinishOffsetGeneration>::Row,    kCalibrationEnded},
    {kAcqStopped,           kEvOffsetFramesDone,     Q2Action<&D::FinishOffsetGeneration>::Row,    kCalibrationEnded},
    {kOffsetRunStarted,     kEvSequenceAckFailed,    Q2Action<&D::CreateOffsetTaskFailed>::Row,    kCalibrationEnded},
    {kOffsetCapture,        kEvSequenceAckFailed,    Q2Action<&D::CreateOffsetTaskFailed>::Row,    kCalibrationEnded},
    {kOffsetGenerating,     kEvSequenceAckFailed,    Q2Action<&D::CreateOffsetTaskFailed>::Row,    kCalibrationEnded},
    {kDarkCaptureRequested, kEvSequenceAckFailed,    Q2Action<&D::CreateOffsetTaskFailed>::Row,    kCalibrationEnded},
    {kReceivingImages,      kEvSequenceAckFailed,    Q2Action<&D::CreateOffsetTaskFailed>::Row,    kCalibrationEnded},
    {kAcqStopped,           kEvSequenceAckFailed,    Q2Action<&D::CreateOffsetTaskFailed>::Row,    kCalibrationEnded},
    {kAcqFailed,            kEvOffsetTemplateNext,   Q2Action<&D::CreateOffsetTaskFailed>::Row,    kCalibrationEnded},
    // The offset run in the cycle acquisition's ACQ2 flow.
    {kReady,                kEvAcq2OffsetGo,         Q2Action<&D::EnterGenerateOffsetCycle>::Row,  kOffsetGenerating},
    {kCorrectionSwitching,  kEvAcq2OffsetGo,         Q2Action<&D::EnterGenerateOffsetCycle>::Row,  kOffsetGenerating},
    {kOffsetGenerating,     kEvDarkImageKind2,       Q2Action<&D::CaptureCycleDarkImage>::Row,     kCycleDarkCapture},
    {kReceivingImages,      kEvDarkImageKind2,       nullptr,                                      kCycleDarkSlotWait},
    {kCycleDarkSlotWait,    kTick,                   Q2Action<&D::WaitCycleDarkSlot>::Row,         kFsmStay},
    {kCycleDarkSlotWait,    kEvAcq2OffsetNext,       Q2Action<&D::CaptureCycleDarkImage>::Row,     kCycleDarkCapture},
    {kCycleDarkCapture,     kTick,                   Q2Action<&D::WaitCycleDarkCapture>::Row,      kReceivingImages},
    {kCycleDarkCapture,     kEvSequenceAckFailed,    Q2Action<&D::CreateOffsetTaskFailed>::Row,    kCalibrationEnded},
    // Acquisition states that let a running template capture pass.
    {kExposureWait,         kEvInnerExposureTimeout, nullptr,                                      kReceivingImages},
    {kAcqFailed,            kEvInnerExposureTimeout, nullptr,                                      kReceivingImages},
    {kWindowCloseSent,      kEvWindowCloseFailed,    nullptr,                                      kReceivingImages},
    {kReceivingImages,      kEvPreOffsetRunning,     nullptr,                                      kBusyInAcquisition},
    {kOutExpAcquiring,      kEvExposureInterrupted,  nullptr,                                      kAcqStopped},
    // The gain, defect and grid runs.
    {kReady,                kEvResumeGain,           Q2Action<&D::EnterGenerateGain>::Row,         kGainTemplate},
    {kCorrectionSwitching,  kEvResumeGain,           Q2Action<&D::EnterGenerateGain>::Row,         kGainTemplate},
    {kReady,                kEvResumeDefect,         Q2Action<&D::EnterGenerateDefect>::Row,       kDefectTemplate},
    {kCorrectionSwitching,  kEvResumeDefect,         Q2Action<&D::EnterGenerateDefect>::Row,       kDefectTemplate},
    {kReady,                kEvResumeGrid,           Q2Action<&D::EnterGenerateGrid>::Row,         kGridTemplate},
    {kCorrectionSwitching,  kEvResumeGrid,           Q2Action<&D::EnterGenerateGrid>::Row,         kGridTemplate},
    {kReady,                kEvEnterTemplateFlow,    Q2Action<&D::EnterTemplateMakeFlow>::Row,     kEnteringTemplateFlow},
    {kCorrectionSwitching,  kEvEnterTemplateFlow,    Q2Action<&D::EnterTemplateMakeFlow>::Row,     kEnteringTemplateFlow},
    {kEnteringTemplateFlow, kTick,                   Q2Action<&D::WaitEnterTemplateMakeFlow>::Row, kTemplateFlowEntered},
    {kReceivingImages,      kEvResumeGain,           Q2Action<&D::DeliverPendingImage>::Row,       kGainTemplate},
    {kAcqStopped,           kEvResumeGain,           Q2Action<&D::DeliverPendingImage>::Row,       kGainTemplate},
    {kBusyInAcquisition,    kEvResumeGain,           Q2Action<&D::DeliverPendingImage>::Row,       kGainTemplate},
    {kGainTemplate,         kEvFrameHandled,         Q2Action<&D::DeliverPendingImage>::Row,       kGainTemplate},
    {kReceivingImages,      kEvResumeDefect,         Q2Action<&D::DeliverPendingImage>::Row,       kDefectTemplate},
    {kAcqStopped,           kEvResumeDefect,         Q2Action<&D::DeliverPendingImage>::Row,       kDefectTemplate},
    {kBusyInAcquisition,    kEvResumeDefect,         Q2Action<&D::DeliverPendingImage>::Row,       kDefectTemplate},
    {kDefectTemplate,       kEvFrameHandled,         Q2Action<&D::DeliverPendingImage>::Row,       kDefectTemplate},
    {kReceivingImages,      kEvResumeGrid,           Q2Action<&D::DeliverPendingImage>::Row,       kGridTemplate},
    {kAcqStopped,           kEvResumeGrid,           Q2Action<&D::DeliverPendingImage>::Row,       kGridTemplate},
    {kGridTemplate,         kEvFrameHandled,         Q2Action<&D::DeliverPendingImage>::Row,       kGridTemplate},
    {kGainTemplate,         kEvQuitTemplateFlow,     Q2Action<&D::QuitTemplateMakeFlow>::Row,      kLeavingTemplateFlow},
    {kDefectTemplate,       kEvQuitTemplateFlow,     Q2Action<&D::QuitTemplateMakeFlow>::Row,      kLeavingTemplateFlow},
    {kGridTemplate,         kEvQuitTemplateFlow,     Q2Action<&D::QuitTemplateMakeFlow>::Row,      kLeavingTemplateFlow},
    {kLeavingTemplateFlow,  kTick,                   Q2Action<&D::WaitQuitTemplateMakeFlow>::Row,  kTemplateFlowLeft},
    {kTemplateFlowLeft,     kEvEnterGainTemplate,    Q2Action<&D::FinishTemplateGeneration>::Row,  kGainTemplate},
    {kTemplateFlowLeft,     kEvEnterDefectTemplate,  Q2Action<&D::FinishTemplateGeneration>::Row,  kDefectTemplate},
    {kTemplateFlowLeft,     kEvEnterGridTemplate,    Q2Action<&D::FinishTemplateGeneration>::Row,  kGridTemplate},
    {kGainTemplate,         kEvEndTemplateRun,       Q2Action<&D::EndTemplateRun>::Row,            kCalibrationEnded},
    {kDefectTemplate,       kEvEndTemplateRun,       Q2Action<&D::EndTemplateRun>::Row,            kCalibrationEnded},
    {kGridTemplate,         kEvEndTemplateRun,       Q2Action<&D::EndTemplateRun>::Row,            kCalibrationEnded},
    // The make flow was to be entered for a mode without a template run:
    // from wherever the attempt left the machine, back to Ready.
    {kAnyState,             kEvTemplateFlowNone,     nullptr,                                      kReady},
    // The end of a run and the abort.
    {kAnyState,             kEvFinishGenerationGo,   Q2Action<&D::EndCalibration>::Row,            kReady},
    {kAnyState,             kEvAbortCalibration,     Q2Action<&D::AbortCalibration>::Row,          kCalibrationAborted},
    {kCalibrationEnded,     kTick,                   Q2Action<&D::RecoverCorrectionTick>::Row,     kReady},
    {kCalibrationAborted,   kTick,                   Q2Action<&D::AbortedRecoverTick>::Row,        kReady},
};

constexpr FsmStateRow kEnters[] = {
    // state              enter                                        posted         exit
    {kGainTemplate,       Q2Action<&D::EnterTemplateRun>::Enter,       kFsmNoMessage, nullptr},
    {kDefectTemplate,     Q2Action<&D::EnterTemplateRun>::Enter,       kFsmNoMessage, nullptr},
    {kGridTemplate,       Q2Action<&D::EnterTemplateRun>::Enter,       kFsmNoMessage, nullptr},
    {kCalibrationEnded,   Q2Action<&D::EnterRecoverCorrection>::Enter, kFsmNoMessage, nullptr},
    {kCalibrationAborted, Q2Action<&D::EnterRecoverCorrection>::Enter, kFsmNoMessage, nullptr},
};

} // namespace template_rows

Q2FlowRows Q2TemplateRows() { return {"calibration templates", template_rows::kRows, template_rows::kEnters}; }

} // namespace q2
