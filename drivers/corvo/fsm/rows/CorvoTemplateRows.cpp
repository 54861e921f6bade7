// Q2_FSM (the Corvo machine): the rows of the offset, gain, defect and lag templates and the offset
// cycle.
#include "drivers/corvo/fsm/CorvoRowParts.h"

namespace corvo {

namespace templates_rows {

using namespace corvomsg;
using namespace corvorows;
using namespace corvostate;

// An offset template runs kOffsetStarting, kOffsetWaitingDark, kOffsetCapture, kReceivingImage,
// then kBetweenCycleImages, where kMsgOffsetImagesComplete creates the file and leads to
// kTemplateEnded. The middle of that path lies in the acquisition rows, so a change here has to be
// checked against them. In kOffsetStarting, kMsgPrepareOffsetAtOnce takes the path through
// kOffsetWaitingDark, while GenerateOffsetTemplate leads directly to kOffsetCapture. Gain and
// defect have matching rows and should change together. Lag accepts kMsgStartAcq but none of the
// direct acquisition, out-of-panel or sync messages. kMsgStepFailed in a capture state runs
// OffsetTaskFailed and ends in kTemplateEnded, not in kReady.
constexpr FsmTransitionRow kRows[] = {
    // state, message, action, next
    {kGainGeneration,             T,                           Act<&D::KeepAlive>,                kFsmStay},
    {kGainGeneration,             kMsgImageDataBegins,         Act<&D::GoBusy>,                   kReceivingImage},
    {kGainGeneration,             kMsgStartAcq,                Act<&D::DispatchStartAcq>,         kChoosingAcquisition},
    {kGainGeneration,             kMsgClear,                   Act<&D::StartClear>,               kClearSent},
    {kGainGeneration,             kMsgForceSingleAcq,          Act<&D::StartForceSingleAcq>,      kSingleAcquisitionSent},
    {kGainGeneration,             kMsgClearAcq,                Act<&D::StartClearAcq>,            kClearAcqSent},
    {kGainGeneration,             kMsgAcq2,                    Act<&D::StartAcq2>,                kAcq2Sent},
    {kGainGeneration,             kMsgFinishGeneration,        Act<&D::FinishTemplateGeneration>, kTemplateEnded},
    {kGainGeneration,             kMsgEnableOutExp,            Act<&CCorvoOutExposureFlow::EnableOutExp>, kEnablingOutExp},
    {kGainGeneration,             kMsgDisableOutExp,           Act<&CCorvoOutExposureFlow::DisableOutExp>, kDisablingOutExp},
    {kGainGeneration,             kMsgSyncStartInAcq2,         Act<&CCorvoOutExposureFlow::EnableOutExp>, kEnablingOutExp},
    {kGainGeneration,             kMsgSyncStart,               Act<&CCorvoOutExposureFlow::SendPreemptionLock>, kSyncLocked},
    {kDefectGeneration,           T,                           Act<&D::KeepAlive>,                kFsmStay},
    {kDefectGeneration,           kMsgImageDataBegins,         Act<&D::GoBusy>,                   kReceivingImage},
    {kDefectGeneration,           kMsgStartAcq,                Act<&D::DispatchStartAcq>,         kChoosingAcquisition},
    {kDefectGeneration,           kMsgClear,                   Act<&D::StartClear>,               kClearSent},
    {kDefectGeneration,           kMsgForceSingleAcq,          Act<&D::StartForceSingleAcq>,      kSingleAcquisitionSent},
    {kDefectGeneration,           kMsgClearAcq,                Act<&D::StartClearAcq>,            kClearAcqSent},
    {kDefectGeneration,           kMsgAcq2,                    Act<&D::StartAcq2>,                kAcq2Sent},
    {kDefectGeneration,           kMsgFinishGeneration,        Act<&D::FinishTemplateGeneration>, kTemplateEnded},
    {kDefectGeneration,           kMsgEnableOutExp,            Act<&CCorvoOutExposureFlow::EnableOutExp>, kEnablingOutExp},
    {kDefectGeneration,           kMsgDisableOutExp,           Act<&CCorvoOutExposureFlow::DisableOutExp>, kDisablingOutExp},
    {kDefectGeneration,           kMsgSyncStartInAcq2,         Act<&CCorvoOutExposureFlow::EnableOutExp>, kEnablingOutExp},
    {kDefectGeneration,           kMsgSyncStart,               Act<&CCorvoOutExposureFlow::SendPreemptionLock>, kSyncLocked},
    {kLagGeneration,              T,                           Act<&D::KeepAlive>,                kFsmStay},
    {kLagGeneration,              kMsgImageDataBegins,         Act<&D::GoBusy>,                   kReceivingImage},
    {kLagGeneration,              kMsgStartAcq,                Act<&D::DispatchStartAcq>,         kChoosingAcquisition},
    {kLagGeneration,              kMsgFinishGeneration,        Act<&D::FinishTemplateGeneration>, kTemplateEnded},
    {kTemplateEnded,              kMsgSwitchHwOffset,          Act<&CCorvoCorrectionFlow::StartSetHWOffset>, kSettingHwOffset},
    {kTemplateEnded,              kMsgSwitchHwGain,            Act<&CCorvoCorrectionFlow::StartSetHWGain>, kSettingHwGain},
    {kTemplateEnded,              kMsgSwitchHwDefect,          Act<&CCorvoCorrectionFlow::StartSetHWDefect>, kSettingHwDefect},
    {kCalibrationAborted,         kMsgSwitchHwOffset,          Act<&CCorvoCorrectionFlow::StartSetHWOffset>, kSettingHwOffset},
    {kCalibrationAborted,         kMsgSwitchHwGain,            Act<&CCorvoCorrectionFlow::StartSetHWGain>, kSettingHwGain},
    {kCalibrationAborted,         kMsgSwitchHwDefect,          Act<&CCorvoCorrectionFlow::StartSetHWDefect>, kSettingHwDefect},
    {kOffsetStarting,             kMsgPrepareOffsetAtOnce,     Act<&D::PrepareOffsetGeneration>,  kOffsetWaitingDark},
    {kOffsetStarting,             T,                           Act<&D::GenerateOffsetTemplate>,   kOffsetCapture},
    {kOffsetStarting,             kMsgStepFailed,              Act<&D::OffsetTaskFailed>,         kTemplateEnded},
    {kOffsetWaitingDark,          kMsgDarkForOffsetCapture,    Act<&D::StartOffsetCapture>,       kOffsetCapture},
    {kOffsetWaitingDark,          kMsgDarkForPreOffsetCapture, Act<&D::StartPreOffsetCapture>,    kPreOffsetCapture},
    {kOffsetWaitingDark,          kMsgStepFailed,              Act<&D::OffsetTaskFailed>,         kTemplateEnded},
    {kOffsetWaitingDark,          kMsgDarkForOffsetCycle,      Act<&D::StartOffsetCycleCapture>,  kOffsetCycleCapture},
    {kPreOffsetCapture,           T,                           Act<&D::WaitPreOffsetCapture>,     kBetweenCycleImages},
    {kPreOffsetCapture,           kMsgStepFailed,              Act<&D::OffsetTaskFailed>,         kTemplateEnded},
    {kOffsetCapture,              T,                           Act<&D::WaitOffsetPrep>,           kReceivingImage},
    {kOffsetCapture,              kMsgStepFailed,              Act<&D::OffsetTaskFailed>,         kTemplateEnded},
    {kOffsetCycleWaiting,         T,                           Act<&D::OffsetCycleWait>,          kFsmStay},
    {kOffsetCycleWaiting,         kMsgOffsetCycleNextImage,    Act<&D::StartOffsetCycleCapture>,  kOffsetCycleCapture},
    {kOffsetCycleCapture,         T,                           Act<&D::WaitOffsetCycleAck>,       kReceivingImage},
    {kOffsetCycleCapture,         kMsgStepFailed,              Act<&D::OffsetTaskFailed>,         kTemplateEnded},
};

// The three generation states share one enter action, and it runs on every return as well as at
// the start. A gain template, for example, enters from kReady on kMsgBackToGain, leaves for an
// acquisition, and comes back from kBetweenCycleImages on the same message. OnEnterTemplateState
// must therefore bear being repeated within one template and must not reset progress made so far.
// Work meant for the start alone goes in the actions of the rows from kReady, such as
// EnterGenerateGain. The offset states have no enter row, so their work is done by the transition
// actions.
constexpr FsmStateRow kEnters[] = {
    // state, enter action, message after, exit
    {kGainGeneration,             Enter<&D::OnEnterTemplateState>,         kFsmNoMessage,  nullptr},
    {kDefectGeneration,           Enter<&D::OnEnterTemplateState>,         kFsmNoMessage,  nullptr},
    {kLagGeneration,              Enter<&D::OnEnterTemplateState>,         kFsmNoMessage,  nullptr},
};

} // namespace templates_rows

// Both arrays go out together under one name. A generation state added to kRows gets no entry work
// unless it is given a row in kEnters as well.
Q2FlowRows CorvoTemplateRows() { return {"templates", templates_rows::kRows, templates_rows::kEnters}; }

} // namespace corvo
