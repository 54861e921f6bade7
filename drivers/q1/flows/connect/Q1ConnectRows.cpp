// Q1_FSM: the connection - the loss of the link and the disconnect in any
// state; from Not connected the search, the connect and its failure.
#include "drivers/q1/flows/connect/Q1ConnectFlow.h"
#include "drivers/q1/fsm/Q1FlowRows.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q2/common/Q2Action.h"

namespace q1 {

namespace q1_connect_rows {

using namespace q1msg;
using namespace q1state;
using q2::Q2Action;
using D = CQ1ConnectFlow;
constexpr uint32_t kTick = kFsmTickMessage;

constexpr FsmTransitionRow kRows[] = {
    // state                 message                  action                                      next
    {kAnyState,              kMsgLinkBroken,          Q2Action<&D::OnLinkLost>::Row,              kNotConnected},
    {kNotConnected,          kMsgConnect,             Q2Action<&D::StartSearch>::Row,             kSearching},
    {kSearching,             kTick,                   Q2Action<&D::WaitSearch>::Row,              kNotConnected},
    {kSearching,             kMsgDeviceFound,         Q2Action<&D::StartConnect>::Row,            kConnecting},
    {kNotConnected,          kMsgConnectConfigured,   Q2Action<&D::StartConnect>::Row,            kConnecting},
    {kConnecting,            kMsgConnectFailed,       nullptr,                                    kNotConnected},
    {kConnecting,            kTick,                   Q2Action<&D::WaitConnect>::Row,             kReady},
    {kAnyState,              kMsgDisconnect,          Q2Action<&D::Disconnect>::Row,              kNotConnected},
};

} // namespace q1_connect_rows

Q2FlowRows Q1ConnectRows() { return {"connect", q1_connect_rows::kRows, {}}; }

} // namespace q1
