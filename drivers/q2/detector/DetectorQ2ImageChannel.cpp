// CDetectorQ2's image channel: the packets and control frames from the
// receive thread into the composer, the acknowledgement of each control
// frame, and the Q2_FSM_II actions that hand complete frames on (preview
// frames to the calibration plug-in, full frames to the acquisition mode),
// track the announced images and watch for a silent channel.
#include <algorithm>
#include <exception>

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdAttrManager.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/image/ImageComposerHelper.h"
#include "drivers/q2/common/AcquireImgMode.h"
#include "drivers/q2/proto/Q2Ack2Detector.h"
#include "fpd/IFpdCalibration.h"
#include "fpd/IFpdConnection.h"
#include "framework/attributes/Attr.h"
#include "framework/events/FpdEventManager.h"
#include "framework/fsm/Fsm.h"
#include "framework/fsm/FsmControlBlock.h"
#include "framework/util/ByteOrder.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

constexpr int32_t kSequenceMode = 3;
/// Control types of byte 16.
constexpr uint8_t kFrameBegin = 1;
constexpr uint8_t kFrameEnd = 2;
/// The last byte of a control frame that the handler reads.
constexpr int32_t kControlFieldsEnd = 32;
constexpr uint8_t kImageKindFull = 0x22;
// An end frame of this kind is acknowledged without the incomplete mark even when packets are
// missing.
constexpr uint8_t kImageKindStored = 0xCD;
constexpr uint32_t kAckBudgetMs = 100;
/// Main frames that the sequence mode lets pile up behind an incomplete head.
constexpr int32_t kSequenceBacklog = 6;
/// Exposure status of a frame: the exposure fell in it (cycle flows) or not.
constexpr uint8_t kStatusCycle = 4;
constexpr uint8_t kStatusPlain = 2;
/// Client events.
constexpr int32_t kEventExposureDelay = 1008;
constexpr int32_t kEventNoImage = 1003;
// Fired both when the panel had no transmission buffer and when the channel broke, with the same
// empty arguments; only the log tells the two apart.
constexpr int32_t kEventTransferAborted = 1011;

} // namespace

// --- Receive thread -----------------------------------------------------------

int32_t CDetectorQ2::AddImagePacket(uint16_t frameNo, uint16_t head, uint16_t rowCode, uint16_t packetNo,
                                    std::span<const uint8_t> pixels)
{
    // An odd byte count is no whole number of pixels: refused as a wrong length.
    const int32_t pixelCount = pixels.size() % 2 == 0 ? static_cast<int32_t>(pixels.size() / 2) : -1;
    // 1024 bytes give a count of 512, while 1023 give -1. The frame number and the head together
    // form the key under which the composer files the packet.
    return m_composer->AddPacket({frameNo, head}, rowCode, packetNo, pixels.data(), pixelCount);
}

// Handles a control frame in three steps: build the echo, let the composer open or close the
// frame, send the echo back. A frame that is neither begin nor end is echoed with no other effect.
// Null data, a short frame, a detector being destroyed or an exception means that no
// acknowledgement goes out.
void CDetectorQ2::OnImageControl(const uint8_t* data, int32_t length)
{
    if (IsBeingDestroyed() || data == nullptr) return;
    try {
        CLog* log = Log.Get();
        // The highest field is the four-byte image ID at bytes 28-31, so 32 bytes are the least
        // that can be read without running past the end.
        if (length < kControlFieldsEnd) {
            if (log != nullptr) log->warn("CDetectorQ2::Image control frame of %d bytes ignored", length);
            return;
        }
        // 1. The echo: the frame as it came, bounded by the ack's buffer.
        CQ2Ack2Detector ack(data, length);
        // 2. Only bytes 16-31 are read.
        const uint8_t controlType = data[16];
        const uint8_t imageKind = data[19];
        // Example: bytes 20-21 of 05 01 are little-endian 0x0105, frame 261, and an image kind of
        // 0x22 makes the key's kind 0xAB22.
        const Q2FrameKey key{ReadLe16(data + 20), static_cast<uint16_t>(0xAB00 | imageKind)};
        const bool sequence = CurrentModeId() == kSequenceMode;

        if (controlType == kFrameBegin) {
            // A reset asked for elsewhere is carried out here, by the thread that feeds the
            // composer and between two frames. It must precede AdvanceFrame, or it would throw
            // away the frame being opened. The exchange makes one request cause one reset.
            if (m_composerResetRequest.exchange(false)) m_composer->Reset();
            m_composer->AdvanceFrame(key);
            if (log != nullptr) log->debug("CDetectorQ2::Excepted Images--");
            ack.SetIncomplete(0);
            if (imageKind == kImageKindFull) {
                // The exchange takes the request, so the delay is reported once, with the first
                // full frame after it was set; preview frames leave it pending.
                if (m_exposureDelayReport.exchange(false))
                    if (CFpdEventManager* events = EventManager.Get())
                        events->Fire(kEventExposureDelay, nullptr, static_cast<int32_t>(ExposureDelayMs()), 0,
                                     nullptr, 0);
                if (sequence) m_sequenceFrames.fetch_add(1);
            }
            const uint32_t now = platform::GetTickCount();
            // This is the tick CheckNoImage measures silence from; the one below serves the
            // duration logged at the frame's end. Both take the same reading.
            m_lastImagePacketTick.store(now, std::memory_order_relaxed);
            m_frameBeginTick.store(now, std::memory_order_relaxed);
            if (log != nullptr) log->debug("CDetectorQ2::Image header frameNo:%d", key.frameNo);
            PostImage(q2image::kEvFrameBegin);
        } else if (controlType == kFrameEnd) {
            ack.SetIncomplete(0);
            Q2FrameTag tag;
            tag.imageId = ReadLe32(data + 28);
            tag.exposureLine = ReadLe16(data + 26);
            // A placeholder: PopImages puts in the real status once the frame is complete, where
            // the trigger attributes are read.
            tag.exposureStatus = 0xFF;
            const bool complete = m_composer->FrameEnded(key, tag);
            if (complete) {
                // The message carries the kind and the frame number, which PopImages reads back
                // through ImageMessage. Kinds other than preview are all posted as 0xAB22, so the
                // kind in the event can differ from the frame's own key.
                PostImageWithData(q2image::kEvFrameComplete, key.kind == kQ2KindPreview ? kQ2KindPreview : 0xAB22,
                                  key.frameNo);
            } else if (sequence) {
                if (log != nullptr)
                    log->debug("CDetectorQ2::Image pack not completed in sequence acquring, frameNo:%d - (%d).",
                               key.frameNo, m_sequenceIncomplete.load() + 1);
                // In sequence mode a frame with gaps is only counted: the acknowledgement keeps
                // its complete mark, no event is posted, and PopImages drops the frame once too
                // many others have queued behind it.
                m_sequenceIncomplete.fetch_add(1);
            } else if (imageKind != kImageKindStored) {
                // The one place where the panel is told that packets are missing. No completion
                // event is posted from here, so this end frame does not trigger a delivery.
                ack.SetIncomplete(1);
                if (log != nullptr)
                    log->debug("CDetectorQ2::Ack image pack not completed, frameNo:%d - (%d).", key.frameNo,
                               static_cast<int32_t>(m_composer->RefusedPackets()));
            }
            if (log != nullptr)
                log->debug("CDetectorQ2::Set Recv Finish, frameNo:%d. { % 4d (ms)}, Image completed state : %d",
                           key.frameNo, static_cast<int32_t>(platform::TicksSince(m_frameBeginTick.load())),
                           complete ? 1 : 0);
        }
        // Sent last because the incomplete mark depends on what FrameEnded found.
        SendImageAck(ack.Packet(), ack.Length());
    } catch (...) {
        Caught("OnImageControl");
    }
}

// Runs on the caller's thread and sleeps between attempts, so a blocked connection holds up the
// receive thread for about the length of the budget.
void CDetectorQ2::SendImageAck(const uint8_t* bytes, uint16_t length)
{
    IFpdConnection* connection = Connection();
    if (connection == nullptr || length == 0) return;
    const uint32_t start = platform::GetTickCount();
    uint16_t sent = 0;
    // The connection may take part of the frame: the rest is offered again
    // every 1 ms for up to 100 ms. The result is not reported.
    for (;;) {
        const int32_t taken = connection->SendImageChannel(bytes + sent, static_cast<uint16_t>(length - sent));
        // Example: of 64 bytes 40 are taken, so the next round offers 24 from offset 40. A zero or
        // negative result leaves the position unchanged, and the minimum keeps `sent` from passing
        // the length.
        if (taken > 0) sent = static_cast<uint16_t>(std::min<int32_t>(length, sent + taken));
        if (sent >= length || platform::TicksSince(start) > kAckBudgetMs) return;
        platform::Sleep(1);
    }
}

void CDetectorQ2::ResetComposer() { m_composer->Reset(); }

// Hands the geometry to the composer and returns its result; 0 means success. After a failure the
// earlier spare image stays in place and the output is not prepared.
int32_t CDetectorQ2::InitComposer(const Q2ComposerGeometry& geometry)
{
    m_composer->SetLog(Log.Get());
    const int32_t result =
        m_composer->Init(geometry.driveMode, geometry.width, geometry.height, geometry.packetCount,
                         geometry.pixelsPerPacket, geometry.bitDepth, geometry.previewDivisor);
    if (result == 0) {
        // The output image of the first frame is made now, its memory touched
        // once here rather than while that frame's stream is arriving.
        const auto width = static_cast<uint16_t>(std::clamp(geometry.width, 0, 0xFFFF));
        // The image takes 16-bit sizes. Clamping turns 70000 into 65535 and a negative size into
        // 0, where a plain cast would wrap 70000 to 4464.
        const auto height = static_cast<uint16_t>(std::clamp(geometry.height, 0, 0xFFFF));
        auto spare = std::make_unique<Image>();
        spare->Assign(width, height, nullptr, 0);
        {
            // The image is built before the lock is taken, so the mutex covers only the exchange
            // of the pointer and not the allocation.
            std::lock_guard<std::mutex> lock(m_spareImageMutex);
            m_spareImage = std::move(spare);
        }
        PrepareImageOutput(width, height);
    }
    return result;
}

void CDetectorQ2::PostImageWithData(uint32_t event, uint32_t data, uint32_t dataEx)
{
    // Without an image state machine the event is dropped silently.
    if (m_imageFsm) m_imageFsm->PostWithData(event, data, dataEx);
}

// --- Q2_FSM_II actions ----------------------------------------------------------

void CDetectorQ2::ImageMessage(uint32_t& data, uint32_t& dataEx) const
{
    // Reads the message the state machine is working on, so the values mean something only inside
    // one of its actions. Without a machine or a block both come back as 0.
    const FsmControlBlock* block = m_imageFsm ? m_imageFsm->Block() : nullptr;
    data = block != nullptr ? block->currentMessage.Data() : 0;
    dataEx = block != nullptr ? block->currentMessage.DataEx() : 0;
}

// Delivers complete frames from the head of the composer in order and stops at the first
// incomplete one. One event can therefore deliver several frames, and a frame completed behind a
// gap waits until the head is complete or dropped.
int32_t CDetectorQ2::PopImages()
{
    uint32_t eventKind = 0;
    uint32_t eventFrame = 0;
    ImageMessage(eventKind, eventFrame);
    CLog* log = Log.Get();
    for (;;) {
        Q2HeadFrame frame;
        if (!m_composer->TakeHead(frame)) break;
        if (frame.missingPackets == 0) {
            if (log != nullptr)
                log->debug("CDetectorQ2::Image received: Prefix = 0x%02x, FrameNo = %d, SubframeNo = %d, "
                           "packetslost = %d/%d, ImageID = %d ...(%d)",
                           frame.key.kind & 0xFF, frame.key.frameNo, 0, 0, frame.packetCount,
                           static_cast<int32_t>(frame.tag.imageId),
                           static_cast<int32_t>(platform::TicksSince(frame.firstPacketTick)));
            // Cycle status applies to free-sync sub-flow 4 whatever the trigger mode, and to the
            // inner trigger mode only together with its cycle sub-flow.
            const bool cycle = ReadAttrInt(ids::Attr_UROM_FreesyncSubFlow) == ids::Enm_FreesyncSubFlow_4 ||
                               (ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_Inner &&
                                ReadAttrInt(ids::Attr_UROM_InnerSubFlow) == ids::Enm_InnerSubFlow_CycleAcq);
            frame.tag.exposureStatus = cycle ? kStatusCycle : kStatusPlain;
            // Caught here so that an exception from a receiver does not skip PopFrame; the same
            // head would otherwise be taken again on the next pass.
            try {
                DeliverFrame(frame);
            } catch (...) {
                Caught("PopImages");
            }
            m_composer->PopFrame(frame.key);
            continue;
        }
        // Frame numbers are 16 bits wide: after 65535 comes 0. The comparison with the head only
        // decides what is logged, not what happens to the frame.
        const uint32_t expectedFrame = (eventFrame + 1) % 65536;
        if (log != nullptr) {
            log->debug("CDetectorQ2::Image verify info: Prefix = 0x%02x / 0x%02x, FrameNo =%d / %d ",
                       eventKind & 0xF0, frame.key.kind & 0xF0, static_cast<int32_t>(expectedFrame), frame.key.frameNo);
            if ((eventKind & 0xF0) != (frame.key.kind & 0xF0u) || expectedFrame != frame.key.frameNo)
                log->debug("CDetectorQ2::Image received: Prefix = 0x%02x, FrameNo = %d, SubframeNo = %d, "
                           "packetslost = %d/%d ",
                           frame.key.kind & 0xFF, frame.key.frameNo, 0, frame.missingPackets, frame.packetCount);
        }
        // With more than six main frames in use, so from the seventh on, the incomplete head is
        // given up to free the ones behind it. Otherwise only the loan ends and the head stays,
        // able to receive its missing packets.
        if (CurrentModeId() == kSequenceMode && m_composer->MainInUse() > kSequenceBacklog) {
            m_composer->PopFrame(frame.key);
            if (log != nullptr) log->alarm("CDetectorQ2::Pop incomplete image in sequence acquring mode...");
        } else {
            m_composer->EndLoan(frame.key);
        }
        break;
    }
    // Checked on each run, including one that delivered nothing, since dropping a head can also
    // leave the composer idle.
    if (m_composer->IsIdle()) PostImage(q2image::kEvAllDelivered);
    return 1;
}

// Routes a frame by kind: preview to the calibration plug-in, main and stored kinds to the
// acquisition mode. The pixels are on loan from the composer and PopImages releases them right
// after this returns, so a receiver must not keep the pointer.
void CDetectorQ2::DeliverFrame(const Q2HeadFrame& frame)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(frame.pixels);
    switch (frame.key.kind) {
    case kQ2KindPreview: {
        FpdCaliFrameInfo info{};
        info.frameNumber = frame.key.frameNo;
        info.frameKind = 0x11;
        info.exposureLine = frame.tag.exposureLine;
        info.exposureStatus = frame.tag.exposureStatus;
        info.imageId = frame.tag.imageId;
        // A preview frame has no other receiver: without a plug-in it is dropped, and PopImages
        // still pops it.
        if (IFpdCalibration* calibration = Calibration()) calibration->CorrectImage(bytes, frame.byteLength, &info);
        break;
    }
    case 0xAB22:
    case 0xAB23:
    case 0xAB33:
    case 0xABAB:
    case kQ2KindStored:
        // The mode stays alive for this call even if another thread
        // installs a new one meanwhile.
        if (const std::shared_ptr<AcquireImgMode> mode = AcqMode())
            mode->OnImage(frame.key.frameNo, bytes, frame.byteLength, frame.key.kind, frame.tag);
        break;
    default:
        if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Frame of kind 0x%04x dropped", frame.key.kind);
        break;
    }
}

int32_t CDetectorQ2::AddExpectedImages()
{
    uint32_t data = 0;
    uint32_t dataEx = 0;
    ImageMessage(data, dataEx);
    // The message field is unsigned; the cast restores a negative count, so 0xFFFFFFFF becomes -1.
    const int32_t n = static_cast<int32_t>(data);
    m_composer->AddExpectedImages(n);
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Excepted Images += %d", n);
    return 1;
}

int32_t CDetectorQ2::DropExpectedImage()
{
    // Takes back one announced image, the counterpart of AddExpectedImages, because the panel will
    // not send it.
    m_composer->AddExpectedImages(-1);
    if (CLog* log = Log.Get()) {
        log->debug("CDetectorQ2::Excepted Images -= 1");
        log->alarm("CDetectorQ2::Image transfer aborted since no transmission buffer in panel");
    }
    if (CFpdEventManager* events = EventManager.Get()) events->Fire(kEventTransferAborted, nullptr, 0, 0, nullptr, 0);
    return 1;
}

// Polled while images are awaited. Returns 0 as long as the silence is within the limit: with a
// wait of 5000 ms, 5000 ms still passes and 5001 ms posts kEvNoImage.
int32_t CDetectorQ2::CheckNoImage()
{
    const int32_t waitMs = m_imageWaitMs.load(std::memory_order_relaxed);
    if (platform::TicksSince(m_lastImagePacketTick.load(std::memory_order_relaxed)) <= static_cast<uint32_t>(waitMs))
        return 0;
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Acquiring: No Image timeout: %d", waitMs);
    PostImage(q2image::kEvNoImage);
    return 1;
}

// Discards what the composer holds before telling the client that no image came.
int32_t CDetectorQ2::ResetImageChannel()
{
    m_composer->Reset();
    if (CLog* log = Log.Get()) log->alarm("CDetectorQ2::Reset image channel state");
    if (CFpdEventManager* events = EventManager.Get()) events->Fire(kEventNoImage, nullptr, 0, 0, nullptr, 0);
    return 1;
}

int32_t CDetectorQ2::ImageChannelBroken()
{
    if (CLog* log = Log.Get()) log->alarm("CDetectorQ2::Image transfer aborted since image channel is break");
    if (CFpdEventManager* events = EventManager.Get())
        events->Fire(kEventTransferAborted, nullptr, 0, 0, nullptr, 0);
    return 1;
}

int32_t CDetectorQ2::CloseSequenceFrames()
{
    uint32_t run = 0;
    uint32_t unused = 0;
    // The message carries the number of the sequence it was posted for. If that was 4 and
    // m_sequenceRun is now 5, the message is out of date.
    ImageMessage(run, unused);
    // A sequence started since keeps its mode and its frames.
    if (run != m_sequenceRun.load()) return 1;
    // The mode is replaced only if it is still the sequence mode, so one installed in the meantime
    // survives; the composer is reset in both cases.
    if (CurrentModeId() == kSequenceMode) SetAcquireImgMode(NewDefaultAcquire());
    ResetComposer();
    return 1;
}

} // namespace q2
