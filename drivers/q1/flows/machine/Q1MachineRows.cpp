// Q1_FSM: the start, the task end, the panel's exposure notices and error
// reports and the resend after an out-of-sequence answer in any state, and
// the enter rows. Every transition runs state 4's
// enter row (EnterState) and posts message 0; Ready and the template flows
// post it once more after their own enter action.
#include "drivers/q1/flows/machine/Q1MachineFlow.h"
#include "drivers/q1/fsm/Q1FlowRows.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q2/common/Q2Action.h"

namespace q1 {

namespace q1_machine_rows {

using namespace q1msg;
using namespace q1state;
using q2::Q2Action;
using D = CQ1MachineFlow;

constexpr FsmTransitionRow kRows[] = {
    // state        message                   action                                      next
    {kAnyState,     kMsgTaskEnd,              Q2Action<&D::OnTaskEnd>::Row,               kFsmStay},
    {kAnyState,     kMsgExposureProhibited,   Q2Action<&D::OnExposureProhibited>::Row,    kFsmStay},
    {kAnyState,     kMsgExposureEnabled,      Q2Action<&D::OnExposureEnabled>::Row,       kFsmStay},
    {kAnyState,     kMsgExposureTimeout,      Q2Action<&D::OnExposureTimeout>::Row,       kFsmStay},
    {kAnyState,     kMsgResend,               Q2Action<&D::ResendLastRequest>::Row,       kFsmStay},
    {kAnyState,     kMsgDetectorError,        Q2Action<&D::OnDetectorError>::Row,         kFsmStay},
    {kInitial,      kMsgStart,                Q2Action<&D::OnFsmInit>::Row,               kNotConnected},
};

constexpr FsmStateRow kEnters[] = {
    // state        enter action                              message after   exit
    {kInitial,      nullptr,                                  kMsgStart,      nullptr},
    {kAnyState,     Q2Action<&D::EnterState>::Enter,          kMsgNone,       nullptr},
    {kReady,        Q2Action<&D::EnterReady>::Enter,          kMsgNone,       nullptr},
    {kGainFlow,     Q2Action<&D::EnterTemplateFlow>::Enter,   kMsgNone,       nullptr},
    {kDefectFlow,   Q2Action<&D::EnterTemplateFlow>::Enter,   kMsgNone,       nullptr},
};

} // namespace q1_machine_rows

Q2FlowRows Q1MachineRows() { return {"machine", q1_machine_rows::kRows, q1_machine_rows::kEnters}; }

} // namespace q1
