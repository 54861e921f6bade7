// Q2_FSM: the status query tasks (battery, living time, hall sensor, Wi-Fi
// status and settings, shock log and thresholds, the panel's clock). The
// single-request tasks end in the generic acknowledgement wait (state 12).
#include "drivers/q2/common/Q2Action.h"
#include "drivers/q2/flows/status/Q2StatusFlow.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace status_rows {

using namespace q2main;
using namespace q2state;
using D = CQ2StatusFlow;

constexpr FsmTransitionRow kRows[] = {
    // state                event                   action                                     next
    {kReady,                kEvReadBatteryStatus,   Q2Action<&D::ReadBatteryInfo>::Row,        kBatteryRead},
    {kBatteryRead,          kFsmTickMessage,        Q2Action<&D::WaitBatteryInfo>::Row,        kReady},
    {kReady,                kEvQueryLivingTime,     Q2Action<&D::QueryLivingTime>::Row,        kAckWait},
    {kReady,                kEvReadHallSensor,      Q2Action<&D::ReadHallSensor>::Row,         kAckWait},
    {kReady,                kEvReadWifiStatus,      Q2Action<&D::ReadWifiStatus>::Row,         kAckWait},
    {kReady,                kEvWriteWifiSettings,   Q2Action<&D::WriteNetworkConfig>::Row,     kWritingNetworkConfig},
    {kWritingNetworkConfig, kFsmTickMessage,        Q2Action<&D::WaitWriteNetworkConfig>::Row, kReady},
    {kReady,                kEvReadWifiSettings,    Q2Action<&D::ReadNetworkConfig>::Row,      kAckWait},
    {kReady,                kEvQueryWifiScanList,   Q2Action<&D::ReadWifiScanList>::Row,       kWifiScanListQuery},
    {kReady,                kEvUploadShockLog,      Q2Action<&D::ReadShockLog>::Row,           kReadingShockLog},
    {kReadingShockLog,      kFsmTickMessage,        Q2Action<&D::WaitShockLog>::Row,           kReady},
    {kReady,                kEvReadShockLogOnce,    Q2Action<&D::ReadShockLog>::Row,           kAckWait},
    {kReady,                kEvClearShockLog,       Q2Action<&D::ClearShockLog>::Row,          kAckWait},
    {kReady,                kEvWriteShockThreshold, Q2Action<&D::WriteShockThreshold>::Row,    kAckWait},
    {kReady,                kEvReadShockThreshold,  Q2Action<&D::ReadShockThreshold>::Row,     kAckWait},
    {kReady,                kEvSetTimeByDiff,       Q2Action<&D::SetRtcTime>::Row,             kAckWait},
    {kReady,                kEvQueryTimeDiff,       Q2Action<&D::ReadRtcTime>::Row,            kReadingClock},
    {kReadingClock,         kFsmTickMessage,        Q2Action<&D::WaitRtcTime>::Row,            kReady},
};

} // namespace status_rows

Q2FlowRows Q2StatusRows() { return {"status queries", status_rows::kRows, {}}; }

} // namespace q2
