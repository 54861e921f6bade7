// NormalAcquire (mode 1): the mode of plain acquisitions and the detector's
// mode after construction. Each frame goes to the calibration plug-in with
// the standard record; the tag's exposure line and status are copied only in
// cycle acquisition (Inner trigger with the cycle sub-flow). A delivered
// frame posts kMsgFrameHandled.
#pragma once

#include "drivers/q2/modes/Q2HostedMode.h"
#include "drivers/q2/modes/Q2ModeKinds.h"

namespace q2 {

class NormalAcquire final : public Q2HostedMode {
public:
    using Q2HostedMode::Q2HostedMode;

    void Enter() override {}
    void Leave() override {}
    void OnImage(uint16_t frameNumber, const uint8_t* data, int32_t length, int32_t frameKind,
                 Q2FrameTag tag) override;
    void OnAcquireEnd() override;
    int32_t GetMode() override { return kModeNormal; }
};

} // namespace q2
