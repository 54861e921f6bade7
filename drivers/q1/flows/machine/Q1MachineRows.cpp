// Q1_FSM: the start, the task end, the panel's exposure pushes and error
// reports and the resend after an out-of-sequence answer in any state, and
// the enter rows. Every transition runs kAnyState's
// enter row (EnterState) and posts kMsgNone; Ready and the template flows
// post it once more after their own enter action.
#include "drivers/q1/flows/machine/Q1MachineFlow.h"
#include "drivers/q1/fsm/Q1FlowRows.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/shared/fsm/RowParts.h"

namespace q1 {

namespace machine_rows {

using namespace q1msg;
using namespace q1state;
using namespace drv::rowparts;
using D = CQ1MachineFlow;

constexpr FsmTransitionRow kRows[] = {
    // state        message                   action                                      next
    {kAnyState,     kMsgTaskEnd,              Act<&D::OnTaskEnd>,                         kFsmStay},
    {kAnyState,     kMsgExposureProhibited,   Act<&D::OnExposureProhibited>,              kFsmStay},
    {kAnyState,     kMsgExposureEnabled,      Act<&D::OnExposureEnabled>,                 kFsmStay},
    {kAnyState,     kMsgExposureTimeout,      Act<&D::OnExposureTimeout>,                 kFsmStay},
    {kAnyState,     kMsgResend,               Act<&D::ResendLastRequest>,                 kFsmStay},
    {kAnyState,     kMsgDetectorError,        Act<&D::OnDetectorError>,                   kFsmStay},
    {kInitial,      kMsgStart,                Act<&D::OnFsmInit>,                         kNotConnected},
};

constexpr FsmStateRow kEnters[] = {
    // state        enter action                              message after   exit
    {kInitial,      nullptr,                                  kMsgStart,      nullptr},
    {kAnyState,     Enter<&D::EnterState>,                    kMsgNone,       nullptr},
    {kReady,        Enter<&D::EnterReady>,                    kMsgNone,       nullptr},
    {kGainFlow,     Enter<&D::EnterTemplateFlow>,             kMsgNone,       nullptr},
    {kDefectFlow,   Enter<&D::EnterTemplateFlow>,             kMsgNone,       nullptr},
};

} // namespace machine_rows

FlowRows Q1MachineRows() { return {"machine", machine_rows::kRows, machine_rows::kEnters}; }

} // namespace q1
