/*
 * Gathers image packets into frames on two streams, main and preview, each with its own composer
 * and frame numbers. A frame leaves in one of two ways: lent from its slot by TakeHead, then
 * closed with PopFrame or EndLoan, or moved into a shared backlog, taken with TakeWaiting and its
 * memory given back through Recycle. One lock guards the numbers, the backlog and the spare
 * memory. AddPacket reads the numbers without that lock and takes it only when a packet opens a
 * new frame.
 */
#include "drivers/q2/image/ImageComposerHelper.h"

#include <algorithm>
#include <new>

#include "platform/clock/TickClock.h"

namespace q2 {

namespace {
constexpr int32_t kHelperOk = 0;
constexpr int32_t kHelperBadLength = 16;
constexpr int32_t kFrameNumbers = 65536;
/// Spare frame memory kept per frame size: a frame buffer is made only when
/// none of its size is spare, so at most the backlog and the frame being
/// handed on (kMostWaiting + 1) exist of each size beside the slots; all of
/// them may be kept, and a stream that falls behind again takes them back
/// without new memory to touch.
} // namespace

CImageComposerHelper::CImageComposerHelper() = default;
CImageComposerHelper::~CImageComposerHelper() = default;

void CImageComposerHelper::SetLog(CLog* log)
{
    m_main.SetLog(log);
    m_preview.SetLog(log);
}

int32_t CImageComposerHelper::Init(int32_t driveMode, int32_t width, int32_t height, int32_t packetCount,
                                   int32_t pixelsPerPacket, int32_t bitDepth, int32_t previewDivisor)
{
    CAutoLock lock(m_frameLock);
    int32_t result = m_main.Init(driveMode, width, height, packetCount, pixelsPerPacket, bitDepth);
    if (result != kHelperOk) return result;
    if (previewDivisor < 1) previewDivisor = 1;
    // Clearing the lowest bit keeps the count even: 1030 pixels with divisor 4 give 257, hence
    // 256.
    const int32_t previewPixels = (pixelsPerPacket / previewDivisor) & ~int32_t{1};
    result = m_preview.Init(driveMode, width / previewDivisor, height / previewDivisor, packetCount / previewDivisor,
                            previewPixels, bitDepth);
    if (result != kHelperOk) return result;
    m_mainNumbers.Clear();
    m_previewNumbers.Clear();
    // Before the spares are cleared, because emptying the backlog can itself add its buffers to
    // them.
    ClearWaiting();
    m_spares.clear();
    return kHelperOk;
}

// Tells whether a number lies from window up to, but not including, head, on a ring that wraps.
// With window 10 and head 15, 10 to 14 match; with window 65530 and head 3, 65530 to 65535 and 0
// to 2 match. Equal ends match nothing.
bool CImageComposerHelper::InDeliveredWindow(int32_t frame, int32_t head, int32_t window)
{
    return (frame < head && frame >= window) || (head < window && (frame < head || frame >= window));
}

// Books a frame as begun on its stream and counts it off the expected images if its number is the
// one awaited. Stored images are left out of this count. With 9 expected, frame 12 is not counted
// while the composer has a head in use; with none in use the expectation jumps to 12, the frame
// counts, and 13 comes next. After 65535 comes 0.
void CImageComposerHelper::AdvanceFrame(Q2FrameKey key)
{
    CAutoLock lock(m_frameLock);
    if (key.kind == kQ2WordStoredImage) return;
    StreamNumbers& n = NumbersOf(key);
    CImageComposerL& composer = ComposerOf(key);
    const int32_t frame = key.frameNo;
    n.begun = frame;
    if (n.window < 0) n.window = frame;
    if (n.head < 0) n.head = frame;
    if (n.expected < 0) {
        composer.ResetAll();
        n.expected = frame;
    } else if (!composer.HeadInUse()) {
        n.expected = frame;
    }
    if (frame == n.expected) {
        // One counter serves both streams; it stops at zero when more frames come than were
        // announced.
        m_expectedImages = std::max(0, m_expectedImages - 1);
        n.expected = (n.expected + 1) % kFrameNumbers;
    }
}

int32_t CImageComposerHelper::AddPacket(Q2FrameKey key, uint16_t rowCode, uint16_t packetNo, const uint8_t* pixels,
                                        int32_t pixelCount)
{
    return AddPacket(key, rowCode, packetNo, pixels, pixelCount, platform::GetCoarseTickCount());
}

int32_t CImageComposerHelper::AddPacket(Q2FrameKey key, uint16_t rowCode, uint16_t packetNo, const uint8_t* pixels,
                                        int32_t pixelCount, uint32_t now)
{
    // Sized as preview packets, but the preview stream takes only kQ2WordPreview1:
    // on the main stream they would be read past their end.
    if (key.kind == kQ2WordPreview2) return kHelperBadLength;
    const StreamNumbers& numbers = NumbersOf(key);
    // The frame begun last is exempt from the window test, since its packets are still arriving.
    // The numbers are read one by one without the lock, so they need not belong to the same
    // moment.
    if (key.frameNo != numbers.begun.load(std::memory_order_relaxed) &&
        InDeliveredWindow(key.frameNo, numbers.head.load(std::memory_order_relaxed),
                          numbers.window.load(std::memory_order_relaxed)))
        return kFrameDelivered;
    CImageComposerL& composer = ComposerOf(key);
    bool newFrame = false;
    const int32_t result = composer.AddPacketAt(key, rowCode, packetNo, pixels, pixelCount, newFrame, now);
    if (!newFrame) return result;
    // The bookkeeping of a new frame may empty the composer (the first frame
    // since a reset): the packet goes in again.
    AdvanceFrame(key);
    return composer.AddPacketAt(key, rowCode, packetNo, pixels, pixelCount, newFrame, now);
}

// Lends out the head frame, complete or not; missingPackets tells which. The frame begun last is
// held back until its end is reported: with begun 12 and ended 11, head 12 stays, and it can go
// once FrameEnded sets ended to 12 or frame 13 begins. On success the loan stays open, and the
// caller must close it.
bool CImageComposerHelper::TakeHeadOf(CImageComposerL& composer, bool preview, Q2HeadFrame& frame)
{
    Q2HeadInfo info;
    const StreamNumbers& numbers = preview ? m_previewNumbers : m_mainNumbers;
    if (composer.GetHeadInfo(info) && info.key.frameNo == numbers.begun && numbers.ended != numbers.begun) return false;
    if (!composer.GetImage(frame.key, frame.pixels, frame.byteLength, frame.tag)) return false;
    if (!composer.GetHeadInfo(info)) {
        composer.EndLoan();
        return false;
    }
    frame.preview = preview;
    frame.packetCount = info.packetCount;
    frame.firstPacketTick = info.firstPacketTick;
    frame.missingPackets = info.missingPackets;
    frame.generation = info.generation;
    return true;
}

bool CImageComposerHelper::TakeHead(Q2HeadFrame& frame)
{
    CAutoLock lock(m_frameLock);
    return TakeHeadOf(m_preview, true, frame) || TakeHeadOf(m_main, false, frame);
}

// Removes a lent frame after delivery. The head is compared first because a Reset since TakeHead
// may have emptied the slots, and another frame must not be popped in its place.
void CImageComposerHelper::PopFrame(Q2FrameKey key)
{
    CAutoLock lock(m_frameLock);
    CImageComposerL& composer = ComposerOf(key);
    Q2HeadInfo info;
    StreamNumbers& numbers = NumbersOf(key);
    if (composer.GetHeadInfo(info) && info.key.frameNo == key.frameNo) {
        composer.Pop();
        // Ends the exemption in AddPacket, so late packets of this frame now face the window test.
        if (numbers.begun == key.frameNo) numbers.begun = -1;
    }
    // Done even when nothing was popped, otherwise the loan would stay open.
    composer.EndLoan();
    // Moving head on widens the delivered window: with window 10, going from head 14 to 15 makes
    // 14 count as delivered.
    numbers.head = composer.GetHeadInfo(info) ? info.key.frameNo : -1;
}

void CImageComposerHelper::EndLoan(Q2FrameKey key)
{
    CAutoLock lock(m_frameLock);
    ComposerOf(key).EndLoan();
}

// Records the end first, which releases the frame to TakeHeadOf and QueueHeadOf. A late end for a
// frame already delivered returns true without touching a slot.
bool CImageComposerHelper::FrameEnded(Q2FrameKey key, const Q2FrameTag& tag, uint32_t generation)
{
    CAutoLock lock(m_frameLock);
    CImageComposerL& composer = ComposerOf(key);
    Q2HeadInfo info;
    NumbersOf(key).ended = key.frameNo;
    // The head number of the delivered-window test is the composer's head;
    // with no frame held there is none, and the slot search decides.
    if (composer.GetHeadInfo(info) && InDeliveredWindow(key.frameNo, info.key.frameNo, NumbersOf(key).window))
        return true;
    return composer.EndFrame(key, tag, generation);
}

bool CImageComposerHelper::HoldsFrame(Q2FrameKey key)
{
    CAutoLock lock(m_frameLock);
    return ComposerOf(key).HoldsFrame(key);
}

// Moves one complete head frame into the backlog; the caller holds the lock. An incomplete head
// also holds back the frames behind it on its stream, and can leave only through TakeHead.
bool CImageComposerHelper::QueueHeadOf(CImageComposerL& composer, StreamNumbers& numbers)
{
    if (m_waiting.Size() >= kMostWaiting) return false;
    Q2HeadInfo info;
    if (!composer.GetHeadInfo(info) || info.missingPackets != 0) return false;
    // The frame still arriving stays until its end: it is judged complete
    // and acknowledged as such there.
    if (info.key.frameNo == numbers.begun && numbers.ended != numbers.begun) return false;
    const int32_t total = composer.TotalPixels();
    if (total <= 0) return false;
    Q2WaitingFrame frame;
    // The slot takes spare memory of its size, else new memory.
    frame.pixels = TakeSpare(static_cast<size_t>(total));
    // Memory is obtained before the hand-over, so a failed allocation leaves the composer
    // unchanged.
    if (!frame.pixels) {
        try {
            frame.pixels = MakePixelArray<uint16_t>(static_cast<size_t>(total), false);
        } catch (const std::bad_alloc&) {
            // The frame waits in its slot and is handed on from there.
            return false;
        }
    }
    if (!composer.HandOverHead(frame.pixels, frame.key, frame.tag, info)) {
        KeepSpare(static_cast<size_t>(total), std::move(frame.pixels));
        return false;
    }
    frame.byteLength = total * static_cast<int32_t>(sizeof(uint16_t));
    frame.packetCount = info.packetCount;
    frame.firstPacketTick = info.firstPacketTick;
    frame.generation = info.generation;
    if (numbers.begun == frame.key.frameNo) numbers.begun = -1;
    Q2HeadInfo next;
    numbers.head = composer.GetHeadInfo(next) ? next.key.frameNo : -1;
    m_waiting.Push(std::move(frame));
    return true;
}

int32_t CImageComposerHelper::QueueCompleteFrames()
{
    CAutoLock lock(m_frameLock);
    int32_t moved = 0;
    for (;;) {
        // Preview is tried first on every pass, so a main frame moves only when no preview head
        // can. The loop ends at the latest when the backlog is full.
        if (QueueHeadOf(m_preview, m_previewNumbers) || QueueHeadOf(m_main, m_mainNumbers)) {
            ++moved;
            continue;
        }
        return moved;
    }
}

bool CImageComposerHelper::TakeWaiting(Q2WaitingFrame& frame)
{
    CAutoLock lock(m_frameLock);
    // Brings in frames completed since the last call; the place freed by the pop below is filled
    // on the next one.
    while (QueueHeadOf(m_preview, m_previewNumbers) || QueueHeadOf(m_main, m_mainNumbers)) {
    }
    return m_waiting.Pop(frame);
}

// Drops the backlog frames of one generation and returns their numbers, main and preview in one
// list. Complete frames still in slots are queued first, as far as there is room, so that they are
// dropped too.
std::vector<uint16_t> CImageComposerHelper::DropWaitingOf(uint32_t generation)
{
    CAutoLock lock(m_frameLock);
    while (QueueHeadOf(m_preview, m_previewNumbers) || QueueHeadOf(m_main, m_mainNumbers)) {
    }
    std::vector<uint16_t> dropped;
    std::vector<Q2WaitingFrame> kept;
    Q2WaitingFrame frame;
    while (m_waiting.Pop(frame)) {
        if (frame.generation != generation) {
            kept.push_back(std::move(frame));
            continue;
        }
        dropped.push_back(frame.key.frameNo);
        KeepSpare(static_cast<size_t>(frame.byteLength) / sizeof(uint16_t), std::move(frame.pixels));
    }
    // As many as were taken out: the backlog has room for each again.
    for (Q2WaitingFrame& waiting : kept) m_waiting.Push(std::move(waiting));
    return dropped;
}

void CImageComposerHelper::Recycle(Q2WaitingFrame&& frame)
{
    // Declared before the lock, so memory that is not kept is freed after the lock is released.
    PixelArray<uint16_t> pixels = std::move(frame.pixels);
    if (!pixels || frame.byteLength <= 0) return;
    CAutoLock lock(m_frameLock);
    KeepSpare(static_cast<size_t>(frame.byteLength) / sizeof(uint16_t), std::move(pixels));
}

PixelArray<uint16_t> CImageComposerHelper::TakeSpare(size_t pixelCount)
{
    for (auto it = m_spares.begin(); it != m_spares.end(); ++it) {
        if (it->first != pixelCount) continue;
        PixelArray<uint16_t> pixels = std::move(it->second);
        m_spares.erase(it);
        return pixels;
    }
    return {};
}

// Takes the buffer only if it keeps it; otherwise it stays with the caller, whose variable frees
// it. Needs the lock held.
void CImageComposerHelper::KeepSpare(size_t pixelCount, PixelArray<uint16_t>&& pixels)
{
    // Memory of an earlier geometry is no use to the slots.
    const auto fits = [&](CImageComposerL& composer) {
        // A negative total would turn into a huge size_t, hence the floor of zero.
        return static_cast<size_t>(std::max(composer.TotalPixels(), 0)) == pixelCount;
    };
    if (!pixels || !(fits(m_main) || fits(m_preview))) return;
    const auto sameSize = std::count_if(m_spares.begin(), m_spares.end(),
                                        [&](const auto& spare) { return spare.first == pixelCount; });
    // Tested before adding, so a count equal to kMostWaiting still admits one more.
    if (static_cast<size_t>(sameSize) > kMostWaiting) return;
    m_spares.emplace_back(pixelCount, std::move(pixels));
}

size_t CImageComposerHelper::Waiting()
{
    CAutoLock lock(m_frameLock);
    return m_waiting.Size();
}

// Init and Reset call this with the lock held.
size_t CImageComposerHelper::ClearWaiting()
{
    size_t cleared = 0;
    m_waiting.Clear([&](Q2WaitingFrame&& frame) {
        ++cleared;
        KeepSpare(static_cast<size_t>(frame.byteLength) / sizeof(uint16_t), std::move(frame.pixels));
    });
    return cleared;
}

// Returns the number of backlog frames dropped; frames still in slots are not counted. The spares
// stay, as the geometry is unchanged.
size_t CImageComposerHelper::Reset()
{
    CAutoLock lock(m_frameLock);
    m_mainNumbers.Clear();
    m_previewNumbers.Clear();
    m_expectedImages = 0;
    m_preview.ResetAll();
    m_main.ResetAll();
    return ClearWaiting();
}

// Announced images that have not begun also keep the helper busy.
bool CImageComposerHelper::IsIdle()
{
    CAutoLock lock(m_frameLock);
    return m_main.CountInUse() == 0 && m_preview.CountInUse() == 0 && m_waiting.Empty() && m_expectedImages == 0;
}

int32_t CImageComposerHelper::AddExpectedImages(int32_t n)
{
    CAutoLock lock(m_frameLock);
    // A negative n takes images back, down to zero: 2 and -5 give 0.
    m_expectedImages = static_cast<int32_t>(std::max<int64_t>(0, int64_t{m_expectedImages} + n));
    return m_expectedImages;
}

int32_t CImageComposerHelper::ExpectedImages()
{
    CAutoLock lock(m_frameLock);
    return m_expectedImages;
}

std::array<int32_t, 3> CImageComposerHelper::FrameNumbers(bool preview)
{
    CAutoLock lock(m_frameLock);
    const StreamNumbers& n = preview ? m_previewNumbers : m_mainNumbers;
    return {n.window, n.head, n.expected};
}

} // namespace q2
