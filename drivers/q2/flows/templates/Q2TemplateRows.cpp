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
// The acquisition states these runs pass through.
constexpr uint32_t kConfigRead = 10;
constexpr uint32_t kSingleWait = 21;
constexpr uint32_t kReceiving = 23;
constexpr uint32_t kWindowClosing = 31;
constexpr uint32_t kStopped = 35;
constexpr uint32_t kAcqFailed = 36;
constexpr uint32_t kPanelBusy = 37;
constexpr uint32_t kExposureControl = 88;
constexpr uint32_t kOptionWait = 66;
// The template runs' own states.
constexpr uint32_t kOffsetStarted = 39;
constexpr uint32_t kOffsetCapture = 40;
constexpr uint32_t kOffsetGenerating = 41;
constexpr uint32_t kDarkCapture = 42;
constexpr uint32_t kDarkReadyWait = 122;
constexpr uint32_t kCycleCapture = 85;
constexpr uint32_t kCycleSlot = 86;
constexpr uint32_t kEnteringFlow = 46;
constexpr uint32_t kLeavingFlow = 47;
constexpr uint32_t kFlowEntered = 48;
constexpr uint32_t kFlowLeft = 49;
constexpr uint32_t kRunEnded = 81;
constexpr uint32_t kRunAborted = 82;

constexpr FsmTransitionRow kRows[] = {
    // state            event                    action                                        next
    // The offset run.
    {kReady,            kEvOffsetAcqNext,        Q2Action<&D::EnterGenerateOffset>::Row,       kOffsetStarted},
    {kOptionWait,       kEvOffsetAcqNext,        Q2Action<&D::EnterGenerateOffset>::Row,       kOffsetStarted},
    {kConfigRead,       kEvOffsetAcqNext,        nullptr,                                      kOffsetStarted},
    {kStopped,          kEvOffsetAcqNext,        nullptr,                                      kOffsetStarted},
    {kOffsetStarted,    kEvOffsetPrepared,       Q2Action<&D::PrepareOffsetGeneration>::Row,   kOffsetGenerating},
    {kStopped,          kEvOffsetSkipDone,       Q2Action<&D::PrepareOffsetGeneration>::Row,   kOffsetGenerating},
    {kOffsetStarted,    kTick,                   Q2Action<&D::GenerateOffsetTemplate>::Row,    kOffsetCapture},
    {kOffsetCapture,    kTick,                   Q2Action<&D::WaitOffsetCapture>::Row,         kStopped},
    {kOffsetGenerating, kEvLagDarkImage,         Q2Action<&D::CaptureDarkImage>::Row,          kDarkCapture},
    {kReceiving,        kEvLagDarkImage,         Q2Action<&D::CaptureDarkImage>::Row,          kDarkCapture},
    {kStopped,          kEvLagDarkImage,         Q2Action<&D::CaptureDarkImage>::Row,          kDarkCapture},
    {kDarkCapture,      kTick,                   Q2Action<&D::WaitDarkCaptureAck>::Row,        kStopped},
    {kOffsetGenerating, kEvOffsetDarkImage,      nullptr,                                      kDarkReadyWait},
    {kReceiving,        kEvOffsetDarkImage,      nullptr,                                      kDarkReadyWait},
    {kStopped,          kEvOffsetDarkImage,      nullptr,                                      kDarkReadyWait},
    {kDarkReadyWait,    kTick,                   Q2Action<&D::WaitFpdReadyForDark>::Row,       kOffsetGenerating},
    {kOffsetGenerating, kEvDarkFrameReady,       Q2Action<&D::CaptureNextDarkImage>::Row,      kOffsetCapture},
    {kReceiving,        kEvDarkFrameReady,       Q2Action<&D::CaptureNextDarkImage>::Row,      kOffsetCapture},
    {kStopped,          kEvDarkFrameReady,       Q2Action<&D::CaptureNextDarkImage>::Row,      kOffsetCapture},
    {kReceiving,        kEvOffsetFramesDone,     Q2Action<&D::FinishOffsetGeneration>::Row,    kRunEnded},
    {kStopped,          kEvOffsetFramesDone,     Q2Action<&D::FinishOffsetGeneration>::Row,    kRunEnded},
    {kOffsetStarted,    kEvSequenceAckFailed,    Q2Action<&D::CreateOffsetTaskFailed>::Row,    kRunEnded},
    {kOffsetCapture,    kEvSequenceAckFailed,    Q2Action<&D::CreateOffsetTaskFailed>::Row,    kRunEnded},
    {kOffsetGenerating, kEvSequenceAckFailed,    Q2Action<&D::CreateOffsetTaskFailed>::Row,    kRunEnded},
    {kDarkCapture,      kEvSequenceAckFailed,    Q2Action<&D::CreateOffsetTaskFailed>::Row,    kRunEnded},
    {kReceiving,        kEvSequenceAckFailed,    Q2Action<&D::CreateOffsetTaskFailed>::Row,    kRunEnded},
    {kStopped,          kEvSequenceAckFailed,    Q2Action<&D::CreateOffsetTaskFailed>::Row,    kRunEnded},
    {kAcqFailed,        kEvOffsetTemplateNext,   Q2Action<&D::CreateOffsetTaskFailed>::Row,    kRunEnded},
    // The offset run in the cycle acquisition's ACQ2 flow.
    {kReady,            kEvAcq2OffsetGo,         Q2Action<&D::EnterGenerateOffsetCycle>::Row,  kOffsetGenerating},
    {kOptionWait,       kEvAcq2OffsetGo,         Q2Action<&D::EnterGenerateOffsetCycle>::Row,  kOffsetGenerating},
    {kOffsetGenerating, kEvDarkImageKind2,       Q2Action<&D::CaptureCycleDarkImage>::Row,     kCycleCapture},
    {kReceiving,        kEvDarkImageKind2,       nullptr,                                      kCycleSlot},
    {kCycleSlot,        kTick,                   Q2Action<&D::WaitCycleDarkSlot>::Row,         kFsmStay},
    {kCycleSlot,        kEvAcq2OffsetNext,       Q2Action<&D::CaptureCycleDarkImage>::Row,     kCycleCapture},
    {kCycleCapture,     kTick,                   Q2Action<&D::WaitCycleDarkCapture>::Row,      kReceiving},
    {kCycleCapture,     kEvSequenceAckFailed,    Q2Action<&D::CreateOffsetTaskFailed>::Row,    kRunEnded},
    // Acquisition states that let a running template capture pass.
    {kSingleWait,       kEvInnerExposureTimeout, nullptr,                                      kReceiving},
    {kAcqFailed,        kEvInnerExposureTimeout, nullptr,                                      kReceiving},
    {kWindowClosing,    kEvWindowCloseFailed,    nullptr,                                      kReceiving},
    {kReceiving,        kEvPreOffsetRunning,     nullptr,                                      kPanelBusy},
    {kExposureControl,  kEvExposureInterrupted,  nullptr,                                      kStopped},
    // The gain, defect and grid runs.
    {kReady,            kEvResumeGain,           Q2Action<&D::EnterGenerateGain>::Row,         kGainTemplate},
    {kOptionWait,       kEvResumeGain,           Q2Action<&D::EnterGenerateGain>::Row,         kGainTemplate},
    {kReady,            kEvResumeDefect,         Q2Action<&D::EnterGenerateDefect>::Row,       kDefectTemplate},
    {kOptionWait,       kEvResumeDefect,         Q2Action<&D::EnterGenerateDefect>::Row,       kDefectTemplate},
    {kReady,            kEvResumeGrid,           Q2Action<&D::EnterGenerateGrid>::Row,         kGridTemplate},
    {kOptionWait,       kEvResumeGrid,           Q2Action<&D::EnterGenerateGrid>::Row,         kGridTemplate},
    {kReady,            kEvEnterTemplateFlow,    Q2Action<&D::EnterTemplateMakeFlow>::Row,     kEnteringFlow},
    {kOptionWait,       kEvEnterTemplateFlow,    Q2Action<&D::EnterTemplateMakeFlow>::Row,     kEnteringFlow},
    {kEnteringFlow,     kTick,                   Q2Action<&D::WaitEnterTemplateMakeFlow>::Row, kFlowEntered},
    {kReceiving,        kEvResumeGain,           Q2Action<&D::DeliverPendingImage>::Row,       kGainTemplate},
    {kStopped,          kEvResumeGain,           Q2Action<&D::DeliverPendingImage>::Row,       kGainTemplate},
    {kPanelBusy,        kEvResumeGain,           Q2Action<&D::DeliverPendingImage>::Row,       kGainTemplate},
    {kGainTemplate,     kEvFrameHandled,         Q2Action<&D::DeliverPendingImage>::Row,       kGainTemplate},
    {kReceiving,        kEvResumeDefect,         Q2Action<&D::DeliverPendingImage>::Row,       kDefectTemplate},
    {kStopped,          kEvResumeDefect,         Q2Action<&D::DeliverPendingImage>::Row,       kDefectTemplate},
    {kPanelBusy,        kEvResumeDefect,         Q2Action<&D::DeliverPendingImage>::Row,       kDefectTemplate},
    {kDefectTemplate,   kEvFrameHandled,         Q2Action<&D::DeliverPendingImage>::Row,       kDefectTemplate},
    {kReceiving,        kEvResumeGrid,           Q2Action<&D::DeliverPendingImage>::Row,       kGridTemplate},
    {kStopped,          kEvResumeGrid,           Q2Action<&D::DeliverPendingImage>::Row,       kGridTemplate},
    {kGridTemplate,     kEvFrameHandled,         Q2Action<&D::DeliverPendingImage>::Row,       kGridTemplate},
    {kGainTemplate,     kEvQuitTemplateFlow,     Q2Action<&D::QuitTemplateMakeFlow>::Row,      kLeavingFlow},
    {kDefectTemplate,   kEvQuitTemplateFlow,     Q2Action<&D::QuitTemplateMakeFlow>::Row,      kLeavingFlow},
    {kGridTemplate,     kEvQuitTemplateFlow,     Q2Action<&D::QuitTemplateMakeFlow>::Row,      kLeavingFlow},
    {kLeavingFlow,      kTick,                   Q2Action<&D::WaitQuitTemplateMakeFlow>::Row,  kFlowLeft},
    {kFlowLeft,         kEvEnterGainTemplate,    Q2Action<&D::FinishTemplateGeneration>::Row,  kGainTemplate},
    {kFlowLeft,         kEvEnterDefectTemplate,  Q2Action<&D::FinishTemplateGeneration>::Row,  kDefectTemplate},
    {kFlowLeft,         kEvEnterGridTemplate,    Q2Action<&D::FinishTemplateGeneration>::Row,  kGridTemplate},
    {kGainTemplate,     kEvEndTemplateRun,       Q2Action<&D::EndTemplateRun>::Row,            kRunEnded},
    {kDefectTemplate,   kEvEndTemplateRun,       Q2Action<&D::EndTemplateRun>::Row,            kRunEnded},
    {kGridTemplate,     kEvEndTemplateRun,       Q2Action<&D::EndTemplateRun>::Row,            kRunEnded},
    // The make flow was to be entered for a mode without a template run:
    // from wherever the attempt left the machine, back to Ready.
    {kAnyState,         kEvTemplateFlowNone,     nullptr,                                      kReady},
    // The end of a run and the abort.
    {kAnyState,         kEvFinishGenerationGo,   Q2Action<&D::EndCalibration>::Row,            kReady},
    {kAnyState,         kEvAbortCalibration,     Q2Action<&D::AbortCalibration>::Row,          kRunAborted},
    {kRunEnded,         kTick,                   Q2Action<&D::RecoverCorrectionTick>::Row,     kReady},
    {kRunAborted,       kTick,                   Q2Action<&D::AbortedRecoverTick>::Row,        kReady},
};

constexpr FsmStateRow kEnters[] = {
    // state          enter                                            posted         exit
    {kGainTemplate,   Q2Action<&D::EnterTemplateRun>::Enter,           kFsmNoMessage, nullptr},
    {kDefectTemplate, Q2Action<&D::EnterTemplateRun>::Enter,           kFsmNoMessage, nullptr},
    {kGridTemplate,   Q2Action<&D::EnterTemplateRun>::Enter,           kFsmNoMessage, nullptr},
    {kRunEnded,       Q2Action<&D::EnterRecoverCorrection>::Enter,     kFsmNoMessage, nullptr},
    {kRunAborted,     Q2Action<&D::EnterRecoverCorrection>::Enter,     kFsmNoMessage, nullptr},
};

} // namespace template_rows

Q2FlowRows Q2TemplateRows() { return {"calibration templates", template_rows::kRows, template_rows::kEnters}; }

} // namespace q2
