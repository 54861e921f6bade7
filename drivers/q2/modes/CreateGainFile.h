// CreateGainFile (mode 5): the mode of a gain template run. Enter records the
// correction option and applies one that keeps only offset correction (the
// plug-in builds the gain template from offset-corrected frames); Leave
// restores the recorded option. Each frame goes to the calibration plug-in
// with the standard record, the tag's exposure line and status. A delivered
// frame posts kMsgFrameHandled.
#pragma once

#include "drivers/q2/modes/Q2HostedMode.h"
#include "drivers/q2/modes/CreateCaliFile.h"
#include "drivers/q2/modes/Q2ModeKinds.h"

namespace q2 {

class CreateGainFile final : public Q2HostedMode, public CreateCaliFile {
public:
    using Q2HostedMode::Q2HostedMode;

    void Enter() override;
    void Leave() override;
    void OnImage(uint16_t frameNumber, const uint8_t* data, int32_t length, int32_t frameKind,
                 Q2FrameTag tag) override;
    void OnAcquireEnd() override;
    int32_t GetMode() override { return kModeGainTemplate; }

    /// The option a gain run applies over `recorded`: in the Acq2 flow
    /// (acq2) by the product and whether the dark frame comes first
    /// (darkFirst), else the first offset bit of `recorded`.
    static int32_t GainOption(int32_t recorded, bool acq2, int32_t productNo, bool darkFirst);
};

} // namespace q2
