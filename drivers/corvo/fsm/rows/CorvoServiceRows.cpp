// Q2_FSM (the Corvo machine): the rows of one-request commands, sleep and wake-up, the power-off.
#include "drivers/corvo/fsm/CorvoRowParts.h"

namespace corvo {

namespace service_rows {

using namespace corvomsg;
using namespace corvorows;
using namespace corvostate;

constexpr FsmTransitionRow kRows[] = {
    // state, message, action, next
    {kSleeping,            T,                        Act<&D::KeepAlive>,            kFsmStay},
    {kSleeping,            kMsgWakeup,               Act<&D::StartWakeup>,          kWakingUp},
    {kSleeping,            kMsgPanelAwake,           nullptr,                       kReady},
    {kEnteringSleep,       T,                        Act<&D::WaitSleep>,            kReady},
    {kEnteringSleep,       kMsgPanelAsleep,          nullptr,                       kSleeping},
    {kWakingUp,            T,                        Act<&D::WaitWakeup>,           kSleeping},
    {kWakingUp,            kMsgPanelAwake,           nullptr,                       kReady},
    {kSingleRequest,       T,                        Act<&D::WaitSingleAck>,        kReady},
    {kPoweringOff,         T,                        Act<&D::WaitPowerOff>,         kReady},
};

} // namespace service_rows

Q2FlowRows CorvoServiceRows() { return {"service", service_rows::kRows, {}}; }

} // namespace corvo
