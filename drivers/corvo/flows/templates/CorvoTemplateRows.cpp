// Q2_FSM (the Corvo machine): the rows of the offset, gain, defect and lag templates and the offset
// cycle.
#include "drivers/corvo/fsm/CorvoRowParts.h"

namespace corvo {

namespace template_rows {

using namespace corvomsg;
using namespace corvorows;
using namespace corvostate;
using D = CCorvoTemplateFlow;

// Each wait row names the state that follows, but the move needs the action's consent:
// kOffsetCapture stays put on its ticks until WaitOffsetPrep returns 1. The three switch messages
// have rows only in kTemplateEnded and kCalibrationAborted, so a switch back must be queued for
// the machine to take after it has moved there; one met in kGainGeneration is not started. That is
// also why a failed offset step goes to kTemplateEnded and not straight to Ready. With two dark
// frames requested, kOffsetCapture is entered three times: once from kOffsetStarting on a tick,
// then twice from kOffsetWaitingDark on kMsgDarkForOffsetCapture.
constexpr FsmTransitionRow kRows[] = {
    // state, message, action, next
    // A generation takes its images as Ready does, with the other flows' actions: the panel kept alive (connect),
    // an image's start (machine), the acquisitions' starts (acquisition) and out-of-panel exposure (outexposure).
    {kGainGeneration,             kTick,                       Act<&CCorvoConnectFlow::KeepAlive>, kFsmStay},
    {kGainGeneration,             kMsgImageDataBegins,         Act<&CCorvoMachineFlow::MarkBusy>,   kReceivingImage},
    {kGainGeneration,             kMsgStartAcq,                Act<&CCorvoAcquisitionFlow::DispatchStartAcq>, kChoosingAcquisition},
    {kGainGeneration,             kMsgClear,                   Act<&CCorvoAcquisitionFlow::StartClear>, kClearSent},
    {kGainGeneration,             kMsgForceSingleAcq,          Act<&CCorvoAcquisitionFlow::StartForceSingleAcq>, kSingleAcquisitionSent},
    {kGainGeneration,             kMsgClearAcq,                Act<&CCorvoAcquisitionFlow::StartClearAcq>, kClearAcqSent},
    {kGainGeneration,             kMsgAcq2,                    Act<&CCorvoAcquisitionFlow::StartAcq2>, kAcq2Sent},
    {kGainGeneration,             kMsgFinishGeneration,        Act<&D::FinishTemplateGeneration>, kTemplateEnded},
    {kGainGeneration,             kMsgEnableOutExp,            Act<&CCorvoOutExposureFlow::EnableOutExp>, kEnablingOutExp},
    {kGainGeneration,             kMsgDisableOutExp,           Act<&CCorvoOutExposureFlow::DisableOutExp>, kDisablingOutExp},
    {kGainGeneration,             kMsgSyncStartInAcq2,         Act<&CCorvoOutExposureFlow::EnableOutExp>, kEnablingOutExp},
    {kGainGeneration,             kMsgSyncStart,               Act<&CCorvoOutExposureFlow::SendPreemptionLock>, kSyncLocked},
    // The defect generation: as the gain's.
    {kDefectGeneration,           kTick,                       Act<&CCorvoConnectFlow::KeepAlive>, kFsmStay},
    {kDefectGeneration,           kMsgImageDataBegins,         Act<&CCorvoMachineFlow::MarkBusy>,   kReceivingImage},
    {kDefectGeneration,           kMsgStartAcq,                Act<&CCorvoAcquisitionFlow::DispatchStartAcq>, kChoosingAcquisition},
    {kDefectGeneration,           kMsgClear,                   Act<&CCorvoAcquisitionFlow::StartClear>, kClearSent},
    {kDefectGeneration,           kMsgForceSingleAcq,          Act<&CCorvoAcquisitionFlow::StartForceSingleAcq>, kSingleAcquisitionSent},
    {kDefectGeneration,           kMsgClearAcq,                Act<&CCorvoAcquisitionFlow::StartClearAcq>, kClearAcqSent},
    {kDefectGeneration,           kMsgAcq2,                    Act<&CCorvoAcquisitionFlow::StartAcq2>, kAcq2Sent},
    {kDefectGeneration,           kMsgFinishGeneration,        Act<&D::FinishTemplateGeneration>, kTemplateEnded},
    {kDefectGeneration,           kMsgEnableOutExp,            Act<&CCorvoOutExposureFlow::EnableOutExp>, kEnablingOutExp},
    {kDefectGeneration,           kMsgDisableOutExp,           Act<&CCorvoOutExposureFlow::DisableOutExp>, kDisablingOutExp},
    {kDefectGeneration,           kMsgSyncStartInAcq2,         Act<&CCorvoOutExposureFlow::EnableOutExp>, kEnablingOutExp},
    {kDefectGeneration,           kMsgSyncStart,               Act<&CCorvoOutExposureFlow::SendPreemptionLock>, kSyncLocked},
    // The lag generation: as the gain's, without the clear, Acq2 and out-of-panel exposure.
    {kLagGeneration,              kTick,                       Act<&CCorvoConnectFlow::KeepAlive>, kFsmStay},
    {kLagGeneration,              kMsgImageDataBegins,         Act<&CCorvoMachineFlow::MarkBusy>,   kReceivingImage},
    {kLagGeneration,              kMsgStartAcq,                Act<&CCorvoAcquisitionFlow::DispatchStartAcq>, kChoosingAcquisition},
    {kLagGeneration,              kMsgFinishGeneration,        Act<&D::FinishTemplateGeneration>, kTemplateEnded},
    // A run's end or abort switches the panel's corrections back: the correction flow's starts.
    {kTemplateEnded,              kMsgSwitchHwOffset,          Act<&CCorvoCorrectionFlow::StartSetHWOffset>, kSettingHwOffset},
    {kTemplateEnded,              kMsgSwitchHwGain,            Act<&CCorvoCorrectionFlow::StartSetHWGain>, kSettingHwGain},
    {kTemplateEnded,              kMsgSwitchHwDefect,          Act<&CCorvoCorrectionFlow::StartSetHWDefect>, kSettingHwDefect},
    {kCalibrationAborted,         kMsgSwitchHwOffset,          Act<&CCorvoCorrectionFlow::StartSetHWOffset>, kSettingHwOffset},
    {kCalibrationAborted,         kMsgSwitchHwGain,            Act<&CCorvoCorrectionFlow::StartSetHWGain>, kSettingHwGain},
    {kCalibrationAborted,         kMsgSwitchHwDefect,          Act<&CCorvoCorrectionFlow::StartSetHWDefect>, kSettingHwDefect},
    {kOffsetStarting,             kMsgPrepareOffsetAtOnce,     Act<&D::PrepareOffsetGeneration>,  kOffsetWaitingDark},
    {kOffsetStarting,             kTick,                       Act<&D::GenerateOffsetTemplate>,   kOffsetCapture},
    {kOffsetStarting,             kMsgStepFailed,              Act<&D::OffsetTaskFailed>,         kTemplateEnded},
    {kOffsetWaitingDark,          kMsgDarkForOffsetCapture,    Act<&D::StartOffsetCapture>,       kOffsetCapture},
    {kOffsetWaitingDark,          kMsgDarkForPreOffsetCapture, Act<&D::StartPreOffsetCapture>,    kPreOffsetCapture},
    {kOffsetWaitingDark,          kMsgStepFailed,              Act<&D::OffsetTaskFailed>,         kTemplateEnded},
    {kOffsetWaitingDark,          kMsgDarkForOffsetCycle,      Act<&D::StartOffsetCycleCapture>,  kOffsetCycleCapture},
    {kOffsetWaitingDark,          kTick,                       Act<&D::WatchOffsetRun>,           kFsmStay},
    {kPreOffsetCapture,           kTick,                       Act<&D::WaitPreOffsetCapture>,     kBetweenCycleImages},
    {kPreOffsetCapture,           kMsgStepFailed,              Act<&D::OffsetTaskFailed>,         kTemplateEnded},
    {kOffsetCapture,              kTick,                       Act<&D::WaitOffsetPrep>,           kReceivingImage},
    {kOffsetCapture,              kMsgStepFailed,              Act<&D::OffsetTaskFailed>,         kTemplateEnded},
    {kOffsetCycleWaiting,         kTick,                       Act<&D::OffsetCycleWait>,          kFsmStay},
    {kOffsetCycleWaiting,         kMsgOffsetCycleNextImage,    Act<&D::StartOffsetCycleCapture>,  kOffsetCycleCapture},
    {kOffsetCycleCapture,         kTick,                       Act<&D::WaitOffsetCycleAck>,       kReceivingImage},
    {kOffsetCycleCapture,         kMsgStepFailed,              Act<&D::OffsetTaskFailed>,         kTemplateEnded},
};

// The three generations share one enter action, so whatever OnEnterTemplateState does has to suit
// gain, defect and lag alike; a step for one of them alone needs an action of its own or a check
// of the state. Entering posts no message and leaving runs nothing, so whatever must happen at the
// end of a generation belongs to the action of the row that leaves it, such as
// FinishTemplateGeneration. The offset states have no row here: their work hangs on the ticks and
// messages of kRows, and a step added for their entry would have to go into each action that leads
// to them.
constexpr FsmStateRow kEnters[] = {
    // state, enter action, message after, exit
    {kGainGeneration,             Enter<&D::OnEnterTemplateState>,         kFsmNoMessage,  nullptr},
    {kDefectGeneration,           Enter<&D::OnEnterTemplateState>,         kFsmNoMessage,  nullptr},
    {kLagGeneration,              Enter<&D::OnEnterTemplateState>,         kFsmNoMessage,  nullptr},
};

} // namespace template_rows

// Both tables are constexpr at namespace scope, which gives them internal linkage, so other source
// files reach them through this function alone. They also have static storage: the result may
// refer to the rows instead of copying them and still be valid after the return, which would not
// hold if the tables were moved into the function as plain locals. The values are matched by
// position: the flow's name, the transitions, then the state entries. No row count is passed, so a
// row added to either table needs no change here, while a new table for these states would not be
// seen until it is handed over here.
FlowRows CorvoTemplateRows() { return {"calibration templates", template_rows::kRows, template_rows::kEnters}; }

} // namespace corvo
