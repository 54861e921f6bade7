// The panel's pushes (frames it sends unasked, prefix 0xA5), one handler
// per row of the push table; a push without a row posts kMsgUnknownPush. Every row first
// checks that the payload holds each byte it reads: a shorter push has no
// effect at all and is logged once per command.
//
// Threads: the connection's receive thread.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2ResultMaps.h"
#include "drivers/q2/common/Q2TransferPushes.h"
#include "drivers/q2/detector/DetectorQ2Dispatch.h"
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/detector/Q2AnswerValues.h"
#include "drivers/q2/proto/Q2ProductFamilies.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2States.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2FrameKind.h"
#include "drivers/q2/proto/Q2Response.h"
#include "drivers/q2/proto/Q2ResponseReads.h"
#include "fpd/FpdResult.h"
#include "framework/util/ByteOrder.h"
#include "framework/util/OneOf.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

/// The line coefficient is valid with the calibration plug-in's gain.
constexpr int32_t kSoftwareGain = 0x40000;

bool TaskIs(CDetectorQ2& d, int32_t cmd) { return d.CurrentTask() == cmd; }

/// The state the panel reports with its sleep: Sleeping, or Unknown while
/// the driver is disconnected.
int32_t SleepingState(CDetectorQ2& d)
{
    return d.MachineState() == static_cast<int32_t>(q2state::kDisconnected) ? ids::Enm_State_Unknown
                                                                         : ids::Enm_State_Sleeping;
}

} // namespace

// Handlers whose length depends on the payload call this twice: first with the bytes needed to
// read the selector, then with the full length for that selector. No byte may be read before the
// call that covers it has returned true.
bool CQ2Pushes::Holds(uint8_t cmd, std::span<const uint8_t> payload, size_t need)
{
    if (payload.size() >= need) return true;
    // The exchange returns the old flag, so the first short push of a command gets past this test
    // and later ones find it already set. Relaxed order is enough because the flag guards no other
    // data.
    if (!d.Receive().shortPushLogged[cmd].exchange(true, std::memory_order_relaxed))
        if (CLog* log = d.Log.Get())
            log->warn("CDetectorQ2::detector push cmd:0x%02x with %d payload bytes, %d needed: ignored", cmd,
                      static_cast<int32_t>(payload.size()), static_cast<int32_t>(need));
    return false;
}

// The span p does not own its bytes, so a handler must finish with it, or copy what it needs,
// before the push goes away. PrepExposure also takes the push itself because it builds an answer
// from the complete frame.
void CQ2Pushes::Handle(CQ2Response& push)
{
    const std::span<const uint8_t> p = WholePayload(push);
    const uint8_t cmd = ByteAt(push.Cmd());
    switch (cmd) {
    case Q2CMD_PREP_SINGLE_TIME: PrepExposure(push, p); break;
    case Q2CMD_SLEEP: Sleep(p); break;
    case Q2CMD_WAKEUP: Wakeup(p); break;
    case Q2CMD_ACQ2:
    // Both commands share one handler; cmd is passed on so that a short push is flagged and logged
    // under the command that really arrived.
    case Q2CMD_ACQ2_PREEXP: SyncExposureDelay(cmd, p); break;
    case Q2CMD_HEARTBEAT_PACKET_NOTICE: Heartbeat(p); break;
    case Q2CMD_FREESYNC_BUSY: FreeSync(p); break;
    case Q2CMD_INITIALIZATION: Initialization(p); break;
    case Q2CMD_PUSH_INFORMATION_TO_SDK: Information(p); break;
    case Q2CMD_QUIT_SPECIAL_WORK_FLOW: StitchingQuit(p); break;
    case Q2CMD_FIRMWAREUPDATA: FirmwareDownload(p); break;
    case Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG: OfflineUpload(p); break;
    case Q2CMD_ASYNC_CMD_FINISH: AsyncFinish(push, p); break;
    case kQ2PushFreeSyncLine: FreeSyncLine(p); break;
    case kQ2PushSyncExposureWindow: SyncExposureWindow(p); break;
    default: d.Post(q2msg::kMsgUnknownPush); break;
    }
}

// Works in two parts. The result byte first decides what the push means for the detector and the
// image channel; then, if Cmd_StartAcq is the current task, the same push is handed to it as an
// answer, for success and failure alike.
void CQ2Pushes::PrepExposure(CQ2Response& push, std::span<const uint8_t> p)
{
    // Four bytes cover both readings: the 16-bit value in bytes 2 and 3 on success, and the busy
    // code in byte 2 on failure.
    if (!Holds(Q2CMD_PREP_SINGLE_TIME, p, 4)) return;
    CLog* log = d.Log.Get();
    // Stamped after the length check, so a push that is too short does not count as a sign of life
    // from the panel.
    d.Receive().lastReceiveTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    if (p[0] == kQ2ResultSuccess) {
        // Time measured since the last image packet starts again at this push, before any packet
        // of the new image has arrived.
        d.Shared().lastImagePacketTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        d.Flows().ImageChannel().ReopenToFrames();
        CQ2Dispatch{d}.AcquisitionStarted();
        const uint16_t t = ReadBe16(p.data() + 2);
        // The value has three readings. kExposureProhibited takes the delay from the panel's
        // settings and may start an acquisition; kExposureEnabled needs nothing beyond the steps
        // above; any other value announces the exposure to the image side.
        if (t == kExposureProhibited) {
            d.Link().ResetAckState();
            const int32_t delay = d.ReadAttrInt(ids::Attr_UROM_SetDelayTime);
            d.Shared().exposureDelayMs.store(static_cast<uint32_t>(delay), std::memory_order_relaxed);
            if (d.ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_Prep) {
                // The wait covers the configured delay plus three seconds: a delay of 500 gives
                // 3500 ms. It is set before the task starts.
                d.Receive().waitMs.store(delay + 3000, std::memory_order_relaxed);
                if (log != nullptr) log->always("-------------- Out/PREP acquiring started --------------");
                d.MarkBusy();
                StartPanelTask(ids::Cmd_StartAcq);
                d.Post(q2msg::kMsgPrepExposureDetected);
            }
            if (log != nullptr) log->info("CDetectorQ2::PREP Exposure detected...");
        } else if (t != kExposureEnabled) {
            d.PostImageWithData(q2imagemsg::kMsgExposureAnnounced, 2);
        }
    } else if (!TaskIs(d, ids::Cmd_StartAcq)) {
        int32_t error = fpd::kDetGeneralError;
        // Byte 2 is a busy code just with this result; on success the same byte is the high half
        // of the 16-bit value. A result that matches none of the three tests keeps the general
        // error.
        if (p[0] == kQ2ResultBusy) error = MapBusyCode(p[2]);
        else if (p[0] == kQ2ResultSleepCapture) error = fpd::kDetSleepCaptureError;
        else if (p[0] == kQ2ResultExecuteTimeout) error = fpd::kDetExecuteTimeout;
        if (log != nullptr) log->info("CDetectorQ2::PREP Exposure error[ack:%x]", p[0]);
        d.FireEvent(ids::Evt_GeneralError, error);
    }
    // The task is read again rather than remembered, since the success branch above may itself
    // have called StartPanelTask for this command.
    if (TaskIs(d, ids::Cmd_StartAcq)) {
        // The waiting acquisition reads the push as its answer: a response
        // to 0x06 whose result is the push's first payload byte.
        CDataBlock answer(push.Frame(), push.FrameLength());
        // These offsets count from the start of the frame, while p counts from the start of the
        // payload. The last write is at offset 10, so the frame must be at least 11 bytes long,
        // and the three writes must come before the answer is parked.
        uint8_t* bytes = answer.Data();
        bytes[2] = 0x00;
        bytes[9] = p[0];
        bytes[10] = Q2CMD_PREP_SINGLE_TIME;
        d.ParkAnswer(answer);
    }
}

// Follows the panel through falling asleep: begun, done or failed. A task is ended just when it is
// Cmd_Sleep, so a panel that goes to sleep by itself does not complete some other command. An
// unknown first byte changes nothing.
void CQ2Pushes::Sleep(std::span<const uint8_t> p)
{
    if (!Holds(Q2CMD_SLEEP, p, 1)) return;
    const int32_t state = d.MachineState();
    switch (p[0]) {
    case kPanelBegins:
        // While disconnected or in factory access, the start of a sleep is dropped without a
        // message. The two later phases are handled in every state.
        if (state != static_cast<int32_t>(q2state::kDisconnected) && state != static_cast<int32_t>(q2state::kFactoryAccess))
            d.Post(q2msg::kMsgPanelSleepPush);
        break;
    case kPanelDone:
        d.Shared().sleepWakeTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        d.Post(q2msg::kMsgPanelSleeping);
        if (TaskIs(d, ids::Cmd_Sleep)) d.SucceedTask();
        // The state is worked out at this point instead of from the value read on entry, so it
        // reflects the machine state after the message and the task's end.
        d.SetDetectorState(SleepingState(d));
        break;
    case kPanelFailed:
        d.Post(q2msg::kMsgSleepFailed);
        if (TaskIs(d, ids::Cmd_Sleep)) d.FailTask(fpd::kDetSleepWakeupFailed);
        // The detector goes back to ready whether or not a sleep command was waiting, because the
        // panel has stayed awake.
        d.MarkReady();
        break;
    default:
        break;
    }
}

void CQ2Pushes::Wakeup(std::span<const uint8_t> p)
{
    // The length test must stay on the left: the short circuit keeps p[0] from being read in an
    // empty payload. Unlike Sleep, the begun and failed phases have no effect here.
    if (!Holds(Q2CMD_WAKEUP, p, 1) || p[0] != kPanelDone) return;
    d.Shared().sleepWakeTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    d.Post(q2msg::kMsgPanelAwake);
    if (TaskIs(d, ids::Cmd_Wakeup)) d.SucceedTask();
    d.MarkReady();
}

// The first two payload bytes are the delay, high byte first: 0x01 0xF4 is stored, logged and sent
// with the event as 500. The image channel is reopened before the exposure is announced to it, the
// same order as in PrepExposure and FreeSync.
void CQ2Pushes::SyncExposureDelay(uint8_t cmd, std::span<const uint8_t> p)
{
    if (!Holds(cmd, p, 2)) return;
    d.Receive().lastReceiveTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    const uint16_t delay = ReadBe16(p.data());
    d.Shared().exposureDelayMs.store(delay, std::memory_order_relaxed);
    if (CLog* log = d.Log.Get()) log->info("CDetectorQ2::SyncExp: Get Delay Time(%d)", delay);
    d.Flows().ImageChannel().ReopenToFrames();
    d.FireEvent(ids::Evt_AmassingTime, delay);
    d.PostImageWithData(q2imagemsg::kMsgExposureAnnounced, 2);
}

void CQ2Pushes::FreeSync(std::span<const uint8_t> p)
{
    // Items 1 and 2 read one byte, the mistaken trigger two, the exposure four.
    if (!Holds(Q2CMD_FREESYNC_BUSY, p, 1)) return;
    // The required length is found in steps, because the second byte decides whether more must
    // follow. A one-byte exposure push keeps a need of 2 and is refused by the second Holds.
    size_t need = p[0] == kQ2FreeSyncProhibit || p[0] == kQ2FreeSyncVibration ? 1 : 2;
    // The size test comes before p[1] is read. An exposure whose second byte is not the mistaken
    // trigger raises the need from 2 to 4, for the value in bytes 2 and 3.
    if (need == 2 && p.size() >= 2 && p[1] != kQ2FreeSyncMistakenTrigger && p[0] == kQ2FreeSyncExposure) need = 4;
    if (!Holds(Q2CMD_FREESYNC_BUSY, p, need)) return;
    CLog* log = d.Log.Get();
    d.Receive().lastReceiveTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    if (p[0] == kQ2FreeSyncProhibit) {
        if (log != nullptr) log->info("CDetectorQ2::FreeSync: Exposure Prohibit");
        d.FireEvent(ids::Evt_ExposureProhibit, 0);
        d.MarkBusy();
    } else if (p[0] == kQ2FreeSyncVibration) {
        if (log != nullptr) log->info("CDetectorQ2::FreeSync: Image possible exist vibration");
        d.FireEvent(ids::Evt_GeneralWarn, fpd::kBadImageQuality, 0, "Image possible exist vibration");
    } else if (p[1] == kQ2FreeSyncMistakenTrigger) {
        if (log != nullptr) log->info("CDetectorQ2::FreeSync: Exposure Enable (Mistaken trigger)");
        d.FireEvent(ids::Evt_WrongTrigger, 0);
        d.MarkReady();
    } else if (p[0] == kQ2FreeSyncExposure) {
        const uint16_t v = ReadBe16(p.data() + 2);
        if (d.ReadAttrInt(ids::Attr_UROM_FreesyncSubFlow) == ids::Enm_FreesyncSubFlow_FFNR) {
            d.Shared().exposureDelayMs.store(v, std::memory_order_relaxed);
            if (log != nullptr) log->info("CDetectorQ2::FFNR:Acq Delay Time %d", v);
        } else {
            d.Shared().freeSyncExposureLine.store(v, std::memory_order_relaxed);
            if (log != nullptr) log->info("CDetectorQ2::FreeSync: ELO %d", v);
            d.Shared().exposureDelayMs.store(static_cast<uint32_t>(d.ReadAttrInt(ids::Attr_UROM_SetDelayTime)),
                                      std::memory_order_relaxed);
        }
        // Both sub-flows go on from here: the delay is already stored when the task starts and the
        // messages are posted.
        d.MarkBusy();
        d.Flows().ImageChannel().ReopenToFrames();
        StartPanelTask(ids::Cmd_StartAcq);
        d.Post(q2msg::kMsgPanelExposure);
        d.PostImageWithData(q2imagemsg::kMsgExposureAnnounced, 2);
    }
}

// The busy flag and the detector state move together: set and busy at the start, cleared and ready
// at the end. Any other first byte just refreshes the receive tick.
void CQ2Pushes::Initialization(std::span<const uint8_t> p)
{
    if (!Holds(Q2CMD_INITIALIZATION, p, 1)) return;
    CLog* log = d.Log.Get();
    d.Receive().lastReceiveTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    if (p[0] == kPanelBegins) {
        d.Shared().panelBusy.store(true, std::memory_order_relaxed);
        if (log != nullptr) log->info("CDetectorQ2::Start of the initialization process");
        d.MarkBusy();
    } else if (p[0] == kPanelDone) {
        d.Shared().panelBusy.store(false, std::memory_order_relaxed);
        if (log != nullptr) log->info("CDetectorQ2::End of the initialization process");
        d.MarkReady();
    }
}

void CQ2Pushes::Information(std::span<const uint8_t> p)
{
    if (!Holds(Q2CMD_PUSH_INFORMATION_TO_SDK, p, 1)) return;
    // Byte 0: the exposure's delay, line coefficient and line follow, or the
    // panel has no buffer to send images from.
    constexpr uint8_t kExposureInformation = 1;
    constexpr uint8_t kNoSendingBuffer = 2;
    // Fifteen bytes are one for the kind, four for the delay, eight for the coefficient and two
    // for the line. The other kinds need no more than the first byte.
    if (p[0] == kExposureInformation && !Holds(Q2CMD_PUSH_INFORMATION_TO_SDK, p, 15)) return;
    CLog* log = d.Log.Get();
    d.Receive().lastReceiveTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    if (p[0] == kExposureInformation) {
        // The numbers in this push are little-endian, unlike the big-endian values of the exposure
        // handlers above.
        const uint32_t delay = ReadLe32(p.data() + 1);
        uint64_t bits = 0;
        // Builds the 64-bit pattern from byte 12 down to byte 5, so byte 5 ends up lowest whatever
        // the host's byte order. Six zero bytes followed by 0xF0 0x3F give 0x3FF0000000000000,
        // which is 1.0.
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[5 + static_cast<size_t>(i)];
        double coefficient = 0.0;
        // The bits are copied because reading an integer through a double pointer would be
        // undefined behaviour.
        std::memcpy(&coefficient, &bits, sizeof coefficient);
        const uint16_t line = ReadLe16(p.data() + 13);
        d.Shared().exposureDelayMs.store(delay, std::memory_order_relaxed);
        d.Shared().lineCoefficient.store(coefficient, std::memory_order_relaxed);
        d.Shared().freeSyncExposureLine.store(line, std::memory_order_relaxed);
        // The coefficient is stored in either case; this flag says whether it applies. An option
        // of 0x40001 has the gain bit and makes it valid, 0x1 does not.
        d.Receive().coefficientValid.store((d.ReadAttrInt(ids::Attr_CurrentCorrectOption) & kSoftwareGain) != 0,
                                   std::memory_order_relaxed);
        if (log != nullptr)
            log->debug("CDetectorQ2::Coeff K value:%f, pushed exposure line:%d, delay time:%d", coefficient, line,
                       static_cast<int32_t>(delay));
    } else if (p[0] == kNoSendingBuffer) {
        if (log != nullptr) log->alarm("CDetectorQ2::Recv no image sending buffer alart");
        d.PostImage(q2imagemsg::kMsgNoSendingBuffer);
    } else if (log != nullptr) {
        log->debug("CDetectorQ2::detector push information out of range.");
    }
}

// Whatever the reason, known or not, the push ends with kMsgStitchingFlowLeft. The reason selects
// the log text, and a timeout also fires an event.
void CQ2Pushes::StitchingQuit(std::span<const uint8_t> p)
{
    if (!Holds(Q2CMD_QUIT_SPECIAL_WORK_FLOW, p, 1)) return;
    CLog* log = d.Log.Get();
    const char* text = "CDetectorQ2::Stitching Flow Other ERROR.";
    // The push's first byte: why the panel left the stitching flow.
    constexpr uint8_t kStitchingDone = 0;
    constexpr uint8_t kStitchingTimeout = 1;
    constexpr uint8_t kStitchingNetworkBroken = 2;
    switch (p[0]) {
    case kStitchingDone: text = "CDetectorQ2::Stitching Flow Success Exist."; break;
    case kStitchingTimeout:
        d.FireEvent(ids::Evt_StitchingTimeout, 0);
        text = "CDetectorQ2::Stitching Flow Timeout.";
        break;
    case kStitchingNetworkBroken: text = "CDetectorQ2::Stitching Flow network broken."; break;
    default: break;
    }
    if (log != nullptr) log->info("%s", text);
    d.Post(q2msg::kMsgStitchingFlowLeft);
}

void CQ2Pushes::FirmwareDownload(std::span<const uint8_t> p)
{
    if (!Holds(Q2CMD_FIRMWAREUPDATA, p, 1)) return;
    const FirmwarePush push = DecodeFirmwarePush(p);
    // The decoder tells how many bytes its kind of push needs, so the decoded fields may be acted
    // on just after this second check.
    if (!Holds(Q2CMD_FIRMWAREUPDATA, p, push.need)) return;
    CLog* log = d.Log.Get();
    if (push.kind == kQ2FirmwareProgress) {
        d.Receive().lastReceiveTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        // The clamp keeps a huge unsigned value from turning negative in the cast: 3000000000 is
        // passed on as 2147483647.
        d.AddProgress(static_cast<int32_t>(std::min<uint64_t>(push.percent, std::numeric_limits<int32_t>::max())));
        // The test uses the progress kept by the receive side, not the figure in the push, and
        // needs exactly 100. The field is a plain int32_t, hence the atomic_ref for the load.
        if (std::atomic_ref<int32_t>(d.Receive().progress).load(std::memory_order_relaxed) == 100)
            d.Post(q2msg::kMsgTransferSucceeded);
    } else if (push.kind == kQ2FirmwareDownloaded) {
        d.Post(q2msg::kMsgFirmwareDownloaded);
        d.SucceedTask();
        LogFirmwareDownloadEnd(log, true);
    } else if (push.kind == kQ2FirmwareFailed) {
        d.Post(q2msg::kMsgFirmwareFailed);
        d.FailTask(fpd::kDetUpgradeError);
        d.MarkReady();
        LogFirmwareDownloadEnd(log, false);
    }
}

void CQ2Pushes::OfflineUpload(std::span<const uint8_t> p)
{
    // The report's outcome: an FTP failure, an in-band transfer's failure
    // (kInBand below, in order), or the file uploaded.
    constexpr uint8_t kFirstInBandFailure = 0x21;
    constexpr uint8_t kLastInBandFailure = 0x2E;
    if (!Holds(Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG, p, 1)) return;
    const UploadReport report = DecodeUploadReport(p);
    // A payload that the decoder does not accept as a report is dropped here without touching any
    // tick or counter.
    if (!report.report || !Holds(Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG, p, report.need)) return;
    d.Receive().lastReceiveTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    int32_t result = report.ftpResult;
    // An outcome in this range replaces the FTP result. Otherwise the FTP result stands, and zero
    // counts as an uploaded file.
    if (report.outcome >= kFirstInBandFailure && report.outcome <= kLastInBandFailure) {
        static constexpr int32_t kInBand[] = {
            fpd::kDetTransferNotReady,     fpd::kDetTransferParamError,   fpd::kDetOpenLocalFileError,
            fpd::kDetNetworkError,         fpd::kDetTransferStartTimeout, fpd::kDetTransferStartError,
            fpd::kDetTransferFinishTimeout, fpd::kDetTransferFlowFailed,  fpd::kDetTransferAborted,
            fpd::kDetDownloadTimeout,      fpd::kDetDownloadIncomplete,   fpd::kDetUploadTimeout,
            fpd::kDetTcpBreak,             fpd::kDetFileEmpty,
        };
        // The table follows the outcome codes without gaps: 0x21 gives index 0,
        // kDetTransferNotReady, and 0x2E gives index 13, kDetFileEmpty. The range's bounds and the
        // 14 entries must be changed together, or the index leaves the table.
        result = kInBand[report.outcome - kFirstInBandFailure];
        d.Shared().transferState.store(kTransferStateFailedByPush, std::memory_order_relaxed);
    } else if (result == 0) {
        d.Shared().uploadedFiles.fetch_add(1, std::memory_order_relaxed);
        d.Post(q2msg::kMsgOfflineFileUploaded);
    }
    // The event and its log line belong to the upload task; the file counter, the transfer state
    // and the message above are updated without it.
    if (TaskIs(d, ids::Cmd_UploadHistoricalImages)) {
        d.FireEvent(ids::Evt_ImageFileUploadResult, report.file, result);
        LogUploadReport(d.Log.Get(), report.file, result);
    }
    // Stamped after success and failure alike, so it marks the last report, not the last file that
    // arrived.
    d.Shared().lastUploadTick.store(platform::GetTickCount(), std::memory_order_relaxed);
}

// Handles two kinds of push: an announcement, which is just remembered in the exposure state, and
// a report with the line itself, which reads that state to tell whether an announcement came
// first.
void CQ2Pushes::FreeSyncLine(std::span<const uint8_t> p)
{
    if (!Holds(kQ2PushFreeSyncLine, p, 1)) return;
    // The line is in bytes 9 and 10, so a report needs 11 bytes, while an announcement needs just
    // its first.
    if (p[0] == kQ2FreeSyncLineReported && !Holds(kQ2PushFreeSyncLine, p, 11)) return;
    d.Receive().lastReceiveTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    if (p[0] == kQ2FreeSyncLineAnnounced) {
        d.Shared().freeSyncExposureState.store(kFreeSyncExposureAnnounced, std::memory_order_relaxed);
        return;
    }
    if (p[0] != kQ2FreeSyncLineReported) return;
    // An announced exposure becomes kFreeSyncExposureAnnouncedLine and an unannounced one
    // kFreeSyncExposureLine. The cycle test below overrides both, so it must stay after this
    // choice.
    uint8_t state = d.Shared().freeSyncExposureState.load(std::memory_order_relaxed) == kFreeSyncExposureAnnounced
                        ? kFreeSyncExposureAnnouncedLine
                        : kFreeSyncExposureLine;
    if (d.ReadAttrInt(ids::Attr_UROM_FreesyncSubFlow) == ids::Enm_FreesyncSubFlow_4 || CQ2Dispatch{d}.InnerCycleFlow())
        state = kFreeSyncExposureCycleLine;
    d.Shared().freeSyncExposureState.store(state, std::memory_order_relaxed);
    const int32_t line = ReadBe16(p.data() + 9);
    d.Shared().freeSyncExposureLine.store(line, std::memory_order_relaxed);
    if (CLog* log = d.Log.Get()) log->info("CDetectorQ2::FreeSync3: ELO %d", line);
    d.Flows().ImageChannel().ReopenToFrames();
    const int32_t setDelay = d.ReadAttrInt(ids::Attr_UROM_SetDelayTime);
    d.Shared().exposureDelayMs.store(static_cast<uint32_t>(setDelay), std::memory_order_relaxed);
    // With the inner trigger no acquisition task is started from here; at most the delay is
    // reported, for the product family that takes it from ROM. In other trigger modes the push
    // itself starts the acquisition.
    if (d.ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_Inner) {
        if (InFamily(Q2Family::kExposureDelayFromRom, d.ReadAttrInt(ids::Attr_UROM_ProductNo)))
            d.FireEvent(ids::Evt_AmassingTime, setDelay);
    } else {
        d.MarkBusy();
        StartPanelTask(ids::Cmd_StartAcq);
        d.Post(q2msg::kMsgPanelExposure);
    }
}

// The 16-bit value is compared with two fixed codes, prohibited and enabled; any other value
// refreshes the receive tick and does nothing more.
void CQ2Pushes::SyncExposureWindow(std::span<const uint8_t> p)
{
    if (!Holds(kQ2PushSyncExposureWindow, p, 2)) return;
    CLog* log = d.Log.Get();
    d.Receive().lastReceiveTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    const uint16_t v = ReadBe16(p.data());
    if (v == kExposureProhibited) {
        if (log != nullptr) log->info("CDetectorQ2::SyncExp: Exposure Prohibit");
        d.FireEvent(ids::Evt_ExposureProhibit, 0);
    } else if (v == kExposureEnabled) {
        // The product family selects where the time comes from: the panel's own window attribute,
        // or the configured clear-acquisition delay. The event below carries this time without the
        // kExposureEnableWindowMs added to the stored figure.
        const int32_t t = InFamily(Q2Family::kExposureDelayFromRom, d.ReadAttrInt(ids::Attr_UROM_ProductNo))
                              ? d.ReadAttrInt(ids::Attr_UROM_ExpWindowTime)
                              : d.ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime);
        d.Shared().exposureEnableDeadline.store(t + kExposureEnableWindowMs, std::memory_order_relaxed);
        if (log != nullptr) log->info("CDetectorQ2::SyncExp: Exposure Enable");
        d.FireEvent(ids::Evt_ExposureEnable, t);
    }
}

} // namespace q2
