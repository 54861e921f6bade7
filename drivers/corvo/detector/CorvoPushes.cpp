// The panel's pushes (frames it sends unasked, byte 2 0xA5), one handler
// per row; a push without a row posts kMsgUnknownPush. A field the payload lacks reads
// 0; a record copied whole (the Wi-Fi status, the power status) needs all
// its bytes or changes nothing.
//
// Threads: the connection's delivery thread.
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/modes/CorvoModeKinds.h"
#include "drivers/corvo/detector/CorvoReceive.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/q2/codecs/reports/WifiScanListReport.h"
#include "drivers/q2/codecs/status/PanelStatusRecords.h"
#include "drivers/q2/codecs/wifi/WifiRecordCodec.h"
#include "drivers/q2/common/Q2TransferPushes.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2FrameKind.h"
#include "drivers/shared/link/SendLoop.h"
#include "fpd/FpdResult.h"
#include "framework/util/OneOf.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace {

/// Connection states from which the panel's sleep is shown.
constexpr int32_t kConnStateKnown = ids::Enm_ConnState_LowRate;
/// Push 235's finished commands not named in Q2Command.h.
constexpr uint8_t kFinishedWifiScan = 102;
constexpr uint8_t kFinishedFileRead = 231;
/// The panel's pre-offset template run (push 235 for 236) by its phase.
constexpr uint8_t kPhaseFinished = 0;
constexpr uint8_t kPhaseBusy = 1;
constexpr uint8_t kPhaseRunning = 2;
// The execute-timeout detail is tested both for a finished Acq2 and for a finished template run;
// not-ready belongs to the template run alone and the abort to Acq2 alone.
constexpr uint8_t kTemplateNotReady = q2::kQ2DetailTemplateNotReady;
constexpr uint8_t kExecuteTimeout = q2::kQ2DetailExecuteTimeout;
constexpr uint8_t kTransferAborted = q2::kQ2DetailTransferAborted;
/// The message data an Acq2 failure carries as its second datum.
constexpr uint32_t kAcq2ImageFailed = 178;
constexpr uint32_t kAcq2TransferAborted = 142;
/// Text of the vibration warning (param1 fpd::kBadImageQuality).
constexpr const char* kVibrationText = "Image possible exist vibration";

/// Set by the panel's busy phase of its pre-offset run, cleared when that
/// run ends; one for the process, as the panel's own busy state is shared
/// by every detector object that watches it.
std::atomic<bool> g_busyPushSeen{false};

// A short payload cannot be told from one that carries a zero. A template-run push without its
// phase byte, for instance, is handled as kPhaseFinished.
uint8_t At(std::span<const uint8_t> p, size_t i) { return q2::ByteOr0(p, i); }

} // namespace

// Dispatches on the command byte. The handlers get a span, which owns no bytes, so none may keep
// it beyond the call. Stamping lastAnswerTick is left to each case: the sleep, wake-up and unknown
// pushes do not stamp it here, and the firmware and upload pushes do so only for some contents.
void CCorvoPushes::Handle(q2::CQ2Response& push)
{
    const std::span<const uint8_t> p = q2::WholePayload(push);
    const uint8_t cmd = q2::ByteAt(push.Cmd());
    switch (cmd) {
    case q2::Q2CMD_SLEEP: Sleep(p); break;
    case q2::Q2CMD_WAKEUP: Wakeup(p); break;
    case q2::Q2CMD_ACQ2:
    case q2::Q2CMD_ACQ2_PREEXP: SyncExposureDelay(p); break;
    case q2::Q2CMD_HEARTBEAT_PACKET_NOTICE: Heartbeat(p); break;
    case q2::Q2CMD_FREESYNC_BUSY: FreeSync(p); break;
    case q2::Q2CMD_INITIALIZATION: Initialization(p); break;
    case q2::Q2CMD_ONLINE:
        d.Shared().lastAnswerTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        // The channel is reported up only while its attribute still reads 0, so a push on a
        // channel already shown as up does not report it again.
        if (d.ReadAttrInt(ids::Attr_ConnState_CmdCh) == 0) d.OnCommandChannelState(true, 0);
        break;
    case q2::Q2CMD_FIRMWAREUPDATA: FirmwareDownload(p); break;
    case q2::Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG: HistoricalUpload(p); break;
    case q2::Q2CMD_ASYNC_CMD_FINISH: AsyncFinish(p); break;
    case q2::kQ2PushFreeSyncLine: FreeSyncLine(p); break;
    case q2::kQ2PushSyncExposureWindow: SyncExposureWindow(p); break;
    default: d.Post(corvomsg::kMsgUnknownPush); break;
    }
}

// The begin phase only moves the machine. The end phase stamps the tick and settles a running
// Cmd_Sleep before the machine and the shown state follow; other phase values change nothing.
void CCorvoPushes::Sleep(std::span<const uint8_t> p)
{
    switch (At(p, 0)) {
    case kPanelBegins:
        d.Post(corvomsg::kMsgGoEnteringSleep);
        break;
    case kPanelDone:
        d.Shared().sleepWakeTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        // Reported once: the answer or this push, whichever comes first.
        if (int32_t sleeping = ids::Cmd_Sleep; d.Shared().currentCommand.compare_exchange_strong(sleeping, 0))
            d.SucceedTask(ids::Cmd_Sleep);
        d.Post(corvomsg::kMsgPanelSleeping);
        // While the machine is disconnected the state is shown as Unknown, even though the panel
        // has just said that it sleeps.
        d.SetDetectorState(d.MachineState() == static_cast<int32_t>(corvostate::kDisconnected) ? ids::Enm_State_Unknown
                                                                                              : ids::Enm_State_Sleeping);
        break;
    default:
        break;
    }
}

// Only the end of the wake-up counts; a push for its beginning returns at once and leaves the
// tick, the command and the state alone.
void CCorvoPushes::Wakeup(std::span<const uint8_t> p)
{
    if (At(p, 0) != kPanelDone) return;
    d.Shared().sleepWakeTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    // The exchange takes the command only if it is still Cmd_Wakeup, in one atomic step, so two
    // threads cannot both report the success and another running command stays in place. On a
    // mismatch it writes the actual command into the local, which is why that is a throwaway.
    if (int32_t waking = ids::Cmd_Wakeup; d.Shared().currentCommand.compare_exchange_strong(waking, 0))
        d.SucceedTask(ids::Cmd_Wakeup);
    d.Post(corvomsg::kMsgPanelAwake);
    d.MarkReady();
}

// The panel names the delay as a big-endian 16-bit number: bytes 0x01 0xF4 give 500. It replaces
// whatever acqFrameInfo held, including the delay that SendOutExpAcq2 stored for its own request.
// An empty payload stores and reports 0.
void CCorvoPushes::SyncExposureDelay(std::span<const uint8_t> p)
{
    d.Shared().lastAnswerTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    const uint16_t delay = Be16Or0(p, 0);
    d.Shared().acqFrameInfo.store(delay, std::memory_order_relaxed);
    if (CLog* log = d.Log.Get()) log->info("CDetectorQ2::SyncExp: Get Delay Time(%d)", delay);
    d.FireEvent(ids::Evt_AmassingTime, delay);
}

// --- Heartbeat ----------------------------------------------------------------------

void CCorvoPushes::Heartbeat(std::span<const uint8_t> p)
{
    d.Shared().lastAnswerTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    if (d.ReadAttrInt(ids::Attr_ConnState_CmdCh) == 0) d.OnCommandChannelState(true, 0);
    switch (At(p, 0)) {
    case q2::kStatusItemGcuState: {
        const int32_t now = At(p, 1);
        const int32_t old = d.ReadAttrInt(ids::Attr_GCU_OnlineState);
        // Only the log line depends on a change; the attribute is written on each such heartbeat.
        if (old != now)
            if (CLog* log = d.Log.Get()) log->info("CDetectorQ2::PERIPHERAL GCU State Change from %d to %d", old, now);
        d.WriteAttrInt(ids::Attr_GCU_OnlineState, now);
        break;
    }
    case q2::kStatusItemWifiStatus:
        // Byte 0 is the item selector, so the record starts at byte 1 and the payload must be one
        // byte longer than the record.
        if (p.size() >= 1 + q2::kWifiStatusRecordSize) {
            CAutoLock lock(d.AttrLock());
            // Decoding works on a copy, and the stored record is touched only after it succeeded.
            // The lock covers copy, decoding and store, so no other holder can change the record
            // in between. The break leaves only the switch: the lock is released and
            // HeartbeatRelease still runs.
            q2::WifiLinkStatus link = d.Records().linkStatus;
            if (!q2::DecodeWifiLinkStatus(p.data() + 1, q2::kWifiStatusRecordSize, link)) break;
            q2::StoreLinkFields(d.Records().linkStatus, link);
        }
        break;
    case q2::kStatusItemPower:
        // The size check must come first: taking a fixed-size subspan beyond the payload's end is
        // undefined behaviour.
        if (p.size() >= 1 + q2::kPowerStatusRecordSize) PowerStatus(p.subspan<1, q2::kPowerStatusRecordSize>());
        break;
    default:
        break;
    }
    // Runs for every heartbeat, also one whose item is unknown or whose record was too short.
    HeartbeatRelease();
}

// Stores the record under the attribute lock and carries the sleep flag out of that scope, so the
// state update below runs after this lock has been released.
void CCorvoPushes::PowerStatus(std::span<const uint8_t, q2::kPowerStatusRecordSize> b)
{
    int32_t sleepFlag = 0;
    {
        CAutoLock lock(d.AttrLock());
        q2::PowerStatusRecord power;
        q2::DecodePowerStatus(b, power);
        q2::StorePowerStatus(d.Records().linkStatus, power);
        sleepFlag = power.sleepIndicator;
    }
    // Below this connection state the record is still stored, but its sleep flag does not change
    // the detector state.
    if (d.ReadAttrInt(ids::Attr_ConnState) < kConnStateKnown) return;
    // The record's sleep flag is the panel's push of its sleep or wake.
    d.UpdateDetectorState(sleepFlag != 0 ? ids::Enm_State_Sleeping : ids::Enm_State_Ready, true);
}

// Sends a release when heartbeats keep coming although the detector state is still Unknown. It
// holds back during a reconnect, within the configured time since the last stamp, and while the
// machine is in one of the three states listed below.
void CCorvoPushes::HeartbeatRelease()
{
    if (d.State.Get() != ids::Enm_State_Unknown || d.Shared().reconnecting.load(std::memory_order_relaxed)) return;
    // The setting is in seconds. The product is formed in 64 bits because a 32-bit one would
    // overflow from 2,147,484 s on. With a setting of 30 the limit is 30000 ms: an age of 30000
    // still returns, 30001 goes on.
    const int64_t limitMs = int64_t{d.ReadAttrInt(ids::Cfg_OfflineInspectTimeout)} * 1000;
    if (int64_t{platform::TicksSince(d.Shared().releaseTick.load(std::memory_order_relaxed))} <= limitMs) return;
    // Returning here leaves releaseTick as it was, so the first heartbeat after the machine leaves
    // these states can release without waiting out the limit again.
    if (IsOneOf(d.MachineState(), {static_cast<int32_t>(corvostate::kCheckingLeftOverImages),
                                   static_cast<int32_t>(corvostate::kInitialisingDevice),
                                   static_cast<int32_t>(corvostate::kFetchingLeftOverFrames)}))
        return;
    // Stamped before the send, whatever comes of it, so the following heartbeats wait out the full
    // limit instead of each sending a release.
    d.Shared().releaseTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    if (CLog* log = d.Log.Get()) log->debug("CDetectorQ2::State Unknow & recv hb, Release Control");
    CCorvoReceivePath{d}.SendRelease();
}

// --- Free sync ------------------------------------------------------------------------

void CCorvoPushes::FreeSync(std::span<const uint8_t> p)
{
    d.Shared().lastAnswerTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    CLog* log = d.Log.Get();
    // The order of these tests matters. Byte 1 is checked for a mistaken trigger before byte 0 is
    // checked for an exposure, so a push that carries both only reports the wrong trigger and
    // marks the detector ready; no acquisition is started.
    if (At(p, 0) == q2::kQ2FreeSyncProhibit) {
        if (log != nullptr) log->info("CDetectorQ2::FreeSync: Exposure Prohibit");
        d.FireEvent(ids::Evt_ExposureProhibit, 0);
        d.MarkBusy();
    } else if (At(p, 0) == q2::kQ2FreeSyncVibration) {
        if (log != nullptr) log->info("CDetectorQ2::FreeSync: Image possible exist vibration");
        // A warning only: the detector state and the running command stay as they are.
        d.FireEvent(ids::Evt_GeneralWarn, fpd::kBadImageQuality, 0, kVibrationText);
    } else if (At(p, 1) == q2::kQ2FreeSyncMistakenTrigger) {
        if (log != nullptr) log->info("CDetectorQ2::FreeSync: Exposure Enable (Mistaken trigger)");
        d.FireEvent(ids::Evt_WrongTrigger, 0);
        d.MarkReady();
    } else if (At(p, 0) == q2::kQ2FreeSyncExposure) {
        const uint16_t delay = Be16Or0(p, 2);
        // The same two bytes mean different things by sub-flow. Under FFNR they are the
        // acquisition delay itself and go to acqFrameInfo; otherwise they are the exposure line,
        // and FreeSyncStarted takes the delay from the ROM attribute instead.
        if (d.ReadAttrInt(ids::Attr_UROM_FreesyncSubFlow) == ids::Enm_FreesyncSubFlow_FFNR) {
            d.Shared().acqFrameInfo.store(delay, std::memory_order_relaxed);
            if (log != nullptr) log->info("CDetectorQ2::FFNR:Acq Delay Time %d", delay);
            FreeSyncStarted(false);
        } else {
            d.Shared().freeSyncExposureLine.store(delay, std::memory_order_relaxed);
            if (log != nullptr) log->info("CDetectorQ2::FreeSync: ELO %d", delay);
            FreeSyncStarted(true);
        }
    }
}

// Takes up an acquisition that the panel began by itself as if Cmd_StartAcq had been given. The
// delay and the command are stored before the message is posted, so that the machine finds both in
// place when it acts on the exposure request. With false the caller must have stored the delay
// already.
void CCorvoPushes::FreeSyncStarted(bool delayFromRom)
{
    if (delayFromRom)
        d.Shared().acqFrameInfo.store(d.ReadAttrInt(ids::Attr_UROM_SetDelayTime), std::memory_order_relaxed);
    d.WriteAttrInt(ids::Attr_CurrentTask, ids::Cmd_StartAcq);
    d.FireEvent(ids::Evt_TaskStartedByDetector, ids::Cmd_StartAcq);
    d.MarkBusy();
    d.Shared().currentCommand.store(ids::Cmd_StartAcq, std::memory_order_relaxed);
    d.Post(corvomsg::kMsgExposureRequest);
}

void CCorvoPushes::FreeSyncLine(std::span<const uint8_t> p)
{
    d.Shared().lastAnswerTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    if (At(p, 0) == q2::kQ2FreeSyncLineAnnounced) {
        d.Shared().freeSyncExposureState.store(kFreeSyncExposureAnnounced, std::memory_order_relaxed);
    } else if (At(p, 0) == q2::kQ2FreeSyncLineReported) {
        // Remembers whether an announcement came before this report: after one the state becomes
        // kFreeSyncExposureAnnouncedLine, without one kFreeSyncExposureLine. The store also uses
        // up the announcement, so a second report without a new one counts as unannounced.
        const bool armed = d.Shared().freeSyncExposureState.load(std::memory_order_relaxed) == kFreeSyncExposureAnnounced;
        d.Shared().freeSyncExposureState.store(armed ? kFreeSyncExposureAnnouncedLine : kFreeSyncExposureLine, std::memory_order_relaxed);
        const uint16_t line = Be16Or0(p, 9);
        d.Shared().freeSyncExposureLine.store(line, std::memory_order_relaxed);
        if (CLog* log = d.Log.Get()) log->info("CDetectorQ2::FreeSync3: ELO %d", line);
        FreeSyncStarted(true);
    }
}

// Two words have a meaning here; with another word only lastAnswerTick changes.
void CCorvoPushes::SyncExposureWindow(std::span<const uint8_t> p)
{
    d.Shared().lastAnswerTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    CLog* log = d.Log.Get();
    const uint16_t w = Be16Or0(p, 0);
    if (w == kExposureProhibitedWord) {
        if (log != nullptr) log->info("CDetectorQ2::SyncExp: Exposure Prohibit");
        // Unlike the free-sync prohibition, this one does not mark the detector busy.
        d.FireEvent(ids::Evt_ExposureProhibit, 0);
    } else if (w == kExposureEnabledWord) {
        const int32_t delay = d.ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime);
        // The wait for an image has to cover the configured delay as well as the window: a delay
        // of 500 gives 500 + kExposureWindowMs. It is stored before the event tells the client
        // that it may expose, and the event itself carries the delay alone.
        d.Shared().noImageTimeout.store(delay + kExposureWindowMs, std::memory_order_relaxed);
        if (log != nullptr) log->info("CDetectorQ2::SyncExp: Exposure Enable");
        d.FireEvent(ids::Evt_ExposureEnable, delay);
    }
}

// --- Initialisation, firmware and stored images -------------------------------------------

void CCorvoPushes::Initialization(std::span<const uint8_t> p)
{
    d.Shared().lastAnswerTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    CLog* log = d.Log.Get();
    // Begin and end are a pair: the first sets panelBusy and marks the detector busy, the second
    // undoes both. Other phase values touch neither.
    if (At(p, 0) == kPanelBegins) {
        d.Shared().panelBusy.store(true, std::memory_order_relaxed);
        if (log != nullptr) log->info("CDetectorQ2::Start of the initialization process");
        d.MarkBusy();
    } else if (At(p, 0) == kPanelDone) {
        d.Shared().panelBusy.store(false, std::memory_order_relaxed);
        if (log != nullptr) log->info("CDetectorQ2::End of the initialization process");
        d.MarkReady();
    }
}

void CCorvoPushes::FirmwareDownload(std::span<const uint8_t> p)
{
    CLog* log = d.Log.Get();
    const q2::FirmwarePush push = q2::DecodeFirmwarePush(p);
    switch (push.kind) {
    case q2::kQ2FirmwareProgress: {
        d.Shared().lastAnswerTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        const uint32_t base = static_cast<uint32_t>(d.Shared().fwProgressBase.load(std::memory_order_relaxed));
        // The percentage is counted on top of the stored base: base 50 and 30 percent write 80.
        // The sum is unsigned, where overflow is defined.
        d.WriteAttrInt(ids::Attr_FWUpdateProgress, static_cast<int32_t>(base + static_cast<uint32_t>(push.percent)));
        break;
    }
    case q2::kQ2FirmwareDownloaded:
        // Success settles the firmware task but does not mark the detector ready, as the failure
        // below does; the message posted here announces a restart of the panel.
        d.Post(corvomsg::kMsgDownloadEndedPanelRestarts);
        d.SucceedTask(ids::Cmd_UpdateFirmware);
        q2::LogFirmwareDownloadEnd(log, true);
        break;
    case q2::kQ2FirmwareFailed:
        d.Post(corvomsg::kMsgDownloadFailed);
        d.FailTask(ids::Cmd_UpdateFirmware, fpd::kUnknownError);
        d.MarkReady();
        q2::LogFirmwareDownloadEnd(log, false);
        break;
    default:
        break;
    }
}

void CCorvoPushes::HistoricalUpload(std::span<const uint8_t> p)
{
    const q2::UploadReport report = q2::DecodeUploadReport(p);
    // A push that is not a report leaves everything as it was, the answer tick included.
    if (!report.report) return;
    d.Shared().lastAnswerTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    d.Post(corvomsg::kMsgHistoricalUploadStarted);
    // Only files that arrived are counted. A failed one still posts the message, fires its event
    // and renews uploadTick.
    if (report.ftpResult == 0) d.Shared().historicalUploadCounter.fetch_add(1, std::memory_order_relaxed);
    d.FireEvent(ids::Evt_ImageFileUploadResult, report.file, report.ftpResult);
    q2::LogUploadReport(d.Log.Get(), report.file, report.ftpResult);
    d.Shared().uploadTick.store(platform::GetTickCount(), std::memory_order_relaxed);
}

// --- Asynchronous completions --------------------------------------------------------------

void CCorvoPushes::AsyncFinish(std::span<const uint8_t> p)
{
    d.Shared().lastAnswerTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    CLog* log = d.Log.Get();
    // Byte 0 names the finished command, and the place of its outcome depends on it: byte 1 for a
    // file read, byte 2 for Acq2. A template run has its phase in byte 1 and its outcome in byte
    // 2.
    const uint8_t finished = At(p, 0);
    switch (finished) {
    case q2::Q2CMD_RESET:
        // Set before the message is posted, so that requests sent in response to it already count
        // from the reset sequence number.
        d.Link().SetSequenceNumber(drv::kResetSequence);
        d.Post(corvomsg::kMsgPanelStarted);
        if (log != nullptr) log->info("CDetectorQ2::Detector finish RESET...");
        break;
    case q2::Q2CMD_STOP:
        // The end of a stop matters only in sequence mode; in other modes nothing is posted and
        // the state stays.
        if (d.Modes().CurrentId() == corvomode::kSequence) {
            d.Shared().sequenceEnded.store(true, std::memory_order_relaxed);
            d.Post(corvomsg::kMsgSequenceEnded);
            d.MarkReady();
        }
        break;
    case q2::Q2CMD_ACQ2:
    case q2::Q2CMD_ACQ2_PREEXP:
        // Withdraws what ArmOutExpAcq2 or DisableRefusedBusy set, whether the acquisition
        // succeeded or not.
        d.Shared().acq2Armed.store(false, std::memory_order_relaxed);
        // An abandoned acquisition's end is queued before the step is
        // marked: the armed state's tick, which takes a marked step for a
        // finished acquisition, then never runs in between.
        if (At(p, 2) == kExecuteTimeout) {
            if (log != nullptr) log->info("CDetectorQ2[ERR]::[cmd:%x]Acquire Image failed exception", finished);
            d.PostWithData(corvomsg::kMsgOutExpImageEnded, finished, kAcq2ImageFailed);
        } else if (At(p, 2) == kTransferAborted) {
            if (log != nullptr)
                log->info("CDetectorQ2[ERR]::[cmd:%x]Transfer Image Timeout and Abort by Detector", finished);
            d.PostWithData(corvomsg::kMsgOutExpImageEnded, finished, kAcq2TransferAborted);
        }
        // An acquisition that ended well posts nothing in this case, so this step is the only mark
        // of its end.
        d.Shared().acqAckStep.store(kAcqAckEnded, std::memory_order_relaxed);
        break;
    case kFinishedWifiScan: {
        const std::vector<uint8_t> report = q2::BuildWifiScanListReport(p.data(), p.size());
        // The event gets a pointer to a local vector, which is valid only until this case ends.
        d.FireEvent(ids::Evt_HwWiFiScanList, 0, 0, nullptr, &report);
        d.Post(corvomsg::kMsgWifiScanListReceived);
        break;
    }
    case kFinishedFileRead: {
        static constexpr const char* kTexts[] = {
            "CDetectorQ2[ACK]::[cmd:%x]Ftp open or login failed", "CDetectorQ2[ACK]::[cmd:%x]Ftp dir operate error",
            "CDetectorQ2[ACK]::[cmd:%x]Ftp local file open failed", "CDetectorQ2[ACK]::[cmd:%x]Ftp file upload failed"};
        const uint8_t outcome = At(p, 1);
        if (const int32_t code = q2::FtpFailureResult(outcome); code != 0) {
            d.Shared().ftpErrorCode.store(code, std::memory_order_relaxed);
            // The table is indexed from the first failure outcome, so kQ2FtpFirstFailure + 2 picks
            // the local file text. The outcomes that FtpFailureResult maps to a non-zero code must
            // therefore stay four consecutive values in the order of these texts.
            if (log != nullptr) log->info(kTexts[outcome - q2::kQ2FtpFirstFailure], q2::Q2CMD_ASYNC_CMD_FINISH);
            d.Post(corvomsg::kMsgUploadFailed);
        } else {
            d.Post(corvomsg::kMsgUploadFinished);
        }
        break;
    }
    case q2::Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG:
        d.Post(corvomsg::kMsgHistoricalUploadFinished);
        break;
    case q2::Q2CMD_CREATE_DYNA_TEMP:
        PanelOffsetRun(p);
        break;
    default:
        break;
    }
    // Reached after every completion, since the cases above only leave the switch: a panel that
    // reports while the machine is disconnected is sent a release.
    if (d.MachineState() == static_cast<int32_t>(corvostate::kDisconnected)) CCorvoReceivePath{d}.SendRelease();
}

// Follows the panel's own template run by its phase. Both active phases set panelBusy and extend
// the cycle limit, but only kPhaseRunning can turn the run into a background task, and
// kPhaseFinished reports a result only for such a task.
void CCorvoPushes::PanelOffsetRun(std::span<const uint8_t> p)
{
    CLog* log = d.Log.Get();
    CorvoSharedState& s = d.Shared();
    switch (At(p, 1)) {
    case kPhaseBusy:
        g_busyPushSeen.store(true, std::memory_order_relaxed);
        s.panelBusy.store(true, std::memory_order_relaxed);
        if (log != nullptr) log->debug("CDetectorQ2::FPD Busy state 1...");
        // Added to the limit, not stored: starting from 3000, a busy push and then a running push
        // make 3000 + 10000 + 15000 = 28000. The finished phase sets it back to 3000.
        s.cycleLimit.fetch_add(10000, std::memory_order_relaxed);
        s.backgroundTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        d.Post(corvomsg::kMsgPanelBusy);
        break;
    case kPhaseRunning: {
        s.panelBusy.store(true, std::memory_order_relaxed);
        g_busyPushSeen.store(true, std::memory_order_relaxed);
        if (log != nullptr) log->debug("CDetectorQ2::FPD Busy state 2...");
        s.cycleLimit.fetch_add(15000, std::memory_order_relaxed);
        s.backgroundTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        const int32_t state = d.MachineState();
        // In these two states the run is not announced as a task: there is no event, no busy mark
        // and no background command, so the finished phase stops before its task result.
        if (state != static_cast<int32_t>(corvostate::kBetweenCycleImages) &&
            state != static_cast<int32_t>(corvostate::kReadingBack)) {
            d.WriteAttrInt(ids::Attr_CurrentTask, ids::Cmd_HwGeneratePreOffsetTemplate);
            d.FireEvent(ids::Evt_TaskStartedByDetector, ids::Cmd_HwGeneratePreOffsetTemplate);
            d.MarkBusy();
            s.backgroundCommand.store(ids::Cmd_HwGeneratePreOffsetTemplate, std::memory_order_relaxed);
        }
        d.Post(corvomsg::kMsgPanelBusy);
        break;
    }
    case kPhaseFinished: {
        s.panelBusy.store(false, std::memory_order_relaxed);
        if (log != nullptr) log->debug("CDetectorQ2::FPD Busy state finish.");
        s.cycleLimit.store(3000, std::memory_order_relaxed);
        // The panel's own run ends here: cleared before any message goes out,
        // or the Ready its end leads to would still see it and wait for it.
        int32_t running = ids::Cmd_HwGeneratePreOffsetTemplate;
        // Claims the background command in one step, so a repeated finish push finds 0 and reports
        // no second result.
        const bool backgroundEnded = s.backgroundCommand.compare_exchange_strong(running, 0, std::memory_order_relaxed);
        if (s.retransferDeferred.exchange(false, std::memory_order_relaxed))
            d.Post(corvomsg::kMsgFrameComplete);
        else if (g_busyPushSeen.exchange(false, std::memory_order_relaxed))
            d.Post(corvomsg::kMsgBusyEnded);
        // Without a background command there is no task to settle, and the detector is not marked
        // ready from here.
        if (!backgroundEnded) break;
        d.Post(corvomsg::kMsgBusyEnded);
        // Only the two codes tested below fail the task; another value counts as success. The
        // detector is marked ready in each case, after the result has been reported.
        const uint8_t outcome = p.size() > 2 ? p[2] : 0;
        if (outcome == kTemplateNotReady) {
            d.FailTask(ids::Cmd_HwGeneratePreOffsetTemplate, fpd::kDetTemplateNotReady);
            if (log != nullptr) log->info("CDetectorQ2::Hw generate pre-offset template failed error");
        } else if (outcome == kExecuteTimeout) {
            d.FailTask(ids::Cmd_HwGeneratePreOffsetTemplate, fpd::kDetExecuteTimeout);
            if (log != nullptr) log->info("CDetectorQ2::Hw generate pre-offset template failed b2 error");
        } else {
            d.SucceedTask(ids::Cmd_HwGeneratePreOffsetTemplate);
        }
        d.MarkReady();
        break;
    }
    default:
        break;
    }
}

} // namespace corvo
