// corvo::CDetectorQ2's task mechanics (the start of a request, the step
// waits' host, the stop request) and the actions that bring the panel
// from not connected to ready: the scan, the connect, the initialisation
// after it, the check for frames the panel still holds, the disconnect, the
// entry into Ready and the keep-alive. The machine's thread.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/detector/CorvoModeKinds.h"
#include "drivers/corvo/detector/CorvoStepWaits.h"
#include "drivers/corvo/detector/CorvoTaskCodes.h"
#include "drivers/corvo/detector/CorvoReceive.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/flows/CorvoFlows.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/proto/CorvoConfigCodec.h"
#include "drivers/corvo/proto/CorvoProductFamilies.h"
#include "drivers/corvo/proto/CorvoRequests.h"
#include "drivers/q2/common/Q2ConnectParams.h"
#include "drivers/q2/common/Q2SequenceSync.h"
#include "drivers/q2/proto/Q2ConfigRequests.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "fpd/IFpdCalibration.h"
#include "fpd/IFpdConnection.h"
#include "framework/attributes/Attr.h"
#include "framework/fsm/Fsm.h"
#include "framework/fsm/FsmControlBlock.h"
#include "framework/images/IImageComposer.h"
#include "platform/clock/TickClock.h"

namespace corvo {

namespace corvoconnect {

constexpr uint32_t kFindDevMs = 6000;
// StartConnect and StartConnectBC store this in ackTimeout before the resync goes out. The two
// sync waits name no limit of their own, so this value bounds them.
constexpr int32_t kSyncWaitMs = 4000;
constexpr int32_t kInitAckMs = 3000;
// One limit per row of kInitDevice, in the order stop, configuration read, gain list, defect list.
// Rows and limits are matched by index, so a step added to or moved in one must be changed in the
// other.
constexpr uint32_t kInitStepMs[] = {3000, 6000, 3000, 3000};
constexpr uint32_t kOffsetBaseWriteMs = 6000;
constexpr uint32_t kFailedSyncPauseMs = 500;
constexpr uint32_t kOrphanCheckMs = 3000;
constexpr uint32_t kKeepAliveMs = 60000;
/// The scan request's address buffer holds this many characters before its zero.
constexpr size_t kHostIpMax = 63;
constexpr const char* kDriverVersion = "4.1.0.7921";
constexpr uint32_t kReplenishMs = 3000;
constexpr uint32_t kRecoverEveryMs = 6000;
constexpr uint32_t kRecoverAnswerMs = 3000;
constexpr const char* kBroadcastAddress = "255.255.255.255";


} // namespace corvoconnect

using namespace corvoconnect;
using namespace corvotask;
namespace qw = q2::q2wait;

// --- Mechanics -------------------------------------------------------------

bool CDetectorQ2::StartSending(const std::function<bool()>& send, int32_t ackTimeoutMs, int32_t failCommand)
{
    // The limit is stored, the state made Busy and the old answers dropped before the send. A
    // reset after the send could wipe an answer that had already arrived, and the wait would then
    // run to its time-out.
    m_shared.ackTimeout.store(ackTimeoutMs, std::memory_order_relaxed);
    UpdateDetectorState(ids::Enm_State_Busy, false);
    ResetAckState();
    if (send()) return true;
    // A failCommand of 0 means the running command. Another value lets a caller name the task to
    // fail when the request belongs to a different command.
    const int32_t command = failCommand != 0 ? failCommand : m_shared.currentCommand.load();
    PostWithData(corvomsg::kMsgTaskFailed, static_cast<uint32_t>(command), kCodeTaskTimeout);
    RestoreDetectorState();
    return false;
}

// Shared start of the addressed requests: a caller passes its request and answer limit, for
// example 3000 for the user configuration read. False means that the failure has already been
// posted and the state restored, so a caller has nothing to undo.
bool CDetectorQ2::StartRequest(q2::CQ2Request& request, int32_t ackTimeoutMs)
{
    return StartSending([&] { return SendCmd(request); }, ackTimeoutMs);
}

void CDetectorQ2::StepHost::StepPost(uint32_t event) { m_detector.Post(event); }

void CDetectorQ2::StepHost::StepFail(int32_t code) { m_detector.FailRunningCommand(code); }

void CDetectorQ2::StepHost::StepSucceed() { m_detector.SucceedRunningCommand(); }

// Unlike StepFail and StepSucceed, which go through the detector's own helpers, this posts the
// cancel message directly, with the running command as its first value and 0 as its second.
void CDetectorQ2::StepHost::StepCancel()
{
    m_detector.PostWithData(corvomsg::kMsgTaskCanceled,
                            static_cast<uint32_t>(m_detector.m_shared.currentCommand.load(std::memory_order_relaxed)), 0);
}

// kQ2ResumeState is a marker and not a detector state: it asks for the state held before the task.
// Passing it on to UpdateDetectorState would publish the marker itself as the state.
void CDetectorQ2::StepHost::StepState(int32_t state)
{
    if (state == q2::kQ2ResumeState)
        m_detector.RestoreDetectorState();
    else
        m_detector.UpdateDetectorState(state, false);
}

CLog* CDetectorQ2::StepHost::StepLog() { return m_detector.Log.Get(); }

// Restarts the clock that the stepped waits share. FindDev measures its limit from this tick too,
// so a step that sends without stamping would be judged by the age of the step before it.
void CDetectorQ2::StampStep() { Steps().stepTick.store(platform::GetTickCount(), std::memory_order_relaxed); }

// Sends the stop with earlier answers dropped and the sequence's frame count back at 0. A failed
// send posts the running command's failure but, unlike StartSending, leaves the detector state
// alone. StopAfterSync and TryRecover ignore the result, so that post is their only report of it.
bool CDetectorQ2::SendStop()
{
    ResetAckState();
    m_shared.sequenceFrameCount.store(0, std::memory_order_relaxed);
    q2::CQ2RequestT<q2::Q2CMD_STOP> stop;
    if (SendCmd(stop)) return true;
    PostWithData(corvomsg::kMsgTaskFailed, static_cast<uint32_t>(m_shared.currentCommand.load()), kCodeTaskTimeout);
    return false;
}

// A missing machine or control block counts as stopping, so a loop that asks this ends during
// construction or teardown instead of waiting on a machine that is not there.
bool CDetectorQ2::MachineStopping()
{
    if (IsBeingDestroyed()) return true;
    CFsm* fsm = MainFsm();
    FsmControlBlock* block = fsm != nullptr ? fsm->Block() : nullptr;
    return block == nullptr || block->stopFlag.load();
}

// Callers take false as the order to give up: StartReadDConfig sends nothing, TryRecover abandons
// its attempt and the offset base poll ends early. A new caller has to check it in the same way,
// or it goes on working after the wait was broken off.
bool CDetectorQ2::PauseOnMachine(uint32_t ms) { return m_waits.PausePolling(ms); }

// --- The connect -----------------------------------------------------------

bool CDetectorQ2::RequestScan()
{
    const std::string host = ReadAttrText(ids::Cfg_HostIP);
    // Cleared before the scan is asked for. Clearing it after the event could erase a device found
    // at once, and FindDev would then wait out its full limit. It also keeps a find from an
    // earlier scan from ending this one.
    m_shared.deviceFound.store(false, std::memory_order_relaxed);
    ResetAckState();
    // A host of 63 characters passes and one of 64 is refused, which leaves the last place of the
    // buffer to the closing zero.
    if (host.size() > kHostIpMax) {
        // The scan request's buffer cannot hold it: the connect fails rather
        // than asking for a scan of a cut address.
        if (CLog* log = Log.Get()) log->warn("CDetectorQ2::RequestScan: host address too long");
        PostWithData(corvomsg::kMsgTaskFailed, ids::Cmd_Connect, kCodeInvalidParam);
        return false;
    }
    // The bytes go out without a closing zero, so the receiver has to use the vector's length. An
    // empty host gives an empty vector and the scan is still requested. The vector is a local and
    // ends with this method.
    const std::vector<uint8_t> data(host.begin(), host.end());
    FireEvent(ids::Evt_ScanRequest, 0, 0, nullptr, &data);
    return true;
}

// True means that the search is over, not that a device was found: both ends post the same
// message, and only a find advances the step. The flag is tested before the clock, so a device
// reported just as the limit passes still counts. At 5999 ms without one the search goes on, at
// 6000 ms it ends.
bool CDetectorQ2::FindDev()
{
    if (m_shared.deviceFound.load(std::memory_order_relaxed)) {
        Steps().Advance(1, true);
        Post(corvomsg::kMsgSearchEnded);
        return true;
    }
    if (platform::TicksSince(Steps().stepTick.load(std::memory_order_relaxed)) < kFindDevMs) return false;
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::FindDev Failed!");
    Post(corvomsg::kMsgSearchEnded);
    return true;
}

// Opens the link and sends the sequence resync. True says only that the exchange has begun: the
// send's own result is not looked at, and a resync that gets no answer is ended by kWaitSyncSeqNo.
// The limit is stored first because that wait depends on it.
bool CDetectorQ2::StartConnect()
{
    const int32_t r = OpenConnection("CDetectorQ2::StartConnect ", nullptr, q2::ConnectExtras::kOnce);
    if (r != 0) return ConnectRefused(ids::Cmd_Connect, r);
    m_shared.ackTimeout.store(kSyncWaitMs, std::memory_order_relaxed);
    SendSyncSeqNo();
    return true;
}

// Shared by the plain connect, which passes no override, and the broadcast connect, which passes
// the broadcast address. Returns 0 or the refusal's code; without a connection object that is
// kCodeInvalidParam, so a caller handles both cases through ConnectRefused.
int32_t CDetectorQ2::OpenConnection(const char* logText, const char* remoteOverride, q2::ConnectExtras extras)
{
    // An explicit connect is not a reconnect. The failure paths read this flag to choose between
    // closing the link and keeping it, so a value left from an earlier break would keep a link
    // that should be closed.
    m_shared.reconnecting.store(false, std::memory_order_relaxed);
    UpdateDetectorState(ids::Enm_State_Busy, false);
    if (CLog* log = Log.Get()) log->info("%s", logText);
    q2::Q2ConnectParams params = q2::BuildConnectParams(Attribute, remoteOverride, extras);
    IFpdConnection* connection = Connection();
    return connection != nullptr ? connection->Connect(params.Get(), this) : kCodeInvalidParam;
}

// Ends a connect that never opened: the task fails with the connection's code, and the detector
// goes to Unknown with the connection state at 0. It returns false so that the start action can
// pass the result straight on.
bool CDetectorQ2::ConnectRefused(int32_t command, int32_t code)
{
    PostWithData(corvomsg::kMsgTaskFailed, static_cast<uint32_t>(command), static_cast<uint32_t>(code));
    if (CLog* log = Log.Get()) log->alarm("CDetectorQ2::Connect failed, error:%d!", code);
    UpdateDetectorState(ids::Enm_State_Unknown, false);
    WriteAttrInt(ids::Attr_ConnState, 0);
    return false;
}

bool CDetectorQ2::SendSyncSeqNo()
{
    q2::SendSyncSeqNo(m_link);
    return true;
}

bool CDetectorQ2::BroadcastSyncSeqNo()
{
    q2::BroadcastSyncSeqNo(m_link);
    return true;
}

// The sequence resync of a connect, within the exchange's wait: answered,
// the initialisation starts with the stop (1); silence ends the connect
// (its task fails with 24, the detector Unknown).
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kWaitSyncSeqNo{
    "WaitSyncSeqNo", 1, qw::AnswerTo(q2::Q2CMD_SYNCSEQNO), qw::ExactlyWait(),
    {{kWaitAckLine, qw::Post(corvomsg::kMsgConnectFailed),
      qw::Write(LogLevel::Alarm, "CDetectorQ2::Connect failed wait:%dms!", q2::Q2LogArgs::kLimit),
      qw::Call(&CDetectorQ2::EndFailedSync)},
     0},
    {{qw::Call(&CDetectorQ2::StopAfterSync)}, 1},
    {{qw::Call(&CDetectorQ2::StopAfterSync)}, 1}};

// True once the panel has answered, even with a refusal, because both rows of the wait go on to
// StopAfterSync. On silence the result is 0 in any case, and EndFailedSync has done the clean-up.
bool CDetectorQ2::WaitSyncSeqNo() { return m_stepWaits.Run(*this, StepWaitTable::kWaitSyncSeqNo).result != 0; }

// First step of the initialisation. The requested correction option starts from 0 because the
// later steps only add bits to it; a bit left from an earlier connect would ask for a template
// that this panel may not hold.
void CDetectorQ2::StopAfterSync()
{
    m_shared.requestedCorrectOption.store(0, std::memory_order_relaxed);
    m_shared.ackTimeout.store(kInitAckMs, std::memory_order_relaxed);
    SendStop();
}

void CDetectorQ2::EndFailedSync()
{
    IFpdConnection* connection = Connection();
    // A first connect that gets no answer closes the link and pauses before it reports the
    // failure. During a reconnect the link stays open and only the acquisition is aborted, so
    // TryRecover can send its resync over the same connection.
    if (!m_shared.reconnecting.load(std::memory_order_relaxed)) {
        if (connection != nullptr) connection->Close();
        PauseOnMachine(kFailedSyncPauseMs);
    } else {
        if (connection != nullptr) connection->AbortAcquire();
        m_shared.reconnectPending.store(false, std::memory_order_relaxed);
    }
    PostWithData(corvomsg::kMsgTaskFailed, ids::Cmd_Connect, kCodeNoResponse);
    UpdateDetectorState(ids::Enm_State_Unknown, false);
    WriteAttrInt(ids::Attr_ConnState, 0);
}

// --- The initialisation after a connect --------------------------------------

bool CDetectorQ2::InitFailed(int32_t code, bool timedOut)
{
    IFpdConnection* connection = Connection();
    // The initialisation's failure message is posted once on either path: before the panel is
    // released after a time-out, after it on a refusal. Keep the two conditions opposite, or the
    // machine gets the message twice or not at all.
    if (timedOut) Post(corvomsg::kMsgDeviceInitFailed);
    // Only a first connect gives up control and closes the link. A reconnect keeps it, as
    // EndFailedSync does. The release has to go out before Close, while there is still a channel
    // to carry it.
    if (!m_shared.reconnecting.load(std::memory_order_relaxed)) {
        q2::CQ2RequestT<q2::Q2CMD_CONTROL_RELEASE> release;
        SendCmd(release);
        if (connection != nullptr) connection->Close();
        if (CLog* log = Log.Get()) log->info("CDetectorQ2::disconnect device");
    }
    if (!timedOut) Post(corvomsg::kMsgDeviceInitFailed);
    PostWithData(corvomsg::kMsgTaskFailed, ids::Cmd_Connect, static_cast<uint32_t>(code));
    if (connection != nullptr) connection->AbortAcquire();
    if (timedOut) m_shared.currentCommand.store(0, std::memory_order_relaxed);
    m_shared.reconnectPending.store(false, std::memory_order_relaxed);
    UpdateDetectorState(ids::Enm_State_Unknown, false);
    WriteAttrInt(ids::Attr_ConnState, 0);
    return false;
}

// Brings the panel's offset base in line with the configured one, for the product family that
// takes it from there. It runs after AfterRead, because the comparison needs the value just read:
// with 200 read and 300 wanted the block is written, with 300 on both sides nothing is sent.
void CDetectorQ2::WriteOffsetBaseIfChanged()
{
    if (!InFamily(CorvoFamily::kOffsetBaseFromIni, ReadAttrInt(ids::Cfg_ProductNo))) return;
    const int32_t wanted = m_shared.offsetBase.load(std::memory_order_relaxed);
    q2::DeviceConfigBlock block{};
    {
        CAutoLock lock(AttrLock());
        const int32_t old = m_records.userRom.OffsetBase;
        if (old == wanted) return;
        if (CLog* log = Log.Get()) log->info("CDetectorQ2::UPDATE OFFSETBASE: [%d] -> [%d] ", old, wanted);
        m_records.userRomWrite.OffsetBase = wanted;
        EncodeDeviceConfig(m_records.userRomWrite, m_records.userConfigBlock);
        // The block is copied so that the lock can be released before the send and the poll, which
        // may last 6 s. Holding it that long would block the other users of the attribute lock.
        block = m_records.userConfigBlock;
    }
    q2::CQ2Request_WriteDRConfig write(q2::Q2CMD_WRITE_ROM_T, block);
    if (!SendCmd(write)) return;
    // The answer is not looked at; the poll only gives the panel its time.
    const uint32_t start = platform::GetTickCount();
    int32_t result = 0;
    // The poll runs on the machine's thread, so no other step is taken until the panel answers,
    // the limit passes or the pause is broken off. None of the three fails the connect.
    while (platform::TicksSince(start) < kOffsetBaseWriteMs) {
        if (GetAck(q2::Q2CMD_WRITE_ROM_T, &result, true)) break;
        if (!PauseOnMachine(10)) break;
    }
}

void CDetectorQ2::LogPanelVersions()
{
    CLog* log = Log.Get();
    if (log == nullptr) return;
    DeviceConfigRecord rom;
    {
        CAutoLock lock(AttrLock());
        // The record is copied under the lock and logged outside it. The text pointers handed to
        // the log belong to this local copy and stay valid for all of the calls.
        rom = m_records.userRom;
    }
    log->info("CDetectorQ2::FPD Serial No: %s ", rom.SerialNo.c_str());
    log->info("CDetectorQ2::SDK Version : %s ", kDriverVersion);
    log->info("CDetectorQ2::FPD Frimware: \r\n\t\t\t\t\tCore: %s, Kernel: %s\r\n\t\t\t\t\tMain: %s(build %s)\r\n\t\t\t\t\t"
              "Read: %s(build %s)\r\n\t\t\t\t\tMCU : %s(build %s)",
              rom.ArmVersion.c_str(), rom.KernelVersion.c_str(), rom.MainVersion.c_str(), rom.MasterBuildTime.c_str(),
              rom.ReadVersion.c_str(), rom.SlaveBuildTime.c_str(), rom.McuVersion.c_str(), rom.McuBuildTime.c_str());
}

// The initialisation after a connect, one request per step, each sent
// when the one before is answered (the step tick stamped when it went
// out): the stop, the user configuration read (a refusal or a block that
// cannot be adopted ends the connect with its code), the hardware gain and
// defect template lists (their answers are not examined), then the
// correction option and the connect's end (1 when it succeeded). Silence
// hands over to the next step's check in the same tick; on the last it
// ends the connect with 24.
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kInitDevice[4] = {
    {"InitDevice stop", 1, qw::AnswerTo(q2::Q2CMD_STOP), qw::Exactly(static_cast<int32_t>(kInitStepMs[0])),
     {{qw::Next()}, 0},
     {{qw::Clear(), qw::Guard(&CDetectorQ2::SendInitRead), qw::Stamp()}, 0},
     {{qw::Clear(), qw::Guard(&CDetectorQ2::SendInitRead), qw::Stamp()}, 0}},
    {"InitDevice read", 2, qw::AnswerTo(q2::Q2CMD_READ), qw::Exactly(static_cast<int32_t>(kInitStepMs[1])),
     {{qw::Next()}, 0},
     {{qw::Write(LogLevel::Info, "CDetectorQ2::Read device configuration failed, error code:%d", q2::Q2LogArgs::kCode),
       qw::FailWith(&CDetectorQ2::InitRefused, q2::kQ2AnswerCode)},
      0},
     {{qw::Guard(&CDetectorQ2::AdoptInitConfig), qw::Clear(), qw::Guard(&CDetectorQ2::SendGainListQuery), qw::Stamp()},
      0}},
    {"InitDevice gain list", 3, qw::AnswerTo(q2::Q2CMD_MANAGE_FILE), qw::Exactly(static_cast<int32_t>(kInitStepMs[2])),
     {{qw::Next()}, 0},
     {{qw::Call(&CDetectorQ2::NoteHwGainTemplate), qw::Clear(), qw::Guard(&CDetectorQ2::SendDefectListQuery),
       qw::Stamp()},
      0},
     {{qw::Call(&CDetectorQ2::NoteHwGainTemplate), qw::Clear(), qw::Guard(&CDetectorQ2::SendDefectListQuery),
       qw::Stamp()},
      0}},
    {"InitDevice defect list", 4, qw::AnswerTo(q2::Q2CMD_MANAGE_FILE),
     qw::Exactly(static_cast<int32_t>(kInitStepMs[3])),
     {{kWaitAckLine, qw::Write(LogLevel::Info, "CDetectorQ2::Init device failed:(time:%d)!", q2::Q2LogArgs::kElapsed),
       qw::FailWith(&CDetectorQ2::InitTimedOut, kCodeNoResponse)},
      0},
     {{qw::Call(&CDetectorQ2::NoteHwDefectTemplate), qw::Call(&CDetectorQ2::ApplyConnectCorrection),
       qw::Guard(&CDetectorQ2::FinishInit)},
      1},
     {{qw::Call(&CDetectorQ2::NoteHwDefectTemplate), qw::Call(&CDetectorQ2::ApplyConnectCorrection),
       qw::Guard(&CDetectorQ2::FinishInit)},
      1}}};

// True only when the last step has completed the connect. The steps before it give 0 even when
// answered, so the machine stays in this state and calls again until the sequence ends.
bool CDetectorQ2::InitDevice() { return m_stepWaits.Run(*this, StepWaitTable::kInitDevice).result != 0; }

bool CDetectorQ2::SendInitRead()
{
    q2::CQ2RequestT<q2::Q2CMD_READ> read;
    return SendCmd(read);
}

// Adopts the configuration read, then prepares the correction option. An answer that the ring no
// longer holds is treated like one that cannot be decoded: InitFailed ends the connect, and false
// keeps the template queries from going out.
bool CDetectorQ2::AdoptInitConfig()
{
    CDataBlock answer;
    const int32_t read = m_link.Responses().Find(q2::Q2CMD_READ, answer)
                             ? AfterRead(answer.Data(), answer.Length(), false)
                             : kCodeInvalidParam;
    if (read != 0) {
        if (CLog* log = Log.Get()) log->warn("CDetectorQ2::AfterRead failed!");
        InitFailed(read, false);
        return false;
    }
    WriteOffsetBaseIfChanged();
    LogPanelVersions();
    int32_t hwOffsetType = 0;
    {
        CAutoLock lock(AttrLock());
        hwOffsetType = m_records.userRom.HWOffsetType;
    }
    // The two offset types map crosswise: type 1 sets bit 0x2 and type 2 sets bit 0x1; other
    // values set neither. The template steps add 0x4 for gain and 0x10 for defect, so type 1 with
    // both templates enabled ends as 0x2 + 0x4 + 0x10 = 0x16.
    if (hwOffsetType == 1) m_shared.requestedCorrectOption.fetch_or(0x2, std::memory_order_relaxed);
    if (hwOffsetType == 2) m_shared.requestedCorrectOption.fetch_or(0x1, std::memory_order_relaxed);
    return true;
}

bool CDetectorQ2::SendGainListQuery()
{
    q2::CQ2Request_ManageFile gain(1, 2, 0);
    return SendCmd(gain);
}

// The gain and defect lists are answered under the same command. The step table therefore clears
// the answers before this query; otherwise the gain list's answer could be taken at once for the
// defect list's.
bool CDetectorQ2::SendDefectListQuery()
{
    q2::CQ2Request_ManageFile defect(1, 4, 0);
    return SendCmd(defect);
}

// Decides by the enable attribute and not by the list's answer, so a refused query still leaves
// the bit to the attribute's present value. NoteHwDefectTemplate works the same way for bit 0x10.
void CDetectorQ2::NoteHwGainTemplate()
{
    if (ReadAttrInt(ids::Attr_HwTmpl_Gain_Enable) != 0)
        m_shared.requestedCorrectOption.fetch_or(0x4, std::memory_order_relaxed);
}

void CDetectorQ2::NoteHwDefectTemplate()
{
    if (ReadAttrInt(ids::Attr_HwTmpl_Defect_Enable) != 0)
        m_shared.requestedCorrectOption.fetch_or(0x10, std::memory_order_relaxed);
}

void CDetectorQ2::InitRefused(int32_t code) { InitFailed(code, false); }

void CDetectorQ2::InitTimedOut(int32_t code) { InitFailed(code, true); }

// Settles the correction option at the end of a connect. What the panel's own settings ask for
// goes first, if it includes an offset bit and differs from the current option; otherwise the
// current option is applied on a reconnect and the configured default on a first connect.
void CDetectorQ2::ApplyConnectCorrection()
{
    const int32_t requested = m_shared.requestedCorrectOption.load(std::memory_order_relaxed);
    const auto mode = m_modes.Current();
    const int32_t kind = mode != nullptr ? mode->GetMode() : 0;
    const bool generating = kind == corvomode::kGainTemplate || corvomode::IsDefectGeneration(kind);
    // Without an offset bit the request is not used: 0x14, gain and defect alone, falls through to
    // the code below, while 0x16 is applied when the current option differs.
    if ((requested & 0x3) != 0 && requested != ReadAttrInt(ids::Attr_CurrentCorrectOption)) {
        WriteAttrInt(ids::Attr_CurrentCorrectOption, requested);
        SetCorrectOption(requested);
        // Frames taken under the old option do not fit those taken under the new one, so a running
        // gain or defect generation is ended here. The plug-in finishes its process before the
        // machine is told to abort.
        if (generating) {
            if (CLog* log = Log.Get())
                log->warn("Correction Option changed during calibration process, abort calibration");
            m_shared.abortPending.store(false, std::memory_order_relaxed);
            if (IFpdCalibration* calibration = CalibrationPlugin()) calibration->FinishGenerationProcess();
            Post(corvomsg::kMsgAbortCalibration);
        }
        return;
    }
    const bool reconnecting = m_shared.reconnecting.load(std::memory_order_relaxed);
    // A generation that goes on after a reconnect keeps its correction setting; applying an option
    // here would change it between two of its frames.
    if (reconnecting && generating) return;
    const int32_t option =
        reconnecting ? ReadAttrInt(ids::Attr_CurrentCorrectOption) : ReadAttrInt(ids::Cfg_DefaultCorrectOption);
    // Only the upper 16 bits are applied at this point: 0x00010016 becomes 0x00010000. If that is
    // refused, the option falls back to 0 both in the attribute and on the panel, so the two
    // agree.
    if (SetCorrectOption(static_cast<int32_t>(static_cast<uint32_t>(option) & 0xFFFF0000u)) != 0) {
        WriteAttrInt(ids::Attr_CurrentCorrectOption, 0);
        SetCorrectOption(0);
        if (CLog* log = Log.Get()) log->warn("CDetectorQ2::switch corrction template failed");
    }
}

bool CDetectorQ2::FinishInit()
{
    const int32_t imageChannel = ReadAttrInt(ids::Attr_ConnState_ImgCh);
    // The image channel decides the connection state, with one exception: when the command channel
    // is at 0, an image channel state of 3 or more is reported as not connected. Anything other
    // than OK fails the connect below, although every request was answered.
    const int32_t connState =
        ReadAttrInt(ids::Attr_ConnState_CmdCh) == 0 && imageChannel >= 3 ? FpdConnState_NotConnected : imageChannel;
    WriteAttrInt(ids::Attr_ConnState, connState);
    if (connState == FpdConnState_OK) {
        m_shared.connectDone.store(true, std::memory_order_relaxed);
        PostWithData(corvomsg::kMsgTaskSucceeded, ids::Cmd_Connect, 0);
        m_shared.currentCommand.store(0, std::memory_order_relaxed);
        m_shared.backgroundCommand.store(0, std::memory_order_relaxed);
        // A reset ends with a reconnect, so its own task can only succeed here, after the
        // connect's. Clearing the transaction keeps a later connect from reporting the same reset
        // again.
        if (m_shared.correctionTransaction.load(std::memory_order_relaxed) == ids::Cmd_Reset) {
            PostWithData(corvomsg::kMsgTaskSucceeded, ids::Cmd_Reset, 0);
            m_shared.correctionTransaction.store(0, std::memory_order_relaxed);
        }
        return true;
    }
    if (CLog* log = Log.Get()) log->info("CDetectorQ2::ConnState not ready[%d], Connect task failed", connState);
    Post(corvomsg::kMsgDeviceInitFailed);
    PostWithData(corvomsg::kMsgTaskFailed, ids::Cmd_Connect, kCodeImageChannelBreak);
    // The acquisition is aborted but the link is not closed here, unlike in InitFailed on a first
    // connect. The running command is cleared after its failure is posted.
    if (IFpdConnection* connection = Connection()) connection->AbortAcquire();
    m_shared.reconnectPending.store(false, std::memory_order_relaxed);
    m_shared.currentCommand.store(0, std::memory_order_relaxed);
    UpdateDetectorState(ids::Enm_State_Unknown, false);
    WriteAttrInt(ids::Attr_ConnState, 0);
    return false;
}

// --- After a connect ---------------------------------------------------------

bool CDetectorQ2::CancelGenerationOnBreak(const char* const texts[3])
{
    // Ends a template generation cut off by a lost connection and tells whether there was one, so
    // that the caller can put the plain mode back. The texts are in the order offset, gain,
    // defect. An offset generation is a task and fails as one; gain and defect are transactions
    // and end with an event carrying 1 or 2. The held-frame check is dropped as well, since a
    // frame of a cancelled generation has no taker.
    const auto mode = m_modes.Current();
    const int32_t kind = mode != nullptr ? mode->GetMode() : 0;
    CLog* log = Log.Get();
    if (kind == corvomode::kOffsetTemplate) {
        PostWithData(corvomsg::kMsgTaskFailed, ids::Cmd_OffsetGeneration, kCodeImageChannelBreak);
        m_shared.orphanCheckPending.store(false, std::memory_order_relaxed);
        if (log != nullptr) log->info("%s", texts[0]);
        return true;
    }
    if (kind == corvomode::kGainTemplate || kind == corvomode::kDefectTemplate) {
        const bool gain = kind == corvomode::kGainTemplate;
        FireEvent(ids::Evt_TransactionAborted, gain ? 1 : 2, kCodeImageChannelBreak);
        m_shared.orphanCheckPending.store(false, std::memory_order_relaxed);
        WriteAttrInt(ids::Attr_CurrentTransaction, 0);
        if (log != nullptr) log->info("%s", texts[gain ? 1 : 2]);
        return true;
    }
    return false;
}

bool CDetectorQ2::OnConnectFailed()
{
    static const char* const kTexts[3] = {
        "CDetectorQ2::Generate offset template task canceled due to rebuid connection failed!",
        "CDetectorQ2::Gain calibration task canceled due to rebuid connection failed!",
        "CDetectorQ2::Defect calibration task canceled due to rebuid connection failed!",
    };
    if (CancelGenerationOnBreak(kTexts)) InstallPlainMode();
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Connect failed Release Control");
    q2::CQ2RequestT<q2::Q2CMD_CONTROL_RELEASE> release;
    SendCmd(release);
    return true;
}

// Chooses where a new connection goes: back into a gain or defect generation that survived the
// break, into the check for a held frame if a break asked for one, or straight to Ready. The order
// matters, because a generation takes precedence over a pending check, which then stays pending.
bool CDetectorQ2::OnEnterConnected()
{
    m_shared.outExpIdle.store(true, std::memory_order_relaxed);
    m_shared.commandChannelBreakDeferred.store(false, std::memory_order_relaxed);
    // A held frame asked for on an earlier connection that broke before its
    // re-send ended: what arrives now is not that frame.
    m_shared.orphanPending.store(false, std::memory_order_relaxed);
    m_shared.heldFrameHandoff.store(0, std::memory_order_release);
    const auto mode = m_modes.Current();
    const int32_t kind = mode != nullptr ? mode->GetMode() : 0;
    if (kind == corvomode::kGainTemplate || kind == corvomode::kDefectTemplate) {
        Post(kind == corvomode::kGainTemplate ? corvomsg::kMsgBackToGain : corvomsg::kMsgBackToDefect);
        UpdateDetectorState(ids::Enm_State_Busy, false);
        return true;
    }
    if (m_shared.orphanCheckPending.load(std::memory_order_relaxed)) {
        ResetAckState();
        CQ2Request_OrphanImageCheck check;
        // The send's result is not looked at. If the request is lost, the time-out of
        // kCheckOrphanImage brings the detector to Ready.
        SendCmd(check);
        m_shared.orphanCheckPending.store(false, std::memory_order_relaxed);
        return true;
    }
    Post(corvomsg::kMsgNoLeftOverCheck);
    UpdateDetectorState(ids::Enm_State_Ready, false);
    return true;
}

// The check for a frame the panel still holds: taken, the panel's notice
// that follows says which (0); a refusal or silence leaves it Ready (1).
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kCheckOrphanImage{
    "CheckOrphanImage", 1, qw::AnswerTo(q2::Q2CMD_ORPHAN_IMAGE_CHECK), qw::Exactly(static_cast<int32_t>(kOrphanCheckMs)),
    {{kWaitAckLine, qw::Write(LogLevel::Info, "CDetectorQ2::Check orphan image timeout."),
      qw::ToState(ids::Enm_State_Ready)},
     1},
    {{qw::Write(LogLevel::Info, "CDetectorQ2::Check orphan image failed, error code:%d", q2::Q2LogArgs::kCode),
      qw::ToState(ids::Enm_State_Ready)},
     1},
    {{}, 0}};

bool CDetectorQ2::CheckOrphanImage() { return m_stepWaits.Run(*this, StepWaitTable::kCheckOrphanImage).result != 0; }

bool CDetectorQ2::OnNoOrphanImage()
{
    if (CLog* log = Log.Get()) log->info("CDetectorQ2::No orphan image.");
    UpdateDetectorState(ids::Enm_State_Ready, false);
    return true;
}

// Asks the panel to send its held frame again, in full. The composer is emptied first so that
// packets of an earlier frame cannot mix with the re-sent ones.
bool CDetectorQ2::RequestOrphanImage()
{
    if (IImageComposer* composer = Composer()) composer->ClearAll();
    // The lost-packet planning starts afresh with the frame asked for again:
    // cycles used up on an earlier frame would leave its lost packets unasked.
    m_retrans.Reset();
    UpdateDetectorState(ids::Enm_State_Busy, false);
    ResetAckState();
    IImageComposer* composer = Composer();
    const int32_t packets = composer != nullptr ? composer->PacketCount() : 0;
    // The range is inclusive: 100 packets give 0 to 99. Without a composer, or with a count of 0,
    // it becomes 0 to 0; an unclamped -1 would turn into 65535 in the 16-bit cast.
    const int32_t last = std::max(packets - 1, 0);
    // The re-sent frame is the held one from the request on: the panel may
    // send it before the machine takes the answer.
    m_shared.orphanPending.store(true, std::memory_order_relaxed);
    m_shared.heldFrameHandoff.store(kHeldFrameAwaitingAnswer, std::memory_order_release);
    CQ2Request_Replenish replenish(0, static_cast<uint16_t>(last));
    SendCmd(replenish);
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Request Replenish from %d to %d...", 0, last);
    return true;
}

// The re-send of a held frame: the answer is dropped; taken, the frame
// comes (1); a refusal or silence ends the fetch, Ready (0).
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kWaitReplenish{
    "WaitReplenish", 1, qw::AnswerTo(q2::Q2CMD_REPLENISH), qw::Exactly(static_cast<int32_t>(kReplenishMs)),
    {{kWaitAckLine, qw::Write(LogLevel::Info, "CDetectorQ2::Wait replenish timeout."),
      qw::Call(&CDetectorQ2::EndHeldFrameFetch)},
     0},
    {{qw::Drop(), qw::Write(LogLevel::Info, "CDetectorQ2::Replenish failed, error code:%d", q2::Q2LogArgs::kCode),
      qw::Call(&CDetectorQ2::EndHeldFrameFetch)},
     0},
    {{qw::Drop(), qw::Call(&CDetectorQ2::TakeReplenished)}, 1}};

bool CDetectorQ2::WaitReplenish() { return m_stepWaits.Run(*this, StepWaitTable::kWaitReplenish).result != 0; }

void CDetectorQ2::TakeReplenished()
{
    m_shared.lastImageTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    // A frame that came with the answer left its message here; posted now,
    // it is taken once the machine is acquiring.
    const uint32_t owed = m_shared.heldFrameHandoff.exchange(0, std::memory_order_acq_rel);
    // The hand-off holds 0 for none, the awaiting mark while no frame has come, or else the
    // message owed for a frame that has. The exchange takes and clears it in one step, so a
    // message stored by the receiving side is neither lost nor posted twice.
    if (owed != 0 && owed != kHeldFrameAwaitingAnswer) Post(owed);
}

void CDetectorQ2::EndHeldFrameFetch()
{
    // No re-send comes: later frames are not the held one.
    m_shared.heldFrameHandoff.store(0, std::memory_order_release);
    m_shared.orphanPending.store(false, std::memory_order_relaxed);
    Post(corvomsg::kMsgLeftOverFetched);
    UpdateDetectorState(ids::Enm_State_Ready, false);
}

// Tries to revive a kept link during a reconnect, at most once in 6 s. True means that the panel
// took the resync and the stop has been sent, so the initialisation can follow. A refused resync
// counts as failure here, whereas the first connect goes on after one.
bool CDetectorQ2::TryRecover()
{
    if (!m_shared.reconnecting.load(std::memory_order_relaxed) || ReadAttrInt(ids::Attr_ConnState) == 2 ||
        platform::TicksSince(m_shared.recoverTick.load(std::memory_order_relaxed)) < kRecoverEveryMs)
        return false;
    // Old answers go and the numbering restarts before the resync is sent; an answer left from
    // before the break could otherwise end the poll below at once.
    m_link.Responses().Clear();
    m_link.SetSequenceNumber(0);
    q2::CQ2Request_SyncSeqNo sync;
    if (!SendCmd(sync)) {
        // A failed send leaves recoverTick as it was, so the next tick may try again without
        // waiting for the interval.
        m_link.AdvanceSequenceNumber();
        return false;
    }
    const uint32_t start = platform::GetTickCount();
    m_shared.recoverTick.store(start, std::memory_order_relaxed);
    int32_t result = -1;
    bool answered = false;
    // Holds the machine's thread for up to 3 s, looking for the answer about every millisecond. A
    // broken-off pause ends the attempt at once.
    while (!answered && platform::TicksSince(start) <= kRecoverAnswerMs) {
        answered = GetAck(q2::Q2CMD_SYNCSEQNO, &result, false);
        if (!answered && !PauseOnMachine(1)) return false;
    }
    if (!answered || result != 0) return false;
    m_shared.requestedCorrectOption.store(0, std::memory_order_relaxed);
    m_shared.ackTimeout.store(kInitAckMs, std::memory_order_relaxed);
    SendStop();
    return true;
}

// Watches the low-battery warning and the silence of the command channel. It returns false even
// after a break: the change of state comes from the messages it posts. While the link is being set
// up or a disconnect runs it does nothing, as silence is expected then.
bool CDetectorQ2::WatchCommandChannel()
{
    const int32_t state = MachineState();
    if (StateIn(state, {corvostate::kSearching, corvostate::kDisconnected, corvostate::kConnecting,
                        corvostate::kInitialisingDevice}) ||
        m_shared.currentCommand.load(std::memory_order_relaxed) == ids::Cmd_Disconnect)
        return false;
    const int32_t warning = ReadAttrInt(ids::Attr_Battery_PowerWarnStatus);
    const int32_t shown = m_shared.shownPowerWarning.load(std::memory_order_relaxed);
    // The event fires only when the warning leaves 0. A change from 1 to 2 is remembered without a
    // new event, and a return to 0 arms it again.
    if (warning != shown) {
        if (shown == 0) FireEvent(ids::Evt_LowBattery, 0);
        m_shared.shownPowerWarning.store(warning, std::memory_order_relaxed);
    }
    CAttr* commandChannel = Attribute.GetAt(ids::Attr_ConnState_CmdCh);
    CAttr* inspect = Attribute.GetAt(ids::Cfg_OfflineInspectTimeout);
    if (commandChannel == nullptr || inspect == nullptr || commandChannel->GetInt() != 1) return false;
    // Signed on purpose: an answer stamped after this tick read counts as
    // fresh, not as four billion milliseconds old.
    const int32_t silentMs = static_cast<int32_t>(platform::GetTickCount() -
                                                  m_shared.lastAnswerTick.load(std::memory_order_relaxed));
    // The setting is in seconds: with 20, a silence of 20000 ms is still accepted and 20001 ms is
    // a break. Writing 0 to the channel's attribute next also keeps the following ticks from
    // reporting the same break, since the check above needs a 1.
    if (!(silentMs > inspect->GetInt() * 1000)) return false;
    WriteAttrInt(ids::Attr_ConnState_CmdCh, 0);
    UpdateDetectorState(ids::Enm_State_Unknown, false);
    if (IsAcquiringState(state) && state != static_cast<int32_t>(corvostate::kBetweenCycleImages)) {
        PostWithData(corvomsg::kMsgTaskFailed, static_cast<uint32_t>(m_shared.currentCommand.load()),
                     kCodeImageChannelBreak);
        Post(corvomsg::kMsgAcquisitionAbandoned);
    }
    // A break may leave a finished frame in the panel, so the next connect is told to ask for it,
    // except during a reset. This has to come before CancelGenerationOnBreak, which withdraws the
    // request when it cancels a generation.
    if (state != static_cast<int32_t>(corvostate::kResetWaitingStart) &&
        state != static_cast<int32_t>(corvostate::kResetReadingConfig))
        m_shared.orphanCheckPending.store(true, std::memory_order_relaxed);
    static const char* const kTexts[3] = {
        "CDetectorQ2::Generate offset template task canceled due to connection break!",
        "CDetectorQ2::Gain calibration task canceled due to connection break!",
        "CDetectorQ2::Defect calibration task canceled due to connection break!",
    };
    if (CancelGenerationOnBreak(kTexts)) InstallPlainMode();
    if (IFpdConnection* connection = Connection()) {
        const uint8_t stopImages[2] = {0, 0};
        connection->SendImageChannel(stopImages, 2);
        connection->AbortAcquire();
    }
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Close TCP connection");
    m_shared.reconnectPending.store(false, std::memory_order_relaxed);
    Post(corvomsg::kMsgConnectionBroken);
    return false;
}

// The first test covers a range of machine states and so relies on their numeric order: a state
// added between its two ends counts as acquiring. The four states listed after it lie outside that
// range.
bool CDetectorQ2::IsAcquiringState(int32_t state)
{
    return (state >= static_cast<int32_t>(corvostate::kClearedWaitingExposure) &&
            state <= static_cast<int32_t>(corvostate::kHardwarePostSent)) ||
           StateIn(state, {corvostate::kBetweenCycleImages, corvostate::kOffsetCapture,
                           corvostate::kOffsetCycleCapture, corvostate::kOutExpArmed});
}

bool CDetectorQ2::OnConnectionLost()
{
    // The link broke while the panel exposed or sent the acquisition's
    // frames (the image channel's break, or the command channel's): none of
    // them comes now, and the wait for a connect has no way back into the
    // acquisition. Its task ends with the channel's break, as the watchdog
    // ends it, rather than staying open for good. The watchdog's own loss
    // has left the acquisition before its 146, so it is not ended twice.
    const int32_t command = m_shared.currentCommand.load(std::memory_order_relaxed);
    if (IsAcquiringState(MachineState()) && command != 0 && ReadAttrInt(ids::Attr_CurrentTask) != 0) {
        if (CLog* log = Log.Get()) log->info("CDetectorQ2::Acquisition ended by the connection's break");
        PostWithData(corvomsg::kMsgTaskFailed, static_cast<uint32_t>(command), kCodeImageChannelBreak);
        // Cleared once the failure is posted, so that a second loss before the next command finds
        // nothing left to end.
        m_shared.currentCommand.store(0, std::memory_order_relaxed);
    }
    return true;
}

// Connects by broadcast, for work that does not depend on the panel's own address. A refusal is
// charged to the running command and not to Cmd_Connect, because this connect is only a step of
// another task.
bool CDetectorQ2::StartConnectBC()
{
    const int32_t r = OpenConnection("CDetectorQ2::StartConnectBC ", kBroadcastAddress, q2::ConnectExtras::kNone);
    if (r != 0) return ConnectRefused(m_shared.currentCommand.load(), r);
    // Counts the new link's silence from now. An old tick would let WatchCommandChannel measure
    // from an answer of an earlier connection and report a break too soon.
    m_shared.lastAnswerTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    m_shared.ackTimeout.store(kSyncWaitMs, std::memory_order_relaxed);
    BroadcastSyncSeqNo();
    return true;
}

// The broadcast connect's sequence resync: answered, the factory
// configuration is read (1); silence ends the connect, the detector
// Unknown.
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kWaitSyncSeqNoBC{
    "WaitSyncSeqNoBC", 1, qw::AnswerTo(q2::Q2CMD_SYNCSEQNO), qw::ExactlyWait(),
    {{kWaitAckLine, qw::Post(corvomsg::kMsgConnectFailed),
      qw::Write(LogLevel::Alarm, "CDetectorQ2::Connect failed wiat:%dms!", q2::Q2LogArgs::kLimit),
      qw::Call(&CDetectorQ2::EndFailedSyncBC)},
     0},
    {{qw::Stamp(), qw::Call(&CDetectorQ2::StartFactoryReadAfterSync)}, 1},
    {{qw::Stamp(), qw::Call(&CDetectorQ2::StartFactoryReadAfterSync)}, 1}};

bool CDetectorQ2::WaitSyncSeqNoBC() { return m_stepWaits.Run(*this, StepWaitTable::kWaitSyncSeqNoBC).result != 0; }

bool CDetectorQ2::StartFactoryReadAfterSync() { return Flows().Config().StartReadFactoryRom(); }

void CDetectorQ2::EndFailedSyncBC()
{
    // Only a first connect closes the link and fails the running command. In a reconnect only the
    // detector state and the connection state are set.
    if (!m_shared.reconnecting.load(std::memory_order_relaxed)) {
        if (IFpdConnection* connection = Connection()) connection->Close();
        PauseOnMachine(kFailedSyncPauseMs);
        PostWithData(corvomsg::kMsgTaskFailed, static_cast<uint32_t>(m_shared.currentCommand.load()),
                     kCodeNoResponse);
    }
    UpdateDetectorState(ids::Enm_State_Unknown, false);
    WriteAttrInt(ids::Attr_ConnState, 0);
}

bool CDetectorQ2::DisConnect()
{
    m_shared.connectDone.store(false, std::memory_order_relaxed);
    // With this flag cleared TryRecover stays idle, so a link given up on purpose is not revived.
    // The task then succeeds whatever comes of the release.
    m_shared.reconnecting.store(false, std::memory_order_relaxed);
    ReleaseControl();
    PostWithData(corvomsg::kMsgTaskSucceeded, ids::Cmd_Disconnect, 0);
    if (CLog* log = Log.Get()) log->info("CDetectorQ2::DisConnect.");
    return true;
}

bool CDetectorQ2::OnEnterReady()
{
    const uint32_t now = platform::GetTickCount();
    m_shared.readyTick.store(now, std::memory_order_relaxed);
    // An acquisition that never reached its acquiring state leaves no frame
    // end behind for the next one.
    m_shared.frameEndBeforeAnswer.store(-1, std::memory_order_relaxed);
    // The panel is still making its offset template in the background although the detector has
    // come back to Ready. The clock for that work restarts here and the machine is sent on to its
    // busy handling.
    if (m_shared.backgroundCommand.load(std::memory_order_relaxed) == ids::Cmd_HwGeneratePreOffsetTemplate) {
        m_shared.backgroundTick.store(now, std::memory_order_relaxed);
        Post(corvomsg::kMsgPanelBusy);
    }
    // A break of the command channel that was put off until now is handled on entry. The exchange
    // reads and clears the flag together, so one deferred break is acted on once.
    if (m_shared.commandChannelBreakDeferred.exchange(false, std::memory_order_relaxed))
        OnCommandChannelState(false, 0);
    ResumeReady();
    return true;
}

// Sends a small read after more than 60 s in Ready, so that the panel's answer keeps the silence
// measured by WatchCommandChannel short. The factory configuration commands are left out, because
// they use the broadcast link. The tick restarts even when the send fails, and false keeps the
// machine in its state.
bool CDetectorQ2::KeepAlive()
{
    const uint32_t since = platform::TicksSince(m_shared.readyTick.load(std::memory_order_relaxed));
    const int32_t command = m_shared.currentCommand.load(std::memory_order_relaxed);
    if (since > kKeepAliveMs && State.Get() != ids::Enm_State_Unknown && command != ids::Cmd_ReadFactoryROM &&
        command != ids::Cmd_WriteFactoryROM) {
        m_shared.readyTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        q2::CQ2Request_ReadLivingTime living;
        SendCmd(living);
    }
    return false;
}

} // namespace corvo
