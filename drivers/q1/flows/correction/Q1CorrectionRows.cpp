// Q1_FSM: the correction settings from Ready, which the machine does not
// leave.
#include "drivers/q1/flows/correction/Q1CorrectionFlow.h"
#include "drivers/q1/fsm/Q1FlowRows.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/shared/fsm/RowParts.h"

namespace q1 {

namespace correction_rows {

using namespace q1msg;
using namespace q1state;
using namespace drv::rowparts;
using D = CQ1CorrectionFlow;

constexpr FsmTransitionRow kRows[] = {
    // state                 message                      action                                   next
    {kReady,                 kMsgSetCorrectOption,        Act<&D::ApplyCorrectOption>,             kReady},
    {kReady,                 kMsgSetCaliSubset,           Act<&D::ApplyCaliSubset>,                kReady},
};

} // namespace correction_rows

FlowRows Q1CorrectionRows() { return {"correction options", correction_rows::kRows, {}}; }

} // namespace q1
