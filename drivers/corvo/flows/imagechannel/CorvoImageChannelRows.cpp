// Q2_FSM (the Corvo machine): the rows of the image reception: the acquiring
// state, a failed acquisition and the pause between a cycle's images.
#include "drivers/corvo/fsm/CorvoRowParts.h"

namespace corvo {

namespace imagechannel_rows {

using namespace corvomsg;
using namespace corvorows;
using namespace corvostate;
using D = CCorvoImageChannelFlow;

constexpr FsmTransitionRow kRows[] = {
    // state, message, action, next
    {kReceivingImage,         kTick,                       Act<&D::MonitorAcquiring>, kFsmStay},
    {kReceivingImage,         kMsgFrameEndedMoreToCome,    nullptr,                          kBetweenCycleImages},
    {kReceivingImage,         kMsgFrameComplete,           Act<&D::CompleteFrame>, kFsmStay},
    {kReceivingImage,         kMsgRerequestFrame,          Act<&D::ReplenishFrame>, kFsmStay},
    {kReceivingImage,         kMsgAcquisitionFinished,     Act<&D::EndAcquisition>, kReady},
    {kReceivingImage,         kMsgOutExpImageEnded,        Act<&CCorvoOutExposureFlow::OutExpImageEnd>, kAcquisitionFailed},
    {kReceivingImage,         kMsgDisableOutExp,           Act<&CCorvoOutExposureFlow::DisableOutExp>, kFsmStay},
    {kAcquisitionFailed,      kMsgBusyEnded,               nullptr,                          kReady},
    {kAcquisitionFailed,      kMsgImageDataBegins,         nullptr,                          kReceivingImage},
    {kAcquisitionFailed,      kMsgOffsetCaptureFailed,     Act<&CCorvoTemplateFlow::OffsetTaskFailed>, kTemplateEnded},
    {kAcquisitionFailed,      kMsgBackToGain,              nullptr,                          kGainGeneration},
    {kAcquisitionFailed,      kMsgBackToDefect,            nullptr,                          kDefectGeneration},
    {kAcquisitionFailed,      kMsgBackToLag,               nullptr,                          kLagGeneration},
    {kAcquisitionFailed,      kMsgDisableOutExp,           Act<&CCorvoOutExposureFlow::DisableOutExp>, kFsmStay},
    {kBetweenCycleImages,     kMsgFrameComplete,           Act<&D::CompleteFrame>, kReceivingImage},
    {kBetweenCycleImages,     kMsgDarkForHardwarePost,     Act<&CCorvoAcquisitionFlow::StartHardwarePost>, kHardwarePostSent},
    {kBetweenCycleImages,     kTick,                       Act<&D::CheckCycleTime>, kFsmStay},
    {kBetweenCycleImages,     kMsgBusyEnded,               Act<&D::EndAcquisition>, kReady},
    {kBetweenCycleImages,     kMsgImageDataBegins,         nullptr,                          kReceivingImage},
    {kBetweenCycleImages,     kMsgPanelBusy,               nullptr,                          kBusyInCycle},
    {kBetweenCycleImages,     kMsgStartOffsetGeneration,   nullptr,                          kOffsetStarting},
    {kBetweenCycleImages,     kMsgSkippedFramesDone,       Act<&CCorvoTemplateFlow::PrepareOffsetGeneration>, kOffsetWaitingDark},
    {kBetweenCycleImages,     kMsgDarkForOffsetCapture,    Act<&CCorvoTemplateFlow::StartOffsetCapture>, kOffsetCapture},
    {kBetweenCycleImages,     kMsgDarkForPreOffsetCapture, Act<&CCorvoTemplateFlow::StartPreOffsetCapture>, kPreOffsetCapture},
    {kBetweenCycleImages,     kMsgStepFailed,              Act<&CCorvoTemplateFlow::OffsetTaskFailed>, kTemplateEnded},
    {kBetweenCycleImages,     kMsgOffsetImagesComplete,    Act<&CCorvoTemplateFlow::CreateOffsetFile>, kTemplateEnded},
    {kBetweenCycleImages,     kMsgBackToGain,              Act<&CCorvoTemplateFlow::FlushImageRing>, kGainGeneration},
    {kBetweenCycleImages,     kMsgBackToDefect,            Act<&CCorvoTemplateFlow::FlushImageRing>, kDefectGeneration},
    {kBetweenCycleImages,     kMsgBackToLag,               Act<&CCorvoTemplateFlow::FlushImageRing>, kLagGeneration},
    {kBetweenCycleImages,     kMsgDisableOutExp,           Act<&CCorvoOutExposureFlow::DisableOutExp>, kFsmStay},
    {kBetweenCycleImages,     kMsgDarkForOffsetCycle,      nullptr,                          kOffsetCycleWaiting},
};

constexpr FsmStateRow kEnters[] = {
    // state, enter action, message after, exit
    {kReceivingImage,         Enter<&D::OnEnterAcquiring>, kFsmNoMessage,  nullptr},
    {kBetweenCycleImages,     Enter<&D::OnEnterCycle>, kFsmNoMessage,  nullptr},
};

} // namespace imagechannel_rows

Q2FlowRows CorvoImageChannelRows() { return {"image channel", imagechannel_rows::kRows, imagechannel_rows::kEnters}; }

} // namespace corvo
