// The image path of corvo::CDetectorQ2: image data packets into the preview
// or the main composer, and the image control frames that open and close a
// frame. A frame that ends complete goes to the client (preview, orphan,
// pre-expose) or into a frame slot for the acquiring-state tasks; one that
// ends incomplete has its retransfer planned. Every control frame is
// acknowledged on the image channel.
//
// Threads: the connection's delivery thread. The composers and the frame
// slots take their own locks; the planner is reset here while the machine's
// thread walks it, under its own lock. A frame's end kept for the acquiring
// state (KeepFrameEndBeforeAnswer) is the machine's thread's.
#include <algorithm>
#include <cstring>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/image/CorvoImagePath.h"
#include "drivers/corvo/detector/CorvoReceive.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/shared/link/SendLoop.h"
#include "drivers/q2/proto/Q2Ack2Detector.h"
#include "drivers/q2/proto/Q2FrameKind.h"
#include "fpd/IFpdConnection.h"
#include "framework/attributes/Attr.h"
#include "framework/util/OneOf.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace {

/// Image data packet: the header before the pixels and the two bytes after
/// them.
constexpr int32_t kPacketHeaderSize = 16;
constexpr int32_t kPacketTrailerSize = 2;
/// Image control frame: the bytes read.
constexpr int32_t kControlType = 16;
constexpr int32_t kControlKind = 19;
constexpr int32_t kControlFrame = 20;
constexpr int32_t kControlMinLength = 22;
constexpr uint8_t kControlBegin = 1;
constexpr uint8_t kControlEnd = 2;
/// How long the acknowledgement may take to go out, in ms.
constexpr uint32_t kAckBudgetMs = 100;

/// Image kinds of the control frames.
constexpr uint8_t kKindPreview = 0x11;
constexpr uint8_t kKindFirst = 0x21;
constexpr uint8_t kKindSecond = 0x22;
constexpr uint8_t kKindThird = 0x23;
constexpr uint8_t kKindPreExpose = 0x33;
constexpr uint8_t kKindDark = 0xCD;
constexpr uint8_t kKindNone = 0x66;

uint16_t U16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

/// The composer key: sub-frame 0, the frame number, the packet word.
void WriteKey(uint8_t* key, uint16_t frame, uint16_t word)
{
    key[0] = 0;
    key[1] = 0;
    key[2] = static_cast<uint8_t>(frame & 0xFF);
    key[3] = static_cast<uint8_t>(frame >> 8);
    key[4] = static_cast<uint8_t>(word & 0xFF);
    key[5] = static_cast<uint8_t>(word >> 8);
}

/// What a composer's current frame looks like at a frame end.
struct HeldFrame {
    bool held = false;
    uint8_t key[kComposerHeaderSize] = {};
    int32_t packets = 0;
    int32_t lost = 0;

    uint16_t SubFrame() const { return U16(key); }
    uint16_t Frame() const { return U16(key + 2); }
    uint16_t Word() const { return U16(key + 4); }
    bool Complete() const { return held && lost == 0; }
};

/// `received` takes the composer's received map; its memory is reused from
/// frame to frame.
HeldFrame ReadHeld(CImageComposer& composer, std::vector<uint8_t>& received)
{
    HeldFrame frame;
    frame.held = composer.CopyReceived(frame.key, received);
    frame.packets = frame.held ? static_cast<int32_t>(received.size()) : composer.PacketCount();
    frame.lost = frame.held ? static_cast<int32_t>(std::count(received.begin(), received.end(), uint8_t{0}))
                            : frame.packets;
    return frame;
}

} // namespace


bool CDetectorQ2::RetransHost::CopyReceivedMap(std::vector<uint8_t>& flags)
{
    auto* composer = dynamic_cast<CImageComposer*>(m_detector.Composer());
    return composer != nullptr && composer->CopyReceived(nullptr, flags);
}

int32_t CDetectorQ2::RetransHost::ComposerPacketCount()
{
    IImageComposer* composer = m_detector.Composer();
    return composer != nullptr ? composer->PacketCount() : 0;
}

int32_t CDetectorQ2::RetransHost::RetransferLimit() { return m_detector.ReadAttrInt(ids::Cfg_RetransferCount); }

bool CDetectorQ2::IsDarkFirstMode()
{
    return ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_FreeSync &&
           ReadAttrInt(ids::Attr_UROM_HWOffsetType) == ids::Enm_OffsetType_Null;
}

void CDetectorQ2::PostForHeldFrame(uint32_t message)
{
    // A panel may re-send the held frame right behind its answer, before the
    // machine's next tick has taken that answer: the replenish wait takes
    // neither the end of an acquisition nor a frame to complete, so the
    // message waits for the wait to move on to acquiring.
    uint32_t awaiting = kHeldFrameAwaitingAnswer;
    if (m_shared.heldFrameHandoff.compare_exchange_strong(awaiting, message, std::memory_order_acq_rel)) return;
    Post(message);
}

bool CDetectorQ2::InitPrevImgComposer()
{
    const int32_t scale = std::max(m_shared.previewDivisor.load(std::memory_order_relaxed), 1);
    const int32_t bitDepth = ReadAttrInt(ids::Attr_Prod_BitDepth);
    const int32_t bytesPerPixel = bitDepth / 8 + (bitDepth % 8 != 0 ? 1 : 0);
    const int32_t pixelsPerPacket =
        bytesPerPixel > 0 ? ReadAttrInt(ids::Attr_Prod_DataBytesPerPacket) / bytesPerPixel / scale : 0;
    m_previewComposer.SetLog(Log.Get());
    m_previewComposer.Init(ReadAttrInt(ids::Attr_Prod_DriveMode), ReadAttrInt(ids::Attr_Width) / scale,
                           ReadAttrInt(ids::Attr_Height) / scale,
                           ReadAttrInt(ids::Attr_Prod_TotalPacketNumber) / scale, pixelsPerPacket, bitDepth);
    if (auto* main = dynamic_cast<CImageComposer*>(Composer())) main->SetLog(Log.Get());
    // The corrected frames' image and the output's images are made for the
    // new size now, not during a stream's first frames.
    const int32_t width = m_shared.imageWidth.load(std::memory_order_relaxed);
    const int32_t height = m_shared.imageHeight.load(std::memory_order_relaxed);
    if (width > 0 && height > 0 && width <= 0xFFFF && height <= 0xFFFF) {
        m_spareImage.Prepare(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
        PrepareImageOutput(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
    }
    return true;
}

void CDetectorQ2::ReportFrameLost(uint16_t frame, drv::FrameLoss cause)
{
    m_shared.droppedFrames.fetch_add(1, std::memory_order_relaxed);
    drv::LogFrameLost(Log.Get(), "CDetectorQ2::", frame, cause);
    FireEvent(ids::Evt_ImageAbandoned, frame);
}

void CDetectorQ2::KeepFrameEndBeforeAnswer(int32_t state)
{
    // The states that wait for an acquisition's answer and go on to
    // acquiring once their tick takes it.
    if (!IsOneOf(static_cast<uint32_t>(state),
                 {corvostate::kSingleAcquisitionSent, corvostate::kClearAcqSent, corvostate::kAcq2Sent,
                  corvostate::kAecPreExpSent, corvostate::kHardwarePostSent, corvostate::kOffsetCapture,
                  corvostate::kOffsetCycleCapture}))
        return;
    m_shared.frameEndBeforeAnswer.store(m_shared.incompleteFrame.load(std::memory_order_relaxed),
                                        std::memory_order_relaxed);
}

void CDetectorQ2::OnImagePacket(const uint8_t* data, int32_t length)
{
    if (length < kPacketHeaderSize + kPacketTrailerSize) return;
    if (m_shared.orphanCheckPending.load(std::memory_order_relaxed))
        m_shared.releaseBeforeReconnect.store(true, std::memory_order_relaxed);
    const uint16_t word = U16(data);
    const uint16_t packetNo = U16(data + 4);
    const uint16_t rowCode = U16(data + 6);
    const uint16_t frame = U16(data + 8);
    uint8_t key[kComposerHeaderSize];
    WriteKey(key, frame, word);
    const bool preview = word == q2::kQ2WordPreview1;
    IImageComposer* composer = preview ? &m_previewComposer : Composer();
    if (composer == nullptr) return;
    // The composer checks the packet number, the row and the length; a
    // refusal is counted and logged there, once per frame.
    composer->AddPacket(key, rowCode, packetNo, reinterpret_cast<const uint16_t*>(data + kPacketHeaderSize),
                        (length - kPacketHeaderSize - kPacketTrailerSize) / static_cast<int32_t>(sizeof(uint16_t)));
    const int32_t total = m_totalPacketNumber;
    if (total != 0) {
        const int64_t scale = preview ? m_shared.previewDivisor.load(std::memory_order_relaxed) : 1;
        m_imageTransProgress = static_cast<int32_t>(int64_t{packetNo} * scale * 100 / total);
    }
    // Every packet is stamped: from the coarse tick, a few nanoseconds a
    // call instead of a clock read; the no-image watches measure from it.
    m_shared.lastImageTick.store(platform::GetCoarseTickCount(), std::memory_order_relaxed);
    if (MachineState() == static_cast<int32_t>(corvostate::kCheckingLeftOverImages)) Post(corvomsg::kMsgImageDataBegins);
}

void CDetectorQ2::OnImageControl(const uint8_t* data, int32_t length)
{
    // Only bytes 16-21 are read; the acknowledgement copies at most the
    // splitter's largest frame.
    if (length < kControlMinLength) return;
    CCorvoImageAssembly path{*this, Log.Get(), U16(data + kControlFrame), data[kControlKind]};
    q2::CQ2Ack2Detector ack(data, length);
    m_shared.retransferDeferred.store(false, std::memory_order_relaxed);
    bool tailIncomplete = false;
    ack.SetIncomplete(0);
    if (data[kControlType] == kControlBegin)
        path.Begin();
    else if (data[kControlType] == kControlEnd)
        tailIncomplete = path.End(ack);
    path.SendAck(ack);
    if (!tailIncomplete) return;
    if (ReadAttrInt(ids::Attr_UROM_HWOffsetType) != ids::Enm_OffsetType_Null)
        m_shared.retransferDeferred.store(true, std::memory_order_relaxed);
    if (m_shared.orphanPending.load(std::memory_order_relaxed))
        PostForHeldFrame(corvomsg::kMsgFrameComplete);
    else
        Post(corvomsg::kMsgFrameComplete);
    if (path.log != nullptr) path.log->info("CDetectorQ2::Check Image Tail not Complete... %d", MachineState());
}

void CCorvoImageAssembly::Begin()
{
    CorvoSharedState& s = d.Shared();
    IImageComposer* main = d.Composer();
    switch (kind) {
    case kKindPreview:
        d.PreviewComposer().ClearAll();
        if (main != nullptr) main->ClearAll();
        s.firstFrameNumber.store(frame, std::memory_order_relaxed);
        break;
    case kKindPreExpose:
        ReportOpenFrameLost();
        if (main != nullptr) main->ClearAll();
        s.firstFrameNumber.store(frame, std::memory_order_relaxed);
        // Frames the machine has not yet handed on stay where slot 1 keeps
        // them in order (see below).
        for (int32_t slot = 0; slot < FrameSlots::kCount; ++slot) {
            if (QueuesSlot(slot))
                d.Slots().InvalidateTaken(slot);
            else
                d.Slots().Invalidate(slot);
        }
        s.preExposePending.store(true, std::memory_order_relaxed);
        break;
    case kKindFirst:
        ReportOpenFrameLost();
        if (main != nullptr) main->ClearAll();
        s.firstFrameNumber.store(frame, std::memory_order_relaxed);
        d.Slots().Invalidate(0);
        d.Slots().Invalidate(2);
        break;
    case kKindSecond: {
        const bool acq2 = d.IsAcq2WithoutHwOffset();
        ReportOpenFrameLost();
        if (!d.IsDarkFirstMode() && !acq2 && main != nullptr) main->ClearAll();
        if (acq2 && d.ReadAttrInt(ids::Cfg_Acq2SubFlow) != 0) {
            if (main != nullptr) main->ClearAll();
            s.firstFrameNumber.store(frame, std::memory_order_relaxed);
        }
        if (s.preOffsetPending.exchange(false, std::memory_order_relaxed))
            d.FireEvent(ids::Evt_AmassingTime, s.acqFrameInfo.load(std::memory_order_relaxed));
        break;
    }
    default:
        break;
    }
    if (kind == kKindPreview || kind == kKindFirst || kind == kKindSecond) {
        // Outside the dark-first and Acq2 flows slot 1 is the only slot, and
        // a panel may begin the next frame as soon as the last one's end is
        // acknowledged: a frame the machine has not yet handed on stays (the
        // next frames wait behind it), else it would be lost complete.
        if (QueuesSlot(1))
            d.Slots().InvalidateTaken(1);
        else
            d.Slots().Invalidate(1);
        s.preExposePending.store(false, std::memory_order_relaxed);
    }
    if ((kind == kKindPreExpose || kind == kKindFirst || kind == kKindSecond) && !d.IsDarkFirstMode() &&
        !d.IsAcq2WithoutHwOffset())
        s.openFrame.store(frame, std::memory_order_relaxed);
    // A frame end kept for the acquiring state belongs to the frame before.
    s.frameEndBeforeAnswer.store(-1, std::memory_order_relaxed);
    const uint32_t now = platform::GetTickCount();
    s.lastImageTick.store(now, std::memory_order_relaxed);
    s.frameTick.store(now, std::memory_order_relaxed);
    if (log != nullptr) log->debug("CDetectorQ2::Image header frameNo:%d", frame);
    d.Post(corvomsg::kMsgImageDataBegins);
}

bool CCorvoImageAssembly::End(q2::CQ2Ack2Detector& ack)
{
    bool tailIncomplete = false;
    if (kind == kKindPreview)
        EndPreview();
    else if (kind != kKindNone)
        tailIncomplete = EndMain(ack);
    if (log != nullptr)
        log->info("CDetectorQ2::Set Recv Finish. { % 4d (ms)}",
                  static_cast<int32_t>(platform::TicksSince(d.Shared().frameTick.load(std::memory_order_relaxed))));
    return tailIncomplete;
}

void CCorvoImageAssembly::NoteReceived(uint16_t word, uint16_t heldFrame, uint16_t subFrame, int32_t lost,
                                           int32_t packets)
{
    if (log != nullptr)
        log->debug("CDetectorQ2::Image received: Prefix = 0x%02x, FrameNo = %d, SubframeNo = %d, packetslost = %d/%d ",
                   word, heldFrame, subFrame, lost, packets);
    if (lost != 0 || packets <= 0) return;
    d.Shared().frameInfoWord.store(static_cast<int32_t>(subFrame | (heldFrame << 16)), std::memory_order_relaxed);
    d.Shared().lastTakenFrameNumber.store(frame, std::memory_order_relaxed);
}

void CCorvoImageAssembly::EndPreview()
{
    CImageComposer& composer = d.PreviewComposer();
    Kept<std::vector<uint8_t>>::Lease received(d.ReceivedMaps());
    const HeldFrame held = ReadHeld(composer, *received);
    NoteReceived(held.Word(), held.Frame(), held.SubFrame(), held.lost, held.packets);
    if (held.Complete()) {
        uint8_t key[kComposerHeaderSize] = {};
        uint16_t* pixels = nullptr;
        int32_t bytes = 0;
        if (composer.TakeImage(key, &pixels, &bytes)) {
            const uint16_t taken = U16(key + 2);
            if (taken == frame) {
                const int32_t scale = std::max(d.Shared().previewDivisor.load(std::memory_order_relaxed), 1);
                Image image;
                if (FillImage(image, pixels, bytes, d.Shared().imageWidth.load() / scale,
                              d.Shared().imageHeight.load() / scale)) {
                    image.SetKind(kImageKindPreview);
                    if (!d.PushImage(image)) {
                        d.Shared().droppedFrames.fetch_add(1, std::memory_order_relaxed);
                        if (log != nullptr) log->debug("CDetectorQ2::Image buffer is full, FrameNo:%d", frame);
                    }
                }
            } else if (log != nullptr) {
                log->debug("CDetectorQ2::Image FrameNo not match Error, FrameNo in Packet:%d, FrameNo in Buffer:%d",
                           frame, taken);
            }
        }
    } else if (log != nullptr) {
        log->warn("CDetectorQ2::Preview image abandoned because bad network situation, FrameNo:%d", frame);
    }
    if (composer.IsInUse()) composer.ClearCurrent();
}

bool CCorvoImageAssembly::EndMain(q2::CQ2Ack2Detector& ack)
{
    auto* composer = dynamic_cast<CImageComposer*>(d.Composer());
    if (composer == nullptr) return false;
    // The end of another frame than the open one (this one's begin lost on
    // the way): the panel went on.
    if (kind != kKindDark) ReportOpenFrameLost();
    Kept<std::vector<uint8_t>>::Lease received(d.ReceivedMaps());
    HeldFrame held = ReadHeld(*composer, *received);
    if (held.held && held.Frame() != frame && composer->State() == 2 && composer->IsInUse()) {
        composer->ClearCurrent();
        held = ReadHeld(*composer, *received);
    }
    NoteReceived(held.Word(), held.Frame(), held.SubFrame(), held.lost, held.packets);
    if (held.Complete()) {
        d.Shared().incompleteFrame.store(-1, std::memory_order_relaxed);
        d.Shared().openFrame.store(-1, std::memory_order_relaxed);
        if (!DeliverMain(*composer) && composer->IsInUse()) composer->ClearCurrent();
        return false;
    }
    ack.SetIncomplete(1);
    if (log != nullptr) log->debug("CDetectorQ2::image not complete FrameNo:%d", frame);
    const bool darkFirst = d.IsDarkFirstMode();
    const bool acq2 = !darkFirst && d.IsAcq2WithoutHwOffset();
    if (kind == kKindPreExpose) {
        ResetPlannerOnce();
        return true;
    }
    if (darkFirst || acq2) {
        if (!TakeMatching(*composer)) return false;
        if (kind == kKindDark) {
            ack.SetIncomplete(0);
            return false;
        }
        if (kind >= kKindFirst && kind <= kKindThird) {
            ResetPlannerOnce();
            return true;
        }
        return false;
    }
    if (kind == kKindDark) return !d.RetransControler().Done();
    // Open until its re-sent packets complete it (also when its begin was
    // lost on the way).
    d.Shared().openFrame.store(frame, std::memory_order_relaxed);
    ResetPlannerOnce();
    return true;
}

bool CCorvoImageAssembly::DeliverMain(CImageComposer& composer)
{
    uint8_t key[kComposerHeaderSize] = {};
    int32_t bytes = 0;
    if (!composer.TakeImage(key, nullptr, &bytes) || bytes <= 0) return false;
    const uint16_t taken = U16(key + 2);
    if (taken != frame) {
        if (log != nullptr)
            log->debug("CDetectorQ2::Image FrameNo not match Error, FrameNo in Packet:%d, FrameNo in Buffer:%d", frame,
                       taken);
        return false;
    }
    // The frame leaves the composer without a copy: a spare buffer takes
    // its place for a later frame.
    FramePixels pixels = d.Slots().Spare(static_cast<uint32_t>(bytes));
    if (!composer.HandOverCurrent(pixels.Array())) {
        d.Slots().Recycle(std::move(pixels));
        return false;
    }
    Place(std::move(pixels), true, false);
    return true;
}

void CCorvoImageAssembly::Place(FramePixels&& pixels, bool preExpose, bool exposureLine)
{
    CorvoSharedState& s = d.Shared();
    FramePixels frameMemory = std::move(pixels);
    const auto bytes = static_cast<int32_t>(frameMemory.Length());
    const auto* words = reinterpret_cast<const uint16_t*>(frameMemory.Data());
    if (s.orphanPending.exchange(false, std::memory_order_relaxed)) {
        PushFull(words, bytes, kImageKindRetransferred, exposureLine);
        d.Slots().Recycle(std::move(frameMemory));
        d.PostForHeldFrame(corvomsg::kMsgAcquisitionFinished);
        if (log != nullptr) log->debug("CDetectorQ2::pop orphan image FrameNo:%d, size:%d", frame, bytes);
        return;
    }
    if (preExpose && s.preExposePending.exchange(false, std::memory_order_relaxed)) {
        PushFull(words, bytes, kImageKindNormal, false);
        d.Slots().Recycle(std::move(frameMemory));
        d.Post(corvomsg::kMsgFrameEndedMoreToCome);
        if (log != nullptr) log->debug("CDetectorQ2::pop pre-expose image FrameNo:%d, size:%d", frame, bytes);
        return;
    }
    const int32_t slot = SlotIndex();
    if (slot < 0 || slot >= FrameSlots::kCount) {
        d.Slots().Recycle(std::move(frameMemory));
    } else if (!QueuesSlot(slot)) {
        d.Slots().Store(slot, frame, std::move(frameMemory));
        d.Post(SlotMessage(slot));
    } else if (d.Slots().Queue(slot, frame, std::move(frameMemory))) {
        d.Post(SlotMessage(slot));
    } else {
        // As many frames as the slot holds wait for the machine already.
        d.ReportFrameLost(frame, drv::FrameLoss::kBufferFull);
    }
    if (log != nullptr) log->debug("CDetectorQ2::pop image FrameNo:%d, size:%d", frame, bytes);
}

bool CCorvoImageAssembly::QueuesSlot(int32_t slot)
{
    return slot == 1 && !d.IsDarkFirstMode() && !d.IsAcq2WithoutHwOffset();
}

void CCorvoImageAssembly::PushFull(const uint16_t* pixels, int32_t bytes, int32_t imageKind, bool exposureLine)
{
    CorvoSharedState& s = d.Shared();
    Image image;
    if (!FillImage(image, pixels, bytes, s.imageWidth.load(std::memory_order_relaxed),
                   s.imageHeight.load(std::memory_order_relaxed)))
        return;
    TagFullImage(image, exposureLine);
    image.SetKind(imageKind);
    if (!d.PushImage(image)) {
        s.droppedFrames.fetch_add(1, std::memory_order_relaxed);
        if (log != nullptr) log->debug("CDetectorQ2::Image buffer is full, FrameNo:%d", frame);
    }
}

int32_t CCorvoImageAssembly::SlotIndex()
{
    switch (kind) {
    case kKindFirst:
        d.Shared().firstFrameNumber.store(frame, std::memory_order_relaxed);
        return 0;
    case kKindThird:
        return 2;
    case kKindDark:
        if (d.IsDarkFirstMode() || d.IsAcq2WithoutHwOffset()) {
            // The distance from the first frame, on the two 16-bit numbers
            // without wrap-around: a frame numbered below the first (also
            // one across the wrap) is not stored, as one too far above it.
            const int32_t first = static_cast<uint16_t>(d.Shared().firstFrameNumber.load(std::memory_order_relaxed));
            return static_cast<int32_t>(static_cast<uint16_t>(frame)) - first;
        }
        return 1;
    default:
        return 1;
    }
}

uint32_t CCorvoImageAssembly::SlotMessage(int32_t slot)
{
    const uint32_t early = corvomsg::kMsgImageComplete;
    const uint32_t late = corvomsg::kMsgImageCompleteCycleGoesOn;
    if (d.IsDarkFirstMode()) return slot < 2 ? early : late;
    if (d.IsAcq2WithoutHwOffset()) {
        if (d.ReadAttrInt(ids::Cfg_Acq2SubFlow) != 0) return slot <= 1 ? early : late;
        return slot == 0 ? early : late;
    }
    return late;
}

void CCorvoImageAssembly::ReportOpenFrameLost()
{
    // The dark-first and Acq2 flows keep their incomplete frames and ask for
    // them whole later.
    if (d.IsDarkFirstMode() || d.IsAcq2WithoutHwOffset()) return;
    std::atomic<int32_t>& open = d.Shared().openFrame;
    int32_t waiting = open.load(std::memory_order_relaxed);
    if (waiting < 0 || waiting == frame) return;
    // Claimed before it is reported: the machine's thread (the acquiring
    // state's frame completion, the no-image time-out) and the gate close it
    // at the same time, and then report it themselves or not at all.
    if (!open.compare_exchange_strong(waiting, -1, std::memory_order_relaxed)) return;
    if (log != nullptr) log->debug("CDetectorQ2::FrameNo:%d left incomplete when frame %d came", waiting, frame);
    d.ReportFrameLost(static_cast<uint16_t>(waiting), drv::FrameLoss::kIncomplete);
}

void CCorvoImageAssembly::ResetPlannerOnce()
{
    if (d.Shared().incompleteFrame.exchange(frame, std::memory_order_relaxed) == frame) return;
    d.RetransControler().Reset();
}

bool CCorvoImageAssembly::TakeMatching(CImageComposer& composer)
{
    uint8_t key[kComposerHeaderSize] = {};
    uint16_t* pixels = nullptr;
    int32_t bytes = 0;
    if (!composer.TakeImage(key, &pixels, &bytes)) return false;
    const uint16_t taken = U16(key + 2);
    if (taken == frame) return true;
    if (log != nullptr)
        log->debug("CDetectorQ2::Image FrameNo not match Error, FrameNo in Packet:%d, FrameNo in Buffer:%d", frame,
                   taken);
    return false;
}

bool CCorvoImageAssembly::FillImage(Image& image, const uint16_t* pixels, int32_t length, int32_t width,
                                       int32_t height)
{
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF || pixels == nullptr || length <= 0)
        return false;
    // No more than the frame holds is read; a shorter frame leaves zeros.
    image.Assign(static_cast<uint16_t>(width), static_cast<uint16_t>(height), pixels,
                 static_cast<size_t>(length) / sizeof(uint16_t));
    return image.Width() == width && image.Height() == height;
}

void CCorvoImageAssembly::TagFullImage(Image& image, bool exposureLine)
{
    CImagePropertyList& properties = image.Properties();
    properties.SetText(ids::Enm_ImageTag_Maker, "Zelmar");
    properties.SetText(ids::Enm_ImageTag_Model, d.ReadAttrText(ids::Attr_Prod_Description));
    properties.SetProperty(ids::Enm_ImageTag_FrameNo, MakeIntValue(static_cast<int32_t>(frame)));
    properties.SetText(ids::Enm_ImageTag_FpdSerialNo, d.ReadAttrText(ids::Attr_UROM_SerialNo));
    if (exposureLine)
        properties.SetProperty(ids::Enm_ImageTag_ExposureLine,
                               MakeIntValue(d.Shared().freeSyncExposureLine.load(std::memory_order_relaxed)));
}

void CCorvoImageAssembly::SendAck(q2::CQ2Ack2Detector& ack)
{
    IFpdConnection* connection = d.Connection();
    if (connection == nullptr) return;
    // A lost acknowledgement is not sent again: the panel's own time-out
    // covers it.
    drv::OfferFrame(*connection, drv::SendRoute::kImage, ack.Packet(), ack.Length(), 0, platform::GetTickCount(), kAckBudgetMs);
}

void CDetectorQ2::PlaceTakenFrame(FramePixels&& pixels, uint16_t frame, uint8_t kind)
{
    CCorvoImageAssembly path{*this, Log.Get(), frame, kind};
    path.Place(std::move(pixels), false, true);
}

} // namespace corvo
