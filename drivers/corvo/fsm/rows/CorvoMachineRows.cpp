// Q2_FSM (the Corvo machine): the rows of any state (the task results, the disconnect and the connection's
// loss, and the ends that reach every state) and the start. They belong to no flow: each names the action of
// the flow whose task or event it is.
#include "drivers/corvo/fsm/CorvoRowParts.h"

namespace corvo {

namespace machine_rows {

using namespace corvomsg;
using namespace corvorows;
using namespace corvostate;

constexpr FsmTransitionRow kRows[] = {
    // state, message, action, next
    {kAnyState, kMsgTaskSucceeded,                Act<&CCorvoMachineFlow::OnTaskSucceed>, kFsmStay},
    {kAnyState, kMsgTaskFailed,                   Act<&CCorvoMachineFlow::OnTaskFailed>, kFsmStay},
    {kAnyState, kMsgTaskCanceled,                 Act<&CCorvoMachineFlow::OnTaskCanceled>, kFsmStay},
    {kAnyState, kMsgDeviceAnswerAdopted,          Act<&CCorvoConnectFlow::SendSyncSeqNo>, kConnecting},
    {kAnyState, kMsgDisconnect,                   Act<&CCorvoConnectFlow::DisConnect>, kDisconnected},
    {kAnyState, kMsgConnectionBroken,             Act<&CCorvoConnectFlow::OnConnectionLost>, kDisconnected},
    {kAnyState, kTick,                            Act<&CCorvoConnectFlow::WatchCommandChannel>, kFsmStay},
    {kAnyState, kMsgGoEnteringSleep,              nullptr,                      kEnteringSleep},
    {kAnyState, kMsgStopAcq,                      Act<&CCorvoAcquisitionFlow::StopAcquire>, kFsmStay},
    {kAnyState, kMsgImageComplete,                Act<&CCorvoImageChannelFlow::StartCalibration>, kFsmStay},
    {kAnyState, kMsgImageCompleteCycleGoesOn,     Act<&CCorvoImageChannelFlow::StartCalibration>, kBetweenCycleImages},
    {kAnyState, kMsgNoImage,                      Act<&CCorvoImageChannelFlow::OnNoImage>, kAcquisitionFailed},
    {kAnyState, kMsgAcquisitionAbandoned,         Act<&CCorvoImageChannelFlow::OnAcquireBreak>, kAcquisitionFailed},
    {kAnyState, kMsgOptionChangeEnded,            Act<&CCorvoCorrectionFlow::OnSetHwCorrFinished>, kFsmStay},
    {kAnyState, kMsgReset,                        Act<&CCorvoResetFlow::StartReset>, kResetWaitingStart},
    {kAnyState, kMsgCalibrationFinished,          Act<&CCorvoTemplateFlow::CalibrationFinished>, kReady},
    {kAnyState, kMsgAbortCalibration,             Act<&CCorvoTemplateFlow::AbortCalibration>, kCalibrationAborted},
    {kAnyState, kMsgPowerOff,                     Act<&CCorvoServiceFlow::PowerOff>, kPoweringOff},
    {kInitial,  kMsgStart,                        Act<&CCorvoMachineFlow::OnFsmInit>, kDisconnected},
};

constexpr FsmStateRow kEnters[] = {
    // state, enter action, message after, exit
    {kInitial,  nullptr,                                 kMsgStart,      nullptr},
};

} // namespace machine_rows

FlowRows CorvoMachineRows() { return {"machine", machine_rows::kRows, machine_rows::kEnters}; }

} // namespace corvo
