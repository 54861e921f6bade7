// Q2_FSM (the Corvo machine): the rows of the acquisitions' starts, waits and stops.
#include "drivers/corvo/fsm/CorvoRowParts.h"

namespace corvo {

namespace acquisition_rows {

using namespace corvomsg;
using namespace corvorows;
using namespace corvostate;
using D = CCorvoAcquisitionFlow;

// Ties the acquisition actions to the machine's states: in a given state, a message runs the row's
// action, and the next state follows when that action allows it. Starting rows lead from
// kChoosingAcquisition to a state that waits for the panel, where the kTick row repeats the
// matching wait action until it returns 1. Rows with nullptr change the state without any action.
// Rows with kFsmStay only look and act, and their state is left through a message, often one the
// action itself posted. Busy and exposure states also borrow actions of other flows for images,
// templates and service requests.
constexpr FsmTransitionRow kRows[] = {
    // state, message, action, next
    {kChoosingAcquisition,    kMsgClear,                   Act<&D::StartClear>,              kClearSent},
    {kChoosingAcquisition,    kMsgForceSingleAcq,          Act<&D::StartForceSingleAcq>,     kSingleAcquisitionSent},
    {kChoosingAcquisition,    kMsgClearAcq,                Act<&D::StartClearAcq>,           kClearAcqSent},
    {kChoosingAcquisition,    kMsgAcq2,                    Act<&D::StartAcq2>,               kAcq2Sent},
    {kSequenceSent,           kTick,                       Act<&D::WaitForceContinuousAcq>,  kSequenceRunning},
    {kSequenceSent,           kMsgStepFailed,              nullptr,                          kReady},
    {kSequenceRunning,        kTick,                       Act<&D::SeqAcquiring>,            kFsmStay},
    {kSequenceRunning,        kMsgSequenceEnded,           nullptr,                          kBetweenCycleImages},
    // The exposure's image begins (machine) or comes whole (image channel), as in Ready.
    {kClearedWaitingExposure, kMsgImageDataBegins,         Act<&CCorvoMachineFlow::MarkBusy>,  kReceivingImage},
    {kClearedWaitingExposure, kMsgFrameComplete,           Act<&CCorvoImageChannelFlow::CompleteFrame>, kReceivingImage},
    {kClearedWaitingExposure, kTick,                       Act<&D::ClearReady>,              kFsmStay},
    {kClearedWaitingExposure, kMsgClearFinished,           Act<&D::ClearFinished>,           kReady},
    {kClearedWaitingExposure, kMsgCloseExposureWindow,     Act<&D::CloseExpWindow>,          kClosingExposureWindow},
    {kClearedWaitingExposure, kMsgBackToGain,              nullptr,                          kGainGeneration},
    {kClearedWaitingExposure, kMsgBackToDefect,            nullptr,                          kDefectGeneration},
    {kHardwarePostSent,       kTick,                       Act<&D::WaitHardwarePost>,        kReceivingImage},
    // A busy panel in a cycle: the cycle's end (image channel), or back to a generation (templates).
    {kBusyInCycle,            kMsgBusyEnded,               Act<&CCorvoImageChannelFlow::EndAcquisition>, kReady},
    {kBusyInCycle,            kTick,                       Act<&D::CheckBusyTimeout>,        kFsmStay},
    {kBusyInCycle,            kMsgBackToGain,              Act<&CCorvoTemplateFlow::FlushImageRing>, kGainGeneration},
    {kBusyInCycle,            kMsgBackToDefect,            Act<&CCorvoTemplateFlow::FlushImageRing>, kDefectGeneration},
    {kBusyInCycle,            kMsgBackToLag,               Act<&CCorvoTemplateFlow::FlushImageRing>, kLagGeneration},
    {kBusyInReady,            kMsgBusyEnded,               nullptr,                          kReady},
    {kBusyInReady,            kTick,                       Act<&D::CheckBusyTimeout>,        kFsmStay},
    // A busy panel in Ready still takes the sync box (service) and out-of-panel exposure (outexposure).
    {kBusyInReady,            kMsgRequestSyncboxControl,   Act<&CCorvoServiceFlow::RequestSyncboxControl>, kSingleRequest},
    {kBusyInReady,            kMsgReleaseSyncboxControl,   Act<&CCorvoServiceFlow::ReleaseSyncboxControl>, kSingleRequest},
    {kBusyInReady,            kMsgEnableOutExp,            Act<&CCorvoOutExposureFlow::EnableOutExp>, kEnablingOutExp},
    {kBusyInReady,            kMsgSyncStartInAcq2,         Act<&CCorvoOutExposureFlow::EnableOutExp>, kEnablingOutExp},
    {kClearSent,              kTick,                       Act<&D::WaitClearPrep>,           kClearedWaitingExposure},
    {kClosingExposureWindow,  kTick,                       Act<&D::WaitCloseExpWindow>,      kReady},
    // The exposure's image begins while the window closes (machine).
    {kClosingExposureWindow,  kMsgImageDataBegins,         Act<&CCorvoMachineFlow::MarkBusy>,  kReceivingImage},
    {kSingleAcquisitionSent,  kTick,                       Act<&D::WaitForceSingleAcq>,      kReceivingImage},
    {kClearAcqSent,           kTick,                       Act<&D::WaitClearAcq>,            kReceivingImage},
    {kAcq2Sent,               kTick,                       Act<&D::WaitAcq2>,                kReceivingImage},
    {kAecPreExpSent,          kTick,                       Act<&D::WaitAecPreExp>,           kReceivingImage},
};

} // namespace acquisition_rows

// Hands out the table under the name "acquisition", with its last part empty. An inner trigger
// shows how the rows chain: kMsgClear runs StartClear and leads to kClearSent, ticks run
// WaitClearPrep until it returns 1, and kClearedWaitingExposure then holds until
// kMsgImageDataBegins leads to kReceivingImage. When a row is added, its wait action must belong
// to the request its start action sent, since the wait takes answers by command. A message posted
// by an action also needs a row in the state the machine is in by then, as kMsgClearFinished has
// in kClearedWaitingExposure.
FlowRows CorvoAcquisitionRows() { return {"acquisition", acquisition_rows::kRows, {}}; }

} // namespace corvo
