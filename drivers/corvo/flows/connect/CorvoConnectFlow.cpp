// The connect flow's actions and step waits (CorvoConnectFlow.h).
#include "drivers/corvo/flows/connect/CorvoConnectFlow.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/modes/CorvoModeKinds.h"
#include "drivers/corvo/flows/CorvoFlowWaits.h"
#include "drivers/corvo/flows/config/CorvoConfigFlow.h"
#include "drivers/corvo/flows/imagechannel/CorvoImageChannelFlow.h"
#include "drivers/corvo/flows/templates/CorvoTemplateFlow.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/proto/CorvoConfigCodec.h"
#include "drivers/corvo/proto/CorvoProductFamilies.h"
#include "drivers/corvo/proto/CorvoRequests.h"
#include "drivers/q2/common/Q2SequenceSync.h"
#include "drivers/q2/codecs/status/StatusItemRequests.h"
#include "drivers/q2/proto/Q2ConfigRequests.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "drivers/shared/link/SendLoop.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "fpd/IFpdConnection.h"
#include "framework/attributes/Attr.h"
#include "framework/images/IImageComposer.h"
#include "framework/util/OneOf.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace connect_flow {

// Takes a detector through the life of its connection: scan, opening the link, sequence resync, a
// four-step initialisation, the watch over the command channel, the fetch of a frame the panel
// held, and the disconnect. Most actions send a request, and a wait table run through StepWaits()
// then decides what an answer, a refusal or silence leads to. Failure paths post a message to the
// state machine, end the client's task and set the connection attributes. Flags in Shared() carry
// facts from one step to the next; reconnecting in particular decides whether a failure closes the
// link or keeps it.
constexpr uint32_t kFindDevMs = 6000;
// Stored in Shared().ackTimeout before a resync goes out, direct or broadcast. The two resync
// waits name no limit of their own and go by the exchange's wait.
constexpr int32_t kSyncWaitMs = 4000;
constexpr int32_t kInitAckMs = 3000;
// One limit for each entry of kInitDevice, in the same order: stop, configuration read, gain list,
// defect list. A step added or moved there needs the same change here.
constexpr uint32_t kInitStepMs[] = {3000, 6000, 3000, 3000};
constexpr uint32_t kOffsetBaseWriteMs = 6000;
// Spent on the machine after the link of a failed first connect is closed and before the failure
// is reported.
constexpr uint32_t kFailedSyncPauseMs = 500;
constexpr uint32_t kOrphanCheckMs = 3000;
// Counted from readyTick, which both OnEnterReady and KeepAlive itself set.
constexpr uint32_t kKeepAliveMs = 60000;
/// The scan request's address buffer holds this many characters before its zero.
constexpr size_t kHostIpMax = 63;
constexpr const char* kDriverVersion = "4.1.0.7921";
constexpr uint32_t kReplenishMs = 3000;
// The shortest time from one resync attempt of TryRecover to the next, counted from the sending.
// Up to kRecoverAnswerMs of it is spent waiting for the answer.
constexpr uint32_t kRecoverEveryMs = 6000;
constexpr uint32_t kRecoverAnswerMs = 3000;
constexpr const char* kBroadcastAddress = "255.255.255.255";

} // namespace connect_flow

// --- The connect -----------------------------------------------------------

int32_t CCorvoConnectFlow::RequestScan()
{
    const std::string host = ReadAttrText(ids::Cfg_HostIP);
    // Cleared before the scan is requested: a panel found by an earlier scan would end FindDev at
    // once, and one found by this scan must not be wiped out afterwards.
    Shared().deviceFound.store(false, std::memory_order_relaxed);
    ResetAckState();
    // An address of 63 characters passes; one of 64 ends the connect task here, and no scan event
    // is fired.
    if (host.size() > connect_flow::kHostIpMax) {
        // The scan request's buffer cannot hold it: the connect fails rather
        // than asking for a scan of a cut address.
        if (CLog* log = Log()) log->warn("CDetectorQ2::RequestScan: host address too long");
        FailTask(ids::Cmd_Connect, fpd::kInvalidParamValue);
        return 0;
    }
    // Only the characters are handed over, without a closing zero; the length is that of the
    // vector.
    const std::vector<uint8_t> data(host.begin(), host.end());
    d.FireEvent(ids::Evt_ScanRequest, 0, 0, nullptr, &data);
    return 1;
}

// Polled until the search ends, returning 0 while it still runs. Found or not, it posts the same
// kMsgSearchEnded and returns 1, so a panel that stayed silent for 6000 ms does not fail the
// connect task here. The time runs from the step tick, which this method only reads.
int32_t CCorvoConnectFlow::FindDev()
{
    if (Shared().deviceFound.load(std::memory_order_relaxed)) {
        Steps().Advance(1, true);
        Post(corvomsg::kMsgSearchEnded);
        return 1;
    }
    if (platform::TicksSince(Steps().stepTick.load(std::memory_order_relaxed)) < connect_flow::kFindDevMs) return 0;
    if (CLog* log = Log()) log->debug("CDetectorQ2::FindDev Failed!");
    Post(corvomsg::kMsgSearchEnded);
    return 1;
}

// Opens the link to the configured address and sends the resync that WaitSyncSeqNo then waits for.
// When opening fails nothing is sent, and ConnectRefused has already ended the task by the time 0
// is returned.
int32_t CCorvoConnectFlow::StartConnect()
{
    const int32_t r = OpenConnection("CDetectorQ2::StartConnect ", nullptr, drv::ConnectExtras::kOnce);
    if (r != 0) return ConnectRefused(ids::Cmd_Connect, r);
    // Set before the resync is sent, because the wait that follows takes its limit from here.
    Shared().ackTimeout.store(connect_flow::kSyncWaitMs, std::memory_order_relaxed);
    SendSyncSeqNo();
    return 1;
}

// Shared by the normal and the broadcast connect, which differ in the address override and the
// extras. It returns the connection's own code, 0 for success; a missing connection gives
// kInvalidParamValue, so callers treat it like any other refusal. Clearing reconnecting makes
// later failures count as those of a first connect, which close the link.
int32_t CCorvoConnectFlow::OpenConnection(const char* logText, const char* remoteOverride, drv::ConnectExtras extras)
{
    Shared().reconnecting.store(false, std::memory_order_relaxed);
    MarkBusy();
    if (CLog* log = Log()) log->info("%s", logText);
    drv::ConnectParams params = drv::BuildConnectParams(d.Attribute, remoteOverride, extras);
    IFpdConnection* connection = Connection();
    return connection != nullptr ? connection->Connect(params.Get(), &d) : fpd::kInvalidParamValue;
}

// Ends the given command's task with the code and shows the detector as Unknown and unconnected.
// It returns false every time, so that a caller can pass the value on as its own 0.
bool CCorvoConnectFlow::ConnectRefused(int32_t command, int32_t code)
{
    FailTask(command, code);
    if (CLog* log = Log()) log->alarm("CDetectorQ2::Connect failed, error:%d!", code);
    UpdateDetectorState(ids::Enm_State_Unknown, false);
    WriteAttrInt(ids::Attr_ConnState, 0);
    return false;
}

// Returns 1 without looking at how the send went; a resync that never reached the panel shows as
// silence in WaitSyncSeqNo.
int32_t CCorvoConnectFlow::SendSyncSeqNo()
{
    q2::SendSyncSeqNo(Link());
    return 1;
}

bool CCorvoConnectFlow::BroadcastSyncSeqNo()
{
    q2::BroadcastSyncSeqNo(Link());
    return true;
}

// The sequence resync of a connect, within the exchange's wait: answered,
// the initialisation starts with the stop (1); silence ends the connect
// (its task fails with 24, the detector Unknown).
const CCorvoConnectFlow::Waits::Wait CCorvoConnectFlow::Waits::kWaitSyncSeqNo{
    .name = "WaitSyncSeqNo", .step = 1, .answer = stepwait::AnswerTo(q2::Q2CMD_SYNCSEQNO), .limit = stepwait::ExactlyWait(),
    .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Post(corvomsg::kMsgConnectFailed),
                        stepwait::Write(LogLevel::Alarm, "CDetectorQ2::Connect failed wait:%dms!", drv::LogArgs::kLimit),
                        stepwait::Call(&CCorvoConnectFlow::EndFailedSync)},
                .result = 0},
    .error = {.ops = {stepwait::Call(&CCorvoConnectFlow::StopAfterSync)}, .result = 1},
    .success = {.ops = {stepwait::Call(&CCorvoConnectFlow::StopAfterSync)}, .result = 1}};

// Gives 1 on any answer: a refusal runs the same StopAfterSync as a success, since either one
// proves that the panel can be reached. While waiting, and also after silence, it gives 0; the
// kMsgConnectFailed posted on silence is what moves the machine on.
int32_t CCorvoConnectFlow::WaitSyncSeqNo() { return StepWaits().Run(*this, Waits::kWaitSyncSeqNo).result != 0; }

// Opens the initialisation. The stop sent here is the request whose answer the first entry of
// kInitDevice waits for.
void CCorvoConnectFlow::StopAfterSync()
{
    // The initialisation steps only add bits to this option, so it has to start from 0. Bits left
    // from an earlier connect would otherwise be applied to this panel.
    Shared().requestedCorrectOption.store(0, std::memory_order_relaxed);
    Shared().ackTimeout.store(connect_flow::kInitAckMs, std::memory_order_relaxed);
    d.SendStop();
}

// A first connect closes the link and pauses before the failure is reported. During a reconnect
// the link stays open and only the acquisition is aborted, so that a later attempt can still use
// it. Both then fail the connect task with the timeout code and show the detector as Unknown.
void CCorvoConnectFlow::EndFailedSync()
{
    IFpdConnection* connection = Connection();
    if (!Shared().reconnecting.load(std::memory_order_relaxed)) {
        if (connection != nullptr) connection->Close();
        PauseOnMachine(connect_flow::kFailedSyncPauseMs);
    } else {
        if (connection != nullptr) connection->AbortAcquire();
        Shared().connectPendingReady.store(false, std::memory_order_relaxed);
    }
    FailTask(ids::Cmd_Connect, fpd::kResponseTimeout);
    UpdateDetectorState(ids::Enm_State_Unknown, false);
    WriteAttrInt(ids::Attr_ConnState, 0);
}

// --- The initialisation after a connect --------------------------------------

bool CCorvoConnectFlow::InitFailed(int32_t code, bool timedOut)
{
    // Two kinds of failure share this path. After a timeout the failure message is posted before
    // anything else, and the current command is cleared; after a refusal the message follows the
    // closing of the link, and the command is left as it is. Both return false.
    IFpdConnection* connection = Connection();
    if (timedOut) Post(corvomsg::kMsgDeviceInitFailed);
    if (!Shared().reconnecting.load(std::memory_order_relaxed)) {
        // Control has to be released while the link is still open, hence before Close. A reconnect
        // skips both and keeps its link.
        q2::CQ2RequestT<q2::Q2CMD_CONTROL_RELEASE> release;
        SendCmd(release);
        if (connection != nullptr) connection->Close();
        if (CLog* log = Log()) log->info("CDetectorQ2::disconnect device");
    }
    if (!timedOut) Post(corvomsg::kMsgDeviceInitFailed);
    FailTask(ids::Cmd_Connect, code);
    if (connection != nullptr) connection->AbortAcquire();
    if (timedOut) Shared().currentCommand.store(0, std::memory_order_relaxed);
    Shared().connectPendingReady.store(false, std::memory_order_relaxed);
    UpdateDetectorState(ids::Enm_State_Unknown, false);
    WriteAttrInt(ids::Attr_ConnState, 0);
    return false;
}

// Brings the panel's stored offset base in line with the configured one, for products of the
// kOffsetBaseFromIni family only. It needs the record that AfterRead has just filled, so it runs
// after the configuration is adopted. With 400 in the panel and 100 configured, the block is
// written with 100; with equal values nothing is sent.
void CCorvoConnectFlow::WriteOffsetBaseIfChanged()
{
    if (!InFamily(CorvoFamily::kOffsetBaseFromIni, ReadAttrInt(ids::Cfg_ProductNo))) return;
    const int32_t wanted = Shared().offsetBase.load(std::memory_order_relaxed);
    // Filled under the lock and sent after it is given back: the send and the wait of up to 6 s
    // must not hold up other users of the attributes.
    q2::DeviceConfigBlock block{};
    {
        CAutoLock lock(AttrLock());
        const int32_t old = Records().userRom.OffsetBase;
        if (old == wanted) return;
        if (CLog* log = Log()) log->info("CDetectorQ2::UPDATE OFFSETBASE: [%d] -> [%d] ", old, wanted);
        // The whole write record is encoded along with this field, so every other value it holds
        // at this moment goes into the panel's ROM too.
        Records().userRomWrite.OffsetBase = wanted;
        EncodeDeviceConfig(Records().userRomWrite, Records().userConfigBlock);
        block = Records().userConfigBlock;
    }
    q2::CQ2Request_WriteDRConfig write(q2::Q2CMD_WRITE_ROM_T, block);
    // A write that could not be sent leaves nothing to wait for. The connect goes on either way,
    // as this method reports no result.
    if (!SendCmd(write)) return;
    // The answer is not looked at; the poll only gives the panel its time.
    const uint32_t start = platform::GetTickCount();
    int32_t result = 0;
    while (platform::TicksSince(start) < connect_flow::kOffsetBaseWriteMs) {
        if (d.GetAck(q2::Q2CMD_WRITE_ROM_T, &result, true)) break;
        // Polls every 10 ms; a pause that returns false ends the wait before the 6 s are over.
        if (!PauseOnMachine(10)) break;
    }
}

void CCorvoConnectFlow::LogPanelVersions()
{
    CLog* log = Log();
    if (log == nullptr) return;
    // A copy taken under the lock, so that the strings passed to the log cannot change while they
    // are being formatted.
    DeviceConfigRecord rom;
    {
        CAutoLock lock(AttrLock());
        rom = Records().userRom;
    }
    log->info("CDetectorQ2::FPD Serial No: %s ", rom.SerialNo.c_str());
    log->info("CDetectorQ2::SDK Version : %s ", connect_flow::kDriverVersion);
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
const CCorvoConnectFlow::Waits::Wait CCorvoConnectFlow::Waits::kInitDevice[4] = {
    {.name = "InitDevice stop", .step = 1, .answer = stepwait::AnswerTo(q2::Q2CMD_STOP),
     .limit = stepwait::Exactly(static_cast<int32_t>(connect_flow::kInitStepMs[0])),
     .silence = {.ops = {stepwait::Next()}, .result = 0},
     .error = {.ops = {stepwait::Clear(), stepwait::Guard(&CCorvoConnectFlow::SendInitRead), stepwait::Stamp()}, .result = 0},
     .success = {.ops = {stepwait::Clear(), stepwait::Guard(&CCorvoConnectFlow::SendInitRead), stepwait::Stamp()}, .result = 0}},
    {.name = "InitDevice read", .step = 2, .answer = stepwait::AnswerTo(q2::Q2CMD_READ),
     .limit = stepwait::Exactly(static_cast<int32_t>(connect_flow::kInitStepMs[1])),
     .silence = {.ops = {stepwait::Next()}, .result = 0},
     .error = {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::Read device configuration failed, error code:%d", drv::LogArgs::kCode),
                       stepwait::FailWith(&CCorvoConnectFlow::InitRefused, drv::kAnswerCode)},
               .result = 0},
     .success = {.ops = {stepwait::Guard(&CCorvoConnectFlow::AdoptInitConfig), stepwait::Clear(), stepwait::Guard(&CCorvoConnectFlow::SendGainListQuery), stepwait::Stamp()},
                 .result = 0}},
    {.name = "InitDevice gain list", .step = 3, .answer = stepwait::AnswerTo(q2::Q2CMD_MANAGE_FILE),
     .limit = stepwait::Exactly(static_cast<int32_t>(connect_flow::kInitStepMs[2])),
     .silence = {.ops = {stepwait::Next()}, .result = 0},
     .error = {.ops = {stepwait::Call(&CCorvoConnectFlow::NoteHwGainTemplate), stepwait::Clear(), stepwait::Guard(&CCorvoConnectFlow::SendDefectListQuery),
                       stepwait::Stamp()},
               .result = 0},
     .success = {.ops = {stepwait::Call(&CCorvoConnectFlow::NoteHwGainTemplate), stepwait::Clear(), stepwait::Guard(&CCorvoConnectFlow::SendDefectListQuery),
                         stepwait::Stamp()},
                 .result = 0}},
    {.name = "InitDevice defect list", .step = 4, .answer = stepwait::AnswerTo(q2::Q2CMD_MANAGE_FILE),
     .limit = stepwait::Exactly(static_cast<int32_t>(connect_flow::kInitStepMs[3])),
     .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Write(LogLevel::Info, "CDetectorQ2::Init device failed:(time:%d)!", drv::LogArgs::kElapsed),
                         stepwait::FailWith(&CCorvoConnectFlow::InitTimedOut, fpd::kResponseTimeout)},
                 .result = 0},
     .error = {.ops = {stepwait::Call(&CCorvoConnectFlow::NoteHwDefectTemplate), stepwait::Call(&CCorvoConnectFlow::ApplyConnectCorrection),
                       stepwait::Guard(&CCorvoConnectFlow::FinishInit)},
               .result = 1},
     .success = {.ops = {stepwait::Call(&CCorvoConnectFlow::NoteHwDefectTemplate), stepwait::Call(&CCorvoConnectFlow::ApplyConnectCorrection),
                         stepwait::Guard(&CCorvoConnectFlow::FinishInit)},
                 .result = 1}}};

// The first three steps have the result 0 whatever their answer, so the machine stays here through
// all of them. Only the answer to the defect list can give 1, and only when FinishInit returns
// true.
int32_t CCorvoConnectFlow::InitDevice() { return StepWaits().Run(*this, Waits::kInitDevice).result != 0; }

bool CCorvoConnectFlow::SendInitRead()
{
    q2::CQ2RequestT<q2::Q2CMD_READ> read;
    return SendCmd(read);
}

// Runs as a guard before the table clears the stored answers, because it takes the configuration
// out of the stored answer to the read. False means the connect has already been ended by
// InitFailed, and the gain list must not be asked for.
bool CCorvoConnectFlow::AdoptInitConfig()
{
    CDataBlock answer;
    const int32_t read = Link().Responses().Find(q2::Q2CMD_READ, answer)
                             ? AfterRead(answer.Data(), answer.Length(), false)
                             : fpd::kInvalidParamValue;
    // An answer that is no longer stored counts as kInvalidParamValue and ends the connect like a
    // block that AfterRead refuses.
    if (read != 0) {
        if (CLog* log = Log()) log->warn("CDetectorQ2::AfterRead failed!");
        InitFailed(read, false);
        return false;
    }
    WriteOffsetBaseIfChanged();
    LogPanelVersions();
    int32_t hwOffsetType = 0;
    {
        CAutoLock lock(AttrLock());
        hwOffsetType = Records().userRom.HWOffsetType;
    }
    // The panel's configured offset type selects at most one of the two offset bits. Any other
    // type adds none, and ApplyConnectCorrection later judges the sum of all the bits noted.
    if (hwOffsetType == ids::Enm_OffsetType_Post)
        Shared().requestedCorrectOption.fetch_or(ids::Enm_CorrectOp_HW_PostOffset, std::memory_order_relaxed);
    if (hwOffsetType == ids::Enm_OffsetType_Pre)
        Shared().requestedCorrectOption.fetch_or(ids::Enm_CorrectOp_HW_PreOffset, std::memory_order_relaxed);
    return true;
}

bool CCorvoConnectFlow::SendGainListQuery()
{
    q2::CQ2Request_ManageFile gain(q2::kManageFileList, ids::Enm_File_Gain, 0);
    return SendCmd(gain);
}

// Uses the same command as the gain list query, so the two answers cannot be told apart by their
// command. The table clears the stored answers before this is sent; otherwise the gain list's
// answer would pass for this one.
bool CCorvoConnectFlow::SendDefectListQuery()
{
    q2::CQ2Request_ManageFile defect(q2::kManageFileList, ids::Enm_File_Defect, 0);
    return SendCmd(defect);
}

// Goes by the attribute and not by the result of the list query, which is why the table calls it
// after a refusal as well as after a success.
void CCorvoConnectFlow::NoteHwGainTemplate()
{
    if (ReadAttrInt(ids::Attr_HwTmpl_Gain_Enable) != 0)
        Shared().requestedCorrectOption.fetch_or(ids::Enm_CorrectOp_HW_Gain, std::memory_order_relaxed);
}

void CCorvoConnectFlow::NoteHwDefectTemplate()
{
    if (ReadAttrInt(ids::Attr_HwTmpl_Defect_Enable) != 0)
        Shared().requestedCorrectOption.fetch_or(ids::Enm_CorrectOp_HW_Defect, std::memory_order_relaxed);
}

// This and InitTimedOut give InitFailed the one-argument form the wait table calls. The first gets
// the code of the panel's answer, the second the timeout code, and each selects its own order of
// steps in InitFailed.
void CCorvoConnectFlow::InitRefused(int32_t code) { InitFailed(code, false); }

void CCorvoConnectFlow::InitTimedOut(int32_t code) { InitFailed(code, true); }

// Chooses the correction option once all bits are noted. If the panel's settings ask for one of
// the two lowest bits and the sum differs from the current option, the sum is taken over whole.
// Otherwise a first connect uses the configured default and a reconnect the option already in
// force.
void CCorvoConnectFlow::ApplyConnectCorrection()
{
    const int32_t requested = Shared().requestedCorrectOption.load(std::memory_order_relaxed);
    const auto mode = Modes().Current();
    const int32_t kind = mode != nullptr ? mode->GetMode() : 0;
    const bool generating = kind == corvomode::kGainTemplate || corvomode::IsDefectGeneration(kind);
    if ((requested & 0x3) != 0 && requested != ReadAttrInt(ids::Attr_CurrentCorrectOption)) {
        WriteAttrInt(ids::Attr_CurrentCorrectOption, requested);
        SetCorrectOption(requested);
        // Templates being generated under the old option no longer fit the new one, so a running
        // gain or defect calibration is finished off and its abort posted.
        if (generating) {
            if (CLog* log = Log())
                log->warn("Correction Option changed during calibration process, abort calibration");
            Shared().abortPending.store(false, std::memory_order_relaxed);
            if (IFpdCalibration* calibration = Calibration()) calibration->FinishGenerationProcess();
            Post(corvomsg::kMsgAbortCalibration);
        }
        return;
    }
    const bool reconnecting = Shared().reconnecting.load(std::memory_order_relaxed);
    // The option is left alone when the link comes back in the middle of a generation, so that the
    // remaining frames are taken like the earlier ones.
    if (reconnecting && generating) return;
    const int32_t option =
        reconnecting ? ReadAttrInt(ids::Attr_CurrentCorrectOption) : ReadAttrInt(ids::Cfg_DefaultCorrectOption);
    // Only the upper 16 bits are carried over: 0x00010001 becomes 0x00010000. If that option
    // cannot be set, the detector falls back to 0, no correction, and the connect still goes on.
    if (SetCorrectOption(static_cast<int32_t>(static_cast<uint32_t>(option) & 0xFFFF0000u)) != 0) {
        WriteAttrInt(ids::Attr_CurrentCorrectOption, 0);
        SetCorrectOption(0);
        if (CLog* log = Log()) log->warn("CDetectorQ2::switch corrction template failed");
    }
}

bool CCorvoConnectFlow::FinishInit()
{
    // With the command channel down, an image channel state of LowRate or higher is reported as
    // NotConnected. A lower image channel state is passed on as it is.
    const int32_t imageChannel = ReadAttrInt(ids::Attr_ConnState_ImgCh);
    const int32_t connState =
        ReadAttrInt(ids::Attr_ConnState_CmdCh) == 0 && imageChannel >= FpdConnState_LowRate ? FpdConnState_NotConnected : imageChannel;
    WriteAttrInt(ids::Attr_ConnState, connState);
    if (connState == FpdConnState_OK) {
        // Set before the success is reported, so that a client reacting to the event already finds
        // the connect marked as done.
        Shared().connectDone.store(true, std::memory_order_relaxed);
        SucceedTask(ids::Cmd_Connect);
        Shared().currentCommand.store(0, std::memory_order_relaxed);
        Shared().backgroundCommand.store(0, std::memory_order_relaxed);
        // A reset includes a new connect. Its own task has stayed open until now and ends with
        // this one, after the connect's success.
        if (Shared().correctionTransaction.load(std::memory_order_relaxed) == ids::Cmd_Reset) {
            SucceedTask(ids::Cmd_Reset);
            Shared().correctionTransaction.store(0, std::memory_order_relaxed);
        }
        return true;
    }
    // Every step was answered, yet the channels are not OK. Unlike InitFailed, this path neither
    // releases control nor closes the link; it aborts the acquisition and fails the task with the
    // image channel's code.
    if (CLog* log = Log()) log->info("CDetectorQ2::ConnState not ready[%d], Connect task failed", connState);
    Post(corvomsg::kMsgDeviceInitFailed);
    FailTask(ids::Cmd_Connect, fpd::kImageChannelBreak);
    if (IFpdConnection* connection = Connection()) connection->AbortAcquire();
    Shared().connectPendingReady.store(false, std::memory_order_relaxed);
    Shared().currentCommand.store(0, std::memory_order_relaxed);
    UpdateDetectorState(ids::Enm_State_Unknown, false);
    WriteAttrInt(ids::Attr_ConnState, 0);
    return false;
}

// --- After a connect ---------------------------------------------------------

bool CCorvoConnectFlow::CancelGenerationOnBreak(const char* const texts[3])
{
    // Ends a template generation that the break has cut, and returns true if there was one, upon
    // which the callers go back to the plain mode. The texts are taken by kind: 0 offset, 1 gain,
    // 2 defect. In each case the pending check for a held frame is dropped, since a frame of a
    // cancelled generation has no further use.
    const auto mode = Modes().Current();
    const int32_t kind = mode != nullptr ? mode->GetMode() : 0;
    CLog* log = Log();
    if (kind == corvomode::kOffsetTemplate) {
        FailTask(ids::Cmd_OffsetGeneration, fpd::kImageChannelBreak);
        Shared().orphanCheckPending.store(false, std::memory_order_relaxed);
        if (log != nullptr) log->info("%s", texts[0]);
        return true;
    }
    if (kind == corvomode::kGainTemplate || kind == corvomode::kDefectTemplate) {
        const bool gain = kind == corvomode::kGainTemplate;
        // Offset generation is a task of its own and fails as one. Gain and defect calibrations
        // are transactions, ended by this event with 1 or 2 as their kind and by resetting the
        // transaction attribute.
        d.FireEvent(ids::Evt_TransactionAborted, gain ? 1 : 2, fpd::kImageChannelBreak);
        Shared().orphanCheckPending.store(false, std::memory_order_relaxed);
        WriteAttrInt(ids::Attr_CurrentTransaction, 0);
        if (log != nullptr) log->info("%s", texts[gain ? 1 : 2]);
        return true;
    }
    return false;
}

int32_t CCorvoConnectFlow::OnConnectFailed()
{
    // The order is fixed by CancelGenerationOnBreak: offset, gain, defect.
    static const char* const kTexts[3] = {
        "CDetectorQ2::Generate offset template task canceled due to rebuid connection failed!",
        "CDetectorQ2::Gain calibration task canceled due to rebuid connection failed!",
        "CDetectorQ2::Defect calibration task canceled due to rebuid connection failed!",
    };
    if (CancelGenerationOnBreak(kTexts)) d.InstallPlainMode();
    if (CLog* log = Log()) log->debug("CDetectorQ2::Connect failed Release Control");
    q2::CQ2RequestT<q2::Q2CMD_CONTROL_RELEASE> release;
    SendCmd(release);
    return 1;
}

// Picks one of three ways on after a connect. A gain or defect calibration in progress is resumed
// and the detector stays busy; a break that may have left a frame in the panel leads to the check
// for it; otherwise the detector is Ready at once.
int32_t CCorvoConnectFlow::OnEnterConnected()
{
    Shared().outExpIdle.store(true, std::memory_order_relaxed);
    Shared().commandChannelBreakDeferred.store(false, std::memory_order_relaxed);
    // A held frame asked for on an earlier connection that broke before its
    // re-send ended: what arrives now is not that frame.
    Shared().orphanPending.store(false, std::memory_order_relaxed);
    Shared().heldFrameHandoff.store(0, std::memory_order_release);
    const auto mode = Modes().Current();
    const int32_t kind = mode != nullptr ? mode->GetMode() : 0;
    if (kind == corvomode::kGainTemplate || kind == corvomode::kDefectTemplate) {
        Post(kind == corvomode::kGainTemplate ? corvomsg::kMsgBackToGain : corvomsg::kMsgBackToDefect);
        MarkBusy();
        return 1;
    }
    if (Shared().orphanCheckPending.load(std::memory_order_relaxed)) {
        // Reset before the request goes out. Done afterwards, it could wipe out an answer that had
        // already arrived.
        ResetAckState();
        CQ2Request_OrphanImageCheck check;
        SendCmd(check);
        // Used up by one request, whatever its outcome, so that a later connect asks again only
        // after another break has set it.
        Shared().orphanCheckPending.store(false, std::memory_order_relaxed);
        return 1;
    }
    Post(corvomsg::kMsgNoLeftOverCheck);
    MarkReady();
    return 1;
}

// The check for a frame the panel still holds: taken, the panel's push
// that follows says which (0); a refusal or silence leaves it Ready (1).
const CCorvoConnectFlow::Waits::Wait CCorvoConnectFlow::Waits::kCheckOrphanImage{
    .name = "CheckOrphanImage", .step = 1, .answer = stepwait::AnswerTo(q2::Q2CMD_ORPHAN_IMAGE_CHECK),
    .limit = stepwait::Exactly(static_cast<int32_t>(connect_flow::kOrphanCheckMs)),
    .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Write(LogLevel::Info, "CDetectorQ2::Check orphan image timeout."),
                        stepwait::ToState(ids::Enm_State_Ready)},
                .result = 1},
    .error = {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::Check orphan image failed, error code:%d", drv::LogArgs::kCode),
                      stepwait::ToState(ids::Enm_State_Ready)},
              .result = 1},
    .success = {.result = 0}};

// Here 1 is the outcome without a frame, after a refusal or silence, while an accepted check gives
// 0 just like a wait still running. This is the reverse of WaitReplenish, where 1 means that the
// frame is coming.
int32_t CCorvoConnectFlow::CheckOrphanImage() { return StepWaits().Run(*this, Waits::kCheckOrphanImage).result != 0; }

int32_t CCorvoConnectFlow::OnNoOrphanImage()
{
    if (CLog* log = Log()) log->info("CDetectorQ2::No orphan image.");
    MarkReady();
    return 1;
}

int32_t CCorvoConnectFlow::RequestOrphanImage()
{
    if (IImageComposer* composer = d.Composer()) composer->ClearAll();
    // The lost-packet planning starts afresh with the frame asked for again:
    // cycles used up on an earlier frame would leave its lost packets unasked.
    d.RetransControler().Reset();
    MarkBusy();
    ResetAckState();
    IImageComposer* composer = d.Composer();
    // The request names the first and last packet, counted from 0: 1000 packets ask for 0 to 999.
    // Without a composer, or with a count of 0, the last number is held at 0 rather than going to
    // -1.
    const int32_t packets = composer != nullptr ? composer->PacketCount() : 0;
    const int32_t last = std::max(packets - 1, 0);
    // The re-sent frame is the held one from the request on: the panel may
    // send it before the machine takes the answer.
    Shared().orphanPending.store(true, std::memory_order_relaxed);
    // Stored after orphanPending and with release order, so that a thread reading this value with
    // acquire order also sees that flag set. Both must be in place before the request is sent.
    Shared().heldFrameHandoff.store(kHeldFrameAwaitingAnswer, std::memory_order_release);
    // Packet numbers travel as 16 bits, so the last one must not exceed 65535.
    CQ2Request_Replenish replenish(0, static_cast<uint16_t>(last));
    SendCmd(replenish);
    if (CLog* log = Log()) log->debug("CDetectorQ2::Request Replenish from %d to %d...", 0, last);
    return 1;
}

// The re-send of a held frame: the answer is dropped; taken, the frame
// comes (1); a refusal or silence ends the fetch, Ready (0).
const CCorvoConnectFlow::Waits::Wait CCorvoConnectFlow::Waits::kWaitReplenish{
    .name = "WaitReplenish", .step = 1, .answer = stepwait::AnswerTo(q2::Q2CMD_REPLENISH),
    .limit = stepwait::Exactly(static_cast<int32_t>(connect_flow::kReplenishMs)),
    .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Write(LogLevel::Info, "CDetectorQ2::Wait replenish timeout."),
                        stepwait::Call(&CCorvoConnectFlow::EndHeldFrameFetch)},
                .result = 0},
    .error = {.ops = {stepwait::Drop(), stepwait::Write(LogLevel::Info, "CDetectorQ2::Replenish failed, error code:%d", drv::LogArgs::kCode),
                      stepwait::Call(&CCorvoConnectFlow::EndHeldFrameFetch)},
              .result = 0},
    .success = {.ops = {stepwait::Drop(), stepwait::Call(&CCorvoConnectFlow::TakeReplenished)}, .result = 1}};

int32_t CCorvoConnectFlow::WaitReplenish() { return StepWaits().Run(*this, Waits::kWaitReplenish).result != 0; }

void CCorvoConnectFlow::TakeReplenished()
{
    Shared().lastImageTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    // A frame that came with the answer left its message here; posted now,
    // it is taken once the machine is acquiring.
    const uint32_t owed = Shared().heldFrameHandoff.exchange(0, std::memory_order_acq_rel);
    // Three values are possible: 0 for nothing owed, the awaiting mark when the frame has not come
    // in yet, or the id of a message left by a frame that was faster than the answer. Only the
    // last is posted, and the exchange ensures that it is taken once.
    if (owed != 0 && owed != kHeldFrameAwaitingAnswer) Post(owed);
}

void CCorvoConnectFlow::EndHeldFrameFetch()
{
    // No re-send comes: later frames are not the held one.
    Shared().heldFrameHandoff.store(0, std::memory_order_release);
    Shared().orphanPending.store(false, std::memory_order_relaxed);
    // Posted before MarkReady: the machine is told that the fetch is over, although no frame came
    // of it.
    Post(corvomsg::kMsgLeftOverFetched);
    MarkReady();
}

// Tries to win back a link that broke while it was in use, by a resync in the middle of a
// reconnect. It does nothing outside a reconnect, while the connection counts as NotConnected, or
// within 6 s of the last attempt. The wait for the answer runs inside this call, for up to 3 s,
// and 1 is returned only when the panel accepted.
int32_t CCorvoConnectFlow::TryRecover()
{
    if (!Shared().reconnecting.load(std::memory_order_relaxed) || ReadAttrInt(ids::Attr_ConnState) == ids::Enm_ConnState_NotConnected ||
        platform::TicksSince(m_recoverTick.load(std::memory_order_relaxed)) < connect_flow::kRecoverEveryMs)
        return 0;
    // Old answers go first, as a resync answer left from before would be taken for the one to this
    // request.
    Link().Responses().Clear();
    Link().SetSequenceNumber(drv::kSyncSequence);
    q2::CQ2Request_SyncSeqNo sync;
    if (!SendCmd(sync)) {
        // The link still stands on the number reserved for the resync and is moved on, so that the
        // next command does not use it. The recover tick is not stamped either, so the next call
        // may try again without the 6 s pause.
        Link().AdvanceSequenceNumber();
        return 0;
    }
    const uint32_t start = platform::GetTickCount();
    m_recoverTick.store(start, std::memory_order_relaxed);
    // Starts at a value that is not success. Unlike the first connect, which accepts any answer,
    // recovery needs a result of 0.
    int32_t result = -1;
    bool answered = false;
    while (!answered && platform::TicksSince(start) <= connect_flow::kRecoverAnswerMs) {
        answered = d.GetAck(q2::Q2CMD_SYNCSEQNO, &result, false);
        if (!answered && !PauseOnMachine(1)) return 0;
    }
    if (!answered || result != 0) return 0;
    // The same three steps as StopAfterSync, so the initialisation can go on from the stop just as
    // after a first connect.
    Shared().requestedCorrectOption.store(0, std::memory_order_relaxed);
    Shared().ackTimeout.store(connect_flow::kInitAckMs, std::memory_order_relaxed);
    d.SendStop();
    return 1;
}

// Watchdog for a panel that has stopped answering. It returns 0 on every path and moves the
// machine only through the messages it posts. States without an established link and a disconnect
// under way are left out, because silence is normal there.
int32_t CCorvoConnectFlow::WatchCommandChannel()
{
    const int32_t state = MachineState();
    if (IsOneOf(static_cast<uint32_t>(state), {corvostate::kSearching, corvostate::kDisconnected,
                                               corvostate::kConnecting, corvostate::kInitialisingDevice}) ||
        Shared().disconnectPending.load(std::memory_order_relaxed))
        return 0;
    const int32_t warning = ReadAttrInt(ids::Attr_Battery_PowerWarnStatus);
    const int32_t shown = m_shownPowerWarning.load(std::memory_order_relaxed);
    if (warning != shown) {
        // Fires only when the warning leaves 0. A change from 0 to 2 is reported, one from 2 to 3
        // is not, and a return to 0 makes the next warning count again.
        if (shown == 0) d.FireEvent(ids::Evt_LowBattery, 0);
        m_shownPowerWarning.store(warning, std::memory_order_relaxed);
    }
    CAttr* commandChannel = d.Attribute.GetAt(ids::Attr_ConnState_CmdCh);
    CAttr* inspect = d.Attribute.GetAt(ids::Cfg_OfflineInspectTimeout);
    // Acts only while the command channel is shown as up. The break handling below sets it to 0,
    // so one silence is handled once and not on every tick.
    if (commandChannel == nullptr || inspect == nullptr || commandChannel->GetInt() != 1) return 0;
    // Signed on purpose: an answer stamped after this tick read counts as
    // fresh, not as four billion milliseconds old.
    const int32_t silentMs = static_cast<int32_t>(platform::GetTickCount() -
                                                  Shared().lastAnswerTick.load(std::memory_order_relaxed));
    // The setting is in seconds and the comparison is strict: with 10, a silence of 10000 ms still
    // passes and 10001 ms is a break.
    if (!(silentMs > inspect->GetInt() * 1000)) return 0;
    WriteAttrInt(ids::Attr_ConnState_CmdCh, 0);
    UpdateDetectorState(ids::Enm_State_Unknown, false);
    // A pause between the images of a cycle counts as acquiring elsewhere but is left out here, so
    // its task is not failed at this point.
    if (IsAcquiringState(state) && state != static_cast<int32_t>(corvostate::kBetweenCycleImages)) {
        // Its frames with the calibration plug-in are given up before its
        // end is posted: none reaches the client after that end.
        d.GiveUpEarlierFrames();
        FailTask(fpd::kImageChannelBreak);
        Post(corvomsg::kMsgAcquisitionAbandoned);
    }
    // Asks for a held-frame check after the next connect, except in the two reset states. It has
    // to come before CancelGenerationOnBreak, which takes the flag back for a cancelled
    // generation; in the other order the flag would survive.
    if (state != static_cast<int32_t>(corvostate::kResetWaitingStart) &&
        state != static_cast<int32_t>(corvostate::kResetReadingConfig))
        Shared().orphanCheckPending.store(true, std::memory_order_relaxed);
    static const char* const kTexts[3] = {
        "CDetectorQ2::Generate offset template task canceled due to connection break!",
        "CDetectorQ2::Gain calibration task canceled due to connection break!",
        "CDetectorQ2::Defect calibration task canceled due to connection break!",
    };
    if (CancelGenerationOnBreak(kTexts)) d.InstallPlainMode();
    if (IFpdConnection* connection = Connection()) {
        const uint8_t stopImages[2] = {0, 0};
        connection->SendImageChannel(stopImages, 2);
        connection->AbortAcquire();
    }
    if (CLog* log = Log()) log->debug("CDetectorQ2::Close TCP connection");
    Shared().connectPendingReady.store(false, std::memory_order_relaxed);
    // Posted last, behind kMsgAcquisitionAbandoned. The machine has then left the acquisition
    // before it handles the break, and OnConnectionLost does not end the same task twice.
    Post(corvomsg::kMsgConnectionBroken);
    return 0;
}

// The first part is a range and so depends on the order of the states: one inserted between
// kClearedWaitingExposure and kHardwarePostSent counts as acquiring without any change here.
// Acquiring states outside the range have to be listed by hand.
bool CCorvoConnectFlow::IsAcquiringState(int32_t state)
{
    return (state >= static_cast<int32_t>(corvostate::kClearedWaitingExposure) &&
            state <= static_cast<int32_t>(corvostate::kHardwarePostSent)) ||
           IsOneOf(static_cast<uint32_t>(state), {corvostate::kBetweenCycleImages, corvostate::kOffsetCapture,
                                                  corvostate::kOffsetCycleCapture, corvostate::kOutExpArmed});
}

int32_t CCorvoConnectFlow::OnConnectionLost()
{
    // The link broke while the panel exposed or sent the acquisition's
    // frames (the image channel's break, or the command channel's): none of
    // them comes now, and the wait for a connect has no way back into the
    // acquisition. Its task ends with the channel's break, as the watchdog
    // ends it, rather than staying open for good. The watchdog's own loss
    // has left the acquisition before its kMsgConnectionBroken, so it is not ended twice.
    const int32_t command = Shared().currentCommand.load(std::memory_order_relaxed);
    const bool acquiring = IsAcquiringState(MachineState());
    // Its frames with the calibration plug-in are given up before its end:
    // none reaches the client after that end.
    if (acquiring) d.GiveUpEarlierFrames();
    // With no current command or no current task there is nothing open to fail, and only the
    // earlier frames are given up.
    if (acquiring && command != 0 && ReadAttrInt(ids::Attr_CurrentTask) != 0) {
        if (CLog* log = Log()) log->info("CDetectorQ2::Acquisition ended by the connection's break");
        FailTask(command, fpd::kImageChannelBreak);
        Shared().currentCommand.store(0, std::memory_order_relaxed);
    }
    return 1;
}

// Opens a broadcast link on behalf of another command, such as a factory configuration read before
// any connect. A refusal therefore fails whichever command is current and not Cmd_Connect.
int32_t CCorvoConnectFlow::StartConnectBC()
{
    const int32_t r = OpenConnection("CDetectorQ2::StartConnectBC ", connect_flow::kBroadcastAddress, drv::ConnectExtras::kNone);
    if (r != 0) return ConnectRefused(Shared().currentCommand.load(), r);
    // Starts the silence afresh. A tick left from an earlier connection could make
    // WatchCommandChannel see a break on the new one.
    Shared().lastAnswerTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    Shared().ackTimeout.store(connect_flow::kSyncWaitMs, std::memory_order_relaxed);
    BroadcastSyncSeqNo();
    return 1;
}

// The broadcast connect's sequence resync: answered, the factory
// configuration is read (1); silence ends the connect, the detector
// Unknown.
const CCorvoConnectFlow::Waits::Wait CCorvoConnectFlow::Waits::kWaitSyncSeqNoBC{
    .name = "WaitSyncSeqNoBC", .step = 1, .answer = stepwait::AnswerTo(q2::Q2CMD_SYNCSEQNO), .limit = stepwait::ExactlyWait(),
    .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Post(corvomsg::kMsgConnectFailed),
                        stepwait::Write(LogLevel::Alarm, "CDetectorQ2::Connect failed wiat:%dms!", drv::LogArgs::kLimit),
                        stepwait::Call(&CCorvoConnectFlow::EndFailedSyncBC)},
                .result = 0},
    .error = {.ops = {stepwait::Stamp(), stepwait::Call(&CCorvoConnectFlow::StartFactoryReadAfterSync)}, .result = 1},
    .success = {.ops = {stepwait::Stamp(), stepwait::Call(&CCorvoConnectFlow::StartFactoryReadAfterSync)}, .result = 1}};

int32_t CCorvoConnectFlow::WaitSyncSeqNoBC() { return StepWaits().Run(*this, Waits::kWaitSyncSeqNoBC).result != 0; }

// Run by the table as a plain call and not as a guard like the senders of the initialisation, so
// the wait's result is 1 once the resync is answered.
bool CCorvoConnectFlow::StartFactoryReadAfterSync() { return d.Flows().Config().StartReadFactoryRom(); }

// Differs from EndFailedSync during a reconnect: no task is failed and the connection is not
// touched, only the attributes change. Otherwise the link is closed, and after the pause the
// failure goes to the current task instead of to Cmd_Connect.
void CCorvoConnectFlow::EndFailedSyncBC()
{
    if (!Shared().reconnecting.load(std::memory_order_relaxed)) {
        if (IFpdConnection* connection = Connection()) connection->Close();
        PauseOnMachine(connect_flow::kFailedSyncPauseMs);
        FailTask(fpd::kResponseTimeout);
    }
    UpdateDetectorState(ids::Enm_State_Unknown, false);
    WriteAttrInt(ids::Attr_ConnState, 0);
}

// The order here is what the client sees: first the end of a running generation, then the detector
// as Unknown, then the cancelling of the task that was cut, and last the success of the disconnect
// itself. Moving the link's release or the dropping of frames behind these reports could let a
// frame arrive after its task has ended.
int32_t CCorvoConnectFlow::DisConnect()
{
    // A running offset generation ends here, cancelled; a calibration task
    // whose end waits for the switch back reports it here.
    d.Flows().Templates().EndCalibrationOnDisconnect();
    // The task the disconnect cuts: the running one, unless its end has
    // been reported (by what the machine did before it took the
    // disconnect). It is left current until here, so that such an end is
    // its own and not the disconnect's.
    const int32_t cut = Shared().currentCommand.TakeRunning();
    // All three are reset before the link is released, so that nothing which runs during the
    // release still takes the detector for connected or reconnecting.
    Shared().disconnectPending.store(false, std::memory_order_relaxed);
    Shared().connectDone.store(false, std::memory_order_relaxed);
    Shared().reconnecting.store(false, std::memory_order_relaxed);
    d.ReleaseControl();
    // No frame comes from the link now; what the acquisition left in its
    // slots and in the calibration plug-in reaches the client in no way.
    d.Flows().ImageChannel().DropCutAcquisition();
    // The close reports no channel down: without a link the detector is
    // Unknown (not the Busy of a task it cut) before any end is reported.
    UpdateDetectorState(ids::Enm_State_Unknown, false);
    WriteAttrInt(ids::Attr_ConnState, 0);
    // 0 means that no task was running, or that its end had already been reported; then only the
    // disconnect itself is reported.
    if (cut != 0) {
        if (CLog* log = Log()) log->info("CDetectorQ2::Task %d canceled by the disconnect", cut);
        CancelTask(cut);
    }
    SucceedTask(ids::Cmd_Disconnect);
    if (CLog* log = Log()) log->info("CDetectorQ2::DisConnect.");
    return 1;
}

int32_t CCorvoConnectFlow::OnEnterReady()
{
    const uint32_t now = platform::GetTickCount();
    // Starts the 60 s after which KeepAlive sends its first request.
    Shared().readyTick.store(now, std::memory_order_relaxed);
    // An acquisition that never reached its acquiring state leaves no frame
    // end behind for the next one.
    Shared().frameEndBeforeAnswer.store(-1, std::memory_order_relaxed);
    // The panel goes on with this generation in the background after the command itself is over.
    // Its clock starts here, and the message takes the machine out of Ready again.
    if (Shared().backgroundCommand.load(std::memory_order_relaxed) == ids::Cmd_HwGeneratePreOffsetTemplate) {
        Shared().backgroundTick.store(now, std::memory_order_relaxed);
        Post(corvomsg::kMsgPanelBusy);
    }
    // A command channel break that was put off while the machine was busy is delivered now. The
    // exchange clears the flag in the same step, so it is delivered once.
    if (Shared().commandChannelBreakDeferred.exchange(false, std::memory_order_relaxed))
        d.OnCommandChannelState(false, 0);
    d.ResumeReady();
    return 1;
}

// Sends a small read when the detector has been Ready for more than 60 s, which also gives
// WatchCommandChannel a recent answer to go by. It is held back while the detector is Unknown and
// during the two factory configuration commands. It returns 0 every time, as it never moves the
// machine.
int32_t CCorvoConnectFlow::KeepAlive()
{
    const uint32_t since = platform::TicksSince(Shared().readyTick.load(std::memory_order_relaxed));
    const int32_t command = Shared().currentCommand.load(std::memory_order_relaxed);
    if (since > connect_flow::kKeepAliveMs && d.State.Get() != ids::Enm_State_Unknown && command != ids::Cmd_ReadFactoryROM &&
        command != ids::Cmd_WriteFactoryROM) {
        // Stamped before the send and whatever its outcome, so a request that fails is not
        // repeated on every tick but after another 60 s.
        Shared().readyTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        q2::CQ2Request_ReadLivingTime living;
        SendCmd(living);
    }
    return 0;
}

} // namespace corvo
