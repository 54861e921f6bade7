// The panel's two report pushes: the heartbeat (0x30), whose items carry the
// hall sensor, the GCU state, the Wi-Fi link, the power record and the
// temperature, and the asynchronous finish report (0xEB) of a command that
// the panel completed later, among them its busy states (finish of 0xEC).
//
// Threads: the connection's receive thread.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/codecs/reports/WifiScanListReport.h"
#include "drivers/q2/codecs/status/PanelStatusRecords.h"
#include "drivers/q2/codecs/wifi/WifiRecordCodec.h"
#include "drivers/q2/detector/DetectorQ2Dispatch.h"
#include "drivers/q2/proto/Q2ProductFamilies.h"
#include "drivers/q2/flows/stitching/Q2StitchingFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2States.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2FrameKind.h"
#include "drivers/q2/proto/Q2Response.h"
#include "drivers/shared/link/SendLoop.h"
#include "fpd/FpdResult.h"
#include "framework/util/ByteOrder.h"
#include "framework/util/OneOf.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

/// The payload bytes a heartbeat item needs (the item byte first).
size_t HeartbeatNeeds(uint8_t item)
{
    // The sizes are minimums: longer payloads pass. An unknown item needs just its own byte, so it
    // still counts as a sign of life in Heartbeat.
    switch (item) {
    case kStatusItemHallSensor:
    case kStatusItemGcuState: return 2;
    case kStatusItemWifiStatus: return 1 + kWifiStatusRecordSize;
    case kStatusItemPower: return 1 + kPowerStatusRecordSize;
    case kStatusItemTemperature: return 3;
    default: return 1;
    }
}

/// Q2_FSM's states in which the heartbeat's state line is not written.
bool Connecting(int32_t state)
{
    return IsOneOf(static_cast<uint32_t>(state), {q2state::kConnectSyncWait, q2state::kPostConnect,
                                                  q2state::kInitialising, q2state::kConnectReserved});
}

/// The finish reports that read the outcome byte, and the busy progress.
constexpr uint8_t kBusyProgress = 0xF0;
/// A temperature byte pair of the status push that holds no reading.
constexpr uint8_t kNoReading = 0xFF;

// Reads p[0], so the caller must have made sure of one byte first.
size_t FinishNeeds(std::span<const uint8_t> p)
{
    switch (p[0]) {
    case Q2CMD_ACQ2:
    case Q2CMD_ACQ2_PREEXP:
    case Q2CMD_CORRECTIONFILE_UPDATE:
    case Q2CMD_READ_SPECIFIED_FILE:
    case Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG: return 2;
    // A progress report needs 6 bytes because PanelBusy reads up to p[5]; the other busy states
    // need the state byte alone. A report of one byte also yields 2 and so fails the length check.
    case Q2CMD_CREATE_DYNA_TEMP: return p.size() >= 2 && p[1] == kBusyProgress ? 6 : 2;
    default: return 1;
    }
}

/// The finished Wi-Fi scan's list as the client's report (Evt_HwWiFiScanList).
void FireWifiScanList(CDetectorQ2& d, std::span<const uint8_t> payload)
{
    // The payload still starts with the command byte. The block lives until this function returns,
    // so the pointer given to FireEvent is good for that long only.
    const std::vector<uint8_t> block = BuildWifiScanListReport(payload.data(), payload.size());
    d.FireEvent(ids::Evt_HwWiFiScanList, 0, 0, nullptr, block.data(), static_cast<int32_t>(block.size()));
}

} // namespace

// Refreshes the receive tick for each heartbeat of sufficient length, whatever its item, then
// stores the item's value and finally decides whether to log the state line.
void CQ2Pushes::Heartbeat(std::span<const uint8_t> p)
{
    if (!Holds(Q2CMD_HEARTBEAT_PACKET_NOTICE, p, 1)) return;
    // Must follow the check for one byte, since it reads p[0]. The indexing and the subspans below
    // rely on this length.
    if (!Holds(Q2CMD_HEARTBEAT_PACKET_NOTICE, p, HeartbeatNeeds(p[0]))) return;
    CLog* log = d.Log.Get();
    d.Receive().lastReceiveTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    // A heartbeat shows that the panel is reachable, so a command channel still marked as 0 is
    // reported as up.
    if (d.ReadAttrInt(ids::Attr_ConnState_CmdCh) == 0) d.OnCommandChannelState(true, 0);

    switch (p[0]) {
    case kStatusItemHallSensor:
        d.WriteAttrInt(ids::Attr_HallSensorValue, p[1]);
        break;
    case kStatusItemGcuState: {
        // Read before the write below, so the log can show both values. The attribute is written
        // even when nothing changed.
        const int32_t old = d.ReadAttrInt(ids::Attr_GCU_OnlineState);
        if (p[1] != old && log != nullptr)
            log->info("CDetectorQ2::PERIPHERAL GCU State Change from %d to %d", old, p[1]);
        d.WriteAttrInt(ids::Attr_GCU_OnlineState, p[1]);
        break;
    }
    case kStatusItemWifiStatus:
        d.UpdateWifiLinkStatus(p.subspan(1, kWifiStatusRecordSize));
        break;
    case kStatusItemPower:
        // The fixed-size subspan has undefined behaviour on a shorter span; HeartbeatNeeds has
        // already ensured the record is complete.
        PowerRecord(p.subspan<1, kPowerStatusRecordSize>());
        break;
    case kStatusItemTemperature:
        // The pair is a signed big-endian number of hundredths: 0x09C4 is 2500, hence 25.0, and
        // 0xFE0C is -500, hence -5.0. If either byte is 0xFF, the attribute keeps its last value.
        if (p[1] != kNoReading && p[2] != kNoReading)
            d.WriteAttrDouble(ids::Attr_RdResult_T1, static_cast<int16_t>(ReadBe16(p.data() + 1)) * 0.01);
        break;
    default:
        break;
    }

    // The setting is in seconds: 5 gives 5000 ms.
    const uint32_t inspectMs = static_cast<uint32_t>(d.ReadAttrInt(ids::Cfg_OfflineInspectTimeout)) * 1000u;
    const int32_t state = d.MachineState();
    const bool unknown = d.ReadAttrInt(ids::Attr_State) == ids::Enm_State_Unknown;
    // Restarting heartbeatStateTick limits the line to one per inspect timeout, however many
    // heartbeats arrive. The branch only logs; it doesn't change the state.
    if (platform::TicksSince(d.Receive().heartbeatStateTick.load(std::memory_order_relaxed)) > inspectMs &&
        !d.Shared().reconnecting.load(std::memory_order_relaxed) &&
        (state == static_cast<int32_t>(q2state::kDisconnected) || (unknown && !Connecting(state)))) {
        d.Receive().heartbeatStateTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        if (log != nullptr) log->debug("CDetectorQ2::State Unknow & recv hb...");
    }
}

void CQ2Pushes::PowerRecord(std::span<const uint8_t, kPowerStatusRecordSize> b)
{
    // The fields are bound to the battery attributes; the record updates
    // them without change callbacks.
    WifiLinkStatus& status = d.Records().linkStatus;
    PowerStatusRecord power;
    DecodePowerStatus(b, power); // the span holds the whole record
    StorePowerStatus(status, power);
    // The record moves the panel's state only from LowRate upwards, which relies on the numeric
    // order of the connection states. The span starts behind the item byte, so b[4] is byte 5 of
    // the payload.
    if (d.ReadAttrInt(ids::Attr_ConnState) >= ids::Enm_ConnState_LowRate)
        d.ChangeState(b[4] != 0 ? ids::Enm_State_Sleeping : ids::Enm_State_Ready, true);
}

// p[0] names the command that finished, and p[1], where FinishNeeds asks for it, its outcome. Each
// case turns the report into messages for the state machine or hands it to a flow.
void CQ2Pushes::AsyncFinish(CQ2Response& push, std::span<const uint8_t> p)
{
    // The order matters: FinishNeeds reads p[0], so the check for one byte has to pass first.
    if (!Holds(Q2CMD_ASYNC_CMD_FINISH, p, 1) || !Holds(Q2CMD_ASYNC_CMD_FINISH, p, FinishNeeds(p))) return;
    CLog* log = d.Log.Get();
    d.Receive().lastReceiveTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    const bool endMarkProduct = InFamily(Q2Family::kSingleAcqEndMark, d.ReadAttrInt(ids::Attr_UROM_ProductNo));
    switch (p[0]) {
    case Q2CMD_RESET:
        // Set before the message is posted, so whatever reacts to it finds the sequence number
        // already restarted.
        d.Link().SetSequenceNumber(drv::kResetSequence);
        d.Post(q2msg::kMsgResetFinished);
        if (log != nullptr) log->info("CDetectorQ2::Detector finish RESET...");
        break;
    case Q2CMD_SINGLE:
    case Q2CMD_PREP_SINGLE_TIME: {
        if (endMarkProduct) d.Shared().singleAcqAckStep.store(kAcqAckEnded, std::memory_order_relaxed);
        const int32_t task = d.CurrentTask();
        // A stitching task qualifies with either command. Cmd_SyncAcq does so only for
        // Q2CMD_PREP_SINGLE_TIME within a stitching transaction; after Q2CMD_SINGLE its answer is
        // parked instead.
        const bool stitching =
            task == ids::Cmd_StitchingAcqOnce ||
            (p[0] == Q2CMD_PREP_SINGLE_TIME && task == ids::Cmd_SyncAcq &&
             d.ReadAttrInt(ids::Attr_CurrentTransaction) == ids::Enm_Transaction_Stitching);
        if (stitching)
            d.Post(q2msg::kMsgStitchingExposureDone);
        else
            d.ParkAnswer(push.ToDataBlock());
        // Comes last, so a pending kMsgImageDone is posted after the exposure message.
        ClearImageDone();
        break;
    }
    case Q2CMD_STOP:
        CQ2Dispatch{d}.StopFinished();
        break;
    case Q2CMD_ACQ2:
    case Q2CMD_ACQ2_PREEXP:
        // Both flags are settled for any outcome, before a failure is posted. An outcome other
        // than the two tested below posts no failure.
        d.Shared().outExpPending.store(false, std::memory_order_relaxed);
        d.Shared().acqAckStep.store(kAcqAckEnded, std::memory_order_relaxed);
        if (p[1] == kQ2DetailExecuteTimeout) {
            if (log != nullptr) log->info("CDetectorQ2[ERR]::[cmd:%x]Acquire Image failed exception", p[0]);
            d.PostWithData(q2msg::kMsgAcquisitionFailed, p[0], fpd::kDetExecuteTimeout);
        } else if (p[1] == kQ2DetailTransferAborted) {
            if (log != nullptr)
                log->info("CDetectorQ2[ERR]::[cmd:%x]Transfer Image Timeout and Abort by Detector", p[0]);
            d.PostWithData(q2msg::kMsgAcquisitionFailed, p[0], fpd::kTaskTimeout);
        }
        ClearImageDone();
        break;
    case Q2CMD_READ_WIFI_SCAN_LIST:
        // The event is fired before the message, so the list is out by the time the state machine
        // moves on.
        FireWifiScanList(d, p);
        d.Post(q2msg::kMsgWifiScanListReady);
        break;
    case Q2CMD_GET_IMAGE_DATA_BY_IMAGE_ID: {
        const int32_t task = d.CurrentTask();
        // Both fetch tasks are driven by the stitching flow, which is told directly; for other
        // tasks the state machine gets kMsgPanelFinished.
        if (task == ids::Cmd_RetrieveFreshStitchingImages || task == ids::Cmd_RetrieveFreshImages) {
            d.Flows().Stitching().OnImageUploaded();
        } else {
            d.Post(q2msg::kMsgPanelFinished);
        }
        ClearImageDone();
        break;
    }
    case Q2CMD_CORRECTIONFILE_UPDATE:
        d.MapFileTransferResult(p[1], Q2CMD_ASYNC_CMD_FINISH);
        if (p[1] == 0) {
            d.Post(q2msg::kMsgTransferSucceeded);
        } else {
            const uint32_t received = d.Receive().receivedFilePackets.load(std::memory_order_relaxed);
            // The packet count only explains a failure in the log. The outcome itself follows
            // p[1].
            if (received != d.Receive().expectedFilePackets.load(std::memory_order_relaxed) && log != nullptr)
                log->debug("CDetectorQ2::File packets %d received.", static_cast<int32_t>(received));
            d.Post(q2msg::kMsgTransferFailed);
            d.FailTask(fpd::kDetTemplateNotReady);
        }
        break;
    case Q2CMD_READ_SPECIFIED_FILE:
        d.MapFileTransferResult(p[1], Q2CMD_ASYNC_CMD_FINISH);
        break;
    case Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG:
        if (p[1] != kQ2ResultSuccess) break;
        // The running task picks the message. With any other task, the report is ignored.
        if (d.CurrentTask() == ids::Cmd_UploadHistoricalImages) {
            if (log != nullptr)
                log->info(d.Shared().transferState.load(std::memory_order_relaxed) == kTransferStateFailedByPush
                              ? "CDetectorQ2::Offline image upload failed"
                              : "CDetectorQ2::Offline image upload finished");
            d.Post(q2msg::kMsgTransferSucceeded);
        } else if (d.CurrentTask() == ids::Cmd_GetImageByImageID) {
            d.Post(q2msg::kMsgImageByIdUploaded);
        }
        break;
    case Q2CMD_CREATE_DYNA_TEMP:
        PanelBusy(p);
        break;
    default:
        break;
    }
}

// Follows the panel's busy phases. States 1 and 2 raise panelBusy and lengthen the wait, progress
// reports move the task's progress, and the end state lowers the flag and closes the template task
// that state 2 noted in backgroundCommand.
void CQ2Pushes::PanelBusy(std::span<const uint8_t> p)
{
    constexpr uint8_t kBusyEnd = 0;
    constexpr uint8_t kBusy1 = 1;
    constexpr uint8_t kBusy2 = 2;
    CLog* log = d.Log.Get();
    switch (p[1]) {
    case kBusyEnd: {
        d.Shared().panelBusy.store(false, std::memory_order_relaxed);
        if (log != nullptr) log->debug("CDetectorQ2::FPD Busy state finish.");
        // Replaces the sum built up by the busy states. Starting from 3000, state 1 raises it to
        // 13000 and a following state 2 to 28000; the end brings it back to 3000.
        d.Shared().busyExtraWaitMs.store(3000, std::memory_order_relaxed);
        // An image completed during the busy phase is announced here in place of
        // kMsgPanelFinished. The exchange clears the flag, so it is announced once.
        if (d.Shared().imageDone.exchange(false, std::memory_order_relaxed))
            d.Post(q2msg::kMsgImageDone);
        else
            d.Post(q2msg::kMsgPanelFinished);
        // Without a noted template generation there is no task to close, so the outcome byte isn't
        // looked at.
        if (d.Shared().backgroundCommand.load(std::memory_order_relaxed) != ids::Cmd_HwGeneratePreOffsetTemplate) return;
        // Cleared so that a repeated end report can't close the task a second time.
        d.Shared().backgroundCommand.store(0, std::memory_order_relaxed);
        d.Post(q2msg::kMsgPanelFinished);
        // The length check promises just two bytes for this state, so the outcome is optional and
        // counts as 0 when absent.
        const uint8_t outcome = p.size() > 2 ? p[2] : 0;
        if (outcome == kQ2DetailTemplateNotReady) {
            d.FailTask(fpd::kDetTemplateNotReady);
            if (log != nullptr) log->info("CDetectorQ2::Hw generate pre-offset template failed error");
        } else if (outcome == kQ2DetailExecuteTimeout) {
            d.FailTask(fpd::kDetExecuteTimeout);
            if (log != nullptr) log->info("CDetectorQ2::Hw generate pre-offset template failed b2 error");
        } else {
            d.AddProgress(100);
            d.SucceedTask();
        }
        // Reached after failure as well as success, to undo the MarkBusy of state 2.
        d.MarkReady();
        break;
    }
    case kBusy1:
        d.Shared().panelBusy.store(true, std::memory_order_relaxed);
        if (log != nullptr) log->debug("CDetectorQ2::FPD Busy state 1...");
        d.Shared().busyExtraWaitMs.fetch_add(10000, std::memory_order_relaxed);
        // The busy time is measured anew from each busy report.
        d.Receive().busyTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        d.Post(q2msg::kMsgPreOffsetRunning);
        break;
    case kBusy2: {
        d.Shared().panelBusy.store(true, std::memory_order_relaxed);
        if (log != nullptr) log->debug("CDetectorQ2::FPD Busy state 2...");
        d.Shared().busyExtraWaitMs.fetch_add(15000, std::memory_order_relaxed);
        d.Receive().busyTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        const int32_t state = d.MachineState();
        // In these states the machine is occupied with work of its own, so no template task is
        // started over it. The flag, the longer wait and the message still apply.
        static constexpr uint32_t kKeepStates[] = {q2state::kWritingUserRam,  q2state::kSelfInitWait,
                                                    q2state::kWritingUserRom,  q2state::kAcqStopped,
                                                    q2state::kWritingHwOffset, q2state::kHwCorrectionSelfInit,
                                                    q2state::kRecovering};
        if (std::find(std::begin(kKeepStates), std::end(kKeepStates), static_cast<uint32_t>(state)) == std::end(kKeepStates)) {
            // A repeated state 2 finds the task already running and doesn't start it again.
            if (d.CurrentTask() != ids::Cmd_HwGeneratePreOffsetTemplate)
                StartPanelTask(ids::Cmd_HwGeneratePreOffsetTemplate);
            d.MarkBusy();
            // Noted for the end state, which closes the task only if it finds this command here.
            d.Shared().backgroundCommand.store(ids::Cmd_HwGeneratePreOffsetTemplate, std::memory_order_relaxed);
        }
        d.Post(q2msg::kMsgPreOffsetRunning);
        break;
    }
    case kBusyProgress: {
        const int32_t start = p[2];
        const int32_t total = p[3];
        // Two bytes, low one first: 0x10 0x27 is 10000. The value is only logged.
        const int32_t delay = ReadLe16(p.data() + 4);
        if (log != nullptr)
            log->debug("CDetectorQ2::Transaction progress startFrame:%d, TotalFrames:%d,DelayTime:%d.", start, total,
                       delay);
        // Guards the division. With 8 frames a step is 90 / 8 = 11, so start frame 3 gives 33. The
        // range stops at 90; the end state reports 100.
        if (total > 0)
            d.AddProgress(start * (90 / total)); // whole steps of 90 / total
        else if (log != nullptr)
            log->debug("CDetectorQ2::Transaction progress TotalFrames illegal.");
        break;
    }
    default:
        break;
    }
}

void CQ2Pushes::ClearImageDone()
{
    // Reads and clears the flag in one step, so when two callers meet, just one posts the message.
    // A flag that isn't set posts nothing.
    if (d.Shared().imageDone.exchange(false, std::memory_order_relaxed)) d.Post(q2msg::kMsgImageDone);
}

} // namespace q2
