// Q2_FSM: the status query tasks (battery, living time, hall sensor, Wi-Fi
// status and settings, shock log and thresholds, the panel's clock). The
// single-request tasks end in the generic acknowledgement wait (kAckWait).
#include "drivers/shared/fsm/RowParts.h"
#include "drivers/q2/flows/status/Q2StatusFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace status_rows {

using namespace q2msg;
using namespace q2state;
using namespace drv::rowparts;
using D = CQ2StatusFlow;

// Every task starts from kReady, and the next state settles who handles the answer. A task with a
// single request goes to kAckWait, while battery, Wi-Fi write, shock log and clock go to a state
// of their own, whose one kTick row runs a wait action that covers all further requests of the
// task. The scan list goes to kWifiScanListQuery, which has no tick row in this table. Two
// messages share ReadShockLog: kMsgUploadShockLog leads to WaitShockLog and so through all four
// levels, while kMsgReadShockLogOnce leads to kAckWait and so ends after the first request.
constexpr FsmTransitionRow kRows[] = {
    // state                message                 action                                     next
    {kReady,                kMsgReadBatteryStatus,  Act<&D::ReadBatteryInfo>,                  kBatteryRead},
    {kBatteryRead,          kTick,                  Act<&D::WaitBatteryInfo>,                  kReady},
    {kReady,                kMsgQueryLivingTime,    Act<&D::QueryLivingTime>,                  kAckWait},
    {kReady,                kMsgReadHallSensor,     Act<&D::ReadHallSensor>,                   kAckWait},
    {kReady,                kMsgReadWifiStatus,     Act<&D::ReadWifiStatus>,                   kAckWait},
    {kReady,                kMsgWriteWifiSettings,  Act<&D::WriteNetworkConfig>,               kWritingNetworkConfig},
    {kWritingNetworkConfig, kTick,                  Act<&D::WaitWriteNetworkConfig>,           kReady},
    {kReady,                kMsgReadWifiSettings,   Act<&D::ReadNetworkConfig>,                kAckWait},
    {kReady,                kMsgQueryWifiScanList,  Act<&D::ReadWifiScanList>,                 kWifiScanListQuery},
    {kReady,                kMsgUploadShockLog,     Act<&D::ReadShockLog>,                     kReadingShockLog},
    {kReadingShockLog,      kTick,                  Act<&D::WaitShockLog>,                     kReady},
    {kReady,                kMsgReadShockLogOnce,   Act<&D::ReadShockLog>,                     kAckWait},
    {kReady,                kMsgClearShockLog,      Act<&D::ClearShockLog>,                    kAckWait},
    {kReady,                kMsgWriteShockThreshold, Act<&D::WriteShockThreshold>,              kAckWait},
    {kReady,                kMsgReadShockThreshold, Act<&D::ReadShockThreshold>,               kAckWait},
    {kReady,                kMsgSetTimeByDiff,      Act<&D::SetRtcTime>,                       kAckWait},
    {kReady,                kMsgQueryTimeDiff,      Act<&D::ReadRtcTime>,                      kReadingClock},
    {kReadingClock,         kTick,                  Act<&D::WaitRtcTime>,                      kReady},
};

} // namespace status_rows

// kRows is a constant at namespace scope and lives as long as the program, so the returned value
// may refer to it without owning it.
drv::FlowRows Q2StatusRows() { return {"status queries", status_rows::kRows, {}}; }

} // namespace q2
