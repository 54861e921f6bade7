// The image channel's receive side, Q2_FSM_II's actions and the corrected
// output (Q2ImageChannelFlow.h).
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <limits>

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdAttrManager.h"
#include "drivers/q2/common/AcquireImgMode.h"
#include "drivers/shared/util/Caught.h"
#include "drivers/q2/common/Q2CorrectionNeeds.h"
#include "drivers/q2/flows/templates/Q2TemplateFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/image/ImageComposerHelper.h"
#include "drivers/q2/proto/Q2Ack2Detector.h"
#include "drivers/q2/modes/Q2ModeKinds.h"
#include "fpd/IFpdCalibration.h"
#include "fpd/IFpdConnection.h"
#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrValue.h"
#include "framework/fsm/Fsm.h"
#include "framework/util/ByteOrder.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {


/// Control types of byte 16.
constexpr uint8_t kFrameBegin = 1;
constexpr uint8_t kFrameEnd = 2;
/// The last byte of a control frame that the handler reads.
constexpr int32_t kControlFieldsEnd = 32;
constexpr uint8_t kImageKindFull = 0x22;
constexpr uint8_t kImageKindStored = 0xCD;
constexpr uint32_t kAckBudgetMs = 100;
/// Main frames that the sequence mode lets pile up behind an incomplete head.
constexpr int32_t kSequenceBacklog = 6;
/// Exposure status of a frame: the exposure fell in it (cycle flows) or not.
constexpr uint8_t kStatusCycle = 4;
constexpr uint8_t kStatusPlain = 2;

constexpr uint32_t kKindPreviewRecord = 0x11;
constexpr uint32_t kKindStoredRecord = 0xCD;
constexpr uint32_t kDarkRequestPauseMs = 500;

/// An image side as the images take it.
uint16_t ClampSide(int32_t side) { return static_cast<uint16_t>(std::clamp(side, 0, 0xFFFF)); }

/// `image` becomes an image of width x height from the plug-in's pixels,
/// reading no further than `byteCount`; pixels it does not give are 0. Its
/// pixel memory is reused when the size is unchanged.
void FillImage(CDetectorBase::Image& image, int32_t width, int32_t height, const uint16_t* pixels,
               int32_t byteCount)
{
    const size_t given = pixels != nullptr && byteCount > 0 ? static_cast<size_t>(byteCount) / sizeof(uint16_t) : 0;
    image.Assign(ClampSide(width), ClampSide(height), pixels, given);
}

} // namespace

CQ2ImageChannelFlow::CQ2ImageChannelFlow(CDetectorQ2& detector)
    : CQ2Flow(detector), m_composer(std::make_unique<CImageComposerHelper>())
{
}

CQ2ImageChannelFlow::~CQ2ImageChannelFlow() = default;

// --- Receive thread -----------------------------------------------------------

int32_t CQ2ImageChannelFlow::AddImagePacket(uint16_t frameNo, uint16_t head, uint16_t rowCode, uint16_t packetNo,
                                    std::span<const uint8_t> pixels)
{
    // A packet of a frame given up at its begin (CloseToStoppedFrames) is
    // dropped with it, and is no activity of any acquisition.
    if (m_strayFrame[head == kQ2WordPreview1 ? 1 : 0].load(std::memory_order_relaxed) == StrayWord({frameNo, head}))
        return fpd::kOk;
    // An odd byte count is no whole number of pixels: refused as a wrong length.
    const int32_t pixelCount = pixels.size() % 2 == 0 ? static_cast<int32_t>(pixels.size() / 2) : -1;
    // One look at the tick per packet serves the slot's last-packet tick and
    // the channel's last activity; the coarse tick, since a frame has
    // thousands of packets and the fine one costs a good part of a packet's
    // copy.
    const uint32_t now = platform::GetCoarseTickCount();
    const int32_t result = m_composer->AddPacket({frameNo, head}, rowCode, packetNo, pixels.data(), pixelCount, now);
    Shared().lastImagePacketTick.store(now, std::memory_order_relaxed);
    return result;
}

void CQ2ImageChannelFlow::OnImageControl(const uint8_t* data, int32_t length)
{
    if (d.IsBeingDestroyed() || data == nullptr) return;
    try {
        CLog* log = Log();
        if (length < kControlFieldsEnd) {
            if (log != nullptr) log->warn("CDetectorQ2::Image control frame of %d bytes ignored", length);
            return;
        }
        // 1. The echo: the frame as it came, bounded by the ack's buffer.
        CQ2Ack2Detector ack(data, length);
        // 2. Only bytes 16-31 are read.
        const uint8_t controlType = data[16];
        const uint8_t imageKind = data[19];
        // The frame's packets carry the word of its kind byte (0x22: kQ2WordImage22).
        const Q2FrameKey key{ReadLe16(data + 20), static_cast<uint16_t>(0xAB00 | imageKind)};
        const bool sequence = CurrentModeId() == kModeSequence;
        std::atomic<uint32_t>& stray = StrayOf(key);

        if ((controlType == kFrameBegin || controlType == kFrameEnd) &&
            (stray.load(std::memory_order_relaxed) == StrayWord(key) || TakesNoFrame(key))) {
            // A stopped acquisition's frame, late on the wire: neither
            // composed nor handed on, and acknowledged as received.
            ack.SetIncomplete(0);
            if (controlType == kFrameBegin) {
                stray.store(StrayWord(key), std::memory_order_relaxed);
            } else {
                stray.store(kNoStray, std::memory_order_relaxed);
                if (log != nullptr)
                    log->info("CDetectorQ2::Frame of an earlier acquisition received after its end given up, "
                              "FrameNo:%d",
                              key.frameNo);
            }
        } else if (controlType == kFrameBegin) {
            stray.store(kNoStray, std::memory_order_relaxed);
            if (m_composerResetRequest.exchange(false)) ResetComposer();
            m_composer->AdvanceFrame(key);
            if (log != nullptr) log->debug("CDetectorQ2::Excepted Images--");
            ack.SetIncomplete(0);
            if (imageKind == kImageKindFull) {
                if (m_exposureDelayReport.exchange(false))
                    FireEvent(ids::Evt_AmassingTime,
                              static_cast<int32_t>(Shared().exposureDelayMs.load(std::memory_order_relaxed)));
                if (sequence) m_sequenceFrames.fetch_add(1);
            }
            const uint32_t now = platform::GetTickCount();
            Shared().lastImagePacketTick.store(now, std::memory_order_relaxed);
            m_frameBeginTick.store(now, std::memory_order_relaxed);
            if (log != nullptr) log->debug("CDetectorQ2::Image header frameNo:%d", key.frameNo);
            PostImage(q2imagemsg::kMsgFrameBegin);
        } else if (controlType == kFrameEnd) {
            ack.SetIncomplete(0);
            Q2FrameTag tag;
            tag.imageId = ReadLe32(data + 28);
            tag.exposureLine = ReadLe16(data + 26);
            tag.exposureStatus = kNoExposureStatus;
            // Stamped with the acquisition it ended in: one whose end gives
            // it up before it is handed on keeps it from the plug-in.
            const bool complete = m_composer->FrameEnded(key, tag, m_inCorrection.Generation());
            if (complete) {
                // The frame leaves its slot for the backlog now, so that the
                // frames behind it find slots while the image machine is
                // still handing on the ones before.
                m_composer->QueueCompleteFrames();
                PostImageWithData(q2imagemsg::kMsgFrameComplete, key.kind == kQ2WordPreview1 ? kQ2WordPreview1 : kQ2WordImage22,
                                  key.frameNo);
            } else if (sequence) {
                if (log != nullptr)
                    log->debug("CDetectorQ2::Image pack not completed in sequence acquring, frameNo:%d - (%d).",
                               key.frameNo, m_sequenceIncomplete.load() + 1);
                m_sequenceIncomplete.fetch_add(1);
                // Every slot held an earlier frame (the correction behind the
                // panel): none of this frame's packets was kept, and the
                // panel is not asked again in a sequence.
                if (!m_composer->HoldsFrame(key)) {
                    m_sequenceLost.fetch_add(1);
                    ReportFrameLost(key.frameNo, drv::FrameLoss::kBufferFull);
                }
                // The image machine looks at the heads now: an incomplete frame
                // that will not be asked for again must not keep its slot
                // until a complete frame comes, or the frames behind it find
                // every slot taken.
                PostImageWithData(q2imagemsg::kMsgFrameComplete, kQ2WordImage22, key.frameNo);
            } else if (imageKind != kImageKindStored) {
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
        SendImageAck(ack.Packet(), ack.Length());
    } catch (...) {
        drv::LogCaught(Log(), "CDetectorQ2", "OnImageControl");
    }
}

void CQ2ImageChannelFlow::SendImageAck(const uint8_t* bytes, uint16_t length)
{
    IFpdConnection* connection = Connection();
    if (connection == nullptr || length == 0) return;
    const uint32_t start = platform::GetTickCount();
    uint16_t sent = 0;
    // The connection may take part of the frame: the rest is offered again
    // every 1 ms for up to 100 ms. The result is not reported.
    for (;;) {
        const int32_t taken = connection->SendImageChannel(bytes + sent, static_cast<uint16_t>(length - sent));
        if (taken > 0) sent = static_cast<uint16_t>(std::min<int32_t>(length, sent + taken));
        if (sent >= length || platform::TicksSince(start) > kAckBudgetMs) return;
        platform::Sleep(1);
    }
}

void CQ2ImageChannelFlow::ResetComposer()
{
    const size_t dropped = m_composer->Reset();
    if (dropped > 0)
        if (CLog* log = Log())
            log->warn("CDetectorQ2::Image channel reset with %d complete frames waiting",
                      static_cast<int32_t>(dropped));
}

int32_t CQ2ImageChannelFlow::InitComposer(const Q2ComposerGeometry& geometry)
{
    m_composer->SetLog(Log());
    const int32_t result =
        m_composer->Init(geometry.driveMode, geometry.width, geometry.height, geometry.packetCount,
                         geometry.pixelsPerPacket, geometry.bitDepth, geometry.previewDivisor);
    if (result == 0) {
        // The output image of the first frame is made now, its memory touched
        // once here rather than while that frame's stream is arriving.
        const auto width = static_cast<uint16_t>(std::clamp(geometry.width, 0, 0xFFFF));
        const auto height = static_cast<uint16_t>(std::clamp(geometry.height, 0, 0xFFFF));
        m_spareImage.Prepare(width, height);
        d.PrepareImageOutput(width, height);
    }
    return result;
}

bool CQ2ImageChannelFlow::InitImgComposer()
{
    const int32_t bitDepth = ReadAttrInt(ids::Attr_Prod_BitDepth);
    const int32_t bytesPerPixel = (bitDepth + 7) / 8;
    Q2ComposerGeometry geometry;
    geometry.driveMode = ReadAttrInt(ids::Attr_Prod_DriveMode);
    geometry.width = ReadAttrInt(ids::Attr_Width);
    geometry.height = ReadAttrInt(ids::Attr_Height);
    geometry.packetCount = ReadAttrInt(ids::Attr_Prod_TotalPacketNumber);
    geometry.pixelsPerPacket = bytesPerPixel > 0 ? ReadAttrInt(ids::Attr_Prod_DataBytesPerPacket) / bytesPerPixel : 0;
    geometry.bitDepth = bitDepth;
    geometry.previewDivisor = Shared().previewDivisor.load(std::memory_order_relaxed);
    return InitComposer(geometry) == fpd::kOk;
}

void CQ2ImageChannelFlow::ForgetAnnouncedImages()
{
    // The count only goes down to 0.
    m_composer->AddExpectedImages(std::numeric_limits<int32_t>::min());
}

// --- Q2_FSM_II actions ----------------------------------------------------------

int32_t CQ2ImageChannelFlow::LogImageChannelState()
{
    if (CLog* log = Log()) log->debug("CDetectorQ2::<---- FSMII enter status %d ---->", d.ImageState());
    return 1;
}

int32_t CQ2ImageChannelFlow::PopImages()
{
    const FsmMessage message = d.ImageMessage();
    HandOnFrames(message.Data(), message.DataEx(), false);
    if (m_composer->IsIdle()) PostImage(q2imagemsg::kMsgAllDelivered);
    return 1;
}

void CQ2ImageChannelFlow::HandOnFrames(uint32_t eventKind, uint32_t eventFrame, bool sequenceClosing)
{
    CLog* log = Log();
    // A complete frame goes on with no lock held.
    const auto handOn = [&](Q2HeadFrame& frame) {
        if (log != nullptr)
            log->debug("CDetectorQ2::Image received: Prefix = 0x%02x, FrameNo = %d, SubframeNo = %d, "
                       "packetslost = %d/%d, ImageID = %d ...(%d)",
                       frame.key.kind & 0xFF, frame.key.frameNo, 0, 0, frame.packetCount,
                       static_cast<int32_t>(frame.tag.imageId),
                       static_cast<int32_t>(platform::TicksSince(frame.firstPacketTick)));
        const bool cycle = ReadAttrInt(ids::Attr_UROM_FreesyncSubFlow) == ids::Enm_FreesyncSubFlow_4 ||
                           (ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_Inner &&
                            ReadAttrInt(ids::Attr_UROM_InnerSubFlow) == ids::Enm_InnerSubFlow_CycleAcq);
        frame.tag.exposureStatus = cycle ? kStatusCycle : kStatusPlain;
        try {
            DeliverFrame(frame);
        } catch (...) {
            drv::LogCaught(Log(), "CDetectorQ2", "PopImages");
        }
    };
    for (;;) {
        // The complete frames, oldest first, from the backlog.
        Q2WaitingFrame waiting;
        if (m_composer->TakeWaiting(waiting)) {
            Q2HeadFrame frame;
            frame.key = waiting.key;
            frame.pixels = waiting.pixels.get();
            frame.byteLength = waiting.byteLength;
            frame.tag = waiting.tag;
            frame.packetCount = waiting.packetCount;
            frame.firstPacketTick = waiting.firstPacketTick;
            frame.preview = waiting.key.kind == kQ2WordPreview1;
            frame.generation = waiting.generation;
            handOn(frame);
            m_composer->Recycle(std::move(waiting));
            continue;
        }
        Q2HeadFrame frame;
        if (!m_composer->TakeHead(frame)) break;
        if (frame.missingPackets == 0) {
            // Frames that reached the backlog meanwhile are older: they go
            // first. (While the head is lent, none of its stream joins them.)
            if (m_composer->Waiting() > 0) {
                m_composer->EndLoan(frame.key);
                continue;
            }
            // A complete frame that found no memory for its slot's next
            // frame goes on from its slot.
            handOn(frame);
            m_composer->PopFrame(frame.key);
            continue;
        }
        const uint32_t expectedFrame = (eventFrame + 1) % 65536;
        if (log != nullptr && !sequenceClosing) {
            log->debug("CDetectorQ2::Image verify info: Prefix = 0x%02x / 0x%02x, FrameNo =%d / %d ",
                       eventKind & 0xF0, frame.key.kind & 0xF0, static_cast<int32_t>(expectedFrame), frame.key.frameNo);
            if ((eventKind & 0xF0) != (frame.key.kind & 0xF0u) || expectedFrame != frame.key.frameNo)
                log->debug("CDetectorQ2::Image received: Prefix = 0x%02x, FrameNo = %d, SubframeNo = %d, "
                           "packetslost = %d/%d ",
                           frame.key.kind & 0xFF, frame.key.frameNo, 0, frame.missingPackets, frame.packetCount);
        }
        // A sequence's frames are not asked for again: an incomplete one is
        // given up (and reported) once too many slots wait behind it, and
        // at the sequence's end, when the complete frames behind it go on.
        if (sequenceClosing || (CurrentModeId() == kModeSequence && m_composer->MainInUse() > kSequenceBacklog)) {
            m_composer->PopFrame(frame.key);
            if (log != nullptr) log->alarm("CDetectorQ2::Pop incomplete image in sequence acquring mode...");
            m_sequenceLost.fetch_add(1);
            ReportFrameLost(frame.key.frameNo, drv::FrameLoss::kIncomplete);
            if (sequenceClosing) continue;
        } else {
            m_composer->EndLoan(frame.key);
        }
        break;
    }
}

void CQ2ImageChannelFlow::DeliverFrame(const Q2HeadFrame& frame)
{
    // A frame whose acquisition was given up while the frame waited here
    // (behind one the plug-in held) is not handed on, so that it reaches no
    // later acquisition.
    if (m_inCorrection.IsGivenUp(frame.generation)) {
        GiveUpUnhandedFrame(frame.key.frameNo, frame.generation);
        return;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(frame.pixels);
    // What HandToCalibration needs of the frame, for this call.
    struct Handing {
        CQ2ImageChannelFlow& flow;
        Handing(CQ2ImageChannelFlow& f, Handed handed, uint32_t generation) : flow(f)
        {
            flow.m_handingGeneration.store(generation, std::memory_order_relaxed);
            flow.m_handing.store(handed, std::memory_order_relaxed);
        }
        ~Handing() { flow.m_handing.store(Handed::kNotRecorded, std::memory_order_relaxed); }
    };
    switch (frame.key.kind) {
    case kQ2WordPreview1: {
        FpdCaliFrameInfo info{};
        info.frameNumber = frame.key.frameNo;
        info.frameKind = kKindPreviewRecord;
        info.exposureLine = frame.tag.exposureLine;
        info.exposureStatus = frame.tag.exposureStatus;
        info.imageId = frame.tag.imageId;
        // An offset run's preview is the run's too: one back after the run
        // ended reaches no client.
        const Handed handed = PlainModeCurrent()                              ? Handed::kAcquisition
                              : CurrentModeId() == kModeOffsetTemplate ? Handed::kOffsetRun
                                                                        : Handed::kNotRecorded;
        const Handing handing(*this, handed, frame.generation);
        HandToCalibration(bytes, frame.byteLength, info);
        break;
    }
    case kQ2WordImage22:
    case kQ2WordImage23:
    case kQ2WordImage33:
    case kQ2WordImageAB:
    case kQ2WordStoredImage:
        // The mode stays alive for this call even if another thread
        // installs a new one meanwhile.
        if (const std::shared_ptr<AcquireImgMode> mode = AcqMode()) {
            // A plain acquisition's frame is counted in (HandToCalibration)
            // before the plug-in may return it; the template runs count
            // their frames with the plug-in, and an offset run's frame is
            // recorded as its own, whenever it comes back.
            const int32_t modeId = mode->GetMode();
            const bool plain = modeId == kModeNormal || modeId == kModeFreeSync || modeId == kModeSequence;
            const Handed handed = plain                            ? Handed::kAcquisition
                                  : modeId == kModeOffsetTemplate ? Handed::kOffsetRun
                                                                  : Handed::kNotRecorded;
            const Handing handing(*this, handed, frame.generation);
            mode->OnImage(frame.key.frameNo, bytes, frame.byteLength, frame.key.kind, frame.tag);
        }
        break;
    default:
        if (CLog* log = Log()) log->debug("CDetectorQ2::Frame of kind 0x%04x dropped", frame.key.kind);
        break;
    }
}

bool CQ2ImageChannelFlow::PlainModeCurrent()
{
    const int32_t modeId = CurrentModeId();
    return modeId == kModeNormal || modeId == kModeFreeSync || modeId == kModeSequence;
}

void CQ2ImageChannelFlow::HandToCalibration(const uint8_t* data, int32_t length, const FpdCaliFrameInfo& info)
{
    IFpdCalibration* calibration = Calibration();
    if (calibration == nullptr) return;
    // Counted in before the call: the plug-in may answer on its own thread
    // before it returns. An end that gave up the frame's acquisition since
    // the image machine took the frame has counted it already.
    const Handed handed = m_handing.load(std::memory_order_relaxed);
    const uint32_t generation = m_handingGeneration.load(std::memory_order_relaxed);
    if (handed == Handed::kAcquisition && !m_inCorrection.CountIn(info, generation)) {
        GiveUpUnhandedFrame(static_cast<uint16_t>(info.frameNumber), generation);
        return;
    }
    if (handed == Handed::kOffsetRun) {
        m_inCorrection.CountInOffsetFrame(info);
        // The run waits on the plug-in once it has a dark frame; a preview
        // is no step of the run.
        if (info.frameKind != kKindPreviewRecord) d.Flows().Templates().OffsetFrameHanded();
    }
    calibration->CorrectImage(data, length, &info);
}

int32_t CQ2ImageChannelFlow::AddExpectedImages()
{
    const int32_t n = static_cast<int32_t>(d.ImageMessage().Data());
    m_composer->AddExpectedImages(n);
    if (CLog* log = Log()) log->debug("CDetectorQ2::Excepted Images += %d", n);
    return 1;
}

int32_t CQ2ImageChannelFlow::DropExpectedImage()
{
    m_composer->AddExpectedImages(-1);
    if (CLog* log = Log()) log->debug("CDetectorQ2::Excepted Images -= 1");
    ReportFrameLost(0, drv::FrameLoss::kNoPanelBuffer);
    return 1;
}

int32_t CQ2ImageChannelFlow::CheckNoImage()
{
    const int32_t waitMs = m_imageWaitMs.load(std::memory_order_relaxed);
    if (platform::TicksSince(Shared().lastImagePacketTick.load(std::memory_order_relaxed)) <= static_cast<uint32_t>(waitMs))
        return 0;
    if (CLog* log = Log()) log->debug("CDetectorQ2::Acquiring: No Image timeout: %d", waitMs);
    PostImage(q2imagemsg::kMsgNoImage);
    return 1;
}

int32_t CQ2ImageChannelFlow::ResetImageChannel()
{
    ResetComposer();
    if (CLog* log = Log()) log->alarm("CDetectorQ2::Reset image channel state");
    FireEvent(ids::Evt_AcqTimeout, 0);
    return 1;
}

int32_t CQ2ImageChannelFlow::ImageChannelBroken()
{
    ReportFrameLost(0, drv::FrameLoss::kChannelBroken);
    return 1;
}

int32_t CQ2ImageChannelFlow::CloseSequenceFrames()
{
    const uint32_t run = d.ImageMessage().Data();
    // A sequence started since keeps its mode and its frames.
    if (run != m_sequenceRun.load()) {
        m_sequenceClosedRun.store(run);
        m_inCorrection.Notify();
        return 1;
    }
    // The frames the sequence left in the composers are not lost unseen:
    // the complete ones go on, each incomplete one is reported, and so is
    // a frame whose end never came.
    HandOnFrames(0, 0, true);
    const std::array<int32_t, 3> numbers = m_composer->FrameNumbers(false);
    const int32_t left = m_composer->MainInUse();
    for (int32_t i = 0; i < left; ++i) {
        m_sequenceLost.fetch_add(1);
        ReportFrameLost(static_cast<uint16_t>(std::max(0, numbers[1]) + i), drv::FrameLoss::kIncomplete);
    }
    if (CurrentModeId() == kModeSequence) SetAcquireImgMode(d.NewDefaultMode());
    ResetComposer();
    m_sequenceClosedRun.store(run);
    m_inCorrection.Notify();
    return 1;
}

uint32_t CQ2ImageChannelFlow::MarkAcquisitionEnd()
{
    const uint32_t mark = m_acquisitionMark.fetch_add(1) + 1;
    PostImageWithData(q2imagemsg::kMsgAcquisitionEnded, mark);
    return mark;
}

int32_t CQ2ImageChannelFlow::PassAcquisitionMark()
{
    m_passedMark.store(d.ImageMessage().Data());
    m_inCorrection.Notify();
    return 1;
}

bool CQ2ImageChannelFlow::AwaitSequenceSettled(uint32_t run, uint32_t boundMs, const std::function<bool()>& cut)
{
    return m_inCorrection.AwaitUnless(boundMs, [&] { return m_sequenceClosedRun.load() == run; }, cut);
}

bool CQ2ImageChannelFlow::AwaitFramesSettled(uint32_t mark, uint32_t boundMs, const std::function<bool()>& cut)
{
    return m_inCorrection.AwaitUnless(boundMs, [&] { return m_passedMark.load() == mark; }, cut);
}

int32_t CQ2ImageChannelFlow::GiveUpUnsettledFrames()
{
    // Give-ups run on this thread only: the generation read now is the one
    // GiveUp leaves behind.
    const uint32_t givenUp = m_inCorrection.Generation();
    const std::vector<uint32_t> frames = m_inCorrection.GiveUp();
    for (const uint32_t frame : frames) {
        m_sequenceLost.fetch_add(1);
        ReportFrameLost(static_cast<uint16_t>(frame), drv::FrameLoss::kNotBackInTime);
    }
    // The acquisition's complete frames that waited behind one the plug-in
    // held are lost with it: reported now, before its task's end, and
    // never handed on.
    for (const uint16_t frameNo : m_composer->DropWaitingOf(givenUp)) {
        m_sequenceLost.fetch_add(1);
        ReportFrameLost(frameNo, drv::FrameLoss::kNotHandedOn);
    }
    // A frame a plug-in thread is handing back this moment is the
    // acquisition's: its fate (output, or reported lost) comes first.
    m_inCorrection.AwaitSettling(drv::kCorrectionSettleMs);
    return static_cast<int32_t>(frames.size());
}

void CQ2ImageChannelFlow::GiveUpEarlierFrames() { m_inCorrection.GiveUpEarlierFrames(Log(), "CDetectorQ2::"); }

void CQ2ImageChannelFlow::GiveUpCutFrames()
{
    m_inCorrection.GiveUpCutFrames(Log(), "CDetectorQ2::");
    // A frame a plug-in thread is handing back this moment came back before
    // the task's end: its image (or its loss) goes out first.
    m_inCorrection.AwaitSettling(drv::kCorrectionSettleMs);
}

void CQ2ImageChannelFlow::GiveUpUnhandedFrame(uint16_t frameNo, uint32_t generation)
{
    // An end that gave up its acquisition to report what it lost (its wait
    // ran out) counts the frame; one whose task had already ended only
    // logs it.
    if (m_inCorrection.ReportsGivenUp(generation))
        ReportFrameLost(frameNo, drv::FrameLoss::kNotHandedOn);
    else
        drv::LogNotHandedOnGivenUp(Log(), "CDetectorQ2::", frameNo);
}

void CQ2ImageChannelFlow::GiveUpCutAcquisition()
{
    if (!PlainModeCurrent()) return;
    GiveUpCutFrames();
    // Frames arriving or waiting to be handed on go with the acquisition; a
    // sequence's counters are left to its next start, which clears them.
    ResetComposer();
    if (CurrentModeId() == kModeSequence) SetAcquireImgMode(d.NewDefaultMode());
}

void CQ2ImageChannelFlow::CloseToCutAcquisition()
{
    if (!PlainModeCurrent()) return;
    GiveUpCutFrames();
    CloseToStoppedFrames();
}

void CQ2ImageChannelFlow::KeepClosedAcrossRestart()
{
    if (m_closedAfterStop.load(std::memory_order_relaxed))
        m_closedAtSequence.store(Link().SequenceNumber(), std::memory_order_relaxed);
}

void CQ2ImageChannelFlow::CloseToStoppedFrames()
{
    // The answers to requests sent from now on are the next acquisition's.
    m_closedAtSequence.store(Link().SequenceNumber(), std::memory_order_relaxed);
    m_closedAfterStop.store(true, std::memory_order_relaxed);
    // What of the stopped acquisition is left in the composer (a frame cut
    // on the wire) goes at the next frame that is taken.
    RequestComposerReset();
}

void CQ2ImageChannelFlow::ReopenAtStartAnswer(uint8_t sequenceNumber)
{
    if (!m_closedAfterStop.load(std::memory_order_relaxed)) return;
    // Sequence numbers wrap at 256: a request sent after the close carries
    // one at most half the range ahead of the close's.
    const auto sentAfterClose =
        static_cast<uint8_t>(sequenceNumber - m_closedAtSequence.load(std::memory_order_relaxed));
    if (sentAfterClose < 0x80) ReopenToFrames();
}

bool CQ2ImageChannelFlow::TakesNoFrame(Q2FrameKey key)
{
    return m_closedAfterStop.load(std::memory_order_relaxed) && key.kind != kQ2WordStoredImage && PlainModeCurrent();
}

void CQ2ImageChannelFlow::EndOffsetRun() { m_inCorrection.EndOffsetRun(); }


void CQ2ImageChannelFlow::SetRetransferMarker(uint32_t imageId)
{
    m_retransferImageId.store(imageId, std::memory_order_relaxed);
    m_retransferMarked.store(imageId != 0, std::memory_order_relaxed);
}

void CQ2ImageChannelFlow::ReportFrameLost(uint16_t frameNo, drv::FrameLoss cause)
{
    drv::LogFrameLost(Log(), "CDetectorQ2::", frameNo, cause);
    FireEvent(ids::Evt_ImageAbandoned, frameNo);
}

void CQ2ImageChannelFlow::OnCorrectionFailed(const FpdCaliFrameInfo* info)
{
    const uint16_t frameNo = info != nullptr ? static_cast<uint16_t>(info->frameNumber) : 0;
    // Reported, and its failure counted, before it is settled: the end that
    // waits for it sees both.
    const drv::CReturnedFrame returned(m_inCorrection, info);
    if (returned.Kind() == drv::ReturnedFrame::kGivenUp) {
        drv::LogLateFrameDropped(Log(), "CDetectorQ2::", frameNo);
        return;
    }
    if (returned.Kind() == drv::ReturnedFrame::kOffsetRunEnded) {
        drv::LogLateOffsetFrameDropped(Log(), "CDetectorQ2::", frameNo);
        return;
    }
    // A preview is lost to the client as an image is, but its acquisition
    // stands on the full image.
    if (info != nullptr && info->frameKind == kKindPreviewRecord) {
        ReportFrameLost(frameNo, drv::FrameLoss::kCorrectionFailed);
        return;
    }
    // A plain acquisition's frame counts toward its end. A frame never
    // counted in is a template run's: the gain, defect and grid runs'
    // images go to the client and are reported as lost; the offset and
    // dynamic runs' frames do not, and those runs count their frames with
    // the plug-in. A dynamic run's frame goes in with an all-zero record (no
    // frame kind), which tells it apart even when it comes back after its
    // run has left its mode.
    const bool counted = returned.Kind() == drv::ReturnedFrame::kAwaited;
    const int32_t modeId = CurrentModeId();
    const bool runFrame = returned.Kind() == drv::ReturnedFrame::kOffsetRun || modeId == kModeOffsetTemplate ||
                          modeId == kModeDynamicOffset ||
                          modeId == kModeDynamicGain || modeId == kModeDynamicDefect ||
                          (info != nullptr && info->frameKind == 0);
    if (counted) {
        m_sequenceLost.fetch_add(1);
        m_correctionFailures.fetch_add(1);
    }
    if (counted || !runFrame) {
        ReportFrameLost(frameNo, drv::FrameLoss::kCorrectionFailed);
    } else {
        // Only logged: the run counts its frames with the plug-in.
        drv::LogFrameLost(Log(), "CDetectorQ2::", frameNo, drv::FrameLoss::kCorrectionFailed);
    }
}

void CQ2ImageChannelFlow::OnCorrectedFrame(const uint16_t* pixels, int32_t byteCount, const FpdCaliFrameInfo& record)
{
    {
        const uint32_t kind = record.frameKind;
        CLog* log = Log();
        // A plain acquisition's frame is settled only once it is output or
        // reported lost (whichever way this call leaves), so that the
        // acquisition's end, which waits for it, sees its fate.
        const drv::CReturnedFrame returned(m_inCorrection, &record);
        if (returned.Kind() == drv::ReturnedFrame::kGivenUp) {
            drv::LogLateFrameDropped(log, "CDetectorQ2::", record.frameNumber);
            return;
        }
        if (returned.Kind() == drv::ReturnedFrame::kOffsetRunEnded) {
            drv::LogLateOffsetFrameDropped(log, "CDetectorQ2::", record.frameNumber);
            return;
        }
        const bool countedFrame = returned.Kind() == drv::ReturnedFrame::kAwaited;
        const std::shared_ptr<AcquireImgMode> mode = AcqMode();
        // The run's mode is left only once its frame being settled is
        // (EndOffsetRun); an offset frame is never output, whatever mode.
        if (returned.Kind() == drv::ReturnedFrame::kOffsetRun && (!mode || mode->GetMode() != kModeOffsetTemplate)) {
            drv::LogLateOffsetFrameDropped(log, "CDetectorQ2::", record.frameNumber);
            return;
        }

        if (kind == kKindPreviewRecord) {
            const int32_t divisor = std::max(1, Shared().previewDivisor.load(std::memory_order_relaxed));
            const int32_t width = ReadAttrInt(ids::Attr_Width) / divisor;
            const int32_t height = ReadAttrInt(ids::Attr_Height) / divisor;
            // Refills memory of an earlier preview, as the full image does.
            CSpareImage::Lease held(m_spareImage, ClampSide(width), ClampSide(height));
            Image& image = *held;
            FillImage(image, width, height, pixels, byteCount);
            image.Properties().SetProperty(ids::Enm_ImageTag_ExposureLine, MakeIntValue(record.exposureLine));
            image.Properties().SetProperty(ids::Enm_ImageTag_ImageID,
                                           MakeIntValue(static_cast<int32_t>(record.imageId)));
            image.SetKind(kImageKindPreview);
            if (log != nullptr)
                log->debug("CDetectorQ2::%x CorrectFinished frameNo:%d, ImageID:%d", kind,
                           static_cast<int32_t>(record.frameNumber), static_cast<int32_t>(record.imageId));
            if (!d.PushImageTaken(image)) {
                m_outputRefused.fetch_add(1, std::memory_order_relaxed);
                ReportFrameLost(static_cast<uint16_t>(record.frameNumber), drv::FrameLoss::kPreviewRefused);
            }
            return;
        }
        if (kind == kQ2WordPreview1 && ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_FreeSync) {
            const int32_t subFlow = ReadAttrInt(ids::Attr_UROM_FreesyncSubFlow);
            if (subFlow == ids::Enm_FreesyncSubFlow_3 || subFlow == ids::Enm_FreesyncSubFlow_4) return;
        }
        // A free-sync frame without offset correction is not delivered.
        if ((kind == kQ2WordImage21 || kind == kQ2WordImage23) &&
            (record.correctFlag & static_cast<uint32_t>(q2corr::kOffsetGroup)) == 0)
            return;

        OutputFullImage(pixels, byteCount, record, mode, countedFrame);
        if (mode) mode->OnAcquireEnd();
    }
}

void CQ2ImageChannelFlow::OutputFullImage(const uint16_t* pixels, int32_t byteCount, const FpdCaliFrameInfo& record,
                                  const std::shared_ptr<AcquireImgMode>& mode, bool countedFrame)
{
    CLog* log = Log();
    const uint32_t kind = record.frameKind;
    // The image of the previous frame is refilled: a frame-sized allocation
    // per frame costs more than the copy itself (every page faults in anew).
    const int32_t width = ReadAttrInt(ids::Attr_Width);
    const int32_t height = ReadAttrInt(ids::Attr_Height);
    CSpareImage::Lease held(m_spareImage, ClampSide(width), ClampSide(height));
    Image& image = *held;
    FillImage(image, width, height, pixels, byteCount);
    CImagePropertyList& properties = image.Properties();
    const CAttr* description = d.Attribute.GetAt(ids::Attr_Prod_Description);
    const CAttr* serial = d.Attribute.GetAt(ids::Attr_UROM_SerialNo);
    properties.SetText(ids::Enm_ImageTag_Maker, "Zelmar");
    properties.SetText(ids::Enm_ImageTag_Model, description != nullptr ? description->GetString() : std::string());
    properties.SetProperty(ids::Enm_ImageTag_CorrectFlag, MakeIntValue(static_cast<int32_t>(record.correctFlag)));
    properties.SetProperty(ids::Enm_ImageTag_FrameNo, MakeIntValue(static_cast<int32_t>(record.frameNumber)));
    properties.SetProperty(ids::Enm_ImageTag_ExposureDelay, MakeIntValue(static_cast<int32_t>(record.exposureDelay)));
    properties.SetProperty(ids::Enm_ImageTag_ExposureLine, MakeIntValue(record.exposureLine));
    properties.SetProperty(ids::Enm_ImageTag_ExposureStatus,
                           MakeIntValue(record.exposureStatus == kNoExposureStatus ? -1 : int32_t{record.exposureStatus}));
    properties.SetProperty(ids::Enm_ImageTag_VantorProductNO, MakeIntValue(ReadAttrInt(ids::Cfg_ProductNo)));
    properties.SetText(ids::Enm_ImageTag_FpdSerialNo, serial != nullptr ? serial->GetString() : std::string());
    if (log != nullptr)
        log->debug("CDetectorQ2::%x CorrectFinished frameNo:%d, ImageID:%d", kind,
                   static_cast<int32_t>(record.frameNumber), static_cast<int32_t>(record.imageId));
    properties.SetProperty(ids::Enm_ImageTag_AvgValue, MakeIntValue(record.averageValue));
    properties.SetProperty(ids::Enm_ImageTag_CenterValue, MakeIntValue(record.centreValue));
    properties.SetProperty(ids::Enm_ImageTag_ImageID, MakeIntValue(static_cast<int32_t>(record.imageId)));

    int32_t type = kind == kQ2WordPreview1 ? kImageKindPreview : kImageKindNormal;
    if (m_retransferMarked.load(std::memory_order_relaxed) && kind != kQ2WordPreview1) {
        if (record.imageId < m_retransferImageId.load(std::memory_order_relaxed)) {
            type = kImageKindRetransferred;
        } else {
            m_retransferMarked.store(false, std::memory_order_relaxed);
            m_retransferImageId.store(0, std::memory_order_relaxed);
        }
    }
    if (kind == kKindStoredRecord) type = kImageKindRetransferred;
    image.SetKind(type);

    const int32_t modeId = mode ? mode->GetMode() : 0;
    if (modeId == kModeOffsetTemplate) return;
    if (modeId == kModeGainTemplate || modeId == kModeDefectTemplate) {
        if (Shared().calibAbortPending.load()) return;
        std::lock_guard<std::mutex> lock(m_heldImageMutex);
        if (m_heldImage.Count() > 0) {
            m_heldImage.Clear();
            if (log != nullptr) log->debug("CDetectorQ2::Second Image buffer is full, clear period data...");
        }
        // Copied into the ring's slot, whose pixel memory (that of an image
        // delivered before) is reused when the size is unchanged.
        m_heldImage.Push(image);
        return;
    }
    // The image itself goes into the output list (no second copy of the
    // pixels); what comes back is memory of an earlier image for the next.
    if (!d.PushImageTaken(image)) {
        m_outputRefused.fetch_add(1, std::memory_order_relaxed);
        // Lost, and said so: logged and reported with its number (a
        // sequence's frame may come back after the image machine has
        // closed the sequence and left its mode; its end still counts it).
        if (countedFrame || modeId == kModeSequence) m_sequenceLost.fetch_add(1);
        ReportFrameLost(static_cast<uint16_t>(record.frameNumber), drv::FrameLoss::kBufferFull);
    }
}

void CQ2ImageChannelFlow::OnDarkImageRequest(int32_t value, int32_t type)
{
    {
        if (CLog* log = Log()) log->debug("CDetectorQ2::Request Dark image");
        m_requestedDarkParam.store(value, std::memory_order_relaxed);
        // The plug-in's kinds (fpd::kDarkFor*, ICalibrationEventSink.h);
        // another kind posts nothing.
        switch (type) {
        case fpd::kDarkForOffset:
            // The offset run waits for the panel's readiness for its dark
            // frame (its wait set where the machine takes the request, so
            // that one that comes early leaves a capture's answers alone);
            // otherwise the post-offset dark frame.
            if (CurrentModeId() == kModeOffsetTemplate) {
                Post(q2msg::kMsgOffsetDarkImage);
            } else {
                platform::Sleep(static_cast<uint32_t>(std::max(0, ReadAttrInt(ids::Cfg_PostOffsetStart_DelayTime))));
                Post(q2msg::kMsgPostOffsetDark);
            }
            break;
        case fpd::kDarkForPreOffset:
            // The offset run's dark capture (kMsgLagDarkImage's rows).
            platform::Sleep(kDarkRequestPauseMs);
            Post(q2msg::kMsgLagDarkImage);
            break;
        case fpd::kDarkForCycle:
            platform::Sleep(kDarkRequestPauseMs);
            Post(q2msg::kMsgDarkImageKind2);
            break;
        default:
            break;
        }
        Shared().lastImagePacketTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    }
}

int32_t CQ2ImageChannelFlow::DeliverHeldImage()
{
    CSpareImage::Lease lease(m_spareImage);
    Image& image = *lease;
    {
        // Taken out in one step with respect to the image path, so that an
        // image it holds meanwhile waits for the next delivery. The held
        // image changes places with the lease's (no pixel is copied); the
        // ring's slot keeps that memory for the next held image.
        std::lock_guard<std::mutex> lock(m_heldImageMutex);
        if (!m_heldImage.VisitFront([&](Image& held) { held.Swap(image); })) return 1;
        m_heldImage.Pop();
    }
    // Into the output list without a copy; the lease gets back memory of an
    // earlier output image.
    if (!d.PushImageTaken(image)) {
        m_outputRefused.fetch_add(1, std::memory_order_relaxed);
        const FpdAttrValue* frameNo = image.Properties().Find(ids::Enm_ImageTag_FrameNo);
        ReportFrameLost(static_cast<uint16_t>(frameNo != nullptr ? frameNo->intValue : 0),
                        drv::FrameLoss::kHeldImageRefused);
    }
    return 1;
}

} // namespace q2
