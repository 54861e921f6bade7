// Q2_FSM: sleep and wake-up, the panel's sleep notice, the idle watch, and
// the return-to-idle rows that these and the acquisition flows end in.
#include "drivers/q2/common/Q2Action.h"
#include "drivers/q2/flows/sleep/Q2SleepFlow.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace sleep_rows {

using namespace q2main;
using namespace q2state;
using D = CQ2SleepFlow;

constexpr FsmTransitionRow kRows[] = {
    // state    event                 action                            next
    {kAnyState, kFsmTickMessage,      Q2Action<&D::IdleWatch>::Row,     kFsmStay},
    {kAnyState, kEvPanelSleepNotice,  Q2Action<&D::OnPanelSleep>::Row,  63},
    {kReady,    kFsmTickMessage,      Q2Action<&D::KeepAlive>::Row,     kFsmStay},
    {64,        kFsmTickMessage,      Q2Action<&D::KeepAlive>::Row,     kFsmStay},
    {43,        kFsmTickMessage,      Q2Action<&D::KeepAlive>::Row,     kFsmStay},
    {44,        kFsmTickMessage,      Q2Action<&D::KeepAlive>::Row,     kFsmStay},
    {kReady,    kEvSleep,             Q2Action<&D::StartSleep>::Row,    63},
    {63,        kFsmTickMessage,      Q2Action<&D::WaitSleep>::Row,     kReady},
    {63,        kEvPanelSleeping,     nullptr,                          64},
    {kReady,    kEvPanelSleeping,     nullptr,                          64},
    {64,        kEvWakeup,            Q2Action<&D::StartWakeup>::Row,   65},
    {65,        kFsmTickMessage,      Q2Action<&D::WaitWakeup>::Row,    64},
    // Back to Ready.
    {63,        kEvSleepFailed,       nullptr,                          kReady},
    {64,        kEvPanelAwake,        nullptr,                          kReady},
    {65,        kEvPanelAwake,        nullptr,                          kReady},
    {33,        kEvSequenceAckFailed, nullptr,                          kReady},
    {36,        kEvPanelFinished,     nullptr,                          kReady},
    {38,        kEvPanelFinished,     nullptr,                          kReady},
};

} // namespace sleep_rows

Q2FlowRows Q2SleepRows() { return {"sleep and idle", sleep_rows::kRows, {}}; }

} // namespace q2
