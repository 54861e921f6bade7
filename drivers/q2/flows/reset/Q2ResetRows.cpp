// Q2_FSM: the panel's reset with its start-up wait and read-back, the
// recovery request, and the one-command service tasks with their waits.
#include "drivers/shared/fsm/RowParts.h"
#include "drivers/q2/flows/machine/Q2MachineFlow.h"
#include "drivers/q2/flows/reset/Q2ResetFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace reset_rows {

using namespace q2msg;
using namespace q2state;
using namespace drv::rowparts;
using D = CQ2ResetFlow;

// A result of 0 from a tick action keeps the state and 1 takes the row's next state, so the waits
// decide when their row fires. WaitFPDStartUp has no such end: kResetting is left by the finished
// or failed message. Resetting ends with 1 both after its last answer and after a time-out, so
// kResetReadBackEnded is reached either way and the message that follows leads to kReady. A reset
// is taken in any state, the service tasks only in kReady. Humidity and temperature share
// kAckWait, while the firmware reload has a wait state of its own.
constexpr FsmTransitionRow kRows[] = {
    // state              message             action                                   next
    {kAnyState,           kMsgReset,          Act<&D::StartReset>,                     kResetting},
    {kResetting,          kTick,              Act<&D::WaitFPDStartUp>,                 kFsmStay},
    {kResetting,          kMsgResetFinished,  Act<&D::ReadConfigAfterReset>,           kResetReadingBack},
    {kResetting,          kMsgResetFailed,    nullptr,                                 kReady},
    {kResetReadingBack,   kTick,              Act<&D::Resetting>,                      kResetReadBackEnded},
    {kResetReadBackEnded, kMsgResetDone,      nullptr,                                 kReady},
    {kResetReadBackEnded, kMsgResetFailed,    nullptr,                                 kReady},
    {kReady,              kMsgRecover,        Act<&D::StartRecover>,                   kRecovering},
    {kReady,              kMsgReadHumidity,   Act<&D::ReadHumidity>,                   kAckWait},
    {kReady,              kMsgReadTemperature, Act<&D::ReadTemperature>,                kAckWait},
    {kReady,              kMsgReloadFirmware, Act<&D::ReloadFirmware>,                 kFirmwareReloadWait},
    {kFirmwareReloadWait, kTick,              Act<&CQ2MachineFlow::WaitAck>,           kReady},
    {kReady,              kMsgSelectCaliFile, Act<&D::StartSelectCaliFile>,            kSelectingCaliFile},
    {kSelectingCaliFile,  kTick,              Act<&D::WaitSelectAck>,                  kReady},
};

} // namespace reset_rows

// The rows are a constant at namespace scope, so they outlive the returned value.
drv::FlowRows Q2ResetRows() { return {"reset and service", reset_rows::kRows, {}}; }

} // namespace q2
