/*
 * Tracks what an offset run is waiting for and since when, packed into one atomic word so that a
 * reader cannot pair one step's tick with another's awaited thing. Steps overwrite the word with a
 * fresh tick, except that CaptureAnswered gives way to a frame already handed over. RanOut
 * measures the age of the word against the step limit.
 */
#include "drivers/shared/calibration/OffsetRunWatch.h"

#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace drv {

namespace {

constexpr int kWhatShift = 32;
constexpr uint64_t kWhatMask = 0xFFull << kWhatShift;
constexpr uint64_t kFrameSinceCapture = 1ull << 40;

// The tick fills bits 0 to 31, the awaited value bits 32 to 39, the flag bit 40. Tick 0x10, value
// 2 and the flag give 0x10200000010.
uint64_t Word(uint32_t since, OffsetRunAwaits what, bool frameSinceCapture)
{
    return uint64_t{since} | (uint64_t{static_cast<uint8_t>(what)} << kWhatShift) |
           (frameSinceCapture ? kFrameSinceCapture : 0);
}

OffsetRunAwaits WhatOf(uint64_t word) { return static_cast<OffsetRunAwaits>((word & kWhatMask) >> kWhatShift); }

} // namespace

void COffsetRunWatch::Set(OffsetRunAwaits what, bool frameSinceCapture)
{
    m_word.store(Word(platform::GetTickCount(), what, frameSinceCapture), std::memory_order_release);
}

void COffsetRunWatch::Stop() { Set(OffsetRunAwaits::kNothing, false); }

// Also clears the frame flag, so that CaptureAnswered judges only frames handed over since this
// capture.
void COffsetRunWatch::CaptureSent() { Set(OffsetRunAwaits::kNothing, false); }

void COffsetRunWatch::CaptureAnswered()
{
    // The frame may have been handed over on its own thread meanwhile: then
    // its plug-in is awaited, since the frame came.
    uint64_t word = m_word.load(std::memory_order_acquire);
    // A failed exchange reloads word, so the flag is tested again before each retry.
    while ((word & kFrameSinceCapture) == 0 &&
           !m_word.compare_exchange_weak(word, Word(platform::GetTickCount(), OffsetRunAwaits::kDarkFrame, false),
                                         std::memory_order_acq_rel, std::memory_order_acquire)) {
    }
}

void COffsetRunWatch::PlugInPrepared() { Set(OffsetRunAwaits::kPlugIn, false); }

void COffsetRunWatch::FrameHanded() { Set(OffsetRunAwaits::kPlugIn, true); }

OffsetRunAwaits COffsetRunWatch::Awaited() const { return WhatOf(m_word.load(std::memory_order_acquire)); }

OffsetRunAwaits COffsetRunWatch::RanOut() const
{
    const uint64_t word = m_word.load(std::memory_order_acquire);
    const OffsetRunAwaits what = WhatOf(word);
    if (what == OffsetRunAwaits::kNothing) return what;
    const uint32_t since = static_cast<uint32_t>(word);
    // The limit itself still counts as in time; only a longer wait has run out.
    return platform::TicksSince(since) > kOffsetRunStepMs ? what : OffsetRunAwaits::kNothing;
}

void LogOffsetRunStalled(CLog* log, const char* classPrefix, OffsetRunAwaits what)
{
    if (log == nullptr || what == OffsetRunAwaits::kNothing) return;
    if (what == OffsetRunAwaits::kPlugIn)
        log->alarm("%sOffset generation: no dark-frame request from the calibration plug-in within %u ms, the run "
                   "ends",
                   classPrefix, kOffsetRunStepMs);
    else
        log->alarm("%sOffset generation: no dark frame from the panel within %u ms of its capture's answers, the run "
                   "ends",
                   classPrefix, kOffsetRunStepMs);
}

} // namespace drv
