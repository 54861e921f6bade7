// CQ1ImageChannelFlow: Q1's image path, the image channel of Q1_FSM. It has
// no rows of its own (Q1 has one machine): it holds the image path's state
// and operations, which the receive path, the frame grabber's sink, the
// calibration sink and the acquisition and template tasks call.
//
// Reception: packets into the base's image composer, the end of a frame,
// the retransfer of lost packets (CRetransController) and the hand-over of
// a complete frame to the machine (kMsgFrameComplete); whole frames from a frame
// grabber; the frames of a continuous stream that wait behind the one being
// corrected. Output: the frames with the calibration plug-in, which the
// machine waits for in kImageReceived at most drv::kCorrectionSettleMs (then
// each is given up, reported lost, and dropped should it come back); the
// plug-in's corrected frames (delivered at once in a continuous acquisition
// or as a preview, else held until the machine is ready again), and the
// steps the machine runs when it becomes ready (the end-of-image handshake,
// the delivery of the held images).
//
// Ownership: made and destroyed by CDetectorQ1 (CQ1Flow); owns the
// retransfer controller, the current image and its record, the waiting
// frames and the held images.
// Threads: OnImagePacket and RetryAfterBusy on the connection's receive
// thread; OnGrabberFrame on the frame grabber's; OnCorrectedFrame on the
// calibration plug-in's; OnFrameEnd, StartRetransfer, PickImage and the
// retransfer controller's steps under the frame-end lock (the only lock of
// the path, recursive), on the receive thread or the machine's (after a
// time-out); the rest on the machine's thread. The current image is written
// only while no frame is pending with the machine (ImagePending), and read
// by the machine after kMsgFrameComplete until it clears the flag. Counters, ticks
// and flags are atomics; the held images are in a list with its own lock,
// from which only the machine's thread removes them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "drivers/q1/flows/Q1Flow.h"
#include "drivers/q1/image/Q1RetransController.h"
#include "drivers/shared/calibration/CorrectionsInFlight.h"
#include "drivers/shared/image/FrameLoss.h"
#include "fpd/FpdCaliFrameInfo.h"
#include "framework/images/FrameBacklog.h"
#include "framework/images/SafeList.h"
#include "framework/images/SpareImage.h"

namespace q1 {

class CQ1ImageChannelFlow final : public CQ1Flow {
public:
    using Image = CDetectorQ1::Image;

    explicit CQ1ImageChannelFlow(CDetectorQ1& detector) : CQ1Flow(detector) {}

    // --- Reception ------------------------------------------------------------
    /// One image packet (the connection's receive thread).
    void OnImagePacket(const CQ1Response& packet);
    /// A whole frame from a frame grabber (its thread; `pixels` lent for
    /// the call only).
    void OnGrabberFrame(const uint16_t* pixels, int32_t pixelCount);
    /// The end of the composer's current frame: retransfer or pick-up.
    void OnFrameEnd();
    /// One retransfer step for the current frame: true while it runs.
    bool StartRetransfer();
    /// The current frame into the current image and kMsgFrameComplete; true when a
    /// message was posted or the frame was dropped as pending, false when
    /// nothing was delivered.
    bool PickImage();
    /// The panel's busy answer to a retransfer request.
    void RetryAfterBusy();
    /// The controller back to idle, under the frame-end lock.
    void ResetRetransfer();
    /// Makes the frame-sized images of the image path (the current image,
    /// the spare of the corrected ones) for the frame size now set.
    void ReadyFrameImages();
    /// Two sub-frames per acquisition in the two-frame flow, else one.
    int32_t ExpectedFrames() const;
    int32_t FramesStarted() const { return m_framesStarted.load(std::memory_order_relaxed); }

    // --- The acquisition's steps (the machine's thread; RestartFrameCount
    //     also on the receive thread) ---------------------------------------
    /// A new acquisition: the frames left waiting by the one before (its
    /// stop came first) are not this one's; nothing pending, the grabber's
    /// stream count and the dropped count of the start taken anew. The
    /// second sub-frame of the two-frame flow (`secondSubFrame`) is the same
    /// acquisition's: a failed correction of its first stays noted. Frames
    /// an earlier acquisition left with the calibration plug-in without
    /// waiting for them (a disconnect; a stop, an abort, a failure and the
    /// link's loss give theirs up at their end) are given up, logged, when
    /// the acquisition starts from outside kImageReceived (`afterEnd`).
    void BeginAcquisition(bool secondSubFrame, bool afterEnd);
    /// An acquisition ended without waiting for its frames with the
    /// calibration plug-in (a stop, an abort, a failure, the link's loss):
    /// each still there is given up, logged by its number, not reported
    /// lost (the client stopped it, or its task says why), and dropped
    /// should it come back; one a plug-in thread is handing on this moment
    /// is waited for (at most drv::kCorrectionSettleMs), so that nothing of
    /// the acquisition reaches the client after its task's end. The
    /// machine's thread.
    void GiveUpEarlierFrames();
    /// A stop or an abort ends the acquisition without the frames received
    /// and not yet handed to the calibration plug-in: the one pending with
    /// the machine, those waiting behind it, and every frame that completes
    /// from now until the next acquisition begins are dropped, each logged
    /// by its number (drv::LogNotHandedOnGivenUp). The machine's thread.
    void DropFramesNotHandedOn();
    /// The composer's frames (being received) dropped at a stop, each logged
    /// by its number as DropFramesNotHandedOn logs its frames.
    void DropComposerFrames();
    /// The offset flow has ended (made, failed or finished), or another
    /// acquisition starts: its dark frames still in the calibration plug-in
    /// are dropped (logged) when back. During the run or after it, a dark
    /// frame is the plug-in's alone: never held, delivered, reported lost or
    /// told to the machine or a later acquisition.
    void EndOffsetRun();
    /// The new acquisition's frames count from 0.
    void RestartFrameCount() { m_framesStarted.store(0, std::memory_order_relaxed); }
    /// The coarse tick of the last image packet.
    uint32_t LastPacketTick() const { return m_lastPacketTick.load(std::memory_order_relaxed); }
    /// The machine is done with the current image: nothing pending.
    void ReleasePending() { m_imagePending.store(false, std::memory_order_release); }
    /// A counted stream has all its frames: those that wait behind are not
    /// handed on.
    void DropFramesPastCount();
    /// The frame that waited longest becomes the current image and goes to
    /// the machine (kMsgFrameComplete); none waiting, nothing is pending.
    void PromoteWaitingFrame();
    /// Frames of the running acquisition lost (each reported with Evt_ImageAbandoned).
    bool FramesLostSinceStart() const
    {
        return m_pendingFramesDropped.load(std::memory_order_relaxed) !=
               m_droppedAtStart.load(std::memory_order_relaxed);
    }
    /// A correction of the running acquisition failed (its image reported
    /// lost with Evt_ImageAbandoned).
    bool CorrectionFailed() const { return m_correctionFailed.load(std::memory_order_acquire); }
    /// The current image to the calibration plug-in (nothing without one);
    /// an image whose answer the machine waits for is counted in first.
    void CorrectCurrentImage();
    /// kImageReceived's tick: once the frames with the plug-in have been
    /// there drv::kCorrectionSettleMs since the last went in, each is given up
    /// and reported lost (not back in time; a template flow's only logged,
    /// its flow reports the failure), counted as a failed correction, and
    /// the machine told as of a failed correction. The machine's thread.
    void GiveUpLateCorrections();

    // --- Output -------------------------------------------------------------------
    /// The calibration plug-in's corrected frame (its threads).
    void OnCorrectedFrame(bool ok, const uint16_t* pixels, int32_t byteCount, const FpdCaliFrameInfo* info);
    /// The end-of-image handshake (0x11) and the delivery of the held images.
    void SyncAfterImages();
    void FlushPreviousImages();
    /// Whether images went out (or a task ended) since the last handshake.
    bool ImagesDelivered() const { return m_imagesDelivered.load(std::memory_order_relaxed); }
    void MarkImagesDelivered() { m_imagesDelivered.store(true, std::memory_order_relaxed); }

    // --- Reads of the path's state (tests; between the client's calls) -------
    /// The retransfer controller, the frame handed to the calibration
    /// plug-in (the machine's thread, after kMsgFrameComplete) and whether one is
    /// pending.
    const CRetransController& Retransfer() const { return m_retrans; }
    const Image& CurrentImage() const { return m_currentImage; }
    const FpdCaliFrameInfo& CurrentFrameInfo() const { return m_currentFrameInfo; }
    bool ImagePending() const { return m_imagePending.load(std::memory_order_acquire); }
    /// Frames dropped: of an unexpected extra frame (counted once per
    /// frame), and completed while the previous one was still being
    /// corrected.
    uint32_t ExtraFramesDropped() const { return m_extraFramesDropped.load(std::memory_order_relaxed); }
    uint32_t PendingFramesDropped() const { return m_pendingFramesDropped.load(std::memory_order_relaxed); }
    /// The images held back until the end-of-image handshake.
    size_t HeldImageCount() { return m_previousImages.Count(); }
    /// A frame of an acquisition that is lost, for `cause` (it cannot wait,
    /// the output refuses its image, the plug-in failed it or kept it too
    /// long; a failed template run's frame, numbered 0) is counted (a
    /// failed run's is not), logged (drv::LogFrameLost) and reported to the
    /// client (Evt_ImageAbandoned). Any thread, with or without
    /// m_frameEndLock.
    void ReportFrameLost(uint16_t frameNo, drv::FrameLoss cause);

private:
    /// The composer's current frame released and the controller reset
    /// (frame-end lock held).
    void ReleaseFrame();
    /// Under m_frameEndLock: the composer's current frame, `width` x
    /// `height` pixels, becomes the current image (its pixels exchanged, not
    /// copied) and goes to the machine (kMsgFrameComplete); false, the frame
    /// released, when the current image cannot take its size.
    bool TakeCurrentImage(IImageComposer& composer, const FpdCaliFrameInfo& frameInfo, int32_t width, int32_t height);
    /// A continuous stream's frame completed while the one before is still
    /// with the machine: its record and its own pixels.
    struct WaitingFrame {
        FpdCaliFrameInfo info{};
        PixelArray<uint16_t> pixels;
        size_t pixelCount = 0;
    };
    /// Under m_frameEndLock: memory for a waiting frame of `pixelCount`
    /// pixels, the spare when it has that size.
    PixelArray<uint16_t> TakeWaitingMemory(size_t pixelCount);
    /// Under m_frameEndLock, while a frame is pending with the machine: the
    /// composer's current frame (`info` filled) moved into the backlog
    /// without a copy; false when the backlog is full.
    bool QueueComposerFrame(const FpdCaliFrameInfo& info, size_t pixelCount);
    /// Under m_frameEndLock, in a continuous acquisition: the counted
    /// stream has all its frames (the last of them sends the stop), so a
    /// frame that comes now is past its count.
    bool PastStreamCount();

    /// The retransfer controller's view of the detector.
    class RetransHost final : public IQ1RetransHost {
    public:
        explicit RetransHost(CDetectorQ1& detector) : m_detector(detector) {}
        IImageComposer* RetransComposer() override;
        int32_t RetransferCount() override;
        int32_t RetransAcquisitionMode() override;
        bool SendRetransRequest(CQ1Request& request) override;
        CLog* RetransLog() override;
        void RetransPause(uint32_t ms) override;

    private:
        CDetectorQ1& m_detector;
    };
    RetransHost m_retransHost{d};
    // The retransfer controller. Its steps, the frame end and the pick-up
    // run under m_frameEndLock, on the receive thread or the machine's.
    CRetransController m_retrans{m_retransHost};
    std::recursive_mutex m_frameEndLock;
    /// Set when a frame is handed to the machine (kMsgFrameComplete), cleared once
    /// the machine has given it to the calibration plug-in.
    std::atomic<bool> m_imagePending{false};
    std::atomic<uint32_t> m_extraFramesDropped{0};
    std::atomic<uint32_t> m_pendingFramesDropped{0};
    /// m_pendingFramesDropped when the running acquisition started.
    std::atomic<uint32_t> m_droppedAtStart{0};
    /// Frames of a continuous stream waiting, in order, behind the current
    /// image (under m_frameEndLock); the machine takes the next one when it
    /// is done with the current image (PromoteWaitingFrame).
    CFrameBacklog<WaitingFrame> m_waitingFrames;
    /// Pixel memory of a frame taken from the backlog, for the next one to
    /// wait in (its info unused).
    WaitingFrame m_waitingSpare;
    std::atomic<uint32_t> m_grabberFramesDropped{0};
    /// The frames of the running continuous acquisition (from the composer
    /// or the frame grabber) handed to the machine or waiting behind it
    /// (under m_frameEndLock); once it reaches the stream's count, a frame
    /// that comes is past the count, not one of the stream.
    int32_t m_streamFrames = 0;
    /// The frame being handed to the calibration plug-in.
    Image m_currentImage;
    /// The current image has gone to the calibration plug-in
    /// (CorrectCurrentImage); cleared when another frame takes its place.
    std::atomic<bool> m_currentHandedOn{false};
    /// A stop ended the acquisition: a frame that completes is dropped
    /// (logged) until the next acquisition begins.
    std::atomic<bool> m_stopped{false};
    FpdCaliFrameInfo m_currentFrameInfo{};
    /// Packet bookkeeping.
    std::atomic<uint32_t> m_lastPacketTick{0};
    std::atomic<uint16_t> m_lastPacketFrame{0};
    std::atomic<int32_t> m_framesStarted{0};
    /// Images held for a later delivery (its own lock).
    CSafeList<Image, 5> m_previousImages;
    /// The corrected image of the last frame, refilled for the next one.
    CSpareImage m_spareImage;
    std::atomic<bool> m_imagesDelivered{false};
    /// Set by the calibration plug-in's thread when an acquisition image's
    /// correction fails (and by the give-up of one not back in time);
    /// cleared when the next acquisition begins.
    std::atomic<bool> m_correctionFailed{false};
    /// The frames with the calibration plug-in whose answer the machine
    /// waits for, and when the last of them went in (the machine's thread).
    drv::CCorrectionsInFlight m_inCorrection;
    std::atomic<uint32_t> m_lastCorrectionTick{0};
};

} // namespace q1
