// Q2_FSM: exposure and power control - the one-shot requests (answered in
// state 12), the out-exposure function, the synchronised start, power off,
// deep sleep with the wake-up by magic packet - and the custom user ROM.
// A gain or defect template run (43, 44) may ask for the sync box, switch
// the out-exposure function and start synchronised; a grid run (126) only
// the latter.
#include "drivers/q2/common/Q2Action.h"
#include "drivers/q2/flows/powercontrol/Q2PowerControlFlow.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace power_control_rows {

using namespace q2main;
using namespace q2state;
using D = CQ2PowerControlFlow;

constexpr FsmTransitionRow kRows[] = {
    // state              event                  action                                     next
    // One-shot requests.
    {kReady,              kEvEnableOutExp,       Q2Action<&D::EnableOutExposure>::Row,      kAckWait},
    {kReady,              kEvProhibOutExp,       Q2Action<&D::DisableOutExposure>::Row,     kAckWait},
    {kReady,              kEvRequestSyncbox,     Q2Action<&D::RequestSyncboxControl>::Row,  kAckWait},
    {kPanelBusy,          kEvRequestSyncbox,     Q2Action<&D::RequestSyncboxControl>::Row,  kAckWait},
    {kReady,              kEvReleaseSyncbox,     Q2Action<&D::ReleaseSyncboxControl>::Row,  kAckWait},
    {kPanelBusy,          kEvReleaseSyncbox,     Q2Action<&D::ReleaseSyncboxControl>::Row,  kAckWait},
    {kReady,              kEvReadAutoSleepState, Q2Action<&D::ReadHwFuncCondition>::Row,    kAckWait},
    {kReady,              kEvEnableAutoSleep,    Q2Action<&D::EnableAutoSleep>::Row,        kAckWait},
    {kReady,              kEvDisableAutoSleep,   Q2Action<&D::DisableAutoSleep>::Row,       kAckWait},
    {kReady,              kEvActivePanel,        Q2Action<&D::ActivePanel>::Row,            kAckWait},
    {kReady,              kEvDeactivePanel,      Q2Action<&D::DeactivePanel>::Row,          kAckWait},
    {kSyncboxWait,        kFsmTickMessage,       Q2Action<&D::WaitSyncboxControl>::Row,     kFsmStay},
    // The out-exposure function.
    {kReady,              kEvOutExpEnable,       Q2Action<&D::EnableOutExpFunction>::Row,   kOutExpWaiting},
    {kPanelBusy,          kEvOutExpEnable,       Q2Action<&D::EnableOutExpFunction>::Row,   kOutExpWaiting},
    {kReady,              kEvSyncboxStart,       Q2Action<&D::EnableOutExpFunction>::Row,   kOutExpWaiting},
    {kPanelBusy,          kEvSyncboxStart,       Q2Action<&D::EnableOutExpFunction>::Row,   kOutExpWaiting},
    {kOutExpWaiting,      kFsmTickMessage,       Q2Action<&D::WaitOutExp>::Row,             kOutExpAcquiring},
    {kOutExpWaiting,      kEvOutExpWindowOver,   Q2Action<&D::DisableOutExpFunction>::Row,  kOutExpDisabling},
    {kOutExpWaiting,      kEvOutExpEnableFailed, Q2Action<&D::OnOutExpEnableFailed>::Row,   kReady},
    {kOutExpWaiting,      kEvAcq2,               Q2Action<&D::OutExpSyncAcq>::Row,          kFsmStay},
    {kOutExpWaiting,      kEvOutExpEnable,       Q2Action<&D::SendOutExpEnable>::Row,       kOutExpReenabling},
    {kOutExpWaiting,      kEvSyncboxStart,       Q2Action<&D::SendSelfCapEnable>::Row,      kOutExpReenabling},
    {kOutExpReenabling,   kFsmTickMessage,       Q2Action<&D::WaitOutExpReenable>::Row,     kOutExpWaiting},
    {kOutExpAcquiring,    kFsmTickMessage,       Q2Action<&D::WaitOutExpAcqAck>::Row,       kFsmStay},
    {kOutExpAcquiring,    kEvAcquisitionFailed,  Q2Action<&D::OnOutExpAcqError>::Row,       kAcqFailed},
    {kReceivingImages,    kEvAcquisitionFailed,  Q2Action<&D::OnOutExpAcqError>::Row,       kAcqFailed},
    {kOutExpWaiting,      kEvOutExpDisable,      Q2Action<&D::DisableOutExpFunction>::Row,  kOutExpDisabling},
    {kReady,              kEvOutExpDisable,      Q2Action<&D::DisableOutExpFunction>::Row,  kOutExpDisabling},
    {kAcqStopped,         kEvOutExpDisable,      Q2Action<&D::DisableOutExpFunction>::Row,  kFsmStay},
    {kReceivingImages,    kEvOutExpDisable,      Q2Action<&D::DisableOutExpFunction>::Row,  kFsmStay},
    {kAcqFailed,          kEvOutExpDisable,      Q2Action<&D::DisableOutExpFunction>::Row,  kFsmStay},
    {kOutExpDisabling,    kFsmTickMessage,       Q2Action<&D::WaitOutExpDisable>::Row,      kReady},
    {kOutExpDisabling,    kEvOutExpDisableBusy,  Q2Action<&D::RegisterOutExpAcq>::Row,      kOutExpAcquiring},
    // The synchronised start.
    {kReady,              kEvSyncStart,          Q2Action<&D::SyncStart>::Row,              kSyncStartArmed},
    {kSyncStartArmed,     kFsmTickMessage,       Q2Action<&D::WaitSyncAcq>::Row,            kFsmStay},
    {kSyncStartArmed,     kEvSyncCancel,         Q2Action<&D::SyncCancel>::Row,             kSyncCancelled},
    // A cancel outside a template run has nothing to resume: back to Ready
    // (a run goes back to its own state through the acquisition rows).
    {kSyncCancelled,      kEvNothingToResume,    nullptr,                                   kReady},
    // Power off, in any state.
    {kAnyState,           kEvPowerOff,           Q2Action<&D::PowerOffDetector>::Row,       kPowerOffWait},
    {kPowerOffWait,       kFsmTickMessage,       Q2Action<&D::WaitPowerOff>::Row,           kReady},
    // Deep sleep and the wake-up.
    {kConnectSyncWait,    kEvDeepSleep,          nullptr,                                   kDeepSleep},
    {kReady,              kEvDeepSleep,          Q2Action<&D::EnterDeepSleep>::Row,         kDeepSleepRequested},
    {kDeepSleepRequested, kFsmTickMessage,       Q2Action<&D::WaitDeepSleepAck>::Row,       kReady},
    {kDeepSleepRequested, kEvPanelSleeping,      nullptr,                                   kDeepSleep},
    {kDeepSleep,          kEvDeepWakeup,         Q2Action<&D::WakeOnLan>::Row,              kWakingOnLan},
    {kWakingOnLan,        kFsmTickMessage,       Q2Action<&D::WaitWakeOnLan>::Row,          kDeepSleep},
    // From the template runs.
    {kGainTemplate,       kEvRequestSyncbox,     Q2Action<&D::RequestSyncboxControl>::Row,  kSyncboxWait},
    {kDefectTemplate,     kEvRequestSyncbox,     Q2Action<&D::RequestSyncboxControl>::Row,  kSyncboxWait},
    {kGainTemplate,       kEvOutExpEnable,       Q2Action<&D::EnableOutExpFunction>::Row,   kOutExpWaiting},
    {kDefectTemplate,     kEvOutExpEnable,       Q2Action<&D::EnableOutExpFunction>::Row,   kOutExpWaiting},
    {kGainTemplate,       kEvSyncboxStart,       Q2Action<&D::EnableOutExpFunction>::Row,   kOutExpWaiting},
    {kDefectTemplate,     kEvSyncboxStart,       Q2Action<&D::EnableOutExpFunction>::Row,   kOutExpWaiting},
    {kGainTemplate,       kEvOutExpDisable,      Q2Action<&D::DisableOutExpFunction>::Row,  kOutExpDisabling},
    {kDefectTemplate,     kEvOutExpDisable,      Q2Action<&D::DisableOutExpFunction>::Row,  kOutExpDisabling},
    {kGainTemplate,       kEvSyncStart,          Q2Action<&D::SyncStart>::Row,              kSyncStartArmed},
    {kDefectTemplate,     kEvSyncStart,          Q2Action<&D::SyncStart>::Row,              kSyncStartArmed},
    {kGridTemplate,       kEvSyncStart,          Q2Action<&D::SyncStart>::Row,              kSyncStartArmed},
    // The custom user ROM.
    {kReady,              kEvWriteCustomRom,     Q2Action<&D::WriteCustomUserRom>::Row,     kCustomRomWriting},
    {kCustomRomWriting,   kFsmTickMessage,       Q2Action<&D::WaitWriteCustomUserRom>::Row, kReady},
    {kReady,              kEvReadCustomRom,      Q2Action<&D::ReadCustomUserRom>::Row,      kCustomRomReading},
    {kCustomRomReading,   kFsmTickMessage,       Q2Action<&D::WaitReadCustomUserRom>::Row,  kReady},
};

} // namespace power_control_rows

Q2FlowRows Q2PowerControlRows() { return {"exposure and power control", power_control_rows::kRows, {}}; }

} // namespace q2
