// CreateGridFile (mode 14): the mode of a grid template run. Enter records
// the correction option and applies one with gain and defect correction
// built from the recorded offset bits; Leave restores the recorded option.
// Each frame goes to the calibration plug-in with the standard record
// (exposure status 0) and is counted. A delivered frame posts Q2_FSM message
// 52.
#pragma once

#include <atomic>

#include "drivers/q2/modes/Q2HostedMode.h"
#include "drivers/q2/modes/Q2ModeKinds.h"

namespace q2 {

class CreateGridFile final : public Q2HostedMode {
public:
    using Q2HostedMode::Q2HostedMode;

    void Enter() override;
    void Leave() override;
    void OnImage(uint16_t frameNumber, const uint8_t* data, int32_t length, int32_t frameKind,
                 Q2FrameTag tag) override;
    void OnAcquireEnd() override;
    int32_t GetMode() override { return kModeGridTemplate; }

    /// The option a grid run applies over `recorded` (the option before it).
    static int32_t GridOption(int32_t recorded, bool prepAcq2);

private:
    std::atomic<int32_t> m_frames{0};
    int32_t m_recordedOption = 0;
};

} // namespace q2
