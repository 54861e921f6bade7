// Q2_FSM: sleep and wake-up, the panel's sleep push, the idle watch, and
// the return-to-idle rows that these and the acquisition flows end in.
#include "drivers/shared/fsm/RowParts.h"
#include "drivers/q2/flows/sleep/Q2SleepFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace sleep_rows {

using namespace q2msg;
using namespace q2state;
using namespace drv::rowparts;
using D = CQ2SleepFlow;

// The any-state tick row stands beside the states' own tick rows: IdleWatch is meant to run in
// addition to KeepAlive or a wait, so it stays in its state. WaitSleep and WaitWakeup return 1
// only on a failure, which is why their next states are the ones the panel was in before: kReady
// and kSleeping. Success comes by message instead. kMsgPanelSleeping is also taken in kReady, so a
// panel that goes down after WaitSleep gave up still ends in kSleeping; likewise kMsgPanelAwake in
// kSleeping covers a late wake-up.
constexpr FsmTransitionRow kRows[] = {
    // state          message               action                           next
    {kAnyState,       kTick,                Act<&D::IdleWatch>,              kFsmStay},
    {kAnyState,       kMsgPanelSleepPush, Act<&D::OnPanelSleep>,           kEnteringSleep},
    {kReady,          kTick,                Act<&D::KeepAlive>,              kFsmStay},
    {kSleeping,       kTick,                Act<&D::KeepAlive>,              kFsmStay},
    {kGainTemplate,   kTick,                Act<&D::KeepAlive>,              kFsmStay},
    {kDefectTemplate, kTick,                Act<&D::KeepAlive>,              kFsmStay},
    {kReady,          kMsgSleep,            Act<&D::StartSleep>,             kEnteringSleep},
    {kEnteringSleep,  kTick,                Act<&D::WaitSleep>,              kReady},
    {kEnteringSleep,  kMsgPanelSleeping,    nullptr,                         kSleeping},
    {kReady,          kMsgPanelSleeping,    nullptr,                         kSleeping},
    {kSleeping,       kMsgWakeup,           Act<&D::StartWakeup>,            kWakingUp},
    {kWakingUp,       kTick,                Act<&D::WaitWakeup>,             kSleeping},
    // Back to Ready.
    {kEnteringSleep,  kMsgSleepFailed,      nullptr,                         kReady},
    {kSleeping,       kMsgPanelAwake,       nullptr,                         kReady},
    {kWakingUp,       kMsgPanelAwake,       nullptr,                         kReady},
    {kSequenceSent,   kMsgSequenceAckFailed, nullptr,                         kReady},
    {kAcqFailed,      kMsgPanelFinished,    nullptr,                         kReady},
    {kPanelBusy,      kMsgPanelFinished,    nullptr,                         kReady},
};

} // namespace sleep_rows

// Includes the return rows of kSequenceSent, kAcqFailed and kPanelBusy, which no action of the
// sleep flow leads to.
drv::FlowRows Q2SleepRows() { return {"sleep and idle", sleep_rows::kRows, {}}; }

} // namespace q2
