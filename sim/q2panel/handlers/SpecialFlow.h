// The panel's special work flow (entered with 0xC5, left with 0xC6): the
// stitching flow or a template-making flow of one kind. Handlers of the
// flows' own commands read it through CSimQ2Panel::Ext<SimQ2SpecialFlow>().
#pragma once

#include <cstdint>

namespace simq2 {

struct SimQ2SpecialFlow {
    static constexpr uint8_t kNone = 0;
    static constexpr uint8_t kStitching = 1;
    static constexpr uint8_t kTemplateMake = 2;

    uint8_t type = kNone;
    /// Template making: the kind (1 offset, 2 gain, 3 defect); stitching: 0.
    uint8_t kind = 0;
    /// The stitching parameters as sent: time-out, then the low bytes of
    /// memory cycles, preview, storage and offset mode.
    uint32_t stitchingTimeout = 0;
    uint8_t stitchingBytes[4] = {0, 0, 0, 0};
    /// Entries and exits taken, for tests.
    int32_t entered = 0;
    int32_t left = 0;
};

} // namespace simq2
