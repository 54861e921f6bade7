// Q2_FSM: finding the panel, connecting (direct and by broadcast), the sync,
// the panel's initialisation, the post-connect checks, reconnection after a
// link loss or an address change, and the disconnect.
#include "drivers/q2/common/Q2Action.h"
#include "drivers/q2/flows/connect/Q2ConnectFlow.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace connect_rows {

using namespace q2main;
using namespace q2state;
using D = CQ2ConnectFlow;

constexpr uint32_t kTick = kFsmTickMessage;

constexpr FsmTransitionRow kRows[] = {
    // state               event                    action                                    next
    {kDisconnected,        kEvConnect,              Q2Action<&D::StartFindDevice>::Row,       kFindingDevice},
    {kFindingDevice,       kTick,                   Q2Action<&D::FindDev>::Row,               kDisconnected},
    {kDisconnected,        kEvStartConnect,         Q2Action<&D::StartConnect>::Row,          kConnectSyncWait},
    {kWakingOnLan,         kEvStartConnect,         Q2Action<&D::StartConnect>::Row,          kConnectSyncWait},
    {kConnectSyncWait,     kTick,                   Q2Action<&D::WaitConnectSync>::Row,       kInitialising},
    {kConnectSyncWait,     kEvConnectFailed,        Q2Action<&D::OnConnectFailed>::Row,       kDisconnected},
    {kInitialising,        kTick,                   Q2Action<&D::InitDevice>::Row,            kPostConnect},
    {kInitialising,        kEvInitFailed,           Q2Action<&D::OnConnectFailed>::Row,       kDisconnected},
    {kDisconnected,        kTick,                   Q2Action<&D::AutoReconnect>::Row,         kInitialising},
    {kDisconnected,        kEvRemoteAddressChanged, nullptr,                                  kAddressReconnect},
    {kAddressReconnect,    kTick,                   Q2Action<&D::ReconnectToNewAddress>::Row, kDisconnected},
    {kDisconnected,        kEvSync,                 Q2Action<&D::SendSyncSeqNo>::Row,         kConnectSyncWait},
    {kReady,               kEvSync,                 Q2Action<&D::SendSyncSeqNo>::Row,         kConnectSyncWait},
    {kSleeping,            kEvSync,                 Q2Action<&D::SendSyncSeqNo>::Row,         kConnectSyncWait},
    {kPostConnect,         kTick,                   Q2Action<&D::CheckOrphanImage>::Row,      kReady},
    {kPostConnect,         kEvNoOrphanImage,        Q2Action<&D::NoOrphanImage>::Row,         kReady},
    {kPostConnect,         kEvNothingToResume,      nullptr,                                  kReady},
    {kAnyState,            kEvDisconnect,           Q2Action<&D::DisConnect>::Row,            kDisconnected},
    {kDisconnected,        kEvReadFactoryRom,       Q2Action<&D::StartConnectBC>::Row,        kBroadcastSyncWait},
    {kBroadcastSyncWait,   kTick,                   Q2Action<&D::WaitConnectSyncBC>::Row,     kReadingFactoryConfig},
    {kBroadcastSyncWait,   kEvConnectFailed,        nullptr,                                  kDisconnected},
    {kCorrectionSwitching, kEvHwCorrectionDone,     Q2Action<&D::OnConnectSucceed>::Row,      kPostConnect},
};

constexpr FsmStateRow kEnters[] = {
    // state       enter action                           posted         exit
    {kPostConnect, Q2Action<&D::EnterPostConnect>::Enter, kFsmNoMessage, nullptr},
};

} // namespace connect_rows

Q2FlowRows Q2ConnectRows() { return {"connect", connect_rows::kRows, connect_rows::kEnters}; }

} // namespace q2
