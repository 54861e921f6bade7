// Q2_FSM (the Corvo machine): the rows of the search, the connects, the initialisation after a connect
// and the left-over frames.
#include "drivers/corvo/fsm/CorvoRowParts.h"

namespace corvo {

namespace connect_rows {

using namespace corvomsg;
using namespace corvorows;
using namespace corvostate;
using D = CCorvoConnectFlow;

// A tick row does not leave its state on the first tick: its action is run again while the wait
// lasts, and the next state is taken once the wait has ended. The connect therefore passes through
// kDisconnected twice. kMsgConnect leads to kSearching, the end of the search leads back to
// kDisconnected, and kMsgSearchEnded starts the connect from there. Failures come as messages, so
// kConnecting and kInitialisingDevice each need their own row back to kDisconnected. Rows with
// nullptr change the state without running an action.
constexpr FsmTransitionRow kRows[] = {
    // state, message, action, next
    {kDisconnected,           kMsgConnect,               Act<&D::RequestScan>,        kSearching},
    {kDisconnected,           kMsgSearchEnded,           Act<&D::StartConnect>,       kConnecting},
    {kDisconnected,           kTick,                     Act<&D::TryRecover>,         kInitialisingDevice},
    {kDisconnected,           kMsgReadFactoryConfig,     Act<&D::StartConnectBC>,     kConnectingByBroadcast},
    {kSearching,              kTick,                     Act<&D::FindDev>,            kDisconnected},
    {kConnecting,             kTick,                     Act<&D::WaitSyncSeqNo>,      kInitialisingDevice},
    {kConnecting,             kMsgConnectFailed,         Act<&D::OnConnectFailed>,    kDisconnected},
    {kInitialisingDevice,     kTick,                     Act<&D::InitDevice>,         kCheckingLeftOverImages},
    {kInitialisingDevice,     kMsgDeviceInitFailed,      Act<&D::OnConnectFailed>,    kDisconnected},
    {kCheckingLeftOverImages, kMsgNoLeftOverCheck,       nullptr,                     kReady},
    {kCheckingLeftOverImages, kMsgStartOffsetGeneration, nullptr,                     kOffsetStarting},
    {kCheckingLeftOverImages, kMsgBackToGain,            nullptr,                     kGainGeneration},
    {kCheckingLeftOverImages, kMsgBackToDefect,          nullptr,                     kDefectGeneration},
    {kCheckingLeftOverImages, kMsgBackToLag,             nullptr,                     kLagGeneration},
    {kCheckingLeftOverImages, kTick,                     Act<&D::CheckOrphanImage>,   kReady},
    {kCheckingLeftOverImages, kMsgNoLeftOverImage,       Act<&D::OnNoOrphanImage>,    kReady},
    {kCheckingLeftOverImages, kMsgLeftOverImages,        Act<&D::RequestOrphanImage>, kFetchingLeftOverFrames},
    // A left-over image begins (machine).
    {kCheckingLeftOverImages, kMsgImageDataBegins,       Act<&CCorvoMachineFlow::MarkBusy>, kReceivingImage},
    {kFetchingLeftOverFrames, kTick,                     Act<&D::WaitReplenish>,      kReceivingImage},
    {kFetchingLeftOverFrames, kMsgLeftOverFetched,       nullptr,                     kReady},
    {kConnectingByBroadcast,  kTick,                     Act<&D::WaitSyncSeqNoBC>,    kReadingFactoryConfig},
    {kConnectingByBroadcast,  kMsgConnectFailed,         nullptr,                     kDisconnected},
};

// The enter action belongs to the state, so it runs however kCheckingLeftOverImages is reached. In
// this table that is after InitDevice, before the state's own tick row sends or awaits anything.
constexpr FsmStateRow kEnters[] = {
    // state, enter action, message after, exit
    {kCheckingLeftOverImages, Enter<&D::OnEnterConnected>,             kFsmNoMessage,  nullptr},
};

} // namespace connect_rows

// Both tables have static storage, so they outlive this call and a row set that merely refers to
// them stays valid.
FlowRows CorvoConnectRows() { return {"connect", connect_rows::kRows, connect_rows::kEnters}; }

} // namespace corvo
