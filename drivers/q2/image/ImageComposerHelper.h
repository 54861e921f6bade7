// CImageComposerHelper: the Q2 image channel's frame bookkeeping around two
// CImageComposerL streams, the main stream and the preview stream (packet
// kind kQ2WordPreview1). Per stream it keeps three frame numbers (-1 when unset):
//   - the window start: the first frame number seen since the last reset;
//   - the head frame number: the frame at the head of the composer, -1 when
//     it is empty;
//   - the expected frame number: the number the next frame to begin should
//     carry;
// and, for both, the number of images the panel has announced and not yet
// begun (never below 0).
//
// A frame number F counts as already delivered when F < H and F >= W, or
// when H < W and (F < H or F >= W) (H the head frame number, W the window
// start): its packets are dropped with 1049 -- except the packets of the
// frame whose begin came last, until that frame is popped: when the frame
// before it is popped between its begin and its first packet, the composer
// is empty and the test alone would drop the whole frame. Frame numbers are
// 16-bit and wrap at 65,536.
//
// Complete frames leave the composers as soon as they reach a stream's
// head (QueueCompleteFrames): their pixel memory moves, without a copy, into
// a bounded backlog (CFrameBacklog, 8 frames) where they wait, in the order
// they completed, behind the frame the image machine is handing on, and the
// composer's slot takes spare memory for the frames still to come. A
// calibration plug-in that falls behind then delays frames instead of
// losing them: at most 8 wait in the backlog, and behind them the
// composers' 12 slots each still hold frames arriving or waiting. Only a
// frame whose packets find all 12 slots taken is lost (its packets refused
// with 28, its end found incomplete), and the driver reports it.
//
// Ownership: the detector object owns one (made by its constructor).
// Threads: AddPacket and AdvanceFrame on the connection's receive thread;
// QueueCompleteFrames there at a frame's end and on the image machine's
// thread; TakeWaiting, Recycle, TakeHead, PopFrame and EndLoan on the image
// machine's thread; Reset and IsIdle on the machines' threads. The frame
// lock covers the frame numbers, the count, the backlog and the spare memory
// and is taken before a composer's lock; AddPacket takes no frame lock: it
// reads the numbers it tests as they stand (each a single word, written
// under the frame lock).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "drivers/q2/image/ImageComposerL.h"
#include "drivers/q2/image/Q2FrameKey.h"
#include "drivers/q2/common/Q2FrameTag.h"
#include "framework/images/FrameBacklog.h"
#include "framework/images/PixelArray.h"
#include "framework/util/Lock.h"

class CLog;

namespace q2 {

/// The head frame of one stream as TakeHead lends it.
struct Q2HeadFrame {
    Q2FrameKey key;
    const uint16_t* pixels = nullptr; ///< lent until PopFrame or EndLoan
    int32_t byteLength = 0;
    Q2FrameTag tag;
    int32_t packetCount = 0;
    int32_t missingPackets = 0;
    uint32_t firstPacketTick = 0;
    bool preview = false;
    /// The generation its end was stamped with (FrameEnded).
    uint32_t generation = 0;
};

/// A complete frame taken out of the composers: it owns its pixels.
struct Q2WaitingFrame {
    Q2FrameKey key;
    PixelArray<uint16_t> pixels;
    int32_t byteLength = 0;
    Q2FrameTag tag;
    int32_t packetCount = 0;
    uint32_t firstPacketTick = 0;
    /// The generation its end was stamped with (FrameEnded).
    uint32_t generation = 0;
};

class CImageComposerHelper {
public:
    /// Complete frames that may wait in the backlog at once.
    static constexpr size_t kMostWaiting = CFrameBacklog<Q2WaitingFrame>::kMostWaiting;

    /// Result of a packet of a frame already delivered.
    static constexpr int32_t kFrameDelivered = 1049;

    CImageComposerHelper();
    virtual ~CImageComposerHelper();
    CImageComposerHelper(const CImageComposerHelper&) = delete;
    CImageComposerHelper& operator=(const CImageComposerHelper&) = delete;

    /// The main composer with the full geometry and, when that succeeded,
    /// the preview composer with width, height, packet count and pixels per
    /// packet divided by `previewDivisor` (pixels per packet then made
    /// even); when both succeeded every frame number becomes -1. The first
    /// non-zero result, or 0.
    int32_t Init(int32_t driveMode, int32_t width, int32_t height, int32_t packetCount, int32_t pixelsPerPacket,
                 int32_t bitDepth, int32_t previewDivisor);
    /// A frame begins (or its first packet arrived): bookkeeping of its
    /// stream, and one fewer image expected when it is the expected frame.
    void AdvanceFrame(Q2FrameKey key);
    /// One packet (`pixelCount` pixels at `pixels`, little-endian, any
    /// address): 1049 for a frame already delivered, 16 for a kQ2WordPreview2 packet,
    /// else the composer's result (a packet that claims a new slot advances
    /// the frame and is added once more). Stamped with the coarse tick.
    int32_t AddPacket(Q2FrameKey key, uint16_t rowCode, uint16_t packetNo, const uint8_t* pixels,
                      int32_t pixelCount);
    /// The same, the packet having arrived at tick `now`.
    int32_t AddPacket(Q2FrameKey key, uint16_t rowCode, uint16_t packetNo, const uint8_t* pixels,
                      int32_t pixelCount, uint32_t now);
    /// The head frame of the preview stream, else of the main stream, with
    /// its missing packets counted; its pixels are lent. False when both
    /// streams are empty. The frame still arriving (begun last, its end not
    /// yet read) is not taken even when its packets are all in: its end is
    /// still to be judged complete and acknowledged as such.
    bool TakeHead(Q2HeadFrame& frame);
    /// Pops the head of `key`'s stream when it is frame `key`, renews the
    /// head frame number and ends the stream's loan.
    void PopFrame(Q2FrameKey key);
    /// Ends the loan of `key`'s stream; the frame stays at the head.
    void EndLoan(Q2FrameKey key);
    /// A frame end: whether frame `key` is complete. A frame inside the
    /// delivered window counts as complete and leaves the composers
    /// untouched; otherwise the slot of `key` takes `tag` and decides. A
    /// stream with no frame held has no head number: the frame is then not
    /// taken as delivered. The frame is stamped with `generation` (which
    /// acquisition it ended in), handed out with it.
    bool FrameEnded(Q2FrameKey key, const Q2FrameTag& tag, uint32_t generation = 0);
    /// A slot of `key`'s stream holds frame `key`.
    bool HoldsFrame(Q2FrameKey key);
    /// Moves the complete head frames of both streams (the preview stream's
    /// first; not the frame still arriving, not a lent one) into the
    /// backlog, oldest first, while it has room; each leaves its composer as
    /// PopFrame would pop it. The number of frames moved.
    int32_t QueueCompleteFrames();
    /// The frame that has waited longest, after QueueCompleteFrames; false
    /// when none waits.
    bool TakeWaiting(Q2WaitingFrame& frame);
    /// Gives back the pixel memory of a frame taken with TakeWaiting, for
    /// the composer slots of frames to come.
    void Recycle(Q2WaitingFrame&& frame);
    /// Takes every complete frame stamped with `generation` out of the
    /// backlog (after QueueCompleteFrames), the others keeping their order,
    /// and gives back its memory: the frame numbers, oldest first. Frames
    /// still in the slots stay.
    std::vector<uint16_t> DropWaitingOf(uint32_t generation);
    /// Complete frames waiting in the backlog.
    size_t Waiting();
    /// Every frame number -1, no image expected, both composers and the
    /// backlog emptied; the number of complete frames the backlog held.
    size_t Reset();
    /// Neither composer holds a frame, none waits and no image is expected.
    bool IsIdle();

    /// Adds `n` (may be negative) to the expected-image count, not below 0;
    /// the new count.
    int32_t AddExpectedImages(int32_t n);
    int32_t ExpectedImages();
    /// Slots in use of the main stream.
    int32_t MainInUse() { return m_main.CountInUse(); }

    void SetLog(CLog* log);
    uint32_t RefusedPackets() const { return m_main.RefusedPackets() + m_preview.RefusedPackets(); }

    /// Test view of one stream's frame numbers {window, head, expected}.
    std::array<int32_t, 3> FrameNumbers(bool preview);

private:
    /// Written under the frame lock; AddPacket reads them without it.
    struct StreamNumbers {
        std::atomic<int32_t> window{-1};
        std::atomic<int32_t> head{-1};
        std::atomic<int32_t> expected{-1};
        std::atomic<int32_t> begun{-1}; ///< the frame whose begin came last, until it is popped
        std::atomic<int32_t> ended{-1}; ///< the frame whose end came last

        void Clear()
        {
            window = -1;
            head = -1;
            expected = -1;
            begun = -1;
            ended = -1;
        }
    };

    static bool IsPreview(Q2FrameKey key) { return key.kind == kQ2WordPreview1; }
    CImageComposerL& ComposerOf(Q2FrameKey key) { return IsPreview(key) ? m_preview : m_main; }
    StreamNumbers& NumbersOf(Q2FrameKey key) { return IsPreview(key) ? m_previewNumbers : m_mainNumbers; }
    static bool InDeliveredWindow(int32_t frame, int32_t head, int32_t window);
    bool TakeHeadOf(CImageComposerL& composer, bool preview, Q2HeadFrame& frame);
    /// Under the frame lock: the head of `composer` into the backlog when
    /// it is complete, no longer arriving and the backlog has room.
    bool QueueHeadOf(CImageComposerL& composer, StreamNumbers& numbers);
    /// Under the frame lock: empties the backlog; the frames it held.
    size_t ClearWaiting();
    /// Under the frame lock: spare memory of `pixelCount` pixels, or none.
    PixelArray<uint16_t> TakeSpare(size_t pixelCount);
    /// Under the frame lock: keeps `pixels` while there is room and a
    /// composer has frames of that size.
    void KeepSpare(size_t pixelCount, PixelArray<uint16_t>&& pixels);

    CImageComposerL m_main;
    CImageComposerL m_preview;
    CLock m_frameLock;
    StreamNumbers m_mainNumbers;
    StreamNumbers m_previewNumbers;
    int32_t m_expectedImages = 0;
    CFrameBacklog<Q2WaitingFrame> m_waiting;
    /// Pixel memory of delivered frames, for the slots of the next ones.
    std::vector<std::pair<size_t, PixelArray<uint16_t>>> m_spares;
};

} // namespace q2
