// CDetectorQ2's receive side: OnPacket sorts each whole frame by its first
// word; command frames go to the push rows (DetectorQ2Pushes.cpp) or to the
// response handling here, which acts on the result byte, resends after an
// out-of-sequence answer and parks the answer for the waiting action. The
// channel reports and the calibration cancel of a broken link end the file.
//
// Threads: the connection's receive thread. Nothing here blocks on a state
// machine: it posts, fires client events (delivered on this thread), sets
// attributes and parks answers; the resend takes the send lock.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/shared/util/Caught.h"
#include "drivers/q2/detector/DetectorQ2Dispatch.h"
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/detector/Q2AnswerValues.h"
#include "drivers/q2/flows/stitching/Q2StitchingFlow.h"
#include "drivers/q2/flows/transfer/Q2TransferFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2States.h"
#include "drivers/q2/common/AcquireImgMode.h"
#include "drivers/q2/modes/FreeSyncAcquire.h"
#include "drivers/q2/modes/NormalAcquire.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2FrameKind.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdConnection.h"
#include "framework/fsm/Fsm.h"
#include "framework/util/ByteOrder.h"
#include "framework/util/OneOf.h"
#include "drivers/q2/flows/transfer/FileTransferContext.h"
#include "drivers/q2/flows/transfer/Q2TransferWire.h"
#include "drivers/q2/modes/Q2ModeKinds.h"
#include "drivers/q2/proto/Q2ResponseReads.h"
#include "drivers/q2/proto/Q2Response.h"
#include "drivers/shared/link/SendLoop.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

/// The shortest command frame: the header up to the sub-status byte.
constexpr int32_t kMinCommandFrame = 12;
/// Image packets: 16 header bytes, the pixels, 2 trailing bytes.
constexpr int32_t kPacketHeader = 16;
constexpr int32_t kPacketTrailer = 2;
/// The step record of an in-band transfer step, and the bytes a step frame
/// needs for the fields read here.
constexpr size_t kStepRecord = q2xfer::kStepFrameSize;
// UpgradeStep drops anything shorter. A frame from 22 bytes up to the record size is accepted and
// its missing tail reads as zero.
constexpr int32_t kMinStepFrame = 22;
/// The file packet's number (bytes 8-11).
constexpr int32_t kMinFilePacket = 12;

/// The requests whose acceptance starts images on the image channel: an
/// acquisition's start (the panel's exposures, the template captures) and
/// the retrieval of stored or stitched images.
bool StartsImages(uint8_t cmd)
{
    // Response asks this for accepted commands. A start command missing from the list would leave
    // the image channel without its ReopenAtStartAnswer call, so a new command that makes the
    // panel send images belongs here.
    switch (cmd) {
    case Q2CMD_SINGLE:
    case Q2CMD_SEQUENCE:
    case Q2CMD_PREP:
    case Q2CMD_PREP_SINGLE_TIME:
    case Q2CMD_AEC_EXPOSURE_REQ:
    case Q2CMD_HW_POST:
    case Q2CMD_FREESYNC_GHOSTIMG_CAPTURE:
    case Q2CMD_FREE_PREP_SINGLE_TIME:
    case Q2CMD_FREE_SEQUENCE:
    case Q2CMD_PREOFFSET_TEMP_CAP:
    case Q2CMD_ACQ2:
    case Q2CMD_ACQ2_PREEXP:
    case Q2CMD_GET_IMAGE_DATA_BY_IMAGE_ID:
    case Q2CMD_QUERY_STITCHING_IMAGE:
    case Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG:
        return true;
    default:
        return false;
    }
}
/// The wait after the panel's end answer of a gain, defect or log file.
constexpr int32_t kFileEndAnswerWaitMs = 8000;
/// Answer values of the responses handled here.
constexpr uint8_t kStitchingRefused = 0x21;  // '!'
constexpr uint8_t kStitchingPosition = 0x23; // '#'
constexpr uint8_t kUploadFinished = 3;

} // namespace

// --- IFpdConnDataSink --------------------------------------------------------

void CDetectorQ2::OnPacket(const uint8_t* data, int32_t length, int32_t reserved)
{
    // The length test also protects the cast below: a negative int32_t would turn into a huge
    // unsigned frame length.
    if (IsBeingDestroyed() || data == nullptr || length <= 0) return;
    try {
        CQ2Response frame(data, static_cast<uint32_t>(length));
        // A first word of kQ2WordNone is handled as a command frame as well. There is no rejection
        // of unknown words: whatever matches no case goes to ImagePacket as a full, non-preview
        // image packet.
        switch (frame.Head()) {
        case kQ2WordCommand:
        case kQ2WordNone:
            CQ2Dispatch{*this}.CommandFrame(data, length);
            break;
        case kQ2WordImageControl:
            m_lastReceiveTick.store(platform::GetTickCount(), std::memory_order_relaxed);
            m_flows->ImageChannel().OnImageControl(data, length);
            m_lastPushError.store(0, std::memory_order_relaxed);
            break;
        case kQ2WordFilePacket:
            CQ2Dispatch{*this}.FilePacket(data, length);
            break;
        case kQ2WordUpgradeStep:
            CQ2Dispatch{*this}.UpgradeStep(data, length);
            break;
        case kQ2WordPreview1:
        case kQ2WordPreview2:
            CQ2Dispatch{*this}.ImagePacket(frame, true);
            break;
        default:
            CQ2Dispatch{*this}.ImagePacket(frame, false);
            break;
        }
    } catch (...) {
        // A throw from a handler ends here instead of reaching the connection that called
        // OnPacket. The steps that the handler had not yet done for this frame are skipped.
        drv::LogCaught(Log.Get(), "CDetectorQ2", "OnPacket");
    }
}

// The frames of a frame grabber are not used by this driver.
void CDetectorQ2::OnImage(const uint16_t* pixels, int32_t pixelCount, int32_t bytesPerPixel) {}

// Called by the connection, and also by Response when an answer arrives while the attribute still
// says the channel is down. Coming up and breaking are handled unequally: the first sets
// attributes and a flag, the second runs the whole clean-up in CommandChannelBreak.
void CDetectorQ2::OnCommandChannelState(bool connected, int32_t reserved)
{
    if (IsBeingDestroyed()) return;
    try {
        if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Command Channel %s...", connected ? "Connected" : "Break");
        WriteAttrInt(ids::Attr_ConnState_CmdCh, connected ? 1 : 0);
        const bool expected = m_shared.disconnectExpected.load(std::memory_order_relaxed);
        if (connected) {
            // Written without looking at the image channel; the next report in OnConnectionState
            // works the value out again from both channels.
            WriteAttrInt(ids::Attr_ConnState, ids::Enm_ConnState_OK);
            // The flag marks a channel that came back by itself. After an expected disconnect it
            // stays unset, and CommandChannelBreak clears it again.
            if (!expected) m_shared.channelRestored.store(true, std::memory_order_relaxed);
            return;
        }
        CQ2Dispatch{*this}.CommandChannelBreak();
    } catch (...) {
        drv::LogCaught(Log.Get(), "CDetectorQ2", "OnCommandChannelState");
    }
}

// The image channel's report. It updates the combined connection state for each report, but
// cancels a calibration and resets the file transfer only when the channel is down and the report
// is news or a disconnect was expected.
void CDetectorQ2::OnConnectionState(int32_t state, int32_t reserved)
{
    if (IsBeingDestroyed()) return;
    try {
        if (CLog* log = Log.Get())
            log->debug("CDetectorQ2::Image Channel %s...", state == ids::Enm_ConnState_OK ? "Connected" : "Break");
        // Read before the write below, because the test for a repeated report needs the previous
        // value.
        const int32_t old = ReadAttrInt(ids::Attr_ConnState_ImgCh);
        WriteAttrInt(ids::Attr_ConnState_ImgCh, state);
        const bool commandChannelUp = ReadAttrInt(ids::Attr_ConnState_CmdCh) != 0;
        // The combined state is OK when the command channel is up and the image channel is at
        // least at low rate; if either condition fails it is NotConnected.
        WriteAttrInt(ids::Attr_ConnState,
                     commandChannelUp && state >= ids::Enm_ConnState_LowRate ? ids::Enm_ConnState_OK
                                                                                 : ids::Enm_ConnState_NotConnected);
        if (state > ids::Enm_ConnState_NotConnected) return;
        // A repeated "down" report changes nothing further, so one break does not cancel twice.
        // During an expected disconnect the repeat is let through and the clean-up runs even when
        // the state did not change.
        if (!m_shared.disconnectExpected.load(std::memory_order_relaxed) && state == old) return;
        CQ2Dispatch{*this}.CancelCalibration();
        m_transferContext->Reset();
    } catch (...) {
        drv::LogCaught(Log.Get(), "CDetectorQ2", "OnConnectionState");
    }
}

// --- Command frames ------------------------------------------------------------

void CQ2Dispatch::CommandFrame(const uint8_t* data, int32_t length)
{
    // Checked before the frame is parsed, since command, result, sequence number and sub-status
    // are all read from the header. A frame of 11 bytes is dropped, one of 12 passes with an empty
    // payload.
    if (length < kMinCommandFrame) {
        if (CLog* log = d.Log.Get()) log->debug("CDetectorQ2::command frame of %d bytes ignored", length);
        return;
    }
    CQ2Response frame(data, static_cast<uint32_t>(length));
    if (!frame.IsPush()) {
        Response(frame, data, length);
        return;
    }
    const uint8_t cmd = ByteAt(frame.Cmd());
    CQ2Pushes{d}.Handle(frame);
    if (cmd != Q2CMD_HEARTBEAT_PACKET_NOTICE)
        if (CLog* log = d.Log.Get()) log->debug("CDetectorQ2::detector push cmd:0x%02x", cmd);
}

// Handles one answer in three stages: the link's bookkeeping, the side effects chosen by the
// result byte, then parking for the waiting action. Results without a case of their own have no
// side effect but are still parked, so the waiting action gets to see the failure.
void CQ2Dispatch::Response(CQ2Response& frame, const uint8_t* data, int32_t length)
{
    // An answer proves that the command channel works, even if no report of it has come yet. The
    // connect path runs first, so the connection attributes are right before the answer takes
    // effect.
    if (d.ReadAttrInt(ids::Attr_ConnState_CmdCh) == 0) d.OnCommandChannelState(true, 0);
    d.Receive().lastReceiveTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    const uint8_t cmd = ByteAt(frame.Cmd());
    const uint8_t result = ByteAt(frame.Result());
    switch (result) {
    case kQ2ResultOutOfSequence:
        // This answer is not parked below, so the waiting action does not take it for the result
        // of its command and goes on waiting while the command is sent again.
        d.ResendAfterOutOfSequence(cmd);
        break;
    case kQ2ResultSuccess:
        // Success ends a run of resends. The other results leave the count as it is, so it covers
        // consecutive out-of-sequence answers with no success between them.
        d.Receive().resendCount.store(0, std::memory_order_relaxed);
        // The next acquisition's accepted start: the panel sends its frames
        // after it, none of the stopped one's. Any other answer (a status
        // query after the stop) says nothing of the frames still on the wire.
        if (StartsImages(cmd)) d.Flows().ImageChannel().ReopenAtStartAnswer(ByteAt(frame.SeqNo()));
        SuccessfulResponse(frame);
        break;
    case kQ2ResultBusy:
        // The link takes over the sequence number carried by the busy answer. Nothing is resent
        // here; the answer is parked and the waiting action decides.
        d.Link().SetSequenceNumber(ByteAt(frame.SeqNo()));
        break;
    case kQ2ResultExposureTimeout:
        // The client event is limited to software trigger mode. In the other modes the timeout
        // answer is just parked.
        if (d.ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_Soft) {
            d.FireEvent(ids::Evt_ExposureTimeout, d.ReadAttrInt(ids::Attr_UROM_ExpWindowTime));
            if (CLog* log = d.Log.Get()) log->info("CDetectorQ2[ACK]::[cmd:%x]Exposure timeout", cmd);
        }
        break;
    default:
        break;
    }
    // Parking comes after the side effects, so an action that picks up the answer finds them done.
    // The order also matters for SuccessfulResponse: where it clears the link's stored responses,
    // it drops older ones, and the present answer is parked afterwards.
    if (result != kQ2ResultOutOfSequence) Park(frame, data, length);
    if (CLog* log = d.Log.Get()) {
        const std::string name(Q2CmdName(cmd));
        log->debug("CDetectorQ2::detector Response %s", name.c_str());
    }
}

void CQ2Dispatch::SuccessfulResponse(CQ2Response& frame)
{
    frame.SetFrame(frame.Frame(), frame.FrameLength()); // the cursor at the payload start
    const uint8_t cmd = ByteAt(frame.Cmd());
    switch (cmd) {
    case Q2CMD_RESET:
        d.Link().SetSequenceNumber(drv::kResetSequence);
        break;
    case Q2CMD_SINGLE: {
        // No image has arrived yet. Stamping the tick at the accepted start keeps an old packet
        // from a previous acquisition from counting as the last one.
        d.Shared().lastImagePacketTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        const bool freeSyncFlow = d.ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_FreeSync;
        // AcquisitionStarted wipes the free-sync line and exposure state. In free-sync mode and in
        // the inner cycle flow those values are kept across the single shots.
        if (!freeSyncFlow && !InnerCycleFlow()) AcquisitionStarted();
        // Stored before the message is posted, so that the image state machine finds the new delay
        // when it handles the announcement.
        d.Shared().exposureDelayMs.store(ReadU16Or0(frame), std::memory_order_relaxed);
        d.PostImageWithData(q2imagemsg::kMsgExposureAnnounced, 2);
        break;
    }
    case Q2CMD_SEQUENCE:
        d.Shared().lastImagePacketTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        AcquisitionStarted();
        break;
    case Q2CMD_STOP:
        StopFinished();
        break;
    case Q2CMD_PREP:
        if (ReadU16Or0(frame) == kExposureProhibited) d.Link().Responses().Clear();
        break;
    case Q2CMD_PREP_SINGLE_TIME:
    case Q2CMD_HW_POST:
    case Q2CMD_ACQ2:
    case Q2CMD_ACQ2_PREEXP: {
        d.Shared().lastImagePacketTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        AcquisitionStarted();
        // The value has three readings. Prohibited clears the stored responses and announces
        // nothing. Enabled with sub-status kEnabledAtOnce needs neither step. Everything else,
        // including enabled with another sub-status, is stored as the delay in milliseconds and
        // announced.
        const uint16_t v = ReadU16Or0(frame);
        if (v == kExposureProhibited) {
            d.Link().Responses().Clear();
        } else if (!(v == kExposureEnabled && ByteAt(frame.SubStatus()) == kEnabledAtOnce)) {
            d.Shared().exposureDelayMs.store(v, std::memory_order_relaxed);
            d.PostImageWithData(q2imagemsg::kMsgExposureAnnounced, cmd == Q2CMD_HW_POST ? 1 : 2);
        }
        break;
    }
    case Q2CMD_REPLENISH:
        d.Shared().imageDone.store(false, std::memory_order_relaxed);
        break;
    case Q2CMD_PROCESS_ON_OFF:
        d.Shared().outExpConfirming.store(false, std::memory_order_relaxed);
        break;
    case Q2CMD_SLEEP:
    case Q2CMD_WAKEUP:
        if (ReadU8Or0(frame) == kPanelBegins) d.Link().Responses().Clear();
        break;
    case Q2CMD_EXPOSURE_WINDOW_CLOSE:
        ReadU8Or0(frame);
        break;
    case Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG:
        // The exchange takes the task id and clears it in one step, so a second confirmation finds
        // 0 and does nothing. If the stop was sent for task 7 and the tracker is already at task
        // 8, 7 is consumed and task 8 is left alone.
        if (ReadU8Or0(frame) == kUploadFinished) {
            // Only the task the stop was sent for: a confirmation that comes
            // after its task ended is not another task's success.
            const uint64_t stopped = d.Shared().uploadStopTask.exchange(0, std::memory_order_relaxed);
            CQ2TaskTracker* tracker = d.TaskTracker();
            if (stopped != 0 && tracker != nullptr && tracker->CurrentTaskId() == stopped) d.SucceedTask();
        }
        break;
    case Q2CMD_ORPHAN_IMAGE_CHECK:
        OrphanImageAnswer(frame);
        break;
    default:
        break;
    }
}

// Decides which answers the waiting action may see. Two commands are dropped outright, two are
// parked depending on their payload, and the rest are parked whole, header included, whatever
// their result was.
void CQ2Dispatch::Park(CQ2Response& frame, const uint8_t* data, int32_t length)
{
    // SuccessfulResponse may already have read from this frame. Without the rewind the reads below
    // would start in the middle of the payload and test the wrong byte.
    frame.SetFrame(frame.Frame(), frame.FrameLength()); // the cursor at the payload start
    switch (ByteAt(frame.Cmd())) {
    case Q2CMD_HEARTBEAT_PACKET_NOTICE:
    case kQ2PushFreeSyncLine:
        return;
    case Q2CMD_FREESYNC_BUSY: {
        const uint8_t b = ReadU8Or0(frame);
        // A refusal is not parked, so the action waiting for this answer does not receive it. A
        // position answer is parked first and then also reported to the stitching flow, provided
        // that a stitching acquisition is the current task.
        if (b != kStitchingRefused) d.ParkAnswer(CDataBlock(data, static_cast<uint32_t>(length)));
        if (b == kStitchingPosition && d.CurrentTask() == ids::Cmd_StitchingAcqOnce) d.Flows().Stitching().OnPositionTaken();
        return;
    }
    case Q2CMD_READ_DEV_INFO: {
        // The item code is the second payload byte, so the first is read and discarded. A
        // living-time answer is parked while the living-time query is the current task; other
        // items are parked regardless of the task.
        ReadU8Or0(frame);
        const uint8_t item = ReadU8Or0(frame);
        if (item != kStatusItemLivingTime || d.CurrentTask() == ids::Cmd_QueryLivingTime)
            d.ParkAnswer(CDataBlock(data, static_cast<uint32_t>(length)));
        return;
    }
    default:
        d.ParkAnswer(CDataBlock(data, static_cast<uint32_t>(length)));
        return;
    }
}

void CQ2Dispatch::StopFinished()
{
    // The shared pointer is copied, which keeps the mode object alive here even if another one is
    // installed meanwhile.
    const std::shared_ptr<AcquireImgMode> mode = d.Modes().Current();
    const int32_t kind = mode != nullptr ? mode->GetMode() : 0;
    // With a calibration abort pending, the stop of a dynamic gain or defect run means that the
    // panel is finished, not that the template is ready. The flag picks between those two
    // messages; the sequence mode does not consult it.
    const bool aborting = d.Shared().calibAbortPending.load(std::memory_order_relaxed);
    switch (kind) {
    case kModeSequence:
        // The sequence's end makes the detector Ready once its task (and a
        // stop on it) has its result: Ready before that would be a state
        // whose next start the tasks still held refuse.
        d.Post(q2msg::kMsgSequenceStopped);
        break;
    case kModeDynamicGain:
        d.Post(aborting ? q2msg::kMsgPanelFinished : q2msg::kMsgDynamicGainReady);
        break;
    case kModeDynamicDefect:
        d.Post(aborting ? q2msg::kMsgPanelFinished : q2msg::kMsgDynamicDefectReady);
        break;
    default:
        break;
    }
}

void CQ2Dispatch::AcquisitionStarted()
{
    d.Shared().freeSyncExposureLine.store(-1, std::memory_order_relaxed);
    d.Shared().freeSyncExposureState.store(kFreeSyncExposureNone, std::memory_order_relaxed);
}

bool CQ2Dispatch::InnerCycleFlow()
{
    return d.ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_Inner &&
           d.ReadAttrInt(ids::Attr_UROM_InnerSubFlow) == ids::Enm_InnerSubFlow_CycleAcq;
}

// --- Image channel and in-band transfer ------------------------------------------

void CQ2Dispatch::ImagePacket(CQ2Response& frame, bool preview)
{
    const int32_t length = frame.FrameLength();
    // The clamps keep the span inside short frames. A frame of 1042 bytes gives 1024 pixel bytes
    // from offset 16. One of 10 bytes gives max(0, -8) = 0 bytes at offset 10, an empty span at
    // the frame's end rather than a pointer beyond it.
    const int32_t pixelBytes = std::max(0, length - kPacketHeader - kPacketTrailer);
    const std::span<const uint8_t> pixels(frame.Frame() + std::min(length, kPacketHeader),
                                          static_cast<size_t>(pixelBytes));
    const int32_t code = d.Flows().ImageChannel().AddImagePacket(frame.FrameNo(), frame.Head(), frame.RowCode(), frame.PacketNo(), pixels);

    // The total is a plain integer shared between threads, so concurrent access to it has to go
    // through atomic_ref. Zero means that no total is known; the progress then keeps its old value
    // and the division below is avoided.
    const int32_t total = std::atomic_ref<int32_t>(d.Receive().totalPacketNumber).load(std::memory_order_relaxed);
    if (total != 0) {
        const int64_t packet = frame.PacketNo();
        // Progress in whole percent, rounded down: packet 50 of 200 gives 5000 / 200 = 25. Preview
        // packets are first scaled up by the divisor, so with a divisor of 4 packet 10 of 200
        // gives 20. The product is 64-bit because a packet number above about 21 million times 100
        // no longer fits in 32 bits.
        const int64_t scaled = preview ? packet * d.Shared().previewDivisor.load(std::memory_order_relaxed) * 100 : packet * 100;
        std::atomic_ref<int32_t>(d.Receive().imageTransProgress).store(static_cast<int32_t>(scaled / total), std::memory_order_relaxed);
    }
    // Posted after the packet was added, so the image state machine finds data when it begins the
    // frame. More than one packet can arrive before it leaves the awaiting state, so the message
    // can be posted more than once for a frame.
    if (d.ImageState() == static_cast<int32_t>(q2state::kImageAwaitingPackets))
        d.PostImage(q2imagemsg::kMsgFrameBegin);
    // A run of packets failing with the same code raises one alarm, not one for each packet. A
    // good packet in between does not reset the stored code here: 5, 0, 5 logs once, while 5, 6, 5
    // logs three times.
    if (code != 0 && code != d.Receive().lastPushError.load(std::memory_order_relaxed)) {
        d.Receive().lastPushError.store(code, std::memory_order_relaxed);
        if (CLog* log = d.Log.Get()) {
            if (preview)
                log->alarm("CDetectorQ2:Push preview data occur error: %d.", code);
            else
                log->alarm("CDetectorQ2:Push image data occur error: %d.", code);
        }
    }
}

void CQ2Dispatch::FilePacket(const uint8_t* data, int32_t length)
{
    // The transfer context sees the packet first. If it returns an error, the received count stays
    // where it was.
    const int32_t code = d.TransferContext().OnFilePacket({data, static_cast<size_t>(length)});
    CLog* log = d.Log.Get();
    if (code != 0) {
        if (log != nullptr) log->debug("CDetectorQ2::file packet check failed.code:%d", code);
        return;
    }
    if (length < kMinFilePacket) return;
    // Packet numbers start at 0, so number 99 means 100 packets. The count is derived from the
    // latest number, not tallied, so a gap in the numbers does not show in it.
    const uint32_t received = ReadLe32(data + 8) + 1;
    d.Receive().receivedFilePackets.store(received, std::memory_order_relaxed);
    // The expected number comes from the upload's start step. Reaching it is just logged; the
    // transfer is ended by the end step in UpgradeStep.
    if (received == d.Receive().expectedFilePackets.load(std::memory_order_relaxed) && log != nullptr)
        log->debug("CDetectorQ2:File received.");
}

void CQ2Dispatch::UpgradeStep(const uint8_t* data, int32_t length)
{
    CLog* log = d.Log.Get();
    // Step frames come in two kinds: requests by which the panel drives an upload, and the panel's
    // answers to steps of a transfer. Both go through the transfer context first, then set
    // transferState and, for most steps, post a message to the state machine.
    if (length < kMinStepFrame) {
        if (log != nullptr) log->debug("CDetectorQ2::transfer step frame of %d bytes ignored", length);
        return;
    }
    // Only the frame's own bytes go into the record; the rest stays zero.
    std::array<uint8_t, kStepRecord> record{};
    std::copy_n(data, std::min<size_t>(static_cast<size_t>(length), kStepRecord), record.begin());
    const uint16_t step = ReadLe16(&record[q2xfer::kStepOffStep]);
    const uint16_t direction = ReadLe16(&record[q2xfer::kStepOffKind]);
    const uint16_t result = ReadLe16(&record[q2xfer::kStepOffResult]);
    constexpr uint16_t kFromPanel = q2xfer::kKindRequest;
    constexpr uint16_t kResponse = q2xfer::kKindResponse;
    if (log != nullptr)
        log->debug("CDetectorQ2::FPD %s Step:%d,Result:%d", direction == kFromPanel ? "Request" : "Response", step,
                   result);
    // Must run before the branches below, which read the transfer's size, rate and type back
    // through GetInfo. A negative timeout setting is raised to 0 before the cast; -1 would
    // otherwise become 4294967295.
    const int32_t code = d.TransferContext().OnStepFrame(
        std::span<const uint8_t, kStepRecord>(record),
        static_cast<uint32_t>(std::max(d.ReadAttrInt(ids::Cfg_FtransTimeoutPreM), 0)));
    // Beyond the log line, an error code changes the course in one case, the panel's start request
    // below. For other steps the handling goes on.
    if (code != 0 && log != nullptr) log->debug("CDetectorQ2::request check failed.code:%d", code);

    if (direction == kFromPanel) {
        if (step == q2xfer::kStepStart && code != 0) {
            // No local file to write to (a refused name included): the
            // context is reset already and the panel is not answered.
            d.Flows().Transfer().ReportTransferFailure(fpd::kOpenFileFailed);
            return;
        }
        if (step == q2xfer::kStepStart) {
            d.Shared().transferState.store(kTransferStateUploadStarted, std::memory_order_relaxed);
            const FileTransferContext::Info info = d.TransferContext().GetInfo();
            const int32_t needMs = q2xfer::TransferTimeLimit(info.fileSize, info.msPerMiB);
            if (log != nullptr)
                log->debug("CDetectorQ2::File size: %d, need time: %d", static_cast<int32_t>(info.fileSize), needMs);
            // The time limit and the packet count are stored before the post, so the state machine
            // finds the values of this upload when it handles the start request.
            d.Shared().transferWaitMs.store(needMs, std::memory_order_relaxed);
            d.Receive().expectedFilePackets.store(ReadLe32(&record[q2xfer::kStepOffPackets]), std::memory_order_relaxed);
            d.Post(q2msg::kMsgUploadStartRequest);
        } else if (step == q2xfer::kStepEnd) {
            d.Shared().transferState.store(kTransferStateUploadEnding, std::memory_order_relaxed);
            d.Post(q2msg::kMsgUploadEndRequest);
        } else if (step == q2xfer::kStepAbort) {
            // An abort by the panel is recorded in transferState alone; no message is posted and
            // no task is failed at this point.
            d.Shared().transferState.store(kTransferStatePanelAborted, std::memory_order_relaxed);
        }
        return;
    }
    if (direction != kResponse) return;
    if (step == q2xfer::kStepStart) {
        d.Shared().transferState.store(kTransferStateStartAnswered, std::memory_order_relaxed);
        // A result that is neither OK nor failed leaves the new transferState behind but posts
        // nothing, so the state machine stays where it is. The end step below follows the same
        // rule.
        if (result == q2xfer::kStepResultOk) {
            d.Post(q2msg::kMsgTransferStartResponse);
        } else if (result == q2xfer::kStepResultFailed) {
            d.Post(q2msg::kMsgTransferFailed);
            d.FailTask(fpd::kDetTransferStartError);
        }
    } else if (step == q2xfer::kStepEnd) {
        d.Shared().transferState.store(kTransferStateEndAnswered, std::memory_order_relaxed);
        if (result == q2xfer::kStepResultOk) {
            // A firmware update task has an end message of its own. The early return keeps the
            // general end message from being posted as well and leaves transferWaitMs unchanged.
            if (d.CurrentTask() == ids::Cmd_UpdateFirmware) {
                d.Shared().transferTick.store(platform::GetTickCount(), std::memory_order_relaxed);
                d.Post(q2msg::kMsgFirmwareEndResponse);
                return;
            }
            const int32_t fileType = d.TransferContext().GetInfo().fileType;
            // Chooses how long to wait after the end answer. File types without a branch here keep
            // the limit already in transferWaitMs.
            if (fileType == ids::Enm_File_Gain || fileType == ids::Enm_File_Defect ||
                fileType == ids::Enm_File_ArmLog) {
                d.Shared().transferWaitMs.store(kFileEndAnswerWaitMs, std::memory_order_relaxed);
            } else if (fileType == ids::Enm_File_Firmware) {
                // The setting is in seconds. The product is formed in 64 bits and clamped: 600
                // gives 600000 ms, 3000000 would give 3000000000 and is cut to 2147483647, and a
                // negative setting gives 0.
                const int64_t ms = int64_t{d.ReadAttrInt(ids::Cfg_FWUpdTimeOut)} * 1000;
                d.Shared().transferWaitMs.store(static_cast<int32_t>(std::clamp<int64_t>(ms, 0, std::numeric_limits<int32_t>::max())),
                                         std::memory_order_relaxed);
                d.Shared().transferTick.store(platform::GetTickCount(), std::memory_order_relaxed);
            }
            d.Post(q2msg::kMsgTransferEndResponse);
        } else if (result == q2xfer::kStepResultFailed) {
            d.Post(q2msg::kMsgTransferFailed);
            d.FailTask(fpd::kDetTransferFlowFailed);
        }
    }
}

// --- Channel breaks ---------------------------------------------------------------

void CQ2Dispatch::CommandChannelBreak()
{
    // The state is read once at the start, before the steps below change the detector's state. In
    // the listed states the running task is failed at once; in others it is left alone here,
    // though CancelCalibration may still fail an offset generation.
    const int32_t state = d.MachineState();
    if (IsOneOf(static_cast<uint32_t>(state),
                {q2state::kAckWait, q2state::kExposureWait, q2state::kSingleAcqSent, q2state::kReceivingImages,
                 q2state::kPrepSingleTimeSent, q2state::kPrepSingleTimeAccepted, q2state::kAcq2Sent,
                 q2state::kAcq2Accepted, q2state::kAcqReserved, q2state::kOffsetCapture, q2state::kCycleDarkCapture,
                 q2state::kOutExpAcquiring, q2state::kInBandStartSent, q2state::kInBandTransfer}))
        d.FailTask(fpd::kImageChannelBreak);
    // The mark has to be set before CancelCalibration, which clears it again when a calibration
    // mode was running. In the opposite order a cancelled calibration would leave the mark set.
    // The two reset states do not set it.
    if (!IsOneOf(static_cast<uint32_t>(state), {q2state::kResetting, q2state::kResetReadingBack})) d.Shared().pendingImageMark.store(true, std::memory_order_relaxed);
    CancelCalibration();
    if (IFpdConnection* connection = d.Connection()) connection->AbortAcquire();
    d.Shared().channelRestored.store(false, std::memory_order_relaxed);
    d.Shared().connectPendingReady.store(false, std::memory_order_relaxed);
    d.SetDetectorState(ids::Enm_State_Unknown);
    d.WriteAttrInt(ids::Attr_ConnState, ids::Enm_ConnState_Unknown);
    // Posted last, so that the state machine handles the lost link with flags, detector state and
    // connection attribute already updated.
    d.Post(q2msg::kMsgLinkLost);
}

void CDetectorQ2::CancelCalibration() { CQ2Dispatch{*this}.CancelCalibration(); }

// Reached from the break of either channel. It ends the calibration in the way its kind was
// started, then swaps the mode for an ordinary acquisition mode.
void CQ2Dispatch::CancelCalibration()
{
    const std::shared_ptr<AcquireImgMode> mode = d.Modes().Current();
    const int32_t kind = mode != nullptr ? mode->GetMode() : 0;
    CLog* log = d.Log.Get();
    switch (kind) {
    // Offset generation runs as a task, so failing the task is how the client learns of it. The
    // kinds in the next group are transactions and are reported by an abort event instead.
    case kModeOffsetTemplate:
    case kModeDynamicOffset:
        d.FailTask(fpd::kImageChannelBreak);
        if (log != nullptr)
            log->info("CDetectorQ2::Generate offset template task canceled due to connection break!...");
        d.Shared().pendingImageMark.store(false, std::memory_order_relaxed);
        break;
    case kModeGainTemplate:
    case kModeDynamicGain:
    case kModeGridTemplate:
    case kModeDefectTemplate:
    case kModeDynamicDefect: {
        const bool grid = kind == kModeGridTemplate;
        const bool gain = kind == kModeGainTemplate || kind == kModeDynamicGain;
        // Dynamic and static kinds share a transaction: kModeDynamicGain maps to GainGen, and what
        // is neither grid nor gain in this group maps to DefectGen.
        const int32_t transaction = grid   ? ids::Enm_Transaction_GridGen
                                    : gain ? ids::Enm_Transaction_GainGen
                                           : ids::Enm_Transaction_DefectGen;
        d.FireEvent(ids::Evt_TransactionAborted, transaction, fpd::kImageChannelBreak);
        if (log != nullptr)
            log->info(grid   ? "CDetectorQ2::Grid calibration task canceled due to connection break!..."
                      : gain ? "CDetectorQ2::Gain calibration task canceled due to connection break!..."
                             : "CDetectorQ2::Defect calibration task canceled due to connection break!...");
        d.Shared().pendingImageMark.store(false, std::memory_order_relaxed);
        // Cleared after the event has been fired. Events are delivered on this thread, so a client
        // handler that reads the attribute during the event still sees which transaction was
        // aborted.
        d.WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null);
        break;
    }
    default:
        // Returning here skips the Install below, so an ordinary acquisition mode survives the
        // break. It also makes a second call harmless when both channels report the same break, as
        // the calibration mode has been replaced by then.
        return;
    }
    // The replacement follows the trigger mode, so the next acquisition after a reconnect starts
    // from a matching mode and not from the cancelled calibration.
    d.Modes().Install(d.ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_FreeSync
                            ? std::unique_ptr<AcquireImgMode>(d.MakeMode<FreeSyncAcquire>())
                            : d.MakeMode<NormalAcquire>());
}

} // namespace q2
