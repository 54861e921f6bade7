// Q1_FSM: the connection - the loss of the link and the disconnect in any
// state; from Not connected the search, the connect and its failure.
#include "drivers/q1/flows/connect/Q1ConnectFlow.h"
#include "drivers/q1/fsm/Q1FlowRows.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/shared/fsm/RowParts.h"

namespace q1 {

namespace connect_rows {

using namespace q1msg;
using namespace q1state;
using namespace drv::rowparts;
using D = CQ1ConnectFlow;

constexpr FsmTransitionRow kRows[] = {
    // state                 message                  action                                      next
    {kAnyState,              kMsgLinkBroken,          Act<&D::OnLinkLost>,                        kNotConnected},
    {kNotConnected,          kMsgConnect,             Act<&D::StartSearch>,                       kSearching},
    {kSearching,             kTick,                   Act<&D::WaitSearch>,                        kNotConnected},
    {kSearching,             kMsgDeviceFound,         Act<&D::StartConnect>,                      kConnecting},
    {kNotConnected,          kMsgConnectConfigured,   Act<&D::StartConnect>,                      kConnecting},
    {kConnecting,            kMsgConnectFailed,       nullptr,                                    kNotConnected},
    {kConnecting,            kTick,                   Act<&D::WaitConnect>,                       kReady},
    {kAnyState,              kMsgDisconnect,          Act<&D::Disconnect>,                        kNotConnected},
};

} // namespace connect_rows

FlowRows Q1ConnectRows() { return {"connect", connect_rows::kRows, {}}; }

} // namespace q1
