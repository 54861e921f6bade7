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
    // state    event                   action                                      next
    {kReady,    kEvReadBatteryStatus,   Q2Action<&D::ReadBatteryInfo>::Row,         109},
    {109,       kFsmTickMessage,        Q2Action<&D::WaitBatteryInfo>::Row,         kReady},
    {kReady,    kEvQueryLivingTime,     Q2Action<&D::QueryLivingTime>::Row,         12},
    {kReady,    kEvReadHallSensor,      Q2Action<&D::ReadHallSensor>::Row,          12},
    {kReady,    kEvReadWifiStatus,      Q2Action<&D::ReadWifiStatus>::Row,          12},
    {kReady,    kEvWriteWifiSettings,   Q2Action<&D::WriteNetworkConfig>::Row,      84},
    {84,        kFsmTickMessage,        Q2Action<&D::WaitWriteNetworkConfig>::Row,  kReady},
    {kReady,    kEvReadWifiSettings,    Q2Action<&D::ReadNetworkConfig>::Row,       12},
    {kReady,    kEvQueryWifiScanList,   Q2Action<&D::ReadWifiScanList>::Row,        76},
    {kReady,    kEvUploadShockLog,      Q2Action<&D::ReadShockLog>::Row,            128},
    {128,       kFsmTickMessage,        Q2Action<&D::WaitShockLog>::Row,            kReady},
    {kReady,    kEvReadShockLogOnce,    Q2Action<&D::ReadShockLog>::Row,            12},
    {kReady,    kEvClearShockLog,       Q2Action<&D::ClearShockLog>::Row,           12},
    {kReady,    kEvWriteShockThreshold, Q2Action<&D::WriteShockThreshold>::Row,     12},
    {kReady,    kEvReadShockThreshold,  Q2Action<&D::ReadShockThreshold>::Row,      12},
    {kReady,    kEvSetTimeByDiff,       Q2Action<&D::SetRtcTime>::Row,              12},
    {kReady,    kEvQueryTimeDiff,       Q2Action<&D::ReadRtcTime>::Row,             129},
    {129,       kFsmTickMessage,        Q2Action<&D::WaitRtcTime>::Row,             kReady},
};

} // namespace status_rows

Q2FlowRows Q2StatusRows() { return {"status queries", status_rows::kRows, {}}; }

} // namespace q2
