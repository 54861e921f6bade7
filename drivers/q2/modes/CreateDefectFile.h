// CreateDefectFile (mode 6): the mode of a defect template run. Enter records
// the correction option and applies plug-in post-offset correction only (none
// in the Acq2 flow); Leave restores the recorded option. Frames go to the
// calibration plug-in as in a gain run. A delivered frame posts Q2_FSM message
// 52.
#pragma once

#include "drivers/q2/modes/Q2HostedMode.h"
#include "drivers/q2/modes/Q2ModeKinds.h"

namespace q2 {

class CreateDefectFile final : public Q2HostedMode {
public:
    using Q2HostedMode::Q2HostedMode;

    void Enter() override;
    void Leave() override;
    void OnImage(uint16_t frameNumber, const uint8_t* data, int32_t length, int32_t frameKind,
                 Q2FrameTag tag) override;
    void OnAcquireEnd() override;
    int32_t GetMode() override { return kModeDefectTemplate; }

    /// The option a defect run applies.
    static int32_t DefectOption(bool acq2);

private:
    int32_t m_recordedOption = 0;
};

} // namespace q2
