// The image channel's reception (Q1ImageChannelFlow.h): packets into the
// base's image composer, the end of a frame, the retransfer of lost packets
// and the hand-over of a complete frame to the machine (kMsgFrameComplete); whole
// frames from a frame grabber; the waiting frames of a continuous stream and
// the acquisition's steps on them; the retransfer controller's view of the
// detector.
#include "drivers/q1/flows/imagechannel/Q1ImageChannelFlow.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/services/Q1AcquisitionKinds.h"
#include "drivers/q1/flows/acquisition/Q1AcquisitionFlow.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/image/Q1FrameHeader.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "framework/images/IImageComposer.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q1 {

namespace q1_image_channel {

/// A template image that lost packets fails its step with this code.
constexpr int32_t kTemplatePacketLost = fpd::kBadImageQuality;

bool RetransfersPrefix(uint16_t prefix)
{
    return prefix == Enm_Q1Prefix_Image21 || prefix == Enm_Q1Prefix_Image22 || prefix == Enm_Q1Prefix_ImageAB;
}

} // namespace q1_image_channel

int32_t CQ1ImageChannelFlow::ExpectedFrames() const { return InAcq2Flow() ? 2 : 1; }

void CQ1ImageChannelFlow::OnImagePacket(const CQ1Response& packet)
{
    IImageComposer* composer = Composer();
    if (composer == nullptr) return;
    CLog* log = Log();
    const uint16_t prefix = packet.Prefix();
    const uint16_t frameNo = packet.FrameNo();
    const uint16_t packetNo = packet.PacketNo();
    const uint16_t previous = m_lastPacketFrame.load(std::memory_order_relaxed);
    // The coarse tick: stamped on every packet, and only timed against the
    // packet gap.
    m_lastPacketTick.store(platform::GetCoarseTickCount(), std::memory_order_relaxed);
    m_lastPacketFrame.store(frameNo, std::memory_order_relaxed);

    // The two-frame flow is two attribute reads: looked up only where the
    // answer can matter (a sub-frame prefix, or a frame count outside a
    // continuous stream), not for every packet of a stream.
    int32_t acq2Known = -1;
    const auto acq2 = [&] {
        if (acq2Known < 0) acq2Known = InAcq2Flow() ? 1 : 0;
        return acq2Known == 1;
    };
    const bool continuous = AcquisitionMode() == q1acq::kModeContinuous;
    const auto expected = [&] { return acq2() ? 2 : 1; };
    const bool newFrame = prefix != Enm_Q1Prefix_ImageCD &&
                          (frameNo != previous || (frameNo == 0 && previous == 0 && !composer->IsInUse()));
    if (newFrame) {
        const int32_t started = m_framesStarted.fetch_add(1, std::memory_order_relaxed) + 1;
        if (log != nullptr)
            log->info("First package of new frame started, DataPrefix = 0x%04x, FrameNo = %d, PacketNo = %d", prefix,
                      frameNo, packetNo);
        if (!continuous && started > 1 && started > expected()) {
            m_extraFramesDropped.fetch_add(1, std::memory_order_relaxed);
            if (log != nullptr)
                log->warn("Image frame not expected, DataPrefix = 0x%04x, FrameNo = %d, PacketNo = %d", prefix,
                          frameNo, packetNo);
        }
    }
    // At most one frame is always expected: no look-up for the first.
    const int32_t startedSoFar = m_framesStarted.load(std::memory_order_relaxed);
    if (!continuous && startedSoFar > 1 && startedSoFar > expected()) return;

    // The pixel count is the packet's own: what the frame holds between its
    // header and its two closing bytes. The composer refuses a count that
    // is not its packet size, so nothing is read past the frame.
    const int32_t pixelBytes = static_cast<int32_t>(packet.FrameLength()) - kQ1ImagePacketOverhead;
    const uint8_t* data = packet.Data();
    if (pixelBytes <= 0 || data == nullptr) return;
    Q1FrameHeader header;
    header.subFrame = packet.SubFrame();
    header.frameFlag = (prefix == Enm_Q1Prefix_Image21 && acq2()) ? 0 : 1;
    header.frameNo = frameNo;
    header.prefix = prefix;
    uint8_t headerBytes[kComposerHeaderSize];
    header.Write(headerBytes);
    composer->AddPacket(headerBytes, packet.PositionWord(), packetNo, reinterpret_cast<const uint16_t*>(data),
                        pixelBytes / static_cast<int32_t>(sizeof(uint16_t)));

    bool frameEnd = false;
    if (frameNo != previous && composer->State() > 1 && m_retrans.State() == kRetransIdle &&
        !(prefix == Enm_Q1Prefix_Image22 && acq2())) {
        if (log != nullptr)
            log->info("FrameNo switched from %d to %d, previous frame buffered, PacketNo = %d", previous, frameNo,
                      packetNo);
        frameEnd = true;
    }
    if (packetNo == m_retrans.ExpectedPacket() && !(prefix == Enm_Q1Prefix_Image21 && acq2())) {
        if (log != nullptr)
            log->info("Expect packet received, DataPrefix = 0x%04x, FrameNO = %d, packetNO = %d", prefix, frameNo,
                      packetNo);
        frameEnd = true;
    }
    if (frameEnd) OnFrameEnd();
}

void CQ1ImageChannelFlow::OnFrameEnd()
{
    std::lock_guard<std::recursive_mutex> lock(m_frameEndLock);
    IImageComposer* composer = Composer();
    if (composer == nullptr) return;
    const bool complete = composer->IsComplete();
    if (m_retrans.State() == kRetransIdle) {
        ComposerFrameInfo info{};
        if (composer->GetInfo(&info)) {
            const Q1FrameHeader header = Q1FrameHeader::Read(info.header);
            const int32_t lost = complete ? 0 : CountLostPackets(info.flags, info.packetCount);
            if (CLog* log = Log())
                log->always("Original Image received: Prefix = 0x%02x, FrameNo = %d, SubframeNo = %d, "
                            "packetslost = %d/%d ",
                            header.prefix, header.frameNo, header.frameFlag, lost, info.packetCount);
        }
    }
    if (complete || !StartRetransfer()) PickImage();
}

bool CQ1ImageChannelFlow::StartRetransfer()
{
    std::lock_guard<std::recursive_mutex> lock(m_frameEndLock);
    IImageComposer* composer = Composer();
    uint8_t headerBytes[kComposerHeaderSize]{};
    if (composer == nullptr || !composer->TakeImage(headerBytes, nullptr, nullptr)) return false;
    const Q1FrameHeader header = Q1FrameHeader::Read(headerBytes);
    if (ReadAttrInt(ids::Cfg_RetransferCount) <= 0 || AcquisitionMode() == q1acq::kModeContinuous ||
        !q1_image_channel::RetransfersPrefix(header.prefix))
        return false;
    return m_retrans.SendNext() == kRetransRunning;
}

void CQ1ImageChannelFlow::ReleaseFrame()
{
    if (IImageComposer* composer = Composer()) composer->ClearCurrent();
    m_retrans.Reset();
}

void CQ1ImageChannelFlow::ReadyFrameImages()
{
    // Made (and its memory touched) before a stream starts, not while the
    // first frame is picked and corrected.
    const int32_t width = ReadAttrInt(ids::Attr_Width);
    const int32_t height = ReadAttrInt(ids::Attr_Height);
    if (width <= 0 || height <= 0 || width > static_cast<int32_t>(Image::kMaxSide) ||
        height > static_cast<int32_t>(Image::kMaxSide))
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(m_frameEndLock);
        if (!m_imagePending.load(std::memory_order_acquire) &&
            (m_currentImage.Width() != width || m_currentImage.Height() != height))
            m_currentImage.Assign(static_cast<uint16_t>(width), static_cast<uint16_t>(height), nullptr, 0);
    }
    m_spareImage.Prepare(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
}

bool CQ1ImageChannelFlow::PickImage()
{
    std::lock_guard<std::recursive_mutex> lock(m_frameEndLock);
    IImageComposer* composer = Composer();
    CLog* log = Log();
    uint8_t headerBytes[kComposerHeaderSize]{};
    int32_t length = 0;
    if (composer == nullptr || !composer->TakeImage(headerBytes, nullptr, &length)) {
        if (log != nullptr)
            log->alarm("Pick image from composer failed, FrameNo = %d",
                       static_cast<int32_t>(m_lastPacketFrame.load(std::memory_order_relaxed)));
        return false;
    }
    const Q1FrameHeader header = Q1FrameHeader::Read(headerBytes);
    if (m_stopped.load(std::memory_order_acquire)) {
        // Sent before the stop reached the panel: its acquisition has
        // ended, and the frame is no later one's.
        drv::LogNotHandedOnGivenUp(log, "CDetectorQ1::", header.frameNo);
        ReleaseFrame();
        return true;
    }
    const int32_t width = ReadAttrInt(ids::Attr_Width);
    const int32_t height = ReadAttrInt(ids::Attr_Height);
    const int64_t pixelCount = int64_t{width} * height;
    if (width <= 0 || height <= 0 || int64_t{length} != pixelCount * 2) {
        if (log != nullptr) log->alarm("Received image size not correct, FrameNo = %d", header.frameNo);
        // Kept, the frame would be refused again at every later pick.
        ReleaseFrame();
        return false;
    }
    ComposerFrameInfo info{};
    const bool hasInfo = composer->GetInfo(&info);
    const int32_t lost = hasInfo ? CountLostPackets(info.flags, info.packetCount) : 0;
    if (log != nullptr)
        log->always("Image received: Prefix = 0x%02x, FrameNo = %d, SubframeNo = %d, packetslost finally = %d",
                    header.prefix, header.frameNo, header.frameFlag, lost);
    if (q1acq::IsTemplateType(AcquisitionType()) && lost > 0) {
        if (log != nullptr) log->warn("Template image acquiring failed, because of packet lost");
        PostWithData(q1msg::kMsgAcquisitionFailed, q1_image_channel::kTemplatePacketLost, 0);
        return true;
    }
    FpdCaliFrameInfo frameInfo{};
    frameInfo.frameNumber = header.frameNo;
    frameInfo.frameKind = header.prefix;
    frameInfo.exposureDelay = Flows().Acquisition().DelayTime();
    frameInfo.firstPacketTick = hasInfo ? info.firstPacketTick : 0;
    const bool continuous = AcquisitionMode() == q1acq::kModeContinuous;
    if (continuous && PastStreamCount()) {
        // The panel sent it before the stop reached it: not asked for, so
        // neither handed on nor reported lost. A panel faster than the
        // machine sends many such frames before the stop goes out.
        if (log != nullptr)
            log->info("CDetectorQ1::Frame past the stream's count not handed on, FrameNo = %d", header.frameNo);
        ReleaseFrame();
        return true;
    }
    if (m_imagePending.load(std::memory_order_acquire)) {
        // The machine still hands the previous frame to the calibration
        // plug-in: overwriting it would lose that frame and correct this
        // one twice. A continuous stream's frame waits behind it, in order.
        if (continuous && QueueComposerFrame(frameInfo, static_cast<size_t>(pixelCount))) {
            ++m_streamFrames;
        } else {
            ReportFrameLost(header.frameNo, drv::FrameLoss::kBufferFull);
            ReleaseFrame();
        }
        return true;
    }
    return TakeCurrentImage(*composer, frameInfo, width, height);
}

bool CQ1ImageChannelFlow::TakeCurrentImage(IImageComposer& composer, const FpdCaliFrameInfo& frameInfo, int32_t width,
                                           int32_t height)
{
    m_currentFrameInfo = frameInfo;
    // The frame's pixels become the current image's, and the current
    // image's memory (the frame before, handed to the calibration plug-in
    // already) takes their place in the composer: no pixel is copied.
    if (m_currentImage.Pixels() == nullptr || m_currentImage.Width() != width || m_currentImage.Height() != height)
        m_currentImage.Assign(static_cast<uint16_t>(width), static_cast<uint16_t>(height), nullptr, 0);
    PixelArray<uint16_t> pixels;
    m_currentImage.ExchangePixels(pixels);
    const bool handedOver = composer.HandOverCurrent(pixels);
    m_currentImage.ExchangePixels(pixels);
    if (!handedOver) {
        // An image size the current image cannot take.
        if (CLog* log = Log())
            log->alarm("Received image size not correct, FrameNo = %d", static_cast<int32_t>(frameInfo.frameNumber));
        ReleaseFrame();
        return false;
    }
    m_retrans.Reset();
    ++m_streamFrames;
    m_currentHandedOn.store(false, std::memory_order_relaxed);
    m_imagePending.store(true, std::memory_order_release);
    Post(q1msg::kMsgFrameComplete);
    return true;
}

void CQ1ImageChannelFlow::OnGrabberFrame(const uint16_t* pixels, int32_t pixelCount)
{
    CLog* log = Log();
    // A continuous stream goes on while the machine hands the frame before
    // to the calibration plug-in (kImageReceived): a frame that comes then is one
    // of the stream, lost unless the hand-over is done.
    const int32_t state = MachineState();
    const bool continuous = AcquisitionMode() == q1acq::kModeContinuous;
    const bool handingOver = continuous && state == static_cast<int32_t>(q1state::kImageReceived);
    if (state != static_cast<int32_t>(q1state::kAcquiring) && !handingOver) {
        const uint32_t dropped = m_grabberFramesDropped.fetch_add(1, std::memory_order_relaxed) + 1;
        if (log != nullptr)
            log->debug("CDetectorQ1::OnImage frame dropped outside an acquisition, %u dropped", dropped);
        return;
    }
    const int32_t width = ReadAttrInt(ids::Attr_Width);
    const int32_t height = ReadAttrInt(ids::Attr_Height);
    if (int64_t{pixelCount} != int64_t{width} * height || width <= 0 || height <= 0) {
        if (log != nullptr) log->alarm("Received image size not correct, FrameNo = %d", 0);
        return;
    }
    FpdCaliFrameInfo frameInfo{};
    frameInfo.frameNumber = 0;
    frameInfo.frameKind = Enm_Q1Prefix_Image22;
    frameInfo.exposureDelay = Flows().Acquisition().DelayTime();
    std::unique_lock<std::recursive_mutex> lock(m_frameEndLock);
    if (continuous && PastStreamCount()) {
        // The panel sent this one before the stop reached it: not asked
        // for, and not handed on.
        const uint32_t dropped = m_grabberFramesDropped.fetch_add(1, std::memory_order_relaxed) + 1;
        if (log != nullptr) log->debug("CDetectorQ1::OnImage frame past the stream's count, %u dropped", dropped);
        return;
    }
    const bool pending = m_imagePending.load(std::memory_order_acquire);
    if (handingOver && pending) {
        // A frame of the stream lost: said so, and the stream ends 29.
        // (Once the hand-over has let the frame before go, the machine is
        // on its way back to kAcquiring and takes this one.) The report goes
        // out without the lock, which the machine's next step takes.
        lock.unlock();
        ReportFrameLost(0, drv::FrameLoss::kBufferFull);
        return;
    }
    if (pending) {
        // The grabber's frame is lent for this call only: a waiting frame
        // keeps a copy.
        WaitingFrame frame;
        frame.info = frameInfo;
        if (continuous && m_waitingFrames.Size() < CFrameBacklog<int>::kMostWaiting) {
            frame.pixelCount = static_cast<size_t>(pixelCount);
            frame.pixels = TakeWaitingMemory(frame.pixelCount);
            std::memcpy(frame.pixels.get(), pixels, static_cast<size_t>(pixelCount) * sizeof(uint16_t));
            m_waitingFrames.Push(std::move(frame));
            ++m_streamFrames;
        } else {
            ReportFrameLost(0, drv::FrameLoss::kBufferFull);
        }
        return;
    }
    ++m_streamFrames;
    m_currentFrameInfo = frameInfo;
    m_currentImage.Assign(static_cast<uint16_t>(width), static_cast<uint16_t>(height), pixels,
                          static_cast<size_t>(pixelCount));
    m_currentHandedOn.store(false, std::memory_order_relaxed);
    m_imagePending.store(true, std::memory_order_release);
    Post(q1msg::kMsgFrameComplete);
}

bool CQ1ImageChannelFlow::QueueComposerFrame(const FpdCaliFrameInfo& info, size_t pixelCount)
{
    IImageComposer* composer = Composer();
    if (composer == nullptr || m_waitingFrames.Size() >= CFrameBacklog<int>::kMostWaiting) return false;
    WaitingFrame frame;
    frame.info = info;
    // The composer's frame moves into the backlog; the memory of a frame
    // taken from it earlier (or a new buffer) takes its place there.
    frame.pixelCount = pixelCount;
    frame.pixels = TakeWaitingMemory(pixelCount);
    if (!composer->HandOverCurrent(frame.pixels)) {
        m_waitingSpare = std::move(frame);
        return false;
    }
    m_retrans.Reset();
    const bool kept = m_waitingFrames.Push(std::move(frame));
    if (CLog* log = Log())
        log->debug("CDetectorQ1::Image frame waits for the correction of the one before, FrameNo = %d, %d waiting",
                   static_cast<int32_t>(info.frameNumber), static_cast<int32_t>(m_waitingFrames.Size()));
    return kept;
}

bool CQ1ImageChannelFlow::PastStreamCount()
{
    const int32_t count = Flows().Acquisition().ContinuousFrameCount();
    return count != 0 && m_streamFrames >= count;
}

PixelArray<uint16_t> CQ1ImageChannelFlow::TakeWaitingMemory(size_t pixelCount)
{
    if (m_waitingSpare.pixels && m_waitingSpare.pixelCount == pixelCount) return std::move(m_waitingSpare.pixels);
    return MakePixelArray<uint16_t>(pixelCount, false);
}

void CQ1ImageChannelFlow::ReportFrameLost(uint16_t frameNo, drv::FrameLoss cause)
{
    // A failed template run's frame is its task's failure, not a loss
    // inside a running acquisition.
    const uint32_t dropped = cause == drv::FrameLoss::kRunFailed
                                 ? m_pendingFramesDropped.load(std::memory_order_relaxed)
                                 : m_pendingFramesDropped.fetch_add(1, std::memory_order_relaxed) + 1;
    drv::LogFrameLost(Log(), "CDetectorQ1::", frameNo, cause, dropped);
    FireEvent(ids::Evt_ImageAbandoned, frameNo);
}

void CQ1ImageChannelFlow::RetryAfterBusy()
{
    std::lock_guard<std::recursive_mutex> lock(m_frameEndLock);
    m_retrans.RetryAfterBusy();
}

void CQ1ImageChannelFlow::ResetRetransfer()
{
    std::lock_guard<std::recursive_mutex> lock(m_frameEndLock);
    m_retrans.Reset();
}

// ---------------------------------------------------------------------------
// The acquisition's steps

void CQ1ImageChannelFlow::BeginAcquisition(bool secondSubFrame, bool afterEnd)
{
    if (!secondSubFrame) m_correctionFailed.store(false, std::memory_order_relaxed);
    // An acquisition that ended without waiting for its frames (a disconnect)
    // left them with the plug-in: they are neither this one's nor the
    // client's any more.
    if (!secondSubFrame && afterEnd) GiveUpEarlierFrames();
    std::lock_guard<std::recursive_mutex> lock(m_frameEndLock);
    m_stopped.store(false, std::memory_order_release);
    m_waitingFrames.Clear([this](WaitingFrame&& frame) { m_waitingSpare = std::move(frame); });
    m_imagePending.store(false, std::memory_order_release);
    m_streamFrames = 0;
    m_droppedAtStart.store(m_pendingFramesDropped.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void CQ1ImageChannelFlow::GiveUpEarlierFrames()
{
    m_inCorrection.GiveUpEarlierFrames(Log(), "CDetectorQ1::");
    // A frame claimed before the give-up is output (or held) and its answer
    // posted before the end that follows is.
    m_inCorrection.AwaitSettling(drv::kCorrectionSettleMs);
}

void CQ1ImageChannelFlow::EndOffsetRun() { m_inCorrection.EndOffsetRun(); }

void CQ1ImageChannelFlow::DropFramesNotHandedOn()
{
    std::lock_guard<std::recursive_mutex> lock(m_frameEndLock);
    m_stopped.store(true, std::memory_order_release);
    CLog* log = Log();
    // The frame pending with the machine and not yet corrected (its
    // kMsgFrameComplete still behind the stop), then those waiting behind it.
    if (m_imagePending.load(std::memory_order_acquire) && !m_currentHandedOn.load(std::memory_order_relaxed)) {
        drv::LogNotHandedOnGivenUp(log, "CDetectorQ1::", m_currentFrameInfo.frameNumber);
        m_imagePending.store(false, std::memory_order_release);
    }
    m_waitingFrames.Clear([&](WaitingFrame&& frame) {
        drv::LogNotHandedOnGivenUp(log, "CDetectorQ1::", frame.info.frameNumber);
        m_waitingSpare = std::move(frame);
    });
}

void CQ1ImageChannelFlow::DropComposerFrames()
{
    std::lock_guard<std::recursive_mutex> lock(m_frameEndLock);
    IImageComposer* composer = Composer();
    if (composer == nullptr) return;
    // Each of the two buffers in turn: the current one is released and
    // the other becomes current.
    for (int32_t buffer = 0; buffer < 2 && composer->IsInUse(); ++buffer) {
        ComposerFrameInfo info{};
        if (composer->GetInfo(&info))
            drv::LogNotHandedOnGivenUp(Log(), "CDetectorQ1::", Q1FrameHeader::Read(info.header).frameNo);
        composer->ClearCurrent();
    }
    composer->ClearAll();
    m_retrans.Reset();
}

void CQ1ImageChannelFlow::DropFramesPastCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_frameEndLock);
    m_waitingFrames.Clear([this](WaitingFrame&& frame) {
        if (CLog* log = Log())
            log->info("CDetectorQ1::Frame past the stream's count not handed on, FrameNo = %d",
                      static_cast<int32_t>(frame.info.frameNumber));
        m_waitingSpare = std::move(frame);
    });
}

void CQ1ImageChannelFlow::PromoteWaitingFrame()
{
    // Taken or cleared under the frame-end lock: a frame completing
    // meanwhile either waits behind it or finds nothing pending.
    std::lock_guard<std::recursive_mutex> lock(m_frameEndLock);
    WaitingFrame next;
    if (!m_waitingFrames.Pop(next)) {
        m_imagePending.store(false, std::memory_order_release);
        return;
    }
    // The current image keeps its size: a frame that waited has it (the
    // size changes only between acquisitions).
    if (m_currentImage.Pixels() == nullptr || m_currentImage.PixelCount() != next.pixelCount) {
        ReportFrameLost(static_cast<uint16_t>(next.info.frameNumber), drv::FrameLoss::kBufferFull);
        m_imagePending.store(false, std::memory_order_release);
        return;
    }
    m_currentImage.ExchangePixels(next.pixels);
    m_currentFrameInfo = next.info;
    m_currentHandedOn.store(false, std::memory_order_relaxed);
    m_waitingSpare = std::move(next); // the memory of the frame just corrected
    Post(q1msg::kMsgFrameComplete);
}

void CQ1ImageChannelFlow::CorrectCurrentImage()
{
    IFpdCalibration* calibration = Calibration();
    if (calibration == nullptr || m_currentImage.Pixels() == nullptr) return;
    // The machine waits for the answer of an image of the client or of a
    // template flow in kImageReceived: counted in before the plug-in may
    // answer on its own thread. The offset flow's dark frames go on with
    // the next whatever the plug-in answers: recorded as the run's, so that
    // one answered after the run is told for what it is.
    m_currentHandedOn.store(true, std::memory_order_relaxed);
    const q1acq::Kind* kind = q1acq::FindKind(AcquisitionType());
    if (kind != nullptr && kind->use == q1acq::Use::kOffset) {
        m_inCorrection.CountInOffsetFrame(m_currentFrameInfo);
    } else if (kind != nullptr && kind->use != q1acq::Use::kNone) {
        m_lastCorrectionTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        m_inCorrection.CountIn(m_currentFrameInfo);
    }
    calibration->CorrectImage(reinterpret_cast<const uint8_t*>(m_currentImage.Pixels()),
                              static_cast<int32_t>(m_currentImage.PixelCount() * sizeof(uint16_t)),
                              &m_currentFrameInfo);
}

// ---------------------------------------------------------------------------
// The controller's view of the detector.

IImageComposer* CQ1ImageChannelFlow::RetransHost::RetransComposer() { return m_detector.Composer(); }
int32_t CQ1ImageChannelFlow::RetransHost::RetransferCount()
{
    return m_detector.ReadAttrInt(ids::Cfg_RetransferCount);
}
int32_t CQ1ImageChannelFlow::RetransHost::RetransAcquisitionMode() { return m_detector.AcquisitionMode(); }
bool CQ1ImageChannelFlow::RetransHost::SendRetransRequest(CQ1Request& request)
{
    return m_detector.SendCmd(request);
}
CLog* CQ1ImageChannelFlow::RetransHost::RetransLog() { return m_detector.Log.Get(); }
// A pause for the panel in real time: it runs on the receive thread, which
// must not wait for a test's fake tick.
void CQ1ImageChannelFlow::RetransHost::RetransPause(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace q1
