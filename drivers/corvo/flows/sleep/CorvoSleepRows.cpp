// Q2_FSM (the Corvo machine): the rows of sleep and wake-up. Sleeping's tick
// is the connect's keep-alive: a sleeping panel is kept alive as a ready one.
#include "drivers/corvo/fsm/CorvoRowParts.h"

namespace corvo {

namespace sleep_rows {

using namespace corvomsg;
using namespace corvorows;
using namespace corvostate;
using D = CCorvoSleepFlow;

constexpr FsmTransitionRow kRows[] = {
    // state, message, action, next
    {kSleeping,            kTick,                    Act<&CCorvoConnectFlow::KeepAlive>, kFsmStay},
    {kSleeping,            kMsgWakeup,               Act<&D::StartWakeup>,          kWakingUp},
    {kSleeping,            kMsgPanelAwake,           nullptr,                       kReady},
    {kEnteringSleep,       kTick,                    Act<&D::WaitSleep>,            kReady},
    {kEnteringSleep,       kMsgPanelSleeping,        nullptr,                       kSleeping},
    {kWakingUp,            kTick,                    Act<&D::WaitWakeup>,           kSleeping},
    {kWakingUp,            kMsgPanelAwake,           nullptr,                       kReady},
};

} // namespace sleep_rows

FlowRows CorvoSleepRows() { return {"sleep", sleep_rows::kRows, {}}; }

} // namespace corvo
