#include "drivers/q2/image/ImageComposerHelper.h"

#include <algorithm>

#include "platform/clock/TickClock.h"

namespace q2 {

namespace {
constexpr int32_t kHelperOk = 0;
constexpr int32_t kHelperBadLength = 16;
constexpr int32_t kFrameNumbers = 65536;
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
    const int32_t previewPixels = (pixelsPerPacket / previewDivisor) & ~int32_t{1};
    result = m_preview.Init(driveMode, width / previewDivisor, height / previewDivisor, packetCount / previewDivisor,
                            previewPixels, bitDepth);
    if (result != kHelperOk) return result;
    m_mainNumbers.Clear();
    m_previewNumbers.Clear();
    return kHelperOk;
}

bool CImageComposerHelper::InDeliveredWindow(int32_t frame, int32_t head, int32_t window)
{
    return (frame < head && frame >= window) || (head < window && (frame < head || frame >= window));
}

void CImageComposerHelper::AdvanceFrame(Q2FrameKey key)
{
    CAutoLock lock(m_frameLock);
    if (key.kind == kQ2KindStored) return;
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
    // Sized as preview packets, but the preview stream takes only 0xAB11:
    // on the main stream they would be read past their end.
    if (key.kind == kQ2KindPreview2) return kHelperBadLength;
    const StreamNumbers& numbers = NumbersOf(key);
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
    return true;
}

bool CImageComposerHelper::TakeHead(Q2HeadFrame& frame)
{
    CAutoLock lock(m_frameLock);
    return TakeHeadOf(m_preview, true, frame) || TakeHeadOf(m_main, false, frame);
}

void CImageComposerHelper::PopFrame(Q2FrameKey key)
{
    CAutoLock lock(m_frameLock);
    CImageComposerL& composer = ComposerOf(key);
    Q2HeadInfo info;
    StreamNumbers& numbers = NumbersOf(key);
    if (composer.GetHeadInfo(info) && info.key.frameNo == key.frameNo) {
        composer.Pop();
        if (numbers.begun == key.frameNo) numbers.begun = -1;
    }
    composer.EndLoan();
    numbers.head = composer.GetHeadInfo(info) ? info.key.frameNo : -1;
}

void CImageComposerHelper::EndLoan(Q2FrameKey key)
{
    CAutoLock lock(m_frameLock);
    ComposerOf(key).EndLoan();
}

bool CImageComposerHelper::FrameEnded(Q2FrameKey key, const Q2FrameTag& tag)
{
    CAutoLock lock(m_frameLock);
    CImageComposerL& composer = ComposerOf(key);
    Q2HeadInfo info;
    NumbersOf(key).ended = key.frameNo;
    // The head number of the delivered-window test is the composer's head;
    // with no frame held there is none, and the slot search decides.
    if (composer.GetHeadInfo(info) && InDeliveredWindow(key.frameNo, info.key.frameNo, NumbersOf(key).window))
        return true;
    return composer.MatchFrame(key, tag);
}

bool CImageComposerHelper::HoldsFrame(Q2FrameKey key)
{
    CAutoLock lock(m_frameLock);
    return ComposerOf(key).HoldsFrame(key);
}

void CImageComposerHelper::Reset()
{
    CAutoLock lock(m_frameLock);
    m_mainNumbers.Clear();
    m_previewNumbers.Clear();
    m_expectedImages = 0;
    m_preview.ResetAll();
    m_main.ResetAll();
}

bool CImageComposerHelper::IsIdle()
{
    CAutoLock lock(m_frameLock);
    return m_main.CountInUse() == 0 && m_preview.CountInUse() == 0 && m_expectedImages == 0;
}

int32_t CImageComposerHelper::AddExpectedImages(int32_t n)
{
    CAutoLock lock(m_frameLock);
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
