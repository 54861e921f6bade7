// Q2_FSM: the panel's reset with its start-up wait and read-back, the
// recovery request, and the one-command service tasks with their waits.
#include "drivers/q2/common/Q2Action.h"
#include "drivers/q2/flows/machine/Q2MachineFlow.h"
#include "drivers/q2/flows/reset/Q2ResetFlow.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace reset_rows {

using namespace q2main;
using namespace q2state;
using D = CQ2ResetFlow;

constexpr uint32_t kTick = kFsmTickMessage;

constexpr FsmTransitionRow kRows[] = {
    // state              event               action                                   next
    {kAnyState,           kEvReset,           Q2Action<&D::StartReset>::Row,           kResetting},
    {kResetting,          kTick,              Q2Action<&D::WaitFPDStartUp>::Row,       kFsmStay},
    {kResetting,          kEvResetFinished,   Q2Action<&D::ReadConfigAfterReset>::Row, kResetReadingBack},
    {kResetting,          kEvResetFailed,     nullptr,                                 kReady},
    {kResetReadingBack,   kTick,              Q2Action<&D::Resetting>::Row,            kResetReadBackEnded},
    {kResetReadBackEnded, kEvResetDone,       nullptr,                                 kReady},
    {kResetReadBackEnded, kEvResetFailed,     nullptr,                                 kReady},
    {kReady,              kEvRecover,         Q2Action<&D::StartRecover>::Row,         kRecovering},
    {kReady,              kEvReadHumidity,    Q2Action<&D::ReadHumidity>::Row,         kAckWait},
    {kReady,              kEvReadTemperature, Q2Action<&D::ReadTemperature>::Row,      kAckWait},
    {kReady,              kEvReloadFirmware,  Q2Action<&D::ReloadFirmware>::Row,       kFirmwareReloadWait},
    {kFirmwareReloadWait, kTick,              Q2Action<&CQ2MachineFlow::WaitAck>::Row, kReady},
    {kReady,              kEvSelectCaliFile,  Q2Action<&D::StartSelectCaliFile>::Row,  kSelectingCaliFile},
    {kSelectingCaliFile,  kTick,              Q2Action<&D::WaitSelectAck>::Row,        kReady},
};

} // namespace reset_rows

Q2FlowRows Q2ResetRows() { return {"reset and service", reset_rows::kRows, {}}; }

} // namespace q2
