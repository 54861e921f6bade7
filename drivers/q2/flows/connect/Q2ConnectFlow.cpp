// The connect flow's actions and step waits (Q2ConnectFlow.h).
#include "drivers/q2/flows/connect/Q2ConnectFlow.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/common/Q2SequenceSync.h"
#include "drivers/q2/flows/config/Q2ConfigFlow.h"
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/services/Q2ConnectIds.h"
#include "drivers/shared/link/ConnectParams.h"
#include "drivers/q2/common/Q2AddressChecks.h"
#include "drivers/q2/proto/Q2ProductFamilies.h"
#include "drivers/q2/flows/templates/Q2TemplateFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2States.h"
#include "drivers/q2/common/AcquireImgMode.h"
#include "drivers/q2/common/Q2CorrectionNeeds.h"
#include "drivers/q2/codecs/status/StatusItemRequests.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "drivers/shared/link/SendLoop.h"
#include "fpd/IFpdCalibration.h"
#include "fpd/IFpdConnection.h"
#include "framework/events/FpdEventManager.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

using namespace q2conn;

namespace {

// Milliseconds. FindDev adds the subjoin delay to this one; when it runs out the connect is tried
// anyway, so it bounds the search and not the connect.
constexpr uint32_t kFindDeviceMs = 6000;
// Stored in the shared wait time before a sync goes out, which is where kConnectSync and
// kConnectSyncBC take their limit from. Once the sync is answered, kAfterSyncWaitMs replaces it.
constexpr int32_t kSyncWaitMs = 4000;
constexpr int32_t kAfterSyncWaitMs = 3000;
constexpr uint32_t kCloseSettleMs = 500;
constexpr uint32_t kAutoReconnectGapMs = 6000;
constexpr uint32_t kAutoSyncPollMs = 3000;
constexpr uint32_t kStaleTaskMs = 3000;
constexpr uint32_t kAddressReconnectGapMs = 6000;
constexpr int32_t kOrphanCheckMs = 3000;
// The polling loop runs while the elapsed time is at most this value, so it gives up once 6000 ms
// have passed.
constexpr uint32_t kOffsetBaseAckMs = 5999;
constexpr uint32_t kOffsetBasePollMs = 10;
constexpr size_t kHostTextMax = 63;
constexpr const char* kSdkVersion = "4.1.0.7921";
constexpr const char* kBroadcastAddress = "255.255.255.255";

// Shared().connectOptions bits.
constexpr uint32_t kOptHwOffsetPre = ids::Enm_CorrectOp_HW_PreOffset;
// The connect option bits are the correction option bits themselves, which lets InitDeviceFinish
// and ApplyConnectCorrection store the collected set straight into Attr_CurrentCorrectOption.
constexpr uint32_t kOptHwOffsetPost = ids::Enm_CorrectOp_HW_PostOffset;
constexpr uint32_t kOptHwGain = ids::Enm_CorrectOp_HW_Gain;
constexpr uint32_t kOptHwDefect = ids::Enm_CorrectOp_HW_Defect;

/// Milliseconds since a stamp, with 0 meaning "never" (then: a lot).
uint32_t SinceStamp(const std::atomic<uint32_t>& stamp)
{
    // A stamp never set gives the largest possible time, so the first reconnect attempt passes its
    // gap test at once and does not wait for six seconds of uptime.
    const uint32_t value = stamp.load(std::memory_order_relaxed);
    return value == 0 ? UINT32_MAX : platform::TicksSince(value);
}

void Stamp(std::atomic<uint32_t>& stamp)
{
    // A tick count of exactly 0 is stored as 1, because 0 is kept for "never". The error is one
    // millisecond, where storing 0 would make the gap test pass again immediately.
    const uint32_t now = platform::GetTickCount();
    stamp.store(now == 0 ? 1 : now, std::memory_order_relaxed);
}

} // namespace

int32_t CQ2ConnectFlow::ConnectWithParams(bool broadcast, bool doubled)
{
    // Gives 0 on success, otherwise the code to fail the task with. Broadcast replaces the panel's
    // address by the broadcast one, while a null address leaves the choice to the attributes. The
    // detector itself is handed over as the sink for the connection's data.
    IFpdConnection* connection = d.Connection();
    if (connection == nullptr) return fpd::kNotInitialized;
    drv::ConnectParams params = drv::BuildConnectParams(d.Attribute, broadcast ? kBroadcastAddress : nullptr,
                                                        doubled ? drv::ConnectExtras::kDoubled : drv::ConnectExtras::kOnce);
    return connection->Connect(params.Get(), static_cast<IFpdConnDataSink*>(&d));
}

void CQ2ConnectFlow::LogConnectParams()
{
    if (CLog* log = Log()) {
        log->debug("CDetectorQ2::ConnectParam[Cfg_HostIP]: %s", d.ReadAttrText(ids::Cfg_HostIP).c_str());
        log->debug("CDetectorQ2::ConnectParam[Cfg_RemoteIP]: %s", d.ReadAttrText(ids::Cfg_RemoteIP).c_str());
    }
}

// ---------------------------------------------------------------------------
// Finding the panel

int32_t CQ2ConnectFlow::StartFindDevice()
{
    std::string host = d.ReadAttrText(ids::Cfg_HostIP);
    if (host.size() > kHostTextMax) host.resize(kHostTextMax);
    // Both the found flag and the acknowledgement state are reset before the scan event is fired,
    // since an answer could arrive while the event is still being handled and must not be wiped
    // out.
    Shared().deviceFound.store(false);
    Link().ResetAckState();
    if (CLog* log = Log()) log->debug("CDetectorQ2::Start find device.");
    FireEvent(ids::Evt_ScanRequest, 0, 0, nullptr, host.data(), static_cast<int32_t>(host.size()));
    return 1;
}

// Giving 0 keeps the search going. Once the panel is found, or the limit is passed,
// kMsgStartConnect is posted: with a subjoin delay of 500 the search still waits at 6500 ms and
// moves on at 6501. A panel that was not found is logged but still tried at its configured
// address.
int32_t CQ2ConnectFlow::FindDev()
{
    if (!Shared().deviceFound.load()) {
        const uint32_t limit = static_cast<uint32_t>(StepWaits().SubjoinDelayMs()) + kFindDeviceMs;
        if (platform::TicksSince(Steps().stepTick.load()) <= limit) return 0;
        if (CLog* log = Log()) log->debug("CDetectorQ2::FindDev Failed!");
    }
    Post(q2msg::kMsgStartConnect);
    return 1;
}

// ---------------------------------------------------------------------------
// Connecting and synchronising

int32_t CQ2ConnectFlow::StartConnect()
{
    Shared().reconnecting.store(false);
    // Read once, so that the whole action sees the same answer. When the panel is in deep sleep
    // the detector's state is left alone throughout: it is neither marked busy here nor set to
    // unknown on failure.
    const bool deepSleep = Shared().deepSleep.load();
    if (!deepSleep) MarkBusy();
    CLog* log = Log();
    if (log != nullptr) log->debug("CDetectorQ2::StartConnect ");
    LogConnectParams();

    int32_t failure = 0;
    // The host and panel addresses are compared before anything is opened, so a mismatch fails
    // with its own code and no connection attempt is made.
    if (!SameNetworkArea(d.ReadAttrText(ids::Cfg_HostIP), d.ReadAttrText(ids::Cfg_RemoteIP))) {
        FailTask(fpd::kClientNotInNetwork);
        failure = fpd::kClientNotInNetwork;
    } else if (const int32_t result = ConnectWithParams(false, false); result != 0) {
        FailTask(result);
        if (log != nullptr) log->alarm("CDetectorQ2::Connect failed, error:%d!", result);
        FireEvent(ids::Evt_GeneralError, fpd::kClientNotInNetwork);
        failure = result;
    }
    if (failure != 0) {
        if (!deepSleep) d.SetDetectorState(ids::Enm_State_Unknown);
        return 0;
    }
    // The limit must be in place before the sync is sent, because WaitConnectSync reads it from
    // here and would otherwise use the value left by an earlier step.
    StepWaits().WaitMs().store(kSyncWaitMs);
    SendSyncSeqNo();
    return 1;
}

// The broadcast variant skips the network comparison, as it does not connect to the configured
// panel address, and takes no account of deep sleep: the detector is marked busy in every case and
// set to unknown if the connect fails.
int32_t CQ2ConnectFlow::StartConnectBC()
{
    MarkBusy();
    CLog* log = Log();
    if (log != nullptr) log->debug("CDetectorQ2::StartConnectBC ");
    if (const int32_t result = ConnectWithParams(true, false); result != 0) {
        FailTask(result);
        if (log != nullptr) log->alarm("CDetectorQ2::Connect failed, error:%d!", result);
        d.SetDetectorState(ids::Enm_State_Unknown);
        return 0;
    }
    StepWaits().WaitMs().store(kSyncWaitMs);
    q2::BroadcastSyncSeqNo(Link());
    return 1;
}

int32_t CQ2ConnectFlow::SendSyncSeqNo()
{
    // The q2:: prefix is needed: inside the class the bare name finds this member, which hides the
    // free function of the same name. A failed send is reported as a lost link and the action
    // still gives 1, so it is the message that carries the failure.
    if (!q2::SendSyncSeqNo(Link())) Post(q2msg::kMsgLinkLost);
    return 1;
}

// Silence gives 0, since the message from PostConnectSyncFailed picks the next state: deep sleep
// or failed connect. The connection is dropped before the task fails, so a client that reacts to
// the failure by connecting again does not meet the old attempt. An error answer counts as synced
// because it proves the panel is listening.
const CQ2ConnectFlow::Waits::Wait CQ2ConnectFlow::Waits::kConnectSync{
    .name = "WaitConnectSync", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_SYNCSEQNO), .limit = stepwait::WithinWait(),
    .silence = {.ops = {stepwait::Call(&CQ2ConnectFlow::PostConnectSyncFailed),
                        stepwait::Write(LogLevel::Alarm, "CDetectorQ2::Connect failed wait:%dms!", drv::LogArgs::kLimit),
                        stepwait::Call(&CQ2ConnectFlow::DropUnsyncedConnection), stepwait::Fail(fpd::kResponseTimeout), stepwait::Call(&CQ2ConnectFlow::UnknownUnlessDeepSleep)},
                .result = 0},
    // Any answer to the sync will do.
    .error = {.ops = {stepwait::Hook(&CQ2ConnectFlow::ConnectSynced)}, .result = 1},
    .success = {.ops = {stepwait::Hook(&CQ2ConnectFlow::ConnectSynced)}, .result = 1},
};

int32_t CQ2ConnectFlow::WaitConnectSync() { return StepWaits().Run(*this, Waits::kConnectSync).result; }

int32_t CQ2ConnectFlow::ConnectSynced(const drv::StepCheck&)
{
    // The option bits are collected one by one with fetch_or during the initialisation, so bits
    // from an earlier connect have to be cleared first.
    Shared().connectOptions.store(0);
    StepWaits().WaitMs().store(kAfterSyncWaitMs);
    Link().ResetAckState();
    // The stop sent here is the request whose answer step 1 of InitDevice awaits; nothing else
    // starts that chain on this path.
    CQ2RequestT<Q2CMD_STOP> stop;
    if (!Link().SendCmd(stop)) FailTask(fpd::kTaskTimeout);
    return 1;
}

void CQ2ConnectFlow::PostConnectSyncFailed()
{
    // A panel that was in deep sleep goes back to that state when it does not answer the sync,
    // instead of being treated as a failed connect.
    Post(Shared().deepSleep.load() ? q2msg::kMsgDeepSleep : q2msg::kMsgConnectFailed);
}

// Closes the connection when a disconnect was expected and the panel is not in deep sleep, then
// waits 500 ms for the close to settle. Otherwise the connection stays open and just the
// acquisition is aborted, which leaves the link usable for a later reconnect.
void CQ2ConnectFlow::DropUnsyncedConnection()
{
    IFpdConnection* connection = d.Connection();
    if (Shared().disconnectExpected.load() && !Shared().deepSleep.load()) {
        Shared().wasConnected.store(false);
        if (connection != nullptr) connection->Close();
        MachineWaits().ActionSleep(kCloseSettleMs);
    } else {
        if (connection != nullptr) connection->AbortAcquire();
        Shared().connectPendingReady.store(false);
    }
}

void CQ2ConnectFlow::UnknownUnlessDeepSleep()
{
    if (!Shared().deepSleep.load()) d.SetDetectorState(ids::Enm_State_Unknown);
}

// Same idea as kConnectSync, but without the deep sleep cases: silence always posts
// kMsgConnectFailed, closes the connection and sets the state to unknown. The limit comes from the
// shared wait time that StartConnectBC stored.
const CQ2ConnectFlow::Waits::Wait CQ2ConnectFlow::Waits::kConnectSyncBC{
    .name = "WaitConnectSyncBC", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_SYNCSEQNO), .limit = stepwait::WithinWait(),
    .silence = {.ops = {stepwait::Post(q2msg::kMsgConnectFailed), stepwait::Write(LogLevel::Alarm, "CDetectorQ2::Connect failed wiat:%dms!", drv::LogArgs::kLimit),
                        stepwait::Call(&CQ2ConnectFlow::CloseAfterFailedSync), stepwait::Fail(fpd::kResponseTimeout), stepwait::Call(&CQ2ConnectFlow::SetStateUnknown)},
                .result = 0},
    .error = {.ops = {stepwait::Hook(&CQ2ConnectFlow::ReadFactoryConfigAfterSync)}, .result = 1},
    .success = {.ops = {stepwait::Hook(&CQ2ConnectFlow::ReadFactoryConfigAfterSync)}, .result = 1},
};

int32_t CQ2ConnectFlow::WaitConnectSyncBC() { return StepWaits().Run(*this, Waits::kConnectSyncBC).result; }

int32_t CQ2ConnectFlow::ReadFactoryConfigAfterSync(const drv::StepCheck&)
{
    // The broadcast connect goes straight on to the factory configuration instead of the
    // InitDevice chain. The action is called directly, and it fails the task itself if its
    // broadcast cannot be sent.
    d.Flows().Config().StartReadDConfigRom();
    return 1;
}

void CQ2ConnectFlow::CloseAfterFailedSync()
{
    // The pause after the close keeps a connect that follows at once from running into a
    // connection still shutting down.
    if (IFpdConnection* connection = d.Connection()) connection->Close();
    MachineWaits().ActionSleep(kCloseSettleMs);
}

void CQ2ConnectFlow::SetStateUnknown() { d.SetDetectorState(ids::Enm_State_Unknown); }

// ---------------------------------------------------------------------------
// Initialising the panel

// Each step's limit is the largest among the step and the steps after it (a
// step whose own limit passed is awaited until then).
namespace {

/// The silence of every step: the connect fails with 24 through `fail`.
constexpr drv::StepEnd<CQ2ConnectFlow> InitSilence(void (CQ2ConnectFlow::*fail)(int32_t))
{
    return {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::Init device failed:(time:%d)!", drv::LogArgs::kElapsed),
                    stepwait::FailWith(fail, fpd::kResponseTimeout)},
            .result = 0};
}

} // namespace

// Each step awaits the answer to the request the previous one sent: stop, self-test, network
// settings, configuration, gain list, defect list, then the finish. An error in steps 1, 3, 5 and
// 6 does not stop the chain; in step 2 it ends the connect unless the code is kDetUnknownCommand,
// and in step 4 in every case. Steps 5 and 6 await the same command, so they depend on the
// responses being cleared before each send.
const CQ2ConnectFlow::Waits::Wait CQ2ConnectFlow::Waits::kInitDevice[6] = {
    {.name = "InitDevice", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_STOP), .limit = stepwait::Within(6000),
     .silence = InitSilence(&CQ2ConnectFlow::FailInitDeviceStep),
     .error = {.ops = {stepwait::Call(&CQ2ConnectFlow::InitAskSelfTest)}, .result = 0},
     .success = {.ops = {stepwait::Call(&CQ2ConnectFlow::InitAskSelfTest)}, .result = 0}},
    // A panel that does not know the self-test goes on as one that passed it.
    {.name = "InitDevice", .step = 2, .answer = stepwait::AnswerTo(Q2CMD_GET_FPD_SELF_TEST_INFO), .limit = stepwait::Within(6000),
     .silence = InitSilence(&CQ2ConnectFlow::FailInitDeviceStep),
     .error = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::Fpd Self-Test failed, error code:%d", drv::LogArgs::kCode),
                       stepwait::FailWith(&CQ2ConnectFlow::FailInitDeviceStep, drv::kAnswerCode)},
               .result = 0},
     .success = {.ops = {stepwait::Call(&CQ2ConnectFlow::InitAskNetworkSettings)}, .result = 0},
     .toleratedCode = fpd::kDetUnknownCommand,
     .tolerated = {.ops = {stepwait::Call(&CQ2ConnectFlow::InitAskNetworkSettings)}, .result = 0}},
    {.name = "InitDevice", .step = 3, .answer = stepwait::AnswerTo(Q2CMD_READ_DEV_INFO), .limit = stepwait::Within(6000),
     .silence = InitSilence(&CQ2ConnectFlow::FailInitDeviceStep),
     .error = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::Sync Fpd Network Settings failed, error code:%d", drv::LogArgs::kCode),
                       stepwait::Call(&CQ2ConnectFlow::InitAskConfig)},
               .result = 0},
     .success = {.ops = {stepwait::Call(&CQ2ConnectFlow::InitAskConfig)}, .result = 0}},
    {.name = "InitDevice", .step = 4, .answer = stepwait::AnswerTo(Q2CMD_READ), .limit = stepwait::Within(6000),
     .silence = InitSilence(&CQ2ConnectFlow::FailInitDeviceStep),
     .error = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::Read device configuration failed, error code:%d", drv::LogArgs::kCode),
                       stepwait::FailWith(&CQ2ConnectFlow::FailInitDeviceStep, drv::kAnswerCode)},
               .result = 0},
     .success = {.ops = {stepwait::Hook(&CQ2ConnectFlow::InitTakeConfig)}, .result = 0}},
    {.name = "InitDevice", .step = 5, .answer = stepwait::AnswerTo(Q2CMD_MANAGE_FILE), .limit = stepwait::Within(3000),
     .silence = InitSilence(&CQ2ConnectFlow::FailInitDeviceStep),
     .error = {.ops = {stepwait::Call(&CQ2ConnectFlow::InitAskDefectTemplates)}, .result = 0},
     .success = {.ops = {stepwait::Call(&CQ2ConnectFlow::InitAskDefectTemplates)}, .result = 0}},
    {.name = "InitDevice", .step = 6, .answer = stepwait::AnswerTo(Q2CMD_MANAGE_FILE), .limit = stepwait::Within(3000),
     .silence = InitSilence(&CQ2ConnectFlow::FailInitDeviceStep),
     .error = {.ops = {stepwait::Hook(&CQ2ConnectFlow::InitDeviceFinishStep)}, .result = 0},
     .success = {.ops = {stepwait::Hook(&CQ2ConnectFlow::InitDeviceFinishStep)}, .result = 0}},
};

int32_t CQ2ConnectFlow::InitDevice()
{
    StepTracker& steps = Steps();
    const int32_t step = steps.step.load();
    // Ticks can still arrive before the first step or after the chain has ended. FailInitDevice
    // sets done for this reason: without the test, a later tick could run a step of a connect that
    // has already failed.
    if (step < 1 || step > 6 || steps.done.load()) return 0;
    return StepWaits().Run(*this, Waits::kInitDevice).result;
}

// Adapts FailInitDevice to the one-argument form that FailWith can call from the table.
void CQ2ConnectFlow::FailInitDeviceStep(int32_t code) { FailInitDevice(code, "CDetectorQ2::disconnect device"); }

void CQ2ConnectFlow::InitAskSelfTest()
{
    CQ2RequestT<Q2CMD_GET_FPD_SELF_TEST_INFO> selfTest;
    SendInitStep(selfTest);
}

void CQ2ConnectFlow::InitAskNetworkSettings()
{
    CQ2Request_ReadWifiConfig wifi;
    SendInitStep(wifi);
}

void CQ2ConnectFlow::InitAskConfig()
{
    CQ2Request_ReadDRConfig read;
    SendInitStep(read);
}

int32_t CQ2ConnectFlow::InitTakeConfig(const drv::StepCheck&) { return InitDeviceConfigRead(); }

void CQ2ConnectFlow::InitAskDefectTemplates()
{
    // Called when the gain list has been answered or refused, so the gain bit is added from the
    // attribute as it stands after that step. The defect bit follows in the same way in
    // InitDeviceFinish, after the defect list.
    if (ReadAttrInt(ids::Attr_HwTmpl_Gain_Enable) != 0) Shared().connectOptions.fetch_or(kOptHwGain);
    // The stored template name is emptied before the list is requested. ReadTemplateListName
    // writes it only when it finds a match, so a name from an earlier connect would otherwise
    // survive a list that has none.
    d.HwTemplateInfo().clear();
    CQ2Request_ManageFile defects(kManageFileList, ids::Enm_File_Defect, 0);
    SendInitStep(defects);
}

int32_t CQ2ConnectFlow::InitDeviceFinishStep(const drv::StepCheck&) { return InitDeviceFinish(); }

void CQ2ConnectFlow::SendInitStep(CQ2Request& request)
{
    // Old responses go first, so that a later lookup by command cannot return the answer to an
    // earlier step. The step's clock is restarted only when the send worked; a failed send is not
    // reported to the caller.
    Link().Responses().Clear();
    if (Link().SendCmd(request)) Steps().stepTick.store(platform::GetTickCount());
}

int32_t CQ2ConnectFlow::InitDeviceConfigRead()
{
    CLog* log = Log();
    // The answer GetAck matched, not whatever the ring holds first.
    CDataBlock copy;
    if (!Link().Responses().Find(Q2CMD_READ, copy)) return FailInitDevice(fpd::kInvalidParamValue, "CDetectorQ2::disconnect device");
    // Decoding the answer updates the panel's attributes, so the trigger mode known so far has to
    // be saved first. InitDeviceFinish compares the two to see whether the mode changed since the
    // last read.
    m_triggerBeforeRead.store(ReadAttrInt(ids::Attr_UROM_TriggerMode));
    if (const int32_t result = d.AfterRead(CQ2Response(copy.Data(), copy.Length()), true, false); result != 0) {
        if (log != nullptr) log->debug("CDetectorQ2::AfterRead failed!");
        return FailInitDevice(result, "CDetectorQ2::disconnect device");
    }

    // A copy under the lock lets the offset base check and the long log output below work on one
    // consistent record without holding the lock.
    DeviceConfigRecord rom;
    {
        CAutoLock lock(d.AttrLock());
        rom = Records().userRom;
    }
    // This may send a write and wait for its answer, so it has to be over before the gain list is
    // requested: SendInitStep clears the responses and starts the next step's clock.
    if (InFamily(Q2Family::kOffsetBaseFromIni, ReadAttrInt(ids::Cfg_ProductNo))) WriteOffsetBase(rom);
    LogPanelDescription(rom);

    const int32_t hwOffset = ReadAttrInt(ids::Attr_UROM_HWOffsetType);
    // The offset type holds one value, so at most one of the two offset bits is set here. With
    // neither set, InitDeviceFinish sees no hardware offset, which matters as soon as a gain or
    // defect template is enabled.
    if (hwOffset == ids::Enm_OffsetType_Post) Shared().connectOptions.fetch_or(kOptHwOffsetPost);
    if (hwOffset == ids::Enm_OffsetType_Pre) Shared().connectOptions.fetch_or(kOptHwOffsetPre);
    CQ2Request_ManageFile gains(kManageFileList, ids::Enm_File_Gain, 0);
    SendInitStep(gains);
    return 0;
}

void CQ2ConnectFlow::WriteOffsetBase(const DeviceConfigRecord& rom)
{
    const int32_t offsetBase = Shared().offsetBase.load();
    // A matching value ends here, so an ordinary connect does not write to the panel's ROM. With a
    // panel value of 100 and a configured value of 120 the write goes ahead and the log shows
    // both.
    if (rom.OffsetBase == offsetBase) return;
    if (CLog* log = Log()) log->debug("CDetectorQ2::UPDATE OFFSETBASE: [%d] -> [%d] ", rom.OffsetBase, offsetBase);
    bool sent = false;
    {
        // The shared write record and its encoded block are changed and sent under one hold of the
        // lock, so no other write can slip its own content into the block. The wait for the answer
        // happens after the lock is released.
        CAutoLock lock(d.AttrLock());
        Records().userRomW.OffsetBase = offsetBase;
        EncodeDeviceConfig(Records().userRomW, Records().configBlock);
        CQ2Request_WriteDRConfig write(Q2CMD_WRITE_ROM_T, Records().configBlock);
        sent = Link().SendCmd(write);
    }
    // Nothing here fails the connect: a write that could not be sent, was refused or was not
    // answered leaves the initialisation to go on.
    if (!sent) return;
    // The answer is polled here: no other action runs meanwhile.
    const uint32_t start = platform::GetTickCount();
    const uint8_t cmd = Link().LastRequestCmd();
    uint32_t result = 0;
    // Ends on an answer with whatever result, when the time is up, or when the sleep reports that
    // it should not go on. Polling every 10 ms blocks the machine's thread for up to about six
    // seconds.
    while (platform::TicksSince(start) <= kOffsetBaseAckMs) {
        if (GetAck(cmd, result)) break;
        if (!MachineWaits().ActionSleep(kOffsetBasePollMs)) break;
    }
}

void CQ2ConnectFlow::LogPanelDescription(const DeviceConfigRecord& rom)
{
    CLog* log = Log();
    if (log == nullptr) return;
    const int32_t product = ReadAttrInt(ids::Cfg_ProductNo);
    const std::string name = d.ProductName(product);
    // ProductName giving the number itself as text means there is no name to show, so for product
    // 7 with the name "7" the number is logged instead.
    if (name != std::to_string(product))
        log->debug("CDetectorQ2::FPD Type: %s ", name.c_str());
    else
        log->debug("CDetectorQ2::FPD Type: %d ", product);
    log->debug("CDetectorQ2::FPD Serial No: %s ", rom.SerialNo.c_str());
    log->debug("CDetectorQ2::SDK Version : %s ", kSdkVersion);
    log->debug("CDetectorQ2::FPD Frimware: \r\n\t\t\t\t\tCore: %s, Kernel: %s\r\n\t\t\t\t\tMain: %s(build %s)\r\n\t\t\t\t\t"
               "Read: %s(build %s)\r\n\t\t\t\t\tMCU : %s(build %s)\r\n\t\t\t\t\tMBCpu : %s(build %s)\r\n\t\t\t\t\t"
               "ShockMCU : %s(build %s)",
               rom.ArmVersion.c_str(), rom.KernelVersion.c_str(), rom.MainVersion.c_str(), rom.MasterBuildTime.c_str(),
               rom.ReadVersion.c_str(), rom.SlaveBuildTime.c_str(), rom.McuVersion.c_str(), rom.McuBuildTime.c_str(),
               rom.MainMBCpuVersion.c_str(), rom.MainMBCpuBuildTime.c_str(), rom.ShockMcuVersion.c_str(),
               rom.ShockMcuBuildTime.c_str());
    d.LogModeAndParameters(rom);
    log->debug("CDetectorQ2::FPD actual IP address: %s", d.ReadAttrText(ids::Cfg_RemoteIP).c_str());
}

// Picks the active defect template's name out of the file list answer. The payload holds the file
// type in byte 1, the wanted index in byte 3, the entry count in byte 4, and from byte 5 entries
// of 33 bytes: 32 for the name and one for its index. Without a usable answer or a match, the name
// stays empty.
void CQ2ConnectFlow::ReadTemplateListName()
{
    CDataBlock copy;
    if (!Link().Responses().Find(Q2CMD_MANAGE_FILE, copy)) return;
    const CQ2Response answer(copy.Data(), copy.Length());
    constexpr uint32_t kPayloadStart = 12;
    // This test has to come before the subtraction below, which is unsigned: a frame of 10 bytes
    // would otherwise give a huge length instead of a negative one. Taking the smaller of the
    // announced and the received length then keeps the reading inside the frame.
    if (answer.FrameLength() <= kPayloadStart) return;
    const uint32_t size = std::min<uint32_t>(answer.PayloadLength(), answer.FrameLength() - kPayloadStart);
    const uint8_t* p = answer.Frame() + kPayloadStart;
    constexpr uint32_t kEntrySize = 33;
    constexpr uint32_t kNameSize = 32;
    if (size < 5 || p[1] != ids::Enm_File_Defect) return;
    const uint32_t count = p[4];
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = 5 + i * kEntrySize;
        // The count comes from the panel, so each entry is checked against the real size. The
        // third entry starts at 5 + 2 * 33 = 71 and needs 104 bytes; with 103 the loop stops
        // before reading it.
        if (at + kEntrySize > size) break;
        if (p[at + kNameSize] != p[3]) continue;
        const char* name = reinterpret_cast<const char*>(p + at);
        // A name that fills all 32 bytes has no terminating zero, so its length is bounded here
        // and does not run on into the index byte.
        d.HwTemplateInfo().assign(name, strnlen(name, kNameSize));
        return;
    }
}

int32_t CQ2ConnectFlow::InitDeviceFinish()
{
    ReadTemplateListName();
    if (ReadAttrInt(ids::Attr_HwTmpl_Defect_Enable) != 0) Shared().connectOptions.fetch_or(kOptHwDefect);
    CLog* log = Log();

    // The connection may have been lost while the six steps ran. It is checked here, before any
    // success is reported, and fails the connect with kImageChannelBreak.
    if (const int32_t connState = ReadAttrInt(ids::Attr_ConnState); connState != ids::Enm_ConnState_OK) {
        if (log != nullptr) log->debug("CDetectorQ2::ConnState not ready[%d], Connect task failed", connState);
        return FailInitDevice(fpd::kImageChannelBreak, "CDetectorQ2::disconnect device...");
    }
    // If the connect task has ended meanwhile, for instance by failing, the connect must not
    // succeed behind the client's back. Waking from deep sleep is let through without such a task,
    // and AutoReconnect starts one of its own so that it passes this test.
    if (Tasks().CurrentTask() != ids::Cmd_Connect && !Shared().deepSleep.load()) {
        if (log != nullptr) log->debug("CDetectorQ2::Connect task is already failed, Connect task failed");
        return FailInitDevice(fpd::kImageChannelBreak, "CDetectorQ2::disconnect device...");
    }

    const uint32_t options = Shared().connectOptions.load();
    const bool hwTemplates = (options & (kOptHwGain | kOptHwDefect)) != 0;
    const bool hwOffset = (options & (kOptHwOffsetPre | kOptHwOffsetPost)) != 0;
    const int32_t trigger = ReadAttrInt(ids::Attr_UROM_TriggerMode);
    const int32_t before = m_triggerBeforeRead.load();
    // Hardware gain or defect templates need a hardware offset beside them. With the gain bit
    // alone the block is skipped and the correction is reset below; with gain and pre-offset, or
    // with no templates at all, the connect can finish here.
    if (!hwTemplates || hwOffset) {
        // A correction that is already active was chosen under the old trigger mode, so it is kept
        // only if the mode is the same as before the read. With no correction active a changed
        // mode does no harm.
        if (ReadAttrInt(ids::Attr_CurrentCorrectOption) < 1 || trigger == before) {
            ApplyConnectCorrection();
            return OnConnectSucceed();
        }
        if (log != nullptr) log->debug("CDetectorQ2::FPD trigger mode changed, %d to %d.", before, trigger);
    } else if (log != nullptr) {
        log->debug("CDetectorQ2::FPD wrong correction options :0x%x.", options);
    }
    // The switch's own messages move the machine on from here.
    WriteAttrInt(ids::Attr_CurrentCorrectOption, static_cast<int32_t>(options));
    d.SetCorrectOption(0);
    return 0;
}

void CQ2ConnectFlow::ApplyConnectCorrection()
{
    CLog* log = Log();
    const int32_t options = static_cast<int32_t>(Shared().connectOptions.load());
    // A configured default takes precedence over what the panel reported; with 0 the panel's own
    // options are used, in the lower part of the method.
    const int32_t v = ReadAttrInt(ids::Cfg_DefaultCorrectOption);
    if (v != 0) {
        // In continuous exposure mode a default asking for hardware offset or software post-offset
        // is refused outright, before the combination of the other bits is looked at.
        bool refused = d.Capabilities().IsExpModeContinuous() && (v & (q2corr::kHwOffsetBits | ids::Enm_CorrectOp_SW_PostOffset)) != 0;
        if (!refused) {
            // With grid removal, the default must be the software kind and must name an offset, a
            // gain and a defect correction as well. Without grid removal, those may be left out,
            // but hardware and software bits may not be mixed: a hardware gain together with any
            // bit outside the hardware half is refused.
            if ((v & (ids::Enm_CorrectOp_HW_GridRemoval | ids::Enm_CorrectOp_SW_GridRemoval)) != 0)
                refused = (v & ids::Enm_CorrectOp_HW_GridRemoval) != 0 || (v & q2corr::kOffsetGroup) == 0 ||
                          (v & q2corr::kGainGroup) == 0 || (v & q2corr::kDefectGroup) == 0;
            else
                refused = (v & q2corr::kHardwareHalf) != 0 && (v & ~q2corr::kHardwareHalf) != 0;
        }
        if (refused) {
            if (log != nullptr) log->warn("Default Correction Option is conflicting , 0x%x", v);
            // A refused default is only logged. The connect goes on and the current correction
            // option stays as it was.
            return;
        }
        // The current option is first set to what the panel has, in the attribute and in the
        // calibration, so that the switch to the requested default starts from the true state.
        Shared().requestedCorrectOption.store(v);
        WriteAttrInt(ids::Attr_CurrentCorrectOption, options);
        if (IFpdCalibration* calibration = Calibration()) calibration->SetCorrectOption(options);
        const int32_t result = d.SetCorrectOption(v);
        // Three outcomes: 0 means the switch is done, kPending means it is still running and will
        // finish on its own, and anything else is a failure. After a template mismatch the panel's
        // own options are put back; after other failures correction is switched off with 0.
        if (result == 0) {
            if (log != nullptr) log->debug("CDetectorQ2::Switch SW corrction succeed");
        } else if (result != fpd::kPending) {
            if (log != nullptr) log->debug("CDetectorQ2::Switch corrction template failed");
            d.SetCorrectOption(result == fpd::kTemplateMismatch ? options : 0);
        }
        return;
    }
    // An unchanged option ends here, so a calibration that was interrupted by a lost link can be
    // resumed by EnterPostConnect. Past this point the option has changed, and a running gain,
    // defect or grid calibration is aborted, as its images would mix two corrections.
    if (options == ReadAttrInt(ids::Attr_CurrentCorrectOption)) return;
    WriteAttrInt(ids::Attr_CurrentCorrectOption, options);
    d.SetCorrectOption(options);
    const std::shared_ptr<AcquireImgMode> mode = AcqMode();
    const int32_t kind = mode != nullptr ? mode->GetMode() : 0;
    if (kind == kModeGainTemplate || kind == kModeDefectTemplate || kind == kModeGridTemplate) {
        if (log != nullptr) log->debug("Correction Option changed during calibration process, abort calibration");
        Shared().calibAbortPending.store(false);
        if (IFpdCalibration* calibration = Calibration()) calibration->AbortCalibration();
        Post(q2msg::kMsgAbortCalibration);
    }
}

// Ends the initialisation from any step and gives 0, so that callers can return it directly while
// the posted kMsgInitFailed moves the machine. The given code becomes the task's result.
int32_t CQ2ConnectFlow::FailInitDevice(int32_t code, const char* disconnectText)
{
    Post(q2msg::kMsgInitFailed);
    IFpdConnection* connection = d.Connection();
    // The connection is closed only if a disconnect was expected. After an unexpected loss it
    // stays open, so that AutoReconnect can sync again once the channel is restored.
    if (Shared().disconnectExpected.load()) {
        Shared().wasConnected.store(false);
        if (connection != nullptr) connection->Close();
        if (CLog* log = Log()) log->debug("%s", disconnectText);
    }
    FailTask(code);
    if (connection != nullptr) connection->AbortAcquire();
    Shared().connectPendingReady.store(false);
    d.SetDetectorState(ids::Enm_State_Unknown);
    // Stops InitDevice from running another step on a tick that arrives before the machine has
    // handled kMsgInitFailed.
    Steps().done.store(true);
    return 0;
}

int32_t CQ2ConnectFlow::OnConnectSucceed()
{
    // These flags set the ground for AutoReconnect: with disconnectExpected cleared, a later loss
    // counts as unexpected and a task it leaves running is ended, and with channelRestored cleared
    // no new sync starts until the channel has gone and come back.
    Shared().wasConnected.store(true);
    Shared().reconnecting.store(false);
    Shared().disconnectExpected.store(false);
    if (CLog* log = Log()) log->debug("CDetectorQ2::On Connect Succeed");
    Shared().deepSleep.store(false);
    SucceedTask();
    Shared().channelRestored.store(false);
    Shared().backgroundCommand.store(0);
    // A connect that brings the panel back after a reset also completes that command, so it is
    // reported and then cleared here.
    if (Shared().currentCommand.load() == ids::Cmd_Reset) {
        SucceedTask();
        Shared().currentCommand.store(0);
    }
    return 1;
}

int32_t CQ2ConnectFlow::OnConnectFailed()
{
    const std::shared_ptr<AcquireImgMode> mode = AcqMode();
    // Without an acquisition mode the kind is 0, which the tests below take as no calibration
    // running, and the clean-up is skipped.
    const int32_t kind = mode != nullptr ? mode->GetMode() : 0;
    IFpdCalibration* calibration = Calibration();
    CLog* log = Log();
    // Offset generation and the other calibrations end differently: an offset run is a task and
    // fails as one, while gain, grid and defect are transactions that end with an event and with
    // Attr_CurrentTransaction set back to null.
    const bool offset = kind == kModeOffsetTemplate || kind == kModeDynamicOffset;
    int32_t transaction = ids::Enm_Transaction_Null;
    const char* text = nullptr;
    if (kind == kModeGainTemplate || kind == kModeDynamicGain) {
        transaction = ids::Enm_Transaction_GainGen;
        text = "CDetectorQ2::Gain calibration task canceled due to rebuid connection failed!";
    } else if (kind == kModeGridTemplate) {
        transaction = ids::Enm_Transaction_GridGen;
        text = "CDetectorQ2::Grid calibration task canceled due to rebuid connection failed!";
    } else if (kind == kModeDefectTemplate || kind == kModeDynamicDefect) {
        transaction = ids::Enm_Transaction_DefectGen;
        text = "CDetectorQ2::Defect calibration task canceled due to rebuid connection failed!";
    }
    if (offset || transaction != ids::Enm_Transaction_Null) {
        // The abort comes before the finish, so the generation is closed as a cancelled one. Both
        // are skipped when there is no calibration object, but the client is told in either case.
        if (calibration != nullptr) {
            calibration->AbortCalibration();
            calibration->FinishGenerationProcess();
        }
        if (offset) {
            FailTask(fpd::kImageChannelBreak);
            if (log != nullptr) log->debug("CDetectorQ2::Generate offset template task canceled due to rebuid connection failed!");
        } else {
            FireEvent(ids::Evt_TransactionAborted, transaction, fpd::kImageChannelBreak);
            if (log != nullptr) log->debug("%s", text);
            WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null);
        }
        // The broken calibration leaves its own acquisition mode installed. The pending image mark
        // is dropped and the mode that fits the panel's trigger setting is put back, so that the
        // next connect does not try to resume the calibration.
        Shared().pendingImageMark.store(false);
        d.InstallModeForTrigger(ReadAttrInt(ids::Attr_UROM_TriggerMode));
    }
    // Fails whatever task is still open, usually the connect itself, so that the client is not
    // left waiting for an end.
    if (Tasks().CurrentTask() != 0) FailTask(fpd::kImageChannelBreak);
    return 1;
}

// ---------------------------------------------------------------------------
// After the connect

int32_t CQ2ConnectFlow::EnterPostConnect()
{
    Shared().outExpEnabled.store(true);
    // EnterPostConnect picks one of three ways on: resume an interrupted calibration, fetch images
    // the panel still holds, or report ready. Each way posts exactly one message, and that message
    // decides the next state.
    m_imagesLeftForConnect.store(true);
    const std::shared_ptr<AcquireImgMode> mode = AcqMode();
    const int32_t kind = mode != nullptr ? mode->GetMode() : 0;
    // A calibration mode still installed at this point was cut off by a lost link. The detector is
    // marked busy and not ready, because the calibration goes on from here. The dynamic
    // calibration modes are not among those resumed.
    if (kind == kModeGainTemplate || kind == kModeDefectTemplate || kind == kModeGridTemplate) {
        Post(kind == kModeGainTemplate   ? q2msg::kMsgResumeGain
                 : kind == kModeDefectTemplate ? q2msg::kMsgResumeDefect
                                               : q2msg::kMsgResumeGrid);
        MarkBusy();
        return 1;
    }
    const int32_t panelProduct = ReadAttrInt(ids::Attr_UROM_ProductNo);
    // Images are fetched for panel families that always check after a reconnect, and for other
    // panels when an image is marked as pending. The family is taken from the product number read
    // from the panel, not from the configured one.
    if (InFamily(Q2Family::kFreshImagesOnReconnect, panelProduct) || Shared().pendingImageMark.load()) {
        Link().ResetAckState();
        // The message carries 1 when retransfer is disabled in the configuration (0 or less) and 0
        // when it is enabled.
        PostWithData(q2msg::kMsgRetrieveFreshImages, ReadAttrInt(ids::Cfg_RetransferImageEnable) <= 0 ? 1 : 0, 0);
        return 1;
    }
    Post(q2msg::kMsgNothingToResume);
    MarkReady();
    return 1;
}

// Neither silence nor an error is fatal: the check is a courtesy after the connect, so both set
// the detector to Ready and give 1 to move on. No task is failed, as the connect has already been
// reported as successful.
const CQ2ConnectFlow::Waits::Wait CQ2ConnectFlow::Waits::kOrphanImageCheck{
    .name = "CheckOrphanImage", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_ORPHAN_IMAGE_CHECK), .limit = stepwait::Within(kOrphanCheckMs),
    .silence = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::Check orphan image timeout."), stepwait::ToState(ids::Enm_State_Ready)},
                .result = 1},
    .error = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::Check orphan image failed, error code:%d", drv::LogArgs::kCode),
                      stepwait::ToState(ids::Enm_State_Ready)},
              .result = 1},
    // The answer's report (kMsgNoOrphanImage or another) moves the machine.
    .success = {.ops = {stepwait::Done()}, .result = 0},
};

int32_t CQ2ConnectFlow::CheckOrphanImage() { return StepWaits().Run(*this, Waits::kOrphanImageCheck).result; }

int32_t CQ2ConnectFlow::NoOrphanImage()
{
    if (CLog* log = Log()) log->debug("CDetectorQ2::No orphan image.");
    // The detector becomes ready only now, since an image found by the check would still have had
    // to be fetched first.
    MarkReady();
    return 1;
}

// ---------------------------------------------------------------------------
// Reconnection

int32_t CQ2ConnectFlow::AutoReconnect()
{
    // 1. A task left running by a link loss ends after a while.
    if (!Shared().disconnectExpected.load()) {
        // Waits 3000 ms before ending such a task, to leave a late end a chance to arrive. A reset
        // or a power-off succeeds, because losing the link is what those commands lead to; any
        // other task fails with kImageChannelBreak.
        const int32_t task = Tasks().CurrentTask();
        if (task != 0 && Tasks().CurrentTaskElapsed() > kStaleTaskMs) {
            if (task == ids::Cmd_Reset || task == ids::Cmd_PowerOff)
                SucceedTask();
            else
                FailTask(fpd::kImageChannelBreak);
            return 0;
        }
    }
    // 2.
    if (!Shared().channelRestored.load() || Shared().reconnecting.load() ||
        ReadAttrInt(ids::Attr_ConnState) <= ids::Enm_ConnState_NotConnected ||
        SinceStamp(m_lastAutoReconnect) < kAutoReconnectGapMs)
        return 0;

    // 3.
    Link().Responses().Clear();
    // The sync has to go out with the sequence number reserved for it, so the number is set just
    // before. If the send fails it is advanced again, so that the next ordinary command does not
    // carry the sync's number.
    Link().SetSequenceNumber(drv::kSyncSequence);
    // Set before the send, so that the attempt is already marked as running when the answer
    // arrives. Each way out without success clears it again, since a flag left set would block
    // every later attempt.
    Shared().reconnecting.store(true);
    const uint32_t start = platform::GetTickCount();
    CQ2Request_SyncSeqNo sync;
    if (!Link().SendCmd(sync)) {
        Shared().reconnecting.store(false);
        Link().AdvanceSequenceNumber();
        return 0;
    }
    // 4. Polled here: no other action runs meanwhile.
    Stamp(m_lastAutoReconnect);
    uint32_t result = 0;
    bool answered = false;
    while (platform::TicksSince(start) <= kAutoSyncPollMs) {
        if (GetAck(Q2CMD_SYNCSEQNO, result)) {
            answered = true;
            break;
        }
        // If the sleep reports that it should not go on, the loop ends with answered still false,
        // and the attempt is given up like one without an answer.
        if (!MachineWaits().ActionSleep(1)) break;
    }
    // Stricter than WaitConnectSync, where any answer will do: here the result must be 0 as well.
    // A failed attempt leaves its stamp in place, so the next one comes at least six seconds
    // later.
    if (!answered || result != 0) {
        Shared().reconnecting.store(false);
        return 0;
    }
    // The same preparation as in ConnectSynced, since InitDevice follows here too: cleared option
    // bits, the shorter wait, and a stop whose answer is step 1.
    Shared().connectOptions.store(0);
    StepWaits().WaitMs().store(kAfterSyncWaitMs);
    // The client did not ask for this connect, so a connect task is started here. Without one
    // InitDeviceFinish would find no Cmd_Connect running and fail the initialisation.
    Tasks().StartTask(ids::Cmd_Connect, true);
    Link().ResetAckState();
    CQ2RequestT<Q2CMD_STOP> stop;
    Link().SendCmd(stop);
    return 1;
}

int32_t CQ2ConnectFlow::ReconnectToNewAddress()
{
    // Gives 0 while the last attempt is less than six seconds old, so the action can be repeated
    // until the gap has passed. The stamp is set before the checks below, so an attempt that ends
    // early counts as well.
    if (SinceStamp(m_lastAddressReconnect) < kAddressReconnectGapMs) return 0;
    Stamp(m_lastAddressReconnect);
    IFpdConnection* connection = d.Connection();
    // Nothing is done while the connection is still up, so a working link is never closed by a
    // repeated call.
    if (connection == nullptr || ReadAttrInt(ids::Attr_ConnState) > ids::Enm_ConnState_NotConnected) return 1;
    connection->Close();
    LogConnectParams();
    // The old connection is closed by now, so with addresses in different networks the panel
    // simply stays disconnected. Otherwise the connect uses the doubled parameters, which no other
    // caller asks for. A failure is logged and fails no task.
    if (SameNetworkArea(d.ReadAttrText(ids::Cfg_HostIP), d.ReadAttrText(ids::Cfg_RemoteIP))) {
        const int32_t result = ConnectWithParams(false, true);
        if (CLog* log = Log()) {
            if (result != 0)
                log->debug("CDetectorQ2::try reconnect failed, result:%d.", result);
            else
                log->debug("CDetectorQ2::try reconnect success.");
        }
    }
    return 1;
}

int32_t CQ2ConnectFlow::DisConnect()
{
    // A running offset generation ends here, its task already cancelled.
    d.Flows().Templates().EndOffsetRunOnDisconnect();
    // Both flags go down before the connection is released, so that nothing that looks at them
    // during the release takes the link for one in use or being restored.
    Shared().wasConnected.store(false);
    Shared().reconnecting.store(false);
    d.ReleaseControl();
    // The acquisition this disconnect cut short ended with its registration
    // (cancelled): nothing more of it reaches the client, nor a later
    // acquisition after the next connect.
    d.Flows().ImageChannel().GiveUpCutAcquisition();
    Shared().disconnectExpected.store(true);
    // Close does not report the channels down: the link's attributes are
    // set here, without the break's task failure, mark or message.
    WriteAttrInt(ids::Attr_ConnState, ids::Enm_ConnState_Unknown);
    WriteAttrInt(ids::Attr_ConnState_CmdCh, ids::Enm_ConnState_Unknown);
    WriteAttrInt(ids::Attr_ConnState_ImgCh, ids::Enm_ConnState_Unknown);
    // The state and the link attributes are settled before the task succeeds, so a client that
    // reads them when it hears of the end finds the panel disconnected.
    d.SetDetectorState(ids::Enm_State_Unknown);
    SucceedTask();
    if (CLog* log = Log()) log->debug("CDetectorQ2::DisConnect.");
    return 1;
}

std::span<const drv::WaitEntry<CQ2ConnectFlow>> CQ2ConnectFlow::Waits::All()
{
    // StepsOf takes the whole array of InitDevice, so its six steps come under one name. The array
    // is static because the returned span refers to it, and a new wait has to be added here to be
    // listed.
    static const drv::WaitEntry<CQ2ConnectFlow> kAll[] = {
        drv::StepOf("WaitConnectSync", kConnectSync),
        drv::StepOf("WaitConnectSyncBC", kConnectSyncBC),
        drv::StepsOf("InitDevice", kInitDevice),
        drv::StepOf("CheckOrphanImage", kOrphanImageCheck),
    };
    return kAll;
}

} // namespace q2
