// Q2_FSM: exposure and power control - the one-shot requests (answered in
// kAckWait), the out-exposure function, the synchronised start, power off,
// deep sleep with the wake-up by magic packet - and the custom user ROM.
// A gain or defect template run (kGainTemplate, kDefectTemplate) may ask for
// the sync box, switch the out-exposure function and start synchronised; a
// grid run (kGridTemplate) only the latter.
#include "drivers/shared/fsm/RowParts.h"
#include "drivers/q2/flows/powercontrol/Q2PowerControlFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace power_control_rows {

using namespace q2msg;
using namespace q2state;
using namespace drv::rowparts;
using D = CQ2PowerControlFlow;

// Maps a state and a message to the action to run and the state that follows, which fixes the
// order in which the flow's start and wait actions are called. A start row leads into a waiting
// state, whose kTick row then polls until its action lets the next state be taken. With kFsmStay
// the machine moves only through another message, as when WaitSyncAcq posts kMsgSyncCancel; a
// nullptr action is a plain change of state. One action may serve several origins with different
// targets: RequestSyncboxControl leads to kAckWait from kReady but to kSyncboxWait from a template
// run.
constexpr FsmTransitionRow kRows[] = {
    // state              message                action                                     next
    // One-shot requests.
    {kReady,              kMsgEnableOutExp,      Act<&D::EnableOutExposure>,                kAckWait},
    {kReady,              kMsgProhibOutExp,      Act<&D::DisableOutExposure>,               kAckWait},
    {kReady,              kMsgRequestSyncbox,    Act<&D::RequestSyncboxControl>,            kAckWait},
    {kPanelBusy,          kMsgRequestSyncbox,    Act<&D::RequestSyncboxControl>,            kAckWait},
    {kReady,              kMsgReleaseSyncbox,    Act<&D::ReleaseSyncboxControl>,            kAckWait},
    {kPanelBusy,          kMsgReleaseSyncbox,    Act<&D::ReleaseSyncboxControl>,            kAckWait},
    {kReady,              kMsgReadAutoSleepState, Act<&D::ReadHwFuncCondition>,              kAckWait},
    {kReady,              kMsgEnableAutoSleep,   Act<&D::EnableAutoSleep>,                  kAckWait},
    {kReady,              kMsgDisableAutoSleep,  Act<&D::DisableAutoSleep>,                 kAckWait},
    {kReady,              kMsgActivePanel,       Act<&D::ActivePanel>,                      kAckWait},
    {kReady,              kMsgDeactivePanel,     Act<&D::DeactivePanel>,                    kAckWait},
    {kSyncboxWait,        kTick,                 Act<&D::WaitSyncboxControl>,               kFsmStay},
    // The out-exposure function.
    {kReady,              kMsgOutExpEnable,      Act<&D::EnableOutExpFunction>,             kOutExpWaiting},
    {kPanelBusy,          kMsgOutExpEnable,      Act<&D::EnableOutExpFunction>,             kOutExpWaiting},
    {kReady,              kMsgSyncboxStart,      Act<&D::EnableOutExpFunction>,             kOutExpWaiting},
    {kPanelBusy,          kMsgSyncboxStart,      Act<&D::EnableOutExpFunction>,             kOutExpWaiting},
    {kOutExpWaiting,      kTick,                 Act<&D::WaitOutExp>,                       kOutExpAcquiring},
    {kOutExpWaiting,      kMsgOutExpWindowOver,  Act<&D::DisableOutExpFunction>,            kOutExpDisabling},
    {kOutExpWaiting,      kMsgOutExpEnableFailed, Act<&D::OnOutExpEnableFailed>,             kReady},
    {kOutExpWaiting,      kMsgAcq2,              Act<&D::OutExpSyncAcq>,                    kFsmStay},
    {kOutExpWaiting,      kMsgOutExpEnable,      Act<&D::SendOutExpEnable>,                 kOutExpReenabling},
    {kOutExpWaiting,      kMsgSyncboxStart,      Act<&D::SendSelfCapEnable>,                kOutExpReenabling},
    {kOutExpReenabling,   kTick,                 Act<&D::WaitOutExpReenable>,               kOutExpWaiting},
    {kOutExpAcquiring,    kTick,                 Act<&D::WaitOutExpAcqAck>,                 kFsmStay},
    {kOutExpAcquiring,    kMsgAcquisitionFailed, Act<&D::OnOutExpAcqError>,                 kAcqFailed},
    {kReceivingImages,    kMsgAcquisitionFailed, Act<&D::OnOutExpAcqError>,                 kAcqFailed},
    {kOutExpWaiting,      kMsgOutExpDisable,     Act<&D::DisableOutExpFunction>,            kOutExpDisabling},
    {kReady,              kMsgOutExpDisable,     Act<&D::DisableOutExpFunction>,            kOutExpDisabling},
    {kAcqStopped,         kMsgOutExpDisable,     Act<&D::DisableOutExpFunction>,            kFsmStay},
    {kReceivingImages,    kMsgOutExpDisable,     Act<&D::DisableOutExpFunction>,            kFsmStay},
    {kAcqFailed,          kMsgOutExpDisable,     Act<&D::DisableOutExpFunction>,            kFsmStay},
    {kOutExpDisabling,    kTick,                 Act<&D::WaitOutExpDisable>,                kReady},
    {kOutExpDisabling,    kMsgOutExpDisableBusy, Act<&D::RegisterOutExpAcq>,                kOutExpAcquiring},
    // The synchronised start.
    {kReady,              kMsgSyncStart,         Act<&D::SyncStart>,                        kSyncStartArmed},
    {kSyncStartArmed,     kTick,                 Act<&D::WaitSyncAcq>,                      kFsmStay},
    {kSyncStartArmed,     kMsgSyncCancel,        Act<&D::SyncCancel>,                       kSyncCancelled},
    // A cancel outside a template run has nothing to resume: back to Ready
    // (a run goes back to its own state through the acquisition rows).
    {kSyncCancelled,      kMsgNothingToResume,   nullptr,                                   kReady},
    // Power off, in any state.
    {kAnyState,           kMsgPowerOff,          Act<&D::PowerOffDetector>,                 kPowerOffWait},
    {kPowerOffWait,       kTick,                 Act<&D::WaitPowerOff>,                     kReady},
    // Deep sleep and the wake-up.
    {kConnectSyncWait,    kMsgDeepSleep,         nullptr,                                   kDeepSleep},
    {kReady,              kMsgDeepSleep,         Act<&D::EnterDeepSleep>,                   kDeepSleepRequested},
    {kDeepSleepRequested, kTick,                 Act<&D::WaitDeepSleepAck>,                 kReady},
    {kDeepSleepRequested, kMsgPanelSleeping,     nullptr,                                   kDeepSleep},
    {kDeepSleep,          kMsgDeepWakeup,        Act<&D::WakeOnLan>,                        kWakingOnLan},
    {kWakingOnLan,        kTick,                 Act<&D::WaitWakeOnLan>,                    kDeepSleep},
    // From the template runs.
    {kGainTemplate,       kMsgRequestSyncbox,    Act<&D::RequestSyncboxControl>,            kSyncboxWait},
    {kDefectTemplate,     kMsgRequestSyncbox,    Act<&D::RequestSyncboxControl>,            kSyncboxWait},
    {kGainTemplate,       kMsgOutExpEnable,      Act<&D::EnableOutExpFunction>,             kOutExpWaiting},
    {kDefectTemplate,     kMsgOutExpEnable,      Act<&D::EnableOutExpFunction>,             kOutExpWaiting},
    {kGainTemplate,       kMsgSyncboxStart,      Act<&D::EnableOutExpFunction>,             kOutExpWaiting},
    {kDefectTemplate,     kMsgSyncboxStart,      Act<&D::EnableOutExpFunction>,             kOutExpWaiting},
    {kGainTemplate,       kMsgOutExpDisable,     Act<&D::DisableOutExpFunction>,            kOutExpDisabling},
    {kDefectTemplate,     kMsgOutExpDisable,     Act<&D::DisableOutExpFunction>,            kOutExpDisabling},
    {kGainTemplate,       kMsgSyncStart,         Act<&D::SyncStart>,                        kSyncStartArmed},
    {kDefectTemplate,     kMsgSyncStart,         Act<&D::SyncStart>,                        kSyncStartArmed},
    {kGridTemplate,       kMsgSyncStart,         Act<&D::SyncStart>,                        kSyncStartArmed},
    // The custom user ROM.
    {kReady,              kMsgWriteCustomRom,    Act<&D::WriteCustomUserRom>,               kCustomRomWriting},
    {kCustomRomWriting,   kTick,                 Act<&D::WaitWriteCustomUserRom>,           kReady},
    {kReady,              kMsgReadCustomRom,     Act<&D::ReadCustomUserRom>,                kCustomRomReading},
    {kCustomRomReading,   kTick,                 Act<&D::WaitReadCustomUserRom>,            kReady},
};

} // namespace power_control_rows

// Hands out the whole table under the flow's label, so a row added to kRows is included without a
// change here. The array has static storage and therefore stays valid after the call returns. A
// new waiting state needs its kTick row in the table as well, since that row is what calls the
// wait action; without it the start would be sent and its limit not checked.
drv::FlowRows Q2PowerControlRows() { return {"exposure and power control", power_control_rows::kRows, {}}; }

} // namespace q2
