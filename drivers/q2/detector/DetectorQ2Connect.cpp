// The connection flow of Q2_FSM: the scan request and its wait, the connect
// through the plug-in (direct or broadcast), the sequence sync, the panel's
// initialisation in six acknowledged steps, the post-connect checks, the
// failure path, the automatic reconnection after a link loss or an address
// change, and the disconnect.
//
// Threads: every action on Q2_FSM's thread. The flags are shared with the
// client's thread (OnDeviceFound) and the receive thread (relaxed atomics).
// The few bounded blocking waits (the pauses after a close, the reconnect's
// sync poll) are interruptible sleeps on the platform tick.
#include <algorithm>
#include <atomic>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2TaskTracker.h"
#include "drivers/q2/common/Q2SequenceSync.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/flows/config/Q2ConfigFlow.h"
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/detector/DetectorQ2Waits.h"
#include "drivers/q2/detector/Q2ConnectIds.h"
#include "drivers/q2/detector/Q2ConnectParams.h"
#include "drivers/q2/detector/Q2ProductFamilies.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/fsm/Q2States.h"
#include "drivers/q2/common/AcquireImgMode.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "fpd/IFpdCalibration.h"
#include "fpd/IFpdConnection.h"
#include "framework/events/FpdEventManager.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

using namespace q2conn;

namespace {

// Client event numbers passed as the first argument of FireClient.
constexpr int32_t kEventScanRequest = 8;
constexpr int32_t kEventGeneralError = 3;
constexpr int32_t kEventTransactionAborted = 17;
// Base time for the client to report a found panel. FindDev adds m_subjoinDelayMs to it, so a
// delay of 2000 gives a limit of 8000 ms.
constexpr uint32_t kFindDeviceMs = 6000;
constexpr int32_t kSyncWaitMs = 4000;
constexpr int32_t kAfterSyncWaitMs = 3000;
constexpr uint32_t kCloseSettleMs = 500;
constexpr uint32_t kAutoReconnectGapMs = 6000;
constexpr uint32_t kAutoSyncPollMs = 3000;
constexpr uint32_t kStaleTaskMs = 3000;
constexpr uint32_t kAddressReconnectGapMs = 6000;
constexpr int32_t kOrphanCheckMs = 3000;
// Limit and pause of the blocking poll in WriteOffsetBase. Q2_FSM's thread runs nothing else
// during it, so a larger limit lengthens the worst-case connect.
constexpr uint32_t kOffsetBaseAckMs = 5999;
constexpr uint32_t kOffsetBasePollMs = 10;
constexpr size_t kHostTextMax = 63;
constexpr const char* kSdkVersion = "4.1.0.7921";
constexpr const char* kBroadcastAddress = "255.255.255.255";

// m_shared.connectOptions bits.
constexpr uint32_t kOptHwOffsetPre = 0x1;
// The bit order is the reverse of the attribute's values: InitDeviceConfigRead sets this bit for
// offset type 1 and the 0x1 bit for type 2.
constexpr uint32_t kOptHwOffsetPost = 0x2;
constexpr uint32_t kOptHwGain = 0x4;
constexpr uint32_t kOptHwDefect = 0x10;

/// Milliseconds since a stamp, with 0 meaning "never" (then: a lot).
uint32_t SinceStamp(const std::atomic<uint32_t>& stamp)
{
    // Loaded once, so the test for 0 and the subtraction work on the same value even if another
    // thread stamps in between.
    const uint32_t value = stamp.load(std::memory_order_relaxed);
    // UINT32_MAX is above every gap the callers compare with, so the first attempt is not held
    // back.
    return value == 0 ? UINT32_MAX : platform::TicksSince(value);
}

// Records the current tick. A tick count of exactly 0, which occurs when the counter wraps, is
// stored as 1, because 0 would read back as "never" in SinceStamp. The price is an error of one
// millisecond.
void Stamp(std::atomic<uint32_t>& stamp)
{
    const uint32_t now = platform::GetTickCount();
    stamp.store(now == 0 ? 1 : now, std::memory_order_relaxed);
}

} // namespace

using namespace q2wait;

// ---------------------------------------------------------------------------
// Shared pieces

void CDetectorQ2::EnterBusy() { ChangeState(ids::Enm_State_Busy, false); }

void CDetectorQ2::SetReady() { ChangeState(ids::Enm_State_Ready, false); }

// Goes back to the state kept in m_resumeState, where SetReady goes to Ready whatever came before.
void CDetectorQ2::RestoreState() { ChangeState(m_resumeState.Get(), false); }

void CDetectorQ2::FailTask(int32_t code) { m_taskTracker->TaskResult(kTaskFailed, code); }

void CDetectorQ2::SucceedTask() { m_taskTracker->TaskResult(kTaskSucceeded, fpd::kOk); }

// Passes an event to the client through the event manager; with no manager attached the event is
// dropped. The const_cast only fits the manager's parameter type.
void CDetectorQ2::FireClient(int32_t event, int32_t param1, int32_t param2, const void* data, int32_t length)
{
    if (CFpdEventManager* events = EventManager.Get())
        events->Fire(event, nullptr, param1, param2, const_cast<void*>(data), length);
}

void CDetectorQ2::AdvanceSequenceNumber() { m_link.AdvanceSequenceNumber(); }

int32_t CDetectorQ2::ConnectWithParams(bool broadcast, bool doubled)
{
    IFpdConnection* connection = Connection();
    if (connection == nullptr) return fpd::kNotInitialized;
    Q2ConnectParams params = BuildConnectParams(*this, broadcast ? kBroadcastAddress : nullptr, doubled);
    return connection->Connect(params.Get(), static_cast<IFpdConnDataSink*>(this));
}

void CDetectorQ2::LogConnectParams()
{
    if (CLog* log = Log.Get()) {
        log->debug("CDetectorQ2::ConnectParam[Cfg_HostIP]: %s", ReadAttrText(ids::Cfg_HostIP).c_str());
        log->debug("CDetectorQ2::ConnectParam[Cfg_RemoteIP]: %s", ReadAttrText(ids::Cfg_RemoteIP).c_str());
    }
}

// ---------------------------------------------------------------------------
// Finding the panel

int32_t CDetectorQ2::StartFindDevice()
{
    std::string host = ReadAttrText(ids::Cfg_HostIP);
    // At most 63 characters of the address go out with the event.
    if (host.size() > kHostTextMax) host.resize(kHostTextMax);
    // Cleared before the event goes out: the client may report the panel from its own thread at
    // once, and clearing afterwards would wipe that report and make FindDev wait out its whole
    // limit.
    m_deviceFound.store(false);
    ResetAckState();
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Start find device.");
    FireClient(kEventScanRequest, 0, 0, host.data(), static_cast<int32_t>(host.size()));
    return 1;
}

// Polled until it returns 1. A panel that was not reported in time is not an error here: the same
// start event is posted as for a found one, and the connect itself then decides.
int32_t CDetectorQ2::FindDev()
{
    if (!m_deviceFound.load()) {
        // The delay is a plain int32_t member, so it is read through atomic_ref instead of an
        // ordinary load.
        const uint32_t limit = static_cast<uint32_t>(std::atomic_ref<int32_t>(m_subjoinDelayMs).load()) + kFindDeviceMs;
        if (platform::TicksSince(Steps().stepTick.load()) <= limit) return 0;
        if (CLog* log = Log.Get()) log->debug("CDetectorQ2::FindDev Failed!");
    }
    PostMain(q2main::kEvStartConnect);
    return 1;
}

// ---------------------------------------------------------------------------
// Connecting and synchronising

int32_t CDetectorQ2::StartConnect()
{
    m_shared.reconnectPending.store(false);
    // Read once, so the entry and the failure branch below agree. In deep sleep the detector's
    // state is left alone on both.
    const bool deepSleep = m_deepSleep.load();
    if (!deepSleep) EnterBusy();
    CLog* log = Log.Get();
    if (log != nullptr) log->debug("CDetectorQ2::StartConnect ");
    LogConnectParams();

    int32_t failure = 0;
    // Addresses outside one network area end the attempt before the plug-in is called. The
    // broadcast connect has no such check, since it does not use the configured panel address.
    if (!SameNetworkArea(ReadAttrText(ids::Cfg_HostIP), ReadAttrText(ids::Cfg_RemoteIP))) {
        FailTask(fpd::kClientNotInNetwork);
        failure = fpd::kClientNotInNetwork;
    } else if (const int32_t result = ConnectWithParams(false, false); result != 0) {
        FailTask(result);
        if (log != nullptr) log->alarm("CDetectorQ2::Connect failed, error:%d!", result);
        FireClient(kEventGeneralError, fpd::kClientNotInNetwork, 0, nullptr, 0);
        failure = result;
    }
    if (failure != 0) {
        // A failed attempt leaves Busy for Unknown. In deep sleep Busy was not entered, so there
        // is nothing to leave.
        if (!deepSleep) SetDetectorState(ids::Enm_State_Unknown);
        return 0;
    }
    // Set before the request goes out, so that the wait for its answer has the limit of the sync
    // and not that of an earlier step.
    m_waitMs.store(kSyncWaitMs);
    SendSyncSeqNo();
    return 1;
}

// The broadcast variant of StartConnect: it goes to Busy even in deep sleep, skips the network
// check and sends the sync as a broadcast. Its answer is awaited by WaitConnectSyncBC, which reads
// the factory configuration and does not start the panel's initialisation.
int32_t CDetectorQ2::StartConnectBC()
{
    EnterBusy();
    CLog* log = Log.Get();
    if (log != nullptr) log->debug("CDetectorQ2::StartConnectBC ");
    if (const int32_t result = ConnectWithParams(true, false); result != 0) {
        FailTask(result);
        if (log != nullptr) log->alarm("CDetectorQ2::Connect failed, error:%d!", result);
        SetDetectorState(ids::Enm_State_Unknown);
        return 0;
    }
    m_waitMs.store(kSyncWaitMs);
    q2::BroadcastSyncSeqNo(m_link);
    return 1;
}

// A sync that cannot be sent is reported by the link-lost event and not by the result, which is 1
// in both cases. StartConnect therefore ignores it.
int32_t CDetectorQ2::SendSyncSeqNo()
{
    if (!q2::SendSyncSeqNo(m_link)) PostMain(q2main::kEvLinkLost);
    return 1;
}

// The first list runs when no answer came in time, the other two for a refusing and an accepting
// answer. On silence the next event comes before the drop, as the drop can sleep for half a
// second.
const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kConnectSync{
    "WaitConnectSync", 1, AnswerTo(Q2CMD_SYNCSEQNO), WithinWait(),
    {{Call(&CDetectorQ2::PostConnectSyncFailed),
      Write(LogLevel::Alarm, "CDetectorQ2::Connect failed wait:%dms!", Q2LogArgs::kLimit),
      Call(&CDetectorQ2::DropUnsyncedConnection), Fail(fpd::kResponseTimeout), Call(&CDetectorQ2::UnknownUnlessDeepSleep)},
     0},
    // Any answer to the sync will do.
    {{Hook(&CDetectorQ2::ConnectSynced)}, 1},
    {{Hook(&CDetectorQ2::ConnectSynced)}, 1},
};

int32_t CDetectorQ2::WaitConnectSync() { return m_stepWaits.Run(*this, Waits::kConnectSync).result; }

// Starts the panel's initialisation: the stop request sent here is the one whose answer the first
// step of kInitDevice awaits.
int32_t CDetectorQ2::ConnectSynced(const Q2StepCheck&)
{
    // The initialisation steps collect their bits with fetch_or, so bits of an earlier connect
    // would survive without this reset.
    m_shared.connectOptions.store(0);
    m_waitMs.store(kAfterSyncWaitMs);
    // Must come before the stop request is sent; afterwards it could discard the answer to it.
    ResetAckState();
    CQ2RequestT<Q2CMD_STOP> stop;
    if (!SendCmd(stop)) FailTask(fpd::kTaskTimeout);
    return 1;
}

void CDetectorQ2::PostConnectSyncFailed()
{
    // A panel in deep sleep is not expected to answer, so the machine returns to deep sleep
    // instead of taking the failed-connect path.
    PostMain(m_deepSleep.load() ? q2main::kEvDeepSleep : q2main::kEvConnectFailed);
}

// Decides whether the link survives a sync without an answer. DisConnect sets m_disconnectExpected
// and OnConnectSucceed clears it, so an attempt after a disconnect closes the connection, while
// one after a mere link loss, or in deep sleep, keeps it open and only aborts the acquisition.
void CDetectorQ2::DropUnsyncedConnection()
{
    IFpdConnection* connection = Connection();
    if (m_disconnectExpected.load() && !m_deepSleep.load()) {
        m_wasConnected.store(false);
        if (connection != nullptr) connection->Close();
        m_machineWaits.ActionSleep(kCloseSettleMs);
    } else {
        if (connection != nullptr) connection->AbortAcquire();
        m_connectPendingReady.store(false);
    }
}

void CDetectorQ2::UnknownUnlessDeepSleep()
{
    if (!m_deepSleep.load()) SetDetectorState(ids::Enm_State_Unknown);
}

// Differs from kConnectSync on silence: the connection is closed and the state set to Unknown
// unconditionally, without regard to deep sleep or an expected disconnect. A refusing answer
// counts as an answer here too.
const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kConnectSyncBC{
    "WaitConnectSyncBC", 1, AnswerTo(Q2CMD_SYNCSEQNO), WithinWait(),
    {{Post(q2main::kEvConnectFailed), Write(LogLevel::Alarm, "CDetectorQ2::Connect failed wiat:%dms!", Q2LogArgs::kLimit),
      Call(&CDetectorQ2::CloseAfterFailedSync), Fail(fpd::kResponseTimeout), Call(&CDetectorQ2::SetStateUnknown)},
     0},
    {{Hook(&CDetectorQ2::ReadFactoryConfigAfterSync)}, 1},
    {{Hook(&CDetectorQ2::ReadFactoryConfigAfterSync)}, 1},
};

int32_t CDetectorQ2::WaitConnectSyncBC() { return m_stepWaits.Run(*this, Waits::kConnectSyncBC).result; }

int32_t CDetectorQ2::ReadFactoryConfigAfterSync(const Q2StepCheck&)
{
    m_config->StartReadDConfigRom();
    return 1;
}

// The pause follows the close, so that a new attempt does not open the connection immediately
// after it.
void CDetectorQ2::CloseAfterFailedSync()
{
    if (IFpdConnection* connection = Connection()) connection->Close();
    m_machineWaits.ActionSleep(kCloseSettleMs);
}

void CDetectorQ2::SetStateUnknown() { SetDetectorState(ids::Enm_State_Unknown); }

// ---------------------------------------------------------------------------
// Initialising the panel

// Each step's limit is the largest among the step and the steps after it (a
// step whose own limit passed is awaited until then).
namespace {

/// The silence of every step: the connect fails with 24 through `fail`.
constexpr Q2StepEnd<CDetectorQ2> InitSilence(void (CDetectorQ2::*fail)(int32_t))
{
    return {{Write(LogLevel::Debug, "CDetectorQ2::Init device failed:(time:%d)!", Q2LogArgs::kElapsed),
             FailWith(fail, fpd::kResponseTimeout)},
            0};
}

} // namespace

// Each answer sends the request that the next entry awaits: stop, self-test, network settings,
// configuration, gain templates, defect templates. A refusal is fatal only in step 2 (unless the
// command is unknown) and in step 4; the other steps carry on. Steps 5 and 6 await the same
// command, so only the step number and the clearing in SendInitStep keep their answers apart.
const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kInitDevice[6] = {
    {"InitDevice", 1, AnswerTo(Q2CMD_STOP), Within(6000), InitSilence(&CDetectorQ2::FailInitDeviceStep),
     {{Call(&CDetectorQ2::InitAskSelfTest)}, 0},
     {{Call(&CDetectorQ2::InitAskSelfTest)}, 0}},
    // A panel that does not know the self-test goes on as one that passed it.
    {"InitDevice", 2, AnswerTo(Q2CMD_GET_FPD_SELF_TEST_INFO), Within(6000), InitSilence(&CDetectorQ2::FailInitDeviceStep),
     {{Write(LogLevel::Debug, "CDetectorQ2::Fpd Self-Test failed, error code:%d", Q2LogArgs::kCode),
       FailWith(&CDetectorQ2::FailInitDeviceStep, kQ2AnswerCode)},
      0},
     {{Call(&CDetectorQ2::InitAskNetworkSettings)}, 0},
     fpd::kDetUnknownCommand,
     {{Call(&CDetectorQ2::InitAskNetworkSettings)}, 0}},
    {"InitDevice", 3, AnswerTo(Q2CMD_READ_DEV_INFO), Within(6000), InitSilence(&CDetectorQ2::FailInitDeviceStep),
     {{Write(LogLevel::Debug, "CDetectorQ2::Sync Fpd Network Settings failed, error code:%d", Q2LogArgs::kCode),
       Call(&CDetectorQ2::InitAskConfig)},
      0},
     {{Call(&CDetectorQ2::InitAskConfig)}, 0}},
    {"InitDevice", 4, AnswerTo(Q2CMD_READ), Within(6000), InitSilence(&CDetectorQ2::FailInitDeviceStep),
     {{Write(LogLevel::Debug, "CDetectorQ2::Read device configuration failed, error code:%d", Q2LogArgs::kCode),
       FailWith(&CDetectorQ2::FailInitDeviceStep, kQ2AnswerCode)},
      0},
     {{Hook(&CDetectorQ2::InitTakeConfig)}, 0}},
    {"InitDevice", 5, AnswerTo(Q2CMD_MANAGE_FILE), Within(3000), InitSilence(&CDetectorQ2::FailInitDeviceStep),
     {{Call(&CDetectorQ2::InitAskDefectTemplates)}, 0},
     {{Call(&CDetectorQ2::InitAskDefectTemplates)}, 0}},
    {"InitDevice", 6, AnswerTo(Q2CMD_MANAGE_FILE), Within(3000), InitSilence(&CDetectorQ2::FailInitDeviceStep),
     {{Hook(&CDetectorQ2::InitDeviceFinishStep)}, 0},
     {{Hook(&CDetectorQ2::InitDeviceFinishStep)}, 0}},
};

// Runs the wait of the current step. The guard keeps the index inside the six entries of the
// table, and the done flag, which FailInitDevice sets, keeps a failed initialisation from failing
// a second time.
int32_t CDetectorQ2::InitDevice()
{
    StepTracker& steps = Steps();
    const int32_t step = steps.step.load();
    if (step < 1 || step > 6 || steps.done.load()) return 0;
    return m_stepWaits.Run(*this, Waits::kInitDevice).result;
}

void CDetectorQ2::FailInitDeviceStep(int32_t code) { FailInitDevice(code, "CDetectorQ2::disconnect device"); }

void CDetectorQ2::InitAskSelfTest()
{
    CQ2RequestT<Q2CMD_GET_FPD_SELF_TEST_INFO> selfTest;
    SendInitStep(selfTest);
}

void CDetectorQ2::InitAskNetworkSettings()
{
    // The answer to this request arrives under Q2CMD_READ_DEV_INFO, which is what step 3 awaits.
    CQ2Request_ReadWifiConfig wifi;
    SendInitStep(wifi);
}

void CDetectorQ2::InitAskConfig()
{
    CQ2Request_ReadDRConfig read;
    SendInitStep(read);
}

int32_t CDetectorQ2::InitTakeConfig(const Q2StepCheck&) { return InitDeviceConfigRead(); }

// Runs on the answer to the gain template list, whether accepted or refused. The gain bit comes
// from the panel's attribute, not from that list.
void CDetectorQ2::InitAskDefectTemplates()
{
    if (ReadAttrInt(ids::Attr_HwTmpl_Gain_Enable) != 0) m_shared.connectOptions.fetch_or(kOptHwGain);
    // ReadTemplateListName leaves the text untouched when it finds no match, so without this the
    // name from an earlier connect would remain.
    m_hwTemplateInfo.clear();
    // The 4 selects the defect list; ReadTemplateListName accepts only an answer that carries the
    // same 4 in its payload. The gain request uses 2 in this place.
    CQ2Request_ManageFile defects(1, 4, 0);
    SendInitStep(defects);
}

int32_t CDetectorQ2::InitDeviceFinishStep(const Q2StepCheck&) { return InitDeviceFinish(); }

// Sends the request of the next step. Whatever a caller still needs from the last answer must be
// copied out before this call.
void CDetectorQ2::SendInitStep(CQ2Request& request)
{
    // An old answer to the same command would otherwise satisfy the next step at once, as with the
    // two file requests of steps 5 and 6.
    m_link.Responses().Clear();
    // The step's time restarts only when the request really went out. After a failed send the time
    // goes on from the earlier stamp, and the step ends by its silence limit.
    if (SendCmd(request)) Steps().stepTick.store(platform::GetTickCount());
}

// Step 4's answer: takes the configuration over, brings the panel's offset base into line, logs
// the panel, notes the hardware offset and asks for the gain templates. It returns 0 on every
// path, since FailInitDevice does too.
int32_t CDetectorQ2::InitDeviceConfigRead()
{
    CLog* log = Log.Get();
    // The answer GetAck matched, not whatever the ring holds first.
    CDataBlock copy;
    if (!m_link.Responses().Find(Q2CMD_READ, copy)) return FailInitDevice(fpd::kInvalidParamValue, "CDetectorQ2::disconnect device");
    // Must precede AfterRead, which replaces the trigger mode. InitDeviceFinish compares the two
    // to see whether the panel came back with another one.
    m_triggerBeforeRead.store(ReadAttrInt(ids::Attr_UROM_TriggerMode));
    // The first flag keeps the correction option when the trigger mode changed, because
    // InitDeviceFinish deals with that case itself. The second one lets the write copies take the
    // whole record and not just the offset type.
    if (const int32_t result = AfterRead(CQ2Response(copy.Data(), copy.Length()), true, false); result != 0) {
        if (log != nullptr) log->debug("CDetectorQ2::AfterRead failed!");
        return FailInitDevice(result, "CDetectorQ2::disconnect device");
    }

    DeviceConfigRecord rom;
    {
        // Copied under the lock, so the logging and the offset base write below work on one
        // consistent record without holding it.
        CAutoLock lock(AttrLock());
        rom = m_records.userRom;
    }
    if (InFamily(Q2Family::kOffsetBaseFromIni, ReadAttrInt(ids::Cfg_ProductNo))) WriteOffsetBase(rom);
    LogPanelDescription(rom);

    const int32_t hwOffset = ReadAttrInt(ids::Attr_UROM_HWOffsetType);
    // Type 1 gives 0x2 and type 2 gives 0x1; other types set neither bit.
    if (hwOffset == 1) m_shared.connectOptions.fetch_or(kOptHwOffsetPost);
    if (hwOffset == 2) m_shared.connectOptions.fetch_or(kOptHwOffsetPre);
    CQ2Request_ManageFile gains(1, 2, 0);
    SendInitStep(gains);
    return 0;
}

// Writes the driver's offset base to the panel if the two differ. The panel takes a whole block,
// so the full write record is encoded and sent. A failed send, a refusal or silence is not
// reported, and the connect continues.
void CDetectorQ2::WriteOffsetBase(const DeviceConfigRecord& rom)
{
    const int32_t offsetBase = m_shared.offsetBase.load();
    if (rom.OffsetBase == offsetBase) return;
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::UPDATE OFFSETBASE: [%d] -> [%d] ", rom.OffsetBase, offsetBase);
    bool sent = false;
    {
        // Held over the change, the encoding and the send, so that no other holder of the lock can
        // alter the record or the block before the request is built from it.
        CAutoLock lock(AttrLock());
        m_records.userRomW.OffsetBase = offsetBase;
        EncodeDeviceConfig(m_records.userRomW, m_records.configBlock);
        CQ2Request_WriteDRConfig write(Q2CMD_WRITE_ROM_T, m_records.configBlock);
        sent = SendCmd(write);
    }
    if (!sent) return;
    // The answer is polled here: no other action runs meanwhile.
    const uint32_t start = platform::GetTickCount();
    // The poll below matches the answer by this command, so it is taken right after the send,
    // before another request can replace it.
    const uint8_t cmd = LastRequestCmd();
    uint32_t result = 0;
    // Any answer ends the poll, whatever its result. An interrupted sleep ends it as well, so a
    // shutdown need not sit out the limit.
    while (platform::TicksSince(start) <= kOffsetBaseAckMs) {
        if (GetAck(cmd, result)) break;
        if (!m_machineWaits.ActionSleep(kOffsetBasePollMs)) break;
    }
}

void CDetectorQ2::LogPanelDescription(const DeviceConfigRecord& rom)
{
    CLog* log = Log.Get();
    if (log == nullptr) return;
    const int32_t product = ReadAttrInt(ids::Cfg_ProductNo);
    const std::string name = ProductName(product);
    // ProductName gives the number as text for a product it has no name for; that case is logged
    // as a number.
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
    LogModeAndParameters(rom);
    log->debug("CDetectorQ2::FPD actual IP address: %s", ReadAttrText(ids::Cfg_RemoteIP).c_str());
}

// Finds the name of the template in use. After the 12-byte frame header, payload byte 1 is the
// kind, byte 3 the wanted number, byte 4 the entry count; from byte 5 on follow entries of 33
// bytes, a 32-byte name and its number. The third entry starts at 5 + 2 * 33 = 71 and has its
// number at 103.
void CDetectorQ2::ReadTemplateListName()
{
    CDataBlock copy;
    if (!m_link.Responses().Find(Q2CMD_MANAGE_FILE, copy)) return;
    const CQ2Response answer(copy.Data(), copy.Length());
    constexpr uint32_t kPayloadStart = 12;
    // Also keeps the unsigned subtraction below from wrapping round to a huge size.
    if (answer.FrameLength() <= kPayloadStart) return;
    // The declared length counts only as far as bytes were received: a frame of 50 bytes that
    // declares 100 gives 38.
    const uint32_t size = std::min<uint32_t>(answer.PayloadLength(), answer.FrameLength() - kPayloadStart);
    const uint8_t* p = answer.Frame() + kPayloadStart;
    constexpr uint32_t kEntrySize = 33;
    constexpr uint32_t kNameSize = 32;
    if (size < 5 || p[1] != 4) return;
    const uint32_t count = p[4];
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = 5 + i * kEntrySize;
        // The count comes from the panel; an entry that is not completely there ends the search.
        if (at + kEntrySize > size) break;
        if (p[at + kNameSize] != p[3]) continue;
        const char* name = reinterpret_cast<const char*>(p + at);
        // A name that fills all 32 bytes has no terminating zero, hence the bounded length.
        m_hwTemplateInfo.assign(name, strnlen(name, kNameSize));
        return;
    }
}

// Step 6's answer: the last checks before the connect counts as done. The link must still be up
// and the connect task still running, and the panel's correction bits must fit together; only then
// is the default correction applied and success reported.
int32_t CDetectorQ2::InitDeviceFinish()
{
    ReadTemplateListName();
    if (ReadAttrInt(ids::Attr_HwTmpl_Defect_Enable) != 0) m_shared.connectOptions.fetch_or(kOptHwDefect);
    CLog* log = Log.Get();

    if (const int32_t connState = ReadAttrInt(ids::Attr_ConnState); connState != ids::Enm_ConnState_OK) {
        if (log != nullptr) log->debug("CDetectorQ2::ConnState not ready[%d], Connect task failed", connState);
        return FailInitDevice(fpd::kImageChannelBreak, "CDetectorQ2::disconnect device...");
    }
    // The task may have ended while the steps ran. Waking from deep sleep is exempt, as it need
    // not have a connect task.
    if (m_taskTracker->CurrentTask() != ids::Cmd_Connect && !m_deepSleep.load()) {
        if (log != nullptr) log->debug("CDetectorQ2::Connect task is already failed, Connect task failed");
        return FailInitDevice(fpd::kImageChannelBreak, "CDetectorQ2::disconnect device...");
    }

    const uint32_t options = m_shared.connectOptions.load();
    const bool hwTemplates = (options & (kOptHwGain | kOptHwDefect)) != 0;
    const bool hwOffset = (options & (kOptHwOffsetPre | kOptHwOffsetPost)) != 0;
    const int32_t trigger = ReadAttrInt(ids::Attr_UROM_TriggerMode);
    const int32_t before = m_triggerBeforeRead.load();
    // Hardware gain or defect correction is accepted only together with a hardware offset: 0x4
    // alone is refused, 0x6 and 0x0 pass. A changed trigger mode matters only while a correction
    // option is active.
    if (!hwTemplates || hwOffset) {
        if (ReadAttrInt(ids::Attr_CurrentCorrectOption) < 1 || trigger == before) {
            ApplyConnectCorrection();
            return OnConnectSucceed();
        }
        if (log != nullptr) log->debug("CDetectorQ2::FPD trigger mode changed, %d to %d.", before, trigger);
    } else if (log != nullptr) {
        log->debug("CDetectorQ2::FPD wrong correction options :0x%x.", options);
    }
    // The switch's own events move the machine on from here.
    WriteAttrInt(ids::Attr_CurrentCorrectOption, static_cast<int32_t>(options));
    // Returning 0 below leaves the connect unfinished at this point, without a success or failure
    // report.
    SetCorrectOption(0);
    return 0;
}

// Brings the correction in line with the configured default, or with the panel's own bits when the
// default is 0. A conflicting default is only logged, and the connect still succeeds.
void CDetectorQ2::ApplyConnectCorrection()
{
    CLog* log = Log.Get();
    const int32_t options = static_cast<int32_t>(m_shared.connectOptions.load());
    const int32_t v = ReadAttrInt(ids::Cfg_DefaultCorrectOption);
    if (v != 0) {
        // Continuous exposure excludes every option with a bit of 0x20003.
        bool refused = IsExpModeContinuous() && (v & 0x20003) != 0;
        if (!refused) {
            // With a bit of 0x1000100 set, 0x100 is refused and one bit from each of 0x30003,
            // 0x40004 and 0x100010 is required: 0x1150000 passes, 0x1050000 does not. Without such
            // a bit, the lower and upper halves must not be mixed: 0x50000 passes, 0x40001 does
            // not.
            if ((v & 0x1000100) != 0)
                refused = (v & 0x100) != 0 || (v & 0x30003) == 0 || (v & 0x40004) == 0 || (v & 0x100010) == 0;
            else
                refused = (v & 0xFFFF) != 0 && (v & static_cast<int32_t>(0xFFFF0000)) != 0;
        }
        if (refused) {
            if (log != nullptr) log->warn("Default Correction Option is conflicting , 0x%x", v);
            return;
        }
        m_shared.requestedOption.store(v);
        // The attribute and the plug-in first get what the panel has now, so that the switch to
        // the default starts from the actual setting.
        WriteAttrInt(ids::Attr_CurrentCorrectOption, options);
        if (IFpdCalibration* calibration = Calibration()) calibration->SetCorrectOption(options);
        const int32_t result = SetCorrectOption(v);
        // Result 1 gets neither a log nor a fallback. Other failures turn the correction off,
        // except a template mismatch, which returns to the panel's own bits.
        if (result == 0) {
            if (log != nullptr) log->debug("CDetectorQ2::Switch SW corrction succeed");
        } else if (result != 1) {
            if (log != nullptr) log->debug("CDetectorQ2::Switch corrction template failed");
            SetCorrectOption(result == fpd::kTemplateMismatch ? options : 0);
        }
        return;
    }
    if (options == ReadAttrInt(ids::Attr_CurrentCorrectOption)) return;
    WriteAttrInt(ids::Attr_CurrentCorrectOption, options);
    SetCorrectOption(options);
    const std::shared_ptr<AcquireImgMode> mode = AcqMode();
    const int32_t kind = mode != nullptr ? mode->GetMode() : 0;
    // Templates being generated under the old correction would not match the new one, so the run
    // is ended. The pending flag is cleared because the abort is carried out right here.
    if (kind == kModeGainTemplate || kind == kModeDefectTemplate || kind == kModeGridTemplate) {
        if (log != nullptr) log->debug("Correction Option changed during calibration process, abort calibration");
        m_shared.calibAbortPending.store(false);
        if (IFpdCalibration* calibration = Calibration()) calibration->AbortCalibration();
        PostMain(q2main::kEvAbortCalibration);
    }
}

// The one failure exit of the initialisation. It closes the connection only when
// m_disconnectExpected is set; after a link loss the connection stays open and just the
// acquisition is aborted. The result is 0, so callers can return it directly.
int32_t CDetectorQ2::FailInitDevice(int32_t code, const char* disconnectText)
{
    PostMain(q2main::kEvInitFailed);
    IFpdConnection* connection = Connection();
    if (m_disconnectExpected.load()) {
        m_wasConnected.store(false);
        if (connection != nullptr) connection->Close();
        if (CLog* log = Log.Get()) log->debug("%s", disconnectText);
    }
    FailTask(code);
    if (connection != nullptr) connection->AbortAcquire();
    m_connectPendingReady.store(false);
    SetDetectorState(ids::Enm_State_Unknown);
    // From here on InitDevice returns at once, so a late answer cannot continue the failed
    // sequence.
    Steps().done.store(true);
    return 0;
}

// Resets the flags of the connect and ends its task. From here until the next DisConnect, a later
// failure counts as a link loss and keeps the connection open.
int32_t CDetectorQ2::OnConnectSucceed()
{
    m_wasConnected.store(true);
    m_shared.reconnectPending.store(false);
    m_disconnectExpected.store(false);
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::On Connect Succeed");
    m_deepSleep.store(false);
    SucceedTask();
    // AutoReconnect needs this flag, so it stays idle until the channel is reported restored
    // again.
    m_channelRestored.store(false);
    m_shared.panelProcedure.store(0);
    // A reset finishes only with the reconnect that follows it, so its success is reported here.
    if (m_shared.flowCmd.load() == ids::Cmd_Reset) {
        SucceedTask();
        m_shared.flowCmd.store(0);
    }
    return 1;
}

// Cancels a template generation that was waiting for the link to return, puts a plain acquisition
// mode in its place and fails whatever task is left. Other modes stay installed.
int32_t CDetectorQ2::OnConnectFailed()
{
    const std::shared_ptr<AcquireImgMode> mode = AcqMode();
    const int32_t kind = mode != nullptr ? mode->GetMode() : 0;
    IFpdCalibration* calibration = Calibration();
    CLog* log = Log.Get();
    const bool offset = kind == kModeOffsetTemplate || kind == kModeDynamicOffset;
    // Number of the aborted transaction for the client: 1 gain, 2 defect, 4 grid. 0 means none,
    // which includes offset generation.
    int32_t transaction = 0;
    const char* text = nullptr;
    if (kind == kModeGainTemplate || kind == kModeDynamicGain) {
        transaction = 1;
        text = "CDetectorQ2::Gain calibration task canceled due to rebuid connection failed!";
    } else if (kind == kModeGridTemplate) {
        transaction = 4;
        text = "CDetectorQ2::Grid calibration task canceled due to rebuid connection failed!";
    } else if (kind == kModeDefectTemplate || kind == kModeDynamicDefect) {
        transaction = 2;
        text = "CDetectorQ2::Defect calibration task canceled due to rebuid connection failed!";
    }
    if (offset || transaction != 0) {
        if (calibration != nullptr) {
            calibration->AbortCalibration();
            calibration->FinishGenerationProcess();
        }
        // Offset generation ends through its task's result, the other kinds through an event and
        // the transaction attribute.
        if (offset) {
            FailTask(fpd::kImageChannelBreak);
            if (log != nullptr) log->debug("CDetectorQ2::Generate offset template task canceled due to rebuid connection failed!");
        } else {
            FireClient(kEventTransactionAborted, transaction, fpd::kImageChannelBreak, nullptr, 0);
            if (log != nullptr) log->debug("%s", text);
            WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null);
        }
        m_shared.pendingImageMark.store(false);
        InstallModeForTrigger(ReadAttrInt(ids::Attr_UROM_TriggerMode));
    }
    // Covers the connect task itself, and is skipped when no task is current.
    if (m_taskTracker->CurrentTask() != 0) FailTask(fpd::kImageChannelBreak);
    return 1;
}

// ---------------------------------------------------------------------------
// After the connect

int32_t CDetectorQ2::EnterPostConnect()
{
    // Chooses what follows a connect, in this order: resume an interrupted gain, defect or grid
    // generation, fetch images the panel still holds, or go to Ready. Exactly one event is posted
    // in each case.
    m_shared.outExpEnabled.store(true);
    m_imagesLeftForConnect.store(true);
    const std::shared_ptr<AcquireImgMode> mode = AcqMode();
    const int32_t kind = mode != nullptr ? mode->GetMode() : 0;
    if (kind == kModeGainTemplate || kind == kModeDefectTemplate || kind == kModeGridTemplate) {
        PostMain(kind == kModeGainTemplate   ? q2main::kEvResumeGain
                 : kind == kModeDefectTemplate ? q2main::kEvResumeDefect
                                               : q2main::kEvResumeGrid);
        EnterBusy();
        return 1;
    }
    const int32_t panelProduct = ReadAttrInt(ids::Attr_UROM_ProductNo);
    if (InFamily(Q2Family::kFreshImagesOnReconnect, panelProduct) || m_shared.pendingImageMark.load()) {
        ResetAckState();
        // The first value is 1 when retransfer is disabled (0 or negative) and 0 when it is
        // enabled.
        PostMainWithData(q2main::kEvRetrieveFreshImages, ReadAttrInt(ids::Cfg_RetransferImageEnable) <= 0 ? 1 : 0, 0);
        return 1;
    }
    PostMain(q2main::kEvNothingToResume);
    SetReady();
    return 1;
}

// Silence and refusal both end in Ready, so a panel without this check does not block the
// detector. Only an accepted check leaves the state as it is.
const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kOrphanImageCheck{
    "CheckOrphanImage", 1, AnswerTo(Q2CMD_ORPHAN_IMAGE_CHECK), Within(kOrphanCheckMs),
    {{Write(LogLevel::Debug, "CDetectorQ2::Check orphan image timeout."), ToState(ids::Enm_State_Ready)}, 1},
    {{Write(LogLevel::Debug, "CDetectorQ2::Check orphan image failed, error code:%d", Q2LogArgs::kCode),
      ToState(ids::Enm_State_Ready)},
     1},
    // The answer's report (event 138 or another) moves the machine.
    {{Done()}, 0},
};

int32_t CDetectorQ2::CheckOrphanImage() { return m_stepWaits.Run(*this, Waits::kOrphanImageCheck).result; }

int32_t CDetectorQ2::NoOrphanImage()
{
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::No orphan image.");
    SetReady();
    return 1;
}

// ---------------------------------------------------------------------------
// Reconnection

int32_t CDetectorQ2::AutoReconnect()
{
    // 1. A task left running by a link loss ends after a while.
    if (!m_disconnectExpected.load()) {
        const int32_t task = m_taskTracker->CurrentTask();
        // Younger tasks are left alone, since the link may return in time for them. The age is
        // compared with 3000 ms.
        if (task != 0 && m_taskTracker->CurrentTaskElapsed() > kStaleTaskMs) {
            // These two commands take the link down themselves, so its loss is their expected
            // outcome and not a failure.
            if (task == ids::Cmd_Reset || task == ids::Cmd_PowerOff)
                SucceedTask();
            else
                FailTask(fpd::kImageChannelBreak);
            return 0;
        }
    }
    // 2.
    if (!m_channelRestored.load() || m_shared.reconnectPending.load() ||
        ReadAttrInt(ids::Attr_ConnState) <= ids::Enm_ConnState_NotConnected ||
        SinceStamp(m_lastAutoReconnect) < kAutoReconnectGapMs)
        return 0;

    // 3.
    m_link.Responses().Clear();
    // The sync restarts the numbering, so it goes out with 0; the clearing before it keeps an
    // older sync answer from matching.
    SetSequenceNumber(0);
    m_shared.reconnectPending.store(true);
    const uint32_t start = platform::GetTickCount();
    CQ2Request_SyncSeqNo sync;
    if (!SendCmd(sync)) {
        // Without this the pending flag would block every later attempt. The attempt is not
        // stamped either, so the next call may try again without the six-second gap.
        m_shared.reconnectPending.store(false);
        AdvanceSequenceNumber();
        return 0;
    }
    // 4. Polled here: no other action runs meanwhile.
    Stamp(m_lastAutoReconnect);
    uint32_t result = 0;
    bool answered = false;
    // Blocks for up to three seconds in steps of one millisecond; an interrupted sleep counts as
    // no answer.
    while (platform::TicksSince(start) <= kAutoSyncPollMs) {
        if (GetAck(Q2CMD_SYNCSEQNO, result)) {
            answered = true;
            break;
        }
        if (!m_machineWaits.ActionSleep(1)) break;
    }
    // Stricter than WaitConnectSync: a refusing answer also fails the attempt here.
    if (!answered || result != 0) {
        m_shared.reconnectPending.store(false);
        return 0;
    }
    // The same preparation as in ConnectSynced, since the stop request below leads into the same
    // initialisation steps. The pending flag stays set until OnConnectSucceed or StartConnect
    // clears it.
    m_shared.connectOptions.store(0);
    m_waitMs.store(kAfterSyncWaitMs);
    // InitDeviceFinish fails the initialisation when no connect task is running, so one is started
    // here, without a client command.
    m_taskTracker->StartTask(ids::Cmd_Connect, true);
    ResetAckState();
    CQ2RequestT<Q2CMD_STOP> stop;
    SendCmd(stop);
    return 1;
}

// Returns 0 only while the last attempt is less than six seconds old, otherwise 1, even if nothing
// was done or the connect failed. Neither a task nor the detector's state is changed; the outcome
// is just logged.
int32_t CDetectorQ2::ReconnectToNewAddress()
{
    if (SinceStamp(m_lastAddressReconnect) < kAddressReconnectGapMs) return 0;
    Stamp(m_lastAddressReconnect);
    IFpdConnection* connection = Connection();
    // A link that is already up is left alone, so a late address change does not tear it down.
    if (connection == nullptr || ReadAttrInt(ids::Attr_ConnState) > ids::Enm_ConnState_NotConnected) return 1;
    // The old connection still has the former address, so it is closed before the new parameters
    // are used.
    connection->Close();
    LogConnectParams();
    if (SameNetworkArea(ReadAttrText(ids::Cfg_HostIP), ReadAttrText(ids::Cfg_RemoteIP))) {
        const int32_t result = ConnectWithParams(false, true);
        if (CLog* log = Log.Get()) {
            if (result != 0)
                log->debug("CDetectorQ2::try reconnect failed, result:%d.", result);
            else
                log->debug("CDetectorQ2::try reconnect success.");
        }
    }
    return 1;
}

// Ends the connection on request and reports success unconditionally. Setting m_disconnectExpected
// makes a failure of the next connect close the connection, and keeps AutoReconnect from ending
// tasks as stale.
int32_t CDetectorQ2::DisConnect()
{
    m_wasConnected.store(false);
    m_shared.reconnectPending.store(false);
    ReleaseControl();
    m_disconnectExpected.store(true);
    // Close does not report the channels down: the link's attributes are
    // set here, without the break's task failure, mark or event.
    WriteAttrInt(ids::Attr_ConnState, ids::Enm_ConnState_Unknown);
    WriteAttrInt(ids::Attr_ConnState_CmdCh, ids::Enm_ConnState_Unknown);
    WriteAttrInt(ids::Attr_ConnState_ImgCh, ids::Enm_ConnState_Unknown);
    SetDetectorState(ids::Enm_State_Unknown);
    SucceedTask();
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::DisConnect.");
    return 1;
}

// Tells the panel that control is given up, then closes the connection. The order matters: after
// the close the release could no longer be sent. The result is true even without a connection
// plug-in.
bool CDetectorQ2::ReleaseControl()
{
    IFpdConnection* connection = Connection();
    {
        // Not interleaved with a client's command; the close waits for the
        // receive thread, which may sit in a client callback that invokes a
        // command, so it runs after the lock is released.
        CAutoLock lock(CommandLock());
        m_imageChannel->TakeSequenceFrames();
        if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Release Control");
        m_link.SendControlRelease();
    }
    // Outside the block above, so the command lock is free while the close waits; holding it could
    // deadlock with a client callback that issues a command.
    if (connection != nullptr) connection->Close();
    return true;
}

} // namespace q2
