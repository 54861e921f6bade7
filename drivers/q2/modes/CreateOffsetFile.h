// CreateOffsetFile (mode 4): the mode of an offset template run. Enter
// records the correction option, switches correction off and sets how many
// leading frames are discarded (the panel's first dark frames after the
// capture request are not settled); Leave ends the run's claim on its dark
// frames still in the plug-in (dropped when back) and restores the recorded
// option.
// A discarded frame asks Q2_FSM for the next one (kMsgFrameHandled) until
// the last one, which posts kMsgOffsetSkipDone; a forwarded frame goes to the calibration plug-in with
// the standard record (exposure status 0), and once the plug-in reports as
// many valid offset frames as it needs, kMsgOffsetFramesDone is posted.
//
// Threads: OnImage on the image machine's thread, Enter and Leave on the
// installing thread; the counters are atomics for that reason.
#pragma once

#include <atomic>

#include "drivers/q2/modes/Q2HostedMode.h"
#include "drivers/q2/modes/Q2ModeKinds.h"

namespace q2 {

class CreateOffsetFile final : public Q2HostedMode {
public:
    using Q2HostedMode::Q2HostedMode;

    void Enter() override;
    void Leave() override;
    void OnImage(uint16_t frameNumber, const uint8_t* data, int32_t length, int32_t frameKind,
                 Q2FrameTag tag) override;
    void OnAcquireEnd() override;
    int32_t GetMode() override { return kModeOffsetTemplate; }

    /// Leading frames still to be discarded.
    int32_t FramesToSkip() const { return m_skip.load(); }
    /// Frames forwarded since Enter.
    int32_t ForwardedFrames() const { return m_forwarded.load(); }
    /// The frame count of the command that started the run, taken at Enter.
    int32_t RequestedFrames() const { return m_requested.load(); }

private:
    /// The number of leading frames to discard for the panel's settings.
    int32_t InitialSkipCount() const;

    std::atomic<int32_t> m_skip{0};
    std::atomic<int32_t> m_forwarded{0};
    std::atomic<int32_t> m_requested{0};
    int32_t m_recordedOption = 0;
};

} // namespace q2
