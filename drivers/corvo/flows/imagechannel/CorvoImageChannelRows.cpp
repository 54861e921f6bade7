// Q2_FSM (the Corvo machine): the rows of the image reception: the acquiring
// state, a failed acquisition and the pause between a cycle's images.
#include "drivers/corvo/fsm/CorvoRowParts.h"

namespace corvo {

namespace image_channel_rows {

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
    // An out-of-panel exposure's image ends, or the exposure is disabled: the outexposure flow's actions.
    {kReceivingImage,         kMsgOutExpImageEnded,        Act<&CCorvoOutExposureFlow::OutExpImageEnd>, kAcquisitionFailed},
    {kReceivingImage,         kMsgDisableOutExp,           Act<&CCorvoOutExposureFlow::DisableOutExp>, kFsmStay},
    {kAcquisitionFailed,      kMsgBusyEnded,               nullptr,                          kReady},
    {kAcquisitionFailed,      kMsgImageDataBegins,         nullptr,                          kReceivingImage},
    // A failed acquisition ends an offset run (templates) or out-of-panel exposure (outexposure).
    {kAcquisitionFailed,      kMsgOffsetCaptureFailed,     Act<&CCorvoTemplateFlow::OffsetTaskFailed>, kTemplateEnded},
    {kAcquisitionFailed,      kMsgBackToGain,              nullptr,                          kGainGeneration},
    {kAcquisitionFailed,      kMsgBackToDefect,            nullptr,                          kDefectGeneration},
    {kAcquisitionFailed,      kMsgBackToLag,               nullptr,                          kLagGeneration},
    {kAcquisitionFailed,      kMsgDisableOutExp,           Act<&CCorvoOutExposureFlow::DisableOutExp>, kFsmStay},
    {kBetweenCycleImages,     kMsgFrameComplete,           Act<&D::CompleteFrame>, kReceivingImage},
    // Between a cycle's images, the hardware post-offset's start (acquisition).
    {kBetweenCycleImages,     kMsgDarkForHardwarePost,     Act<&CCorvoAcquisitionFlow::StartHardwarePost>, kHardwarePostSent},
    {kBetweenCycleImages,     kTick,                       Act<&D::CheckCycleTime>, kFsmStay},
    {kBetweenCycleImages,     kMsgBusyEnded,               Act<&D::EndAcquisition>, kReady},
    {kBetweenCycleImages,     kMsgImageDataBegins,         nullptr,                          kReceivingImage},
    {kBetweenCycleImages,     kMsgPanelBusy,               nullptr,                          kBusyInCycle},
    {kBetweenCycleImages,     kMsgStartOffsetGeneration,   nullptr,                          kOffsetStarting},
    // An offset run's captures and end, and the back to a generation (templates); out-of-panel exposure's end.
    {kBetweenCycleImages,     kMsgSkippedFramesDone,       Act<&CCorvoTemplateFlow::PrepareOffsetGeneration>, kOffsetWaitingDark},
    {kBetweenCycleImages,     kMsgDarkForOffsetCapture,    Act<&CCorvoTemplateFlow::StartOffsetCapture>, kOffsetCapture},
    {kBetweenCycleImages,     kMsgDarkForPreOffsetCapture, Act<&CCorvoTemplateFlow::StartPreOffsetCapture>, kPreOffsetCapture},
    {kBetweenCycleImages,     kMsgStepFailed,              Act<&CCorvoTemplateFlow::OffsetTaskFailed>, kTemplateEnded},
    {kBetweenCycleImages,     kMsgOffsetFramesDone,        Act<&CCorvoTemplateFlow::CreateOffsetFile>, kTemplateEnded},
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

} // namespace image_channel_rows

FlowRows CorvoImageChannelRows() { return {"image channel", image_channel_rows::kRows, image_channel_rows::kEnters}; }

} // namespace corvo
