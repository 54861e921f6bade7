// Q2_FSM: finding the panel, connecting (direct and by broadcast), the sync,
// the panel's initialisation, the post-connect checks, reconnection after a
// link loss or an address change, and the disconnect.
#include "drivers/shared/fsm/RowParts.h"
#include "drivers/q2/flows/connect/Q2ConnectFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace connect_rows {

using namespace q2msg;
using namespace q2state;
using namespace drv::rowparts;
using D = CQ2ConnectFlow;

// The connect path runs kConnectSyncWait, kInitialising, kPostConnect, kReady; both failure
// messages on the way share OnConnectFailed and fall back to kDisconnected. A kTick action is
// polled, so its row's next state is taken once the action reports that it is done, not on every
// tick: kDisconnected could not persist beside AutoReconnect otherwise. That row leads straight to
// kInitialising, without kConnectSyncWait. The broadcast path has its own wait and leaves this
// table at kReadingFactoryConfig. A null action only changes the state.
constexpr FsmTransitionRow kRows[] = {
    // state               message                  action                                    next
    {kDisconnected,        kMsgConnect,             Act<&D::StartFindDevice>,                 kFindingDevice},
    {kFindingDevice,       kTick,                   Act<&D::FindDev>,                         kDisconnected},
    {kDisconnected,        kMsgStartConnect,        Act<&D::StartConnect>,                    kConnectSyncWait},
    {kWakingOnLan,         kMsgStartConnect,        Act<&D::StartConnect>,                    kConnectSyncWait},
    {kConnectSyncWait,     kTick,                   Act<&D::WaitConnectSync>,                 kInitialising},
    {kConnectSyncWait,     kMsgConnectFailed,       Act<&D::OnConnectFailed>,                 kDisconnected},
    {kInitialising,        kTick,                   Act<&D::InitDevice>,                      kPostConnect},
    {kInitialising,        kMsgInitFailed,          Act<&D::OnConnectFailed>,                 kDisconnected},
    {kDisconnected,        kTick,                   Act<&D::AutoReconnect>,                   kInitialising},
    {kDisconnected,        kMsgRemoteAddressChanged, nullptr,                                  kAddressReconnect},
    {kAddressReconnect,    kTick,                   Act<&D::ReconnectToNewAddress>,           kDisconnected},
    {kDisconnected,        kMsgSync,                Act<&D::SendSyncSeqNo>,                   kConnectSyncWait},
    {kReady,               kMsgSync,                Act<&D::SendSyncSeqNo>,                   kConnectSyncWait},
    {kSleeping,            kMsgSync,                Act<&D::SendSyncSeqNo>,                   kConnectSyncWait},
    {kPostConnect,         kTick,                   Act<&D::CheckOrphanImage>,                kReady},
    {kPostConnect,         kMsgNoOrphanImage,       Act<&D::NoOrphanImage>,                   kReady},
    {kPostConnect,         kMsgNothingToResume,     nullptr,                                  kReady},
    {kAnyState,            kMsgDisconnect,          Act<&D::DisConnect>,                      kDisconnected},
    {kDisconnected,        kMsgReadFactoryRom,      Act<&D::StartConnectBC>,                  kBroadcastSyncWait},
    {kBroadcastSyncWait,   kTick,                   Act<&D::WaitConnectSyncBC>,               kReadingFactoryConfig},
    {kBroadcastSyncWait,   kMsgConnectFailed,       nullptr,                                  kDisconnected},
    {kCorrectionSwitching, kMsgHwCorrectionDone,    Act<&D::OnConnectSucceed>,                kPostConnect},
};

// kPostConnect is entered from kInitialising and also from kCorrectionSwitching, so work placed in
// the enter action runs on both routes, while an action on one of the two rows would miss the
// other. No message is posted on entry and nothing runs on exit.
constexpr FsmStateRow kEnters[] = {
    // state       enter action                           posted         exit
    {kPostConnect, Enter<&D::EnterPostConnect>,           kFsmNoMessage, nullptr},
};

} // namespace connect_rows

// Both tables are constants at namespace scope, so they outlive whatever is built from the
// returned value, even if it merely refers to them.
drv::FlowRows Q2ConnectRows() { return {"connect", connect_rows::kRows, connect_rows::kEnters}; }

} // namespace q2
