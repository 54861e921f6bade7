// Q2_FSM (the Corvo machine): the rows of the single requests' wait, the
// Wi-Fi scan list and the Wi-Fi settings write.
#include "drivers/corvo/fsm/CorvoRowParts.h"

namespace corvo {

namespace status_rows {

using namespace corvomsg;
using namespace corvorows;
using namespace corvostate;
using D = CCorvoStatusFlow;

constexpr FsmTransitionRow kRows[] = {
    // state, message, action, next
    {kSingleRequest,            kTick,                          Act<&D::WaitSingleAck>,                 kReady},
    {kReadingWifiScanList,      kTick,                          Act<&D::WaitTransferAck>,               kFsmStay},
    {kReadingWifiScanList,      kMsgStepFailed,                 nullptr,                                kReady},
    {kReadingWifiScanList,      kMsgWifiScanListReceived,       Act<&D::WifiScanListReceived>,          kReady},
    {kWritingWifiSettings,      kTick,                          Act<&D::WaitWifiConfig>,                kReady},
};

} // namespace status_rows

FlowRows CorvoStatusRows() { return {"status queries", status_rows::kRows, {}}; }

} // namespace corvo
