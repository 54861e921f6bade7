// CQ2ImageChannelFlow: the image channel and Q2_FSM_II's actions. Image
// packets and control frames go from the receive thread into the composer,
// each control frame is echoed to the panel as its acknowledgement; the
// image machine hands complete frames on (preview frames to the calibration
// plug-in, full frames to the acquisition mode), counts the announced images
// and watches for a silent channel. The calibration plug-in's corrected
// frames come back to the flow's output, which makes them images with their
// properties and pushes them to the client (Evt_Image, Evt_PreviewImage,
// Evt_RetransferredImage), or
// holds one for the gain and defect template flows.
//
// Ownership: made and destroyed by CDetectorQ2 (CQ2Flow); the flow owns the
// composer and the held template image.
// Threads: OnImageControl and AddImagePacket on the receive thread; the
// machine's actions on Q2_FSM_II's thread; OnCorrectedFrame and
// OnDarkImageRequest on the calibration plug-in's threads; the requests and
// queries from any thread (relaxed atomics). The composer and the held image
// have their own locks; none is held while a frame is handed on.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "drivers/q2/services/Q2ComposerGeometry.h"
#include "drivers/q2/flows/Q2Flow.h"
#include "drivers/q2/image/Q2FrameKey.h"
#include "drivers/shared/calibration/CorrectionsInFlight.h"
#include "drivers/shared/image/FrameLoss.h"
#include "framework/images/RingQueue.h"
#include "framework/images/SpareImage.h"

struct FpdCaliFrameInfo;

namespace q2 {

class CImageComposerHelper;
struct Q2HeadFrame;

class CQ2ImageChannelFlow final : public CQ2Flow {
public:
    using Image = CDetectorBase::Image;

    explicit CQ2ImageChannelFlow(CDetectorQ2& detector);
    ~CQ2ImageChannelFlow();

    static CQ2ImageChannelFlow* FromFsmOwner(FsmControlBlock* block)
    {
        return OwnerOf(block, &CQ2FlowSet::ImageChannel);
    }

    // --- Q2_FSM_II actions ---------------------------------------------------------
    int32_t PopImages();
    int32_t AddExpectedImages();
    int32_t DropExpectedImage();
    int32_t CheckNoImage();
    int32_t ResetImageChannel();
    int32_t ImageChannelBroken();
    /// A sequence ended: behind the frames that came before its finish,
    /// the default mode and empty composers, unless another sequence began.
    int32_t CloseSequenceFrames();
    /// Enter action of the image channel's states: the state in the log.
    int32_t LogImageChannelState();

    // --- The receive thread -----------------------------------------------------------
    /// An image control frame (kQ2WordImageControl) of `length` bytes; it is echoed to
    /// the panel as its acknowledgement.
    void OnImageControl(const uint8_t* data, int32_t length);
    /// One image packet into the composer; the composer's result code (0,
    /// or the packet's error). The packet is the channel's last activity.
    int32_t AddImagePacket(uint16_t frameNo, uint16_t head, uint16_t rowCode, uint16_t packetNo,
                           std::span<const uint8_t> pixels);

    // --- The composer --------------------------------------------------------------
    /// The composer drops its frames and expects no image.
    void ResetComposer();
    /// The composer is reset at the next frame begin.
    void RequestComposerReset() { m_composerResetRequest.store(true, std::memory_order_relaxed); }
    /// Sets up the composer with `geometry` (the product's line order, size,
    /// packets, pixels per packet, bit depth and the preview divisor); its
    /// result code.
    int32_t InitComposer(const Q2ComposerGeometry& geometry);
    /// The composer set up from the product attributes: false when the
    /// composer refused the geometry.
    bool InitImgComposer();
    /// The composer; never null while the flow lives.
    CImageComposerHelper& Composer() const { return *m_composer; }
    /// The images announced for an acquisition that ended without them are
    /// no longer expected.
    void ForgetAnnouncedImages();

    // --- What the acquisition tells the channel -----------------------------------------
    /// The next full frame begin reports the exposure delay (Evt_AmassingTime).
    void RequestExposureDelayReport() { m_exposureDelayReport.store(true, std::memory_order_relaxed); }
    /// The no-image time-out of the image channel, in ms.
    void SetImageWaitMs(int32_t ms) { m_imageWaitMs.store(ms, std::memory_order_relaxed); }
    int32_t ImageWaitMs() const { return m_imageWaitMs.load(std::memory_order_relaxed); }
    /// A sequence begins (its run number, which the sequence's end posts),
    /// and the number of the last one.
    uint32_t BeginSequenceRun() { return m_sequenceRun.fetch_add(1) + 1; }
    uint32_t SequenceRun() const { return m_sequenceRun.load(); }
    /// The sequence acquisition's counters of frames begun and of frames
    /// that arrived incomplete; read and cleared by the sequence task.
    int32_t TakeSequenceFrames() { return m_sequenceFrames.exchange(0); }
    int32_t TakeSequenceIncomplete() { return m_sequenceIncomplete.exchange(0); }
    /// The sequence's frames given up and reported (incomplete, without a
    /// slot, failed by the calibration plug-in, not back from it in time or
    /// refused by the full output); read and cleared by the sequence task.
    /// A single image's frame lost the same way counts here too until the
    /// next sequence clears it at its start.
    int32_t TakeSequenceLost() { return m_sequenceLost.exchange(0); }
    /// Waits until the sequence `run` has settled: the image machine has
    /// closed it and every frame of it handed to the calibration plug-in has
    /// come back from it (from then on the sequence's counters are final);
    /// at most `boundMs` ticks, or until `cut()` holds (the sequence's task
    /// was ended by another command: WakeEndWaits). Whether it settled.
    /// Woken by the close and by each frame back from the plug-in, so it
    /// needs no moving tick to see them.
    bool AwaitSequenceSettled(uint32_t run, uint32_t boundMs, const std::function<bool()>& cut);

    // --- The end of a single-image acquisition (Q2_FSM's thread) -------------------------
    /// The panel finished a single-image acquisition: posts the image
    /// machine a mark behind the frames that came before the finish, and
    /// returns it for AwaitFramesSettled.
    uint32_t MarkAcquisitionEnd();
    /// Waits until the frames before `mark` have settled: the image machine
    /// has passed `mark` and every frame handed to the calibration plug-in
    /// before it has come back from it, to the client or reported lost (from
    /// then on TakeCorrectionFailures is final); at most `boundMs` ticks, or
    /// until `cut()` holds. Whether they settled. Woken as
    /// AwaitSequenceSettled is.
    bool AwaitFramesSettled(uint32_t mark, uint32_t boundMs, const std::function<bool()>& cut);
    /// A task was registered (it may have ended the task an acquisition's
    /// end waits for): the end's wait looks at its task again. Any thread.
    void WakeEndWaits() { m_inCorrection.Notify(); }
    /// The frames of the plain acquisitions (normal, free-sync, sequence)
    /// that the calibration plug-in failed since the last call; read and
    /// cleared by each acquisition's end.
    int32_t TakeCorrectionFailures() { return m_correctionFailures.exchange(0); }
    /// An acquisition's end whose wait ran out gives up what it waited for:
    /// each frame still in the plug-in is reported lost by its number (not
    /// back in time) and counted toward the sequence's losses, and so is
    /// each complete frame of the acquisition still waiting to be handed on
    /// (behind one the plug-in holds; not handed on): all before the task's
    /// end. A frame given up that comes back later is dropped, logged.
    /// Q2_FSM's thread. The number of frames given up in the plug-in.
    int32_t GiveUpUnsettledFrames();
    /// Image machine action of the end's mark: the frames before it are
    /// handed on.
    int32_t PassAcquisitionMark();
    /// An acquisition starts, or a stopped or timed-out one ends: the
    /// frames that an earlier one, ended without the end's wait (stopped,
    /// failed, timed out), left in the calibration plug-in are given up,
    /// each logged with its number, not reported lost (its task has ended). One that comes
    /// back later is dropped, logged: it reaches no client and counts in no
    /// later acquisition. Frames of that acquisition still waiting to be
    /// handed on (behind one the plug-in held) are not handed on, as after
    /// an end's give-up. Q2_FSM's thread, once per acquisition.
    void GiveUpEarlierFrames();
    /// A plain acquisition (normal, free-sync, sequence) whose task has ended
    /// (cut short by another command, or stopped): its frames in the
    /// calibration plug-in are given up (logged by number, not reported;
    /// dropped when back), and none of it still waiting to be handed on is
    /// handed on or reported (each logged when the image machine comes to
    /// it). A frame a plug-in thread is handing back this moment is waited
    /// for, so that it reaches the client before the task's end. Q2_FSM's
    /// thread.
    void GiveUpCutFrames();
    /// The same where the acquisition's machine work ends too (a
    /// disconnect): the composer is emptied as well and a sequence's mode
    /// gives way to the default one. Nothing for a template run's mode.
    void GiveUpCutAcquisition();
    /// The same where the panel may go on sending the cut acquisition's
    /// frames (a reset: it streams until it restarts): GiveUpCutFrames, and
    /// the channel closed to those frames as after a stop
    /// (CloseToStoppedFrames). Nothing for a template run's mode.
    void CloseToCutAcquisition();
    /// The panel restarted its request numbering (after a reset): a channel
    /// closed to an ended acquisition's frames reopens only at the start
    /// answer of a request sent from now on. Q2_FSM's thread.
    void KeepClosedAcrossRestart();
    /// A stopped acquisition has ended: until the next acquisition starts
    /// (the panel accepts a start request sent after this, or announces an
    /// exposure of its own), a frame that begins or ends on the image
    /// channel is the stopped one's, late on the wire. It is given up,
    /// logged "CDetectorQ2::Frame of an earlier acquisition received after
    /// its end given up, FrameNo:<n>" and acknowledged as received, so that
    /// the panel does not send it again: it reaches no client and counts in
    /// no later acquisition. Not a stored image (kQ2WordStoredImage), nor
    /// while a template run's mode is current. Q2_FSM's thread.
    void CloseToStoppedFrames();
    /// The panel announced an exposure of its own, or accepted the next
    /// acquisition's start: what it sends from now on is not the stopped
    /// acquisition's, and the frames that begin are taken again. A frame
    /// that began before, while the channel was closed to them, is still
    /// given up. The receive thread.
    void ReopenToFrames() { m_closedAfterStop.store(false, std::memory_order_relaxed); }
    /// The panel accepted a request that starts images on the channel (an
    /// acquisition's start), sent with `sequenceNumber`: ReopenToFrames when
    /// that request went out after CloseToStoppedFrames. A late answer to
    /// the stopped acquisition's own start, and any other answer (a status
    /// query), leave the channel closed. The receive thread.
    void ReopenAtStartAnswer(uint8_t sequenceNumber);
    /// The offset run's mode is being left: its dark frames still in the
    /// calibration plug-in are the plug-in's alone, dropped (logged) when
    /// back. On the thread that installs the next mode.
    void EndOffsetRun();

    /// The acquisition mode's frame with its record to the calibration
    /// plug-in (through the mode host; the image machine's thread, inside
    /// the mode's OnImage): a plain acquisition's frame is counted in first;
    /// one whose acquisition gave it up meanwhile is reported lost instead.
    /// An offset run's dark frame is recorded as the run's.
    void HandToCalibration(const uint8_t* data, int32_t length, const FpdCaliFrameInfo& info);

    // --- The corrected output (the calibration plug-in's threads) ----------------------
    /// CorrectFinished of a frame that passed the sink's checks. A frame its
    /// acquisition gave up is dropped, logged.
    void OnCorrectedFrame(const uint16_t* pixels, int32_t byteCount, const FpdCaliFrameInfo& info);
    /// CorrectFinished of a frame the plug-in could not correct (`info` may
    /// be null): the frame is lost and reported (Evt_ImageAbandoned with its
    /// number), a preview's and a template run's too; one of a plain
    /// acquisition also counts toward its end (TakeCorrectionFailures). A
    /// frame of the offset or dynamic template runs is only logged: the run
    /// counts its frames with the plug-in. A frame its acquisition gave up
    /// is dropped, logged.
    void OnCorrectionFailed(const FpdCaliFrameInfo* info);
    /// RequestDarkImage: the dark frame of `type` (offset, lag or the offset
    /// cycle's).
    void OnDarkImageRequest(int32_t value, int32_t type);
    /// Images with an id below `imageId` go out as retransferred
    /// (Evt_RetransferredImage).
    void SetRetransferMarker(uint32_t imageId);
    bool RetransferMarked() const { return m_retransferMarked.load(std::memory_order_relaxed); }
    /// The gain or defect template image held until its run delivers it:
    /// pushed to the client now (nothing without one); 1.
    int32_t DeliverHeldImage();
    uint32_t HeldImages() { return m_heldImage.Count(); }
    /// Images the output refused since construction.
    uint32_t RefusedImages() const { return m_outputRefused.load(std::memory_order_relaxed); }
    /// A frame that is lost, for `cause`: its cause's log line
    /// (drv::LogFrameLost) and reported to the client (Evt_ImageAbandoned
    /// with its frame number, 0 when it has none). The caller counts it
    /// where the acquisition's end counts it.
    void ReportFrameLost(uint16_t frameNo, drv::FrameLoss cause);
    /// The value of the plug-in's last dark-frame request.
    int32_t RequestedDarkParam() const { return m_requestedDarkParam.load(std::memory_order_relaxed); }

private:
    /// One complete frame lent by the composer, handed on by kind.
    void DeliverFrame(const Q2HeadFrame& frame);
    /// Sends the acknowledgement of a control frame, retrying for 100 ms.
    void SendImageAck(const uint8_t* bytes, uint16_t length);
    /// A frame of `key` that the channel gives up as a stopped acquisition's
    /// (CloseToStoppedFrames).
    bool TakesNoFrame(Q2FrameKey key);
    /// A frame of `generation`, given up before it was handed on: reported
    /// lost when the give-up reports its acquisition's losses, else logged.
    void GiveUpUnhandedFrame(uint16_t frameNo, uint32_t generation);
    /// The stream's frame given up at its begin: its packets are dropped and
    /// its end is given up too. kNoStray when none.
    static constexpr uint32_t kNoStray = 0xFFFFFFFFu;
    static uint32_t StrayWord(Q2FrameKey key) { return (uint32_t{key.kind} << 16) | key.frameNo; }
    std::atomic<uint32_t>& StrayOf(Q2FrameKey key) { return m_strayFrame[key.kind == kQ2WordPreview1 ? 1 : 0]; }
    /// OnCorrectedFrame's full-image path.
    void OutputFullImage(const uint16_t* pixels, int32_t byteCount, const FpdCaliFrameInfo& info,
                         const std::shared_ptr<AcquireImgMode>& mode, bool countedFrame);

    std::unique_ptr<CImageComposerHelper> m_composer;
    std::atomic<uint32_t> m_frameBeginTick{0};
    std::atomic<bool> m_composerResetRequest{false};
    std::atomic<bool> m_exposureDelayReport{false};
    /// CloseToStoppedFrames until ReopenToFrames.
    std::atomic<bool> m_closedAfterStop{false};
    /// The sequence number the first request after the close carries.
    std::atomic<uint8_t> m_closedAtSequence{0};
    /// Per stream (main, preview): the frame whose begin came while closed
    /// (StrayWord), until the stream's next begin.
    std::array<std::atomic<uint32_t>, 2> m_strayFrame{kNoStray, kNoStray};
    std::atomic<int32_t> m_imageWaitMs{30000};
    std::atomic<int32_t> m_sequenceFrames{0};
    /// Whether the image machine hands on a frame of a plain acquisition
    /// (normal, free-sync, sequence) now: those frames are counted in.
    bool PlainModeCurrent();
    /// Hands on the complete frames (backlog first, then the heads); an
    /// incomplete head is given up as a sequence gives it up, or, with
    /// `sequenceClosing`, always. On the image machine's thread.
    void HandOnFrames(uint32_t eventKind, uint32_t eventFrame, bool sequenceClosing);
    std::atomic<int32_t> m_sequenceIncomplete{0};
    std::atomic<int32_t> m_sequenceLost{0};
    /// The plain acquisitions' frames (normal, free-sync, sequence; their
    /// previews too) handed to the calibration plug-in and not yet back: an
    /// acquisition's end waits for them, because a frame the plug-in fails
    /// or the output refuses then is one the end must count. Its generation
    /// stamps each frame at its end (OnImageControl). The offset runs' dark
    /// frames too, as theirs.
    drv::CCorrectionsInFlight m_inCorrection;
    /// How the frame the image machine is handing on is recorded.
    enum class Handed : uint8_t {
        kNotRecorded, ///< a gain, defect, grid or dynamic run's frame
        kAcquisition, ///< a plain acquisition's: counted in
        kOffsetRun,   ///< an offset run's dark frame or preview
    };
    /// The frame the image machine is handing on (DeliverFrame, around the
    /// mode's OnImage): how it is recorded, and its generation. Read by
    /// HandToCalibration on the same thread.
    std::atomic<Handed> m_handing{Handed::kNotRecorded};
    std::atomic<uint32_t> m_handingGeneration{0};
    std::atomic<int32_t> m_correctionFailures{0};
    /// The marks of the single-image acquisitions' ends: the last one given
    /// (Q2_FSM's thread) and the last one the image machine passed.
    std::atomic<uint32_t> m_acquisitionMark{0};
    std::atomic<uint32_t> m_passedMark{0};
    /// Counts the sequence starts (Q2_FSM's thread), read by Q2_FSM_II.
    std::atomic<uint32_t> m_sequenceRun{0};
    /// The last sequence run whose frames the image machine has closed.
    std::atomic<uint32_t> m_sequenceClosedRun{0};
    std::atomic<uint32_t> m_outputRefused{0};
    std::atomic<bool> m_retransferMarked{false};
    std::atomic<uint32_t> m_retransferImageId{0};
    std::atomic<int32_t> m_requestedDarkParam{0};
    /// The full image of the last corrected frame, kept for the next one so
    /// that its pixel memory is reused.
    CSpareImage m_spareImage;
    /// The gain or defect template image, held until its run delivers it.
    CSafeRingQueue<Image, 1> m_heldImage;
    /// Makes the image path's replacement of the held image and its
    /// delivery's taking it out (a look, then a pop) each one step.
    std::mutex m_heldImageMutex;
};

} // namespace q2
