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
    // state          event                 action                           next
    {kAnyState,       kFsmTickMessage,      Q2Action<&D::IdleWatch>::Row,    kFsmStay},
    {kAnyState,       kEvPanelSleepNotice,  Q2Action<&D::OnPanelSleep>::Row, kEnteringSleep},
    {kReady,          kFsmTickMessage,      Q2Action<&D::KeepAlive>::Row,    kFsmStay},
    {kSleeping,       kFsmTickMessage,      Q2Action<&D::KeepAlive>::Row,    kFsmStay},
    {kGainTemplate,   kFsmTickMessage,      Q2Action<&D::KeepAlive>::Row,    kFsmStay},
    {kDefectTemplate, kFsmTickMessage,      Q2Action<&D::KeepAlive>::Row,    kFsmStay},
    {kReady,          kEvSleep,             Q2Action<&D::StartSleep>::Row,   kEnteringSleep},
    {kEnteringSleep,  kFsmTickMessage,      Q2Action<&D::WaitSleep>::Row,    kReady},
    {kEnteringSleep,  kEvPanelSleeping,     nullptr,                         kSleeping},
    {kReady,          kEvPanelSleeping,     nullptr,                         kSleeping},
    {kSleeping,       kEvWakeup,            Q2Action<&D::StartWakeup>::Row,  kWakingUp},
    {kWakingUp,       kFsmTickMessage,      Q2Action<&D::WaitWakeup>::Row,   kSleeping},
    // Back to Ready.
    {kEnteringSleep,  kEvSleepFailed,       nullptr,                         kReady},
    {kSleeping,       kEvPanelAwake,        nullptr,                         kReady},
    {kWakingUp,       kEvPanelAwake,        nullptr,                         kReady},
    {kSequenceSent,   kEvSequenceAckFailed, nullptr,                         kReady},
    {kAcqFailed,      kEvPanelFinished,     nullptr,                         kReady},
    {kPanelBusy,      kEvPanelFinished,     nullptr,                         kReady},
};

} // namespace sleep_rows

Q2FlowRows Q2SleepRows() { return {"sleep and idle", sleep_rows::kRows, {}}; }

} // namespace q2
