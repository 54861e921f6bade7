// FreeSyncAcquire (mode 2): the default mode under the free-sync trigger.
// Each frame goes to the calibration plug-in with the standard record and
// the tag's exposure line and status. A delivered frame posts Q2_FSM message
// 52.
#pragma once

#include "drivers/q2/modes/Q2HostedMode.h"
#include "drivers/q2/modes/Q2ModeKinds.h"

namespace q2 {

class FreeSyncAcquire final : public Q2HostedMode {
public:
    using Q2HostedMode::Q2HostedMode;

    void Enter() override {}
    void Leave() override {}
    void OnImage(uint16_t frameNumber, const uint8_t* data, int32_t length, int32_t frameKind,
                 Q2FrameTag tag) override;
    void OnAcquireEnd() override;
    int32_t GetMode() override { return kModeFreeSync; }
};

} // namespace q2
