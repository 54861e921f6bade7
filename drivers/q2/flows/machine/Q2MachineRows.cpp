// Q2_FSM: start-up, the loss of the link, the entries of Ready and
// Disconnected, and the generic acknowledgement wait (state 12) that the
// one-request tasks of several flows end in. The any-state rows of the task
// results are in Q2TaskResultRows.cpp.
#include "drivers/q2/common/Q2Action.h"
#include "drivers/q2/flows/machine/Q2MachineFlow.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace machine_rows {

using namespace q2main;
using namespace q2state;
using D = CQ2MachineFlow;

constexpr FsmTransitionRow kRows[] = {
    // state    event            action                         next
    {kInitial,  kEvStart,        Q2Action<&D::OnFsmInit>::Row,  kDisconnected},
    {kAnyState, kEvLinkLost,     Q2Action<&D::OnLinkLost>::Row, kDisconnected},
    {kAckWait,  kFsmTickMessage, Q2Action<&D::WaitAck>::Row,    kReady},
};

constexpr FsmStateRow kEnters[] = {
    // state          enter action                              posted         exit
    {kInitial,        nullptr,                                  kEvStart,      nullptr},
    {kReady,          Q2Action<&D::OnEnterReady>::Enter,        kFsmNoMessage, nullptr},
    {kDisconnected,   Q2Action<&D::OnEnterDisconnected>::Enter, kFsmNoMessage, nullptr},
    {kSyncStartArmed, Q2Action<&D::ClearFlowCommand>::Enter,    kFsmNoMessage, nullptr},
};

} // namespace machine_rows

Q2FlowRows Q2MachineRows() { return {"machine", machine_rows::kRows, machine_rows::kEnters}; }

} // namespace q2
