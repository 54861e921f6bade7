// SequenceAcquire (mode 3): the mode of a sequence acquisition. Each frame
// goes to the calibration plug-in with the standard record (image id only;
// exposure status 0). A delivered frame posts kMsgSequenceFrameHandled, for
// which no row exists: the sequence task counts frames itself.
#pragma once

#include "drivers/q2/modes/Q2HostedMode.h"
#include "drivers/q2/modes/Q2ModeKinds.h"

namespace q2 {

class SequenceAcquire final : public Q2HostedMode {
public:
    using Q2HostedMode::Q2HostedMode;

    void Enter() override {}
    void Leave() override {}
    void OnImage(uint16_t frameNumber, const uint8_t* data, int32_t length, int32_t frameKind,
                 Q2FrameTag tag) override;
    void OnAcquireEnd() override;
    int32_t GetMode() override { return kModeSequence; }
};

} // namespace q2
