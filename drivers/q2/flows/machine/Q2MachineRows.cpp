// Q2_FSM: start-up, the loss of the link, the entries of Ready and
// Disconnected, and the generic acknowledgement wait (kAckWait) that the
// one-request tasks of several flows end in. The any-state rows of the task
// results are in Q2TaskResultRows.cpp.
#include "drivers/shared/fsm/RowParts.h"
#include "drivers/q2/flows/machine/Q2MachineFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace machine_rows {

using namespace q2msg;
using namespace q2state;
using namespace drv::rowparts;
using D = CQ2MachineFlow;

constexpr FsmTransitionRow kRows[] = {
    // state    message          action                         next
    {kInitial,  kMsgStart,       Act<&D::OnFsmInit>,            kDisconnected},
    {kAnyState, kMsgLinkLost,    Act<&D::OnLinkLost>,           kDisconnected},
    {kAckWait,  kTick,           Act<&D::WaitAck>,              kReady},
};

constexpr FsmStateRow kEnters[] = {
    // state          enter action                              posted         exit
    {kInitial,        nullptr,                                  kMsgStart,     nullptr},
    {kReady,          Enter<&D::OnEnterReady>,                  kFsmNoMessage, nullptr},
    {kDisconnected,   Enter<&D::OnEnterDisconnected>,           kFsmNoMessage, nullptr},
    {kSyncStartArmed, Enter<&D::ClearFlowCommand>,              kFsmNoMessage, nullptr},
};

} // namespace machine_rows

drv::FlowRows Q2MachineRows() { return {"machine", machine_rows::kRows, machine_rows::kEnters}; }

} // namespace q2
