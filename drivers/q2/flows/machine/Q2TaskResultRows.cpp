// Q2_FSM: the any-state rows that turn a task result reported to the task
// tracker into the client event and end the task.
#include "drivers/shared/fsm/RowParts.h"
#include "drivers/q2/flows/machine/Q2MachineFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace task_result_rows {

using namespace q2msg;
using namespace q2state;
using namespace drv::rowparts;
using D = CQ2MachineFlow;

constexpr FsmTransitionRow kRows[] = {
    // state    message           action                               next
    {kAnyState, kMsgTaskSucceeded, Act<&D::FireTaskSucceed>,            kFsmStay},
    {kAnyState, kMsgTaskFailed,   Act<&D::FireTaskFailed>,             kFsmStay},
    {kAnyState, kMsgTaskCanceled, Act<&D::FireTaskCanceled>,           kFsmStay},
};

} // namespace task_result_rows

drv::FlowRows Q2TaskResultRows() { return {"task results", task_result_rows::kRows, {}}; }

} // namespace q2
