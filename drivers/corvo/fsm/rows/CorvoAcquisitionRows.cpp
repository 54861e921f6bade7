// Q2_FSM (the Corvo machine): the rows of the acquisitions, their cycles and the image reception.
#include "drivers/corvo/fsm/CorvoRowParts.h"

namespace corvo {

namespace acquisition_rows {

using namespace corvomsg;
using namespace corvorows;
using namespace corvostate;

// A cleared acquisition runs kChoosingAcquisition, kClearSent, kClearedWaitingExposure,
// kReceivingImage, and kMsgAcquisitionFinished then runs EndAcquisition on the way to kReady. A
// cycle that ends in kBetweenCycleImages or kBusyInCycle runs the same action on kMsgBusyEnded,
// but kAcquisitionFailed leaves on that message with no action. Likewise the returns to gain,
// defect or lag generation flush the image ring from the two cycle states only, so copying a row
// from one state to another can change what is cleaned up. kMsgImageComplete, kMsgNoImage and
// kMsgStopAcq have no rows here because the any-state rows, tried first, handle them.
constexpr FsmTransitionRow kRows[] = {
    // state, message, action, next
    {kChoosingAcquisition,    kMsgClear,                   Act<&D::StartClear>,              kClearSent},
    {kChoosingAcquisition,    kMsgForceSingleAcq,          Act<&D::StartForceSingleAcq>,     kSingleAcquisitionSent},
    {kChoosingAcquisition,    kMsgClearAcq,                Act<&D::StartClearAcq>,           kClearAcqSent},
    {kChoosingAcquisition,    kMsgAcq2,                    Act<&D::StartAcq2>,               kAcq2Sent},
    {kSequenceSent,           T,                           Act<&D::WaitForceContinuousAcq>,  kSequenceRunning},
    {kSequenceSent,           kMsgStepFailed,              nullptr,                          kReady},
    {kSequenceRunning,        T,                           Act<&D::SeqAcquiring>,            kFsmStay},
    {kSequenceRunning,        kMsgSequenceEnded,           nullptr,                          kBetweenCycleImages},
    {kClearedWaitingExposure, kMsgImageDataBegins,         Act<&D::GoBusy>,                  kReceivingImage},
    {kClearedWaitingExposure, kMsgFrameComplete,           Act<&D::CompleteFrame>,           kReceivingImage},
    {kClearedWaitingExposure, T,                           Act<&D::ClearReady>,              kFsmStay},
    {kClearedWaitingExposure, kMsgClearFinished,           Act<&D::ClearFinished>,           kReady},
    {kClearedWaitingExposure, kMsgCloseExposureWindow,     Act<&D::CloseExpWindow>,          kClosingExposureWindow},
    {kClearedWaitingExposure, kMsgBackToGain,              nullptr,                          kGainGeneration},
    {kClearedWaitingExposure, kMsgBackToDefect,            nullptr,                          kDefectGeneration},
    {kReceivingImage,         T,                           Act<&D::MonitorAcquiring>,        kFsmStay},
    {kReceivingImage,         kMsgFrameEndedMoreToCome,    nullptr,                          kBetweenCycleImages},
    {kReceivingImage,         kMsgFrameComplete,           Act<&D::CompleteFrame>,           kFsmStay},
    {kReceivingImage,         kMsgRerequestFrame,          Act<&D::ReplenishFrame>,          kFsmStay},
    {kReceivingImage,         kMsgAcquisitionFinished,     Act<&D::EndAcquisition>,          kReady},
    {kReceivingImage,         kMsgOutExpImageEnded,        Act<&CCorvoOutExposureFlow::OutExpImageEnd>, kAcquisitionFailed},
    {kReceivingImage,         kMsgDisableOutExp,           Act<&CCorvoOutExposureFlow::DisableOutExp>, kFsmStay},
    {kAcquisitionFailed,      kMsgBusyEnded,               nullptr,                          kReady},
    {kAcquisitionFailed,      kMsgImageDataBegins,         nullptr,                          kReceivingImage},
    {kAcquisitionFailed,      kMsgOffsetCaptureFailed,     Act<&CCorvoTemplateFlow::OffsetTaskFailed>, kTemplateEnded},
    {kAcquisitionFailed,      kMsgBackToGain,              nullptr,                          kGainGeneration},
    {kAcquisitionFailed,      kMsgBackToDefect,            nullptr,                          kDefectGeneration},
    {kAcquisitionFailed,      kMsgBackToLag,               nullptr,                          kLagGeneration},
    {kAcquisitionFailed,      kMsgDisableOutExp,           Act<&CCorvoOutExposureFlow::DisableOutExp>, kFsmStay},
    {kBetweenCycleImages,     kMsgFrameComplete,           Act<&D::CompleteFrame>,           kReceivingImage},
    {kBetweenCycleImages,     kMsgDarkForHardwarePost,     Act<&D::StartHardwarePost>,       kHardwarePostSent},
    {kBetweenCycleImages,     T,                           Act<&D::CheckCycleTime>,          kFsmStay},
    {kBetweenCycleImages,     kMsgBusyEnded,               Act<&D::EndAcquisition>,          kReady},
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
    {kHardwarePostSent,       T,                           Act<&D::WaitHardwarePost>,        kReceivingImage},
    {kBusyInCycle,            kMsgBusyEnded,               Act<&D::EndAcquisition>,          kReady},
    {kBusyInCycle,            T,                           Act<&D::CheckBusyTimeout>,        kFsmStay},
    {kBusyInCycle,            kMsgBackToGain,              Act<&CCorvoTemplateFlow::FlushImageRing>, kGainGeneration},
    {kBusyInCycle,            kMsgBackToDefect,            Act<&CCorvoTemplateFlow::FlushImageRing>, kDefectGeneration},
    {kBusyInCycle,            kMsgBackToLag,               Act<&CCorvoTemplateFlow::FlushImageRing>, kLagGeneration},
    {kBusyInReady,            kMsgBusyEnded,               nullptr,                          kReady},
    {kBusyInReady,            T,                           Act<&D::CheckBusyTimeout>,        kFsmStay},
    {kBusyInReady,            kMsgRequestSyncboxControl,   Act<&CCorvoServiceFlow::RequestSyncboxControl>, kSingleRequest},
    {kBusyInReady,            kMsgReleaseSyncboxControl,   Act<&CCorvoServiceFlow::ReleaseSyncboxControl>, kSingleRequest},
    {kBusyInReady,            kMsgEnableOutExp,            Act<&CCorvoOutExposureFlow::EnableOutExp>, kEnablingOutExp},
    {kBusyInReady,            kMsgSyncStartInAcq2,         Act<&CCorvoOutExposureFlow::EnableOutExp>, kEnablingOutExp},
    {kClearSent,              T,                           Act<&D::WaitClearPrep>,           kClearedWaitingExposure},
    {kClosingExposureWindow,  T,                           Act<&D::WaitCloseExpWindow>,      kReady},
    {kClosingExposureWindow,  kMsgImageDataBegins,         Act<&D::GoBusy>,                  kReceivingImage},
    {kSingleAcquisitionSent,  T,                           Act<&D::WaitForceSingleAcq>,      kReceivingImage},
    {kClearAcqSent,           T,                           Act<&D::WaitClearAcq>,            kReceivingImage},
    {kAcq2Sent,               T,                           Act<&D::WaitAcq2>,                kReceivingImage},
    {kAecPreExpSent,          T,                           Act<&D::WaitAecPreExp>,           kReceivingImage},
};

// These two states are entered from many places, so their entry work sits here and not in the
// transition actions. kReceivingImage, for instance, is reached from kClearAcqSent,
// kHardwarePostSent, kOffsetCapture and kReady, and kBetweenCycleImages from kReceivingImage,
// kSequenceRunning and the any-state row for kMsgImageCompleteCycleGoesOn. In a cycle the machine
// swaps between the two, so each enter action can run once per image and must not assume a fresh
// acquisition. A new way into either state gets the entry work without naming it. Neither row
// posts a message, so whatever happens next comes from a later event.
constexpr FsmStateRow kEnters[] = {
    // state, enter action, message after, exit
    {kReceivingImage,         Enter<&D::OnEnterAcquiring>,             kFsmNoMessage,  nullptr},
    {kBetweenCycleImages,     Enter<&D::OnEnterCycle>,                 kFsmNoMessage,  nullptr},
};

} // namespace acquisition_rows

// Hands over both arrays under the flow's name. They are constants at namespace scope and live as
// long as the program, so whoever receives them may go on referring to them. Only rows placed in
// these two arrays reach the tables from this source.
Q2FlowRows CorvoAcquisitionRows() { return {"acquisition", acquisition_rows::kRows, acquisition_rows::kEnters}; }

} // namespace corvo
