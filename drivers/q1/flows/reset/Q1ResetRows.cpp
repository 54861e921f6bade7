// Q1_FSM: the service tasks from Ready - the reset and recover with the
// wait for the restarted panel (kWaitingPanelStart), the outer exposure switch and
// the sensors. A reset or recover the panel does not acknowledge leaves the
// panel's state unknown: like a panel that did not start again, it ends in
// Not connected, from where a connect follows.
#include "drivers/q1/flows/reset/Q1ResetFlow.h"
#include "drivers/q1/fsm/Q1FlowRows.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/shared/fsm/RowParts.h"

namespace q1 {

namespace reset_rows {

using namespace q1msg;
using namespace q1state;
using namespace drv::rowparts;
using D = CQ1ResetFlow;

constexpr FsmTransitionRow kRows[] = {
    // state                 message                      action                                   next
    {kReady,                 kMsgReset,                   Act<&D::StartReset>,                     kResetting},
    {kResetting,             kMsgResetNotAcknowledged,    nullptr,                                 kNotConnected},
    {kResetting,             kTick,                       Act<&D::WaitReset>,                      kWaitingPanelStart},
    {kWaitingPanelStart,     kTick,                       Act<&D::WaitFpdInit>,                    kFsmStay},
    {kWaitingPanelStart,     kMsgPanelDidNotStart,        nullptr,                                 kNotConnected},
    {kWaitingPanelStart,     kMsgPanelStarted,            nullptr,                                 kReady},
    {kReady,                 kMsgRecover,                 Act<&D::StartRecover>,                   kRecovering},
    {kRecovering,            kTick,                       Act<&D::WaitRecover>,                    kWaitingPanelStart},
    {kRecovering,            kMsgRecoverNotAcknowledged,  nullptr,                                 kNotConnected},
    {kReady,                 kMsgProhibitOutExp,          Act<&D::StartProhibitOutExp>,            kProhibitingOutExp},
    {kProhibitingOutExp,     kTick,                       Act<&D::WaitOutExpSwitch>,               kReady},
    {kReady,                 kMsgEnableOutExp,            Act<&D::StartEnableOutExp>,              kEnablingOutExp},
    {kEnablingOutExp,        kTick,                       Act<&D::WaitOutExpSwitch>,               kReady},
    {kReady,                 kMsgReadTemperature,         Act<&D::StartReadTemperature>,           kReadingTemperature},
    {kReadingTemperature,    kTick,                       Act<&D::WaitReadTemperature>,            kReady},
    {kReady,                 kMsgReadHumidity,            Act<&D::StartReadHumidity>,              kReadingHumidity},
    {kReadingHumidity,       kTick,                       Act<&D::WaitReadHumidity>,               kReady},
};

} // namespace reset_rows

FlowRows Q1ResetRows() { return {"reset", reset_rows::kRows, {}}; }

} // namespace q1
