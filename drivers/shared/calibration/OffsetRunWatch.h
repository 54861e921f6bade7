// What a driver awaits of a running offset generation, and since when. The
// calibration plug-in drives the run: once prepared it asks for a dark frame,
// and once it has each frame it asks for the next, until it has enough (the
// driver then makes the template). The panel sends each dark frame after the
// answers to the capture that asked for it. A driver that waits on either
// for longer than kOffsetRunStepMs ends the run: its task fails with
// fpd::kTaskTimeout, and the log names what did not come
// (LogOffsetRunStalled). While the driver's own step runs (a capture and its
// answers, each under its own limit) nothing is watched. The watch also
// tells when an abort may end the run at once: while the plug-in is awaited,
// nothing of the run is under way on the panel.
//
// Threads: the marks on the state machine's thread, FrameHanded also on the
// thread that hands the dark frame to the plug-in; the reads on the state
// machine's thread. One atomic word.
#pragma once

#include <atomic>
#include <cstdint>

class CLog;

namespace drv {

/// How long a driver waits for the calibration plug-in's next step of an
/// offset generation (its first dark-frame request once the run is prepared,
/// the next one once it has a frame) and for the dark frame of a capture
/// whose answers are in, in ms: as long as an image channel waits for a
/// silent frame. Every driver's offset generation waits this long.
inline constexpr uint32_t kOffsetRunStepMs = 30000;

/// What a driver awaits of its offset generation.
enum class OffsetRunAwaits : uint8_t {
    kNothing,   ///< no run, or the driver's own step runs
    kDarkFrame, ///< the panel's dark frame of a capture whose answers are in
    kPlugIn,    ///< the calibration plug-in's next step
};

class COffsetRunWatch {
public:
    /// No run is watched: its start and its end.
    void Stop();
    /// A dark capture is sent: its answers have limits of their own.
    void CaptureSent();
    /// The capture's answers are in: its dark frame is awaited, unless the
    /// frame has come already (then the plug-in stays awaited).
    void CaptureAnswered();
    /// The plug-in has prepared the run: its first request is awaited.
    void PlugInPrepared();
    /// A dark frame has been handed to the plug-in: its next step is awaited.
    void FrameHanded();
    /// What the driver awaits now.
    OffsetRunAwaits Awaited() const;
    /// What it has awaited for longer than kOffsetRunStepMs; kNothing while
    /// in time.
    OffsetRunAwaits RanOut() const;

private:
    void Set(OffsetRunAwaits what, bool frameSinceCapture);

    /// The tick the wait began (bits 0-31), what it is for (bits 32-39), and
    /// whether a dark frame came since the last capture was sent (bit 40).
    std::atomic<uint64_t> m_word{0};
};

/// The alarm line of an offset generation that waited `what` longer than
/// kOffsetRunStepMs, under the class prefix of the driver's log lines
/// (`classPrefix`, "<class>::").
void LogOffsetRunStalled(CLog* log, const char* classPrefix, OffsetRunAwaits what);

} // namespace drv
