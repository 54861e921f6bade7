// Q1_FSM: the service tasks from Ready - the reset and recover with the
// wait for the restarted panel (state 19), the outer exposure switch and
// the sensors. A reset or recover the panel does not acknowledge leaves the
// panel's state unknown: like a panel that did not start again, it ends in
// Not connected, from where a connect follows.
#include "drivers/q1/flows/reset/Q1ResetFlow.h"
#include "drivers/q1/fsm/Q1FlowRows.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q2/common/Q2Action.h"

namespace q1 {

namespace q1_reset_rows {

using namespace q1msg;
using namespace q1state;
using q2::Q2Action;
using D = CQ1ResetFlow;
constexpr uint32_t kTick = kFsmTickMessage;

constexpr FsmTransitionRow kRows[] = {
    // state                 message                      action                                   next
    {kReady,                 kMsgReset,                   Q2Action<&D::StartReset>::Row,           kResetting},
    {kResetting,             kMsgResetNotAcknowledged,    nullptr,                                 kNotConnected},
    {kResetting,             kTick,                       Q2Action<&D::WaitReset>::Row,            kWaitingPanelStart},
    {kWaitingPanelStart,     kTick,                       Q2Action<&D::WaitFpdInit>::Row,          kFsmStay},
    {kWaitingPanelStart,     kMsgPanelDidNotStart,        nullptr,                                 kNotConnected},
    {kWaitingPanelStart,     kMsgPanelStarted,            nullptr,                                 kReady},
    {kReady,                 kMsgRecover,                 Q2Action<&D::StartRecover>::Row,         kRecovering},
    {kRecovering,            kTick,                       Q2Action<&D::WaitRecover>::Row,          kWaitingPanelStart},
    {kRecovering,            kMsgRecoverNotAcknowledged,  nullptr,                                 kNotConnected},
    {kReady,                 kMsgProhibitOutExp,          Q2Action<&D::StartProhibitOutExp>::Row,  kProhibitingOutExp},
    {kProhibitingOutExp,     kTick,                       Q2Action<&D::WaitOutExpSwitch>::Row,     kReady},
    {kReady,                 kMsgEnableOutExp,            Q2Action<&D::StartEnableOutExp>::Row,    kEnablingOutExp},
    {kEnablingOutExp,        kTick,                       Q2Action<&D::WaitOutExpSwitch>::Row,     kReady},
    {kReady,                 kMsgReadTemperature,         Q2Action<&D::StartReadTemperature>::Row, kReadingTemperature},
    {kReadingTemperature,    kTick,                       Q2Action<&D::WaitReadTemperature>::Row,  kReady},
    {kReady,                 kMsgReadHumidity,            Q2Action<&D::StartReadHumidity>::Row,    kReadingHumidity},
    {kReadingHumidity,       kTick,                       Q2Action<&D::WaitReadHumidity>::Row,     kReady},
};

} // namespace q1_reset_rows

Q2FlowRows Q1ResetRows() { return {"reset", q1_reset_rows::kRows, {}}; }

} // namespace q1
