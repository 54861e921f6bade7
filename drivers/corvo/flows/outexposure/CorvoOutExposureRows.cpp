// Q2_FSM (the Corvo machine): the rows of out-of-panel exposure and the synchronised acquisition.
#include "drivers/corvo/fsm/CorvoRowParts.h"

namespace corvo {

namespace out_exposure_rows {

using namespace corvomsg;
using namespace corvorows;
using namespace corvostate;
using D = CCorvoOutExposureFlow;

constexpr FsmTransitionRow kRows[] = {
    // state, message, action, next
    {kEnablingOutExp,   kTick,                        Act<&D::WaitOutExpEnable>,        kOutExpArmed},
    {kEnablingOutExp,   kMsgOutExpToDisable,          Act<&D::DisableOutExp>,           kDisablingOutExp},
    {kEnablingOutExp,   kMsgOutExpCycleEnded,         Act<&D::OutExpCycleEnd>,          kReady},
    {kEnablingOutExp,   kMsgAcq2,                     Act<&D::SendOutExpAcq2>,          kFsmStay},
    // A continuous acquisition under out-of-panel exposure starts as in Ready (acquisition).
    {kEnablingOutExp,   kMsgForceContinuousAcq,       Act<&CCorvoAcquisitionFlow::StartForceContinuousAcq>, kSequenceSent},
    {kEnablingOutExp,   kMsgDisableOutExp,            Act<&D::DisableOutExp>,           kDisablingOutExp},
    {kEnablingOutExp,   kMsgBackToGain,               nullptr,                          kGainGeneration},
    {kEnablingOutExp,   kMsgBackToDefect,             nullptr,                          kDefectGeneration},
    {kEnablingOutExp,   kMsgEnableOutExp,             Act<&D::SendOutExpEnable>,        kOutExpEnableSent},
    {kEnablingOutExp,   kMsgSyncStartInAcq2,          Act<&D::SendSelfCapEnable>,       kOutExpEnableSent},
    {kOutExpArmed,      kTick,                        Act<&D::WaitOutExpAcqAck>,        kFsmStay},
    // The armed exposure's image begins (machine).
    {kOutExpArmed,      kMsgImageDataBegins,          Act<&CCorvoMachineFlow::MarkBusy>,  kReceivingImage},
    {kOutExpArmed,      kMsgAcqAckWhileOutExpArmed,   nullptr,                          kBetweenCycleImages},
    {kOutExpArmed,      kMsgOutExpImageEnded,         Act<&D::OutExpImageEnd>,          kAcquisitionFailed},
    {kDisablingOutExp,  kTick,                        Act<&D::WaitOutExpDisable>,       kReady},
    {kDisablingOutExp,  kMsgOutExpDisableBackToArmed, nullptr,                          kOutExpArmed},
    {kDisablingOutExp,  kMsgBackToGain,               nullptr,                          kGainGeneration},
    {kDisablingOutExp,  kMsgBackToDefect,             nullptr,                          kDefectGeneration},
    {kOutExpEnableSent, kTick,                        Act<&D::WaitOutExpResend>,        kEnablingOutExp},
    {kSyncLocked,       kTick,                        Act<&D::WaitSyncLock>,            kFsmStay},
    // The synchronised acquisition itself (acquisition).
    {kSyncLocked,       kMsgClearAcq,                 Act<&CCorvoAcquisitionFlow::StartClearAcq>, kClearAcqSent},
    {kSyncLocked,       kMsgAcq2,                     Act<&CCorvoAcquisitionFlow::StartAcq2>, kAcq2Sent},
    {kSyncLocked,       kMsgSyncCancel,               Act<&D::SendPreemptionUnlock>,    kSyncUnlocking},
    {kSyncUnlocking,    kMsgNoLeftOverCheck,          nullptr,                          kReady},
    {kSyncUnlocking,    kMsgBackToGain,               nullptr,                          kGainGeneration},
    {kSyncUnlocking,    kMsgBackToDefect,             nullptr,                          kDefectGeneration},
    // A sync cancelled during a lag generation goes back to it (the unlock
    // posts kMsgBackToLag there), as a failed image does from kAcquisitionFailed.
    {kSyncUnlocking,    kMsgBackToLag,                nullptr,                          kLagGeneration},
};

} // namespace out_exposure_rows

FlowRows CorvoOutExposureRows() { return {"out exposure", out_exposure_rows::kRows, {}}; }

} // namespace corvo
