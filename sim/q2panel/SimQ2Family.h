// The panel families that speak Q2 command frames and share the simulated
// Q2 panel's core (CSimQ2Panel): Brisa's panels ("q2") and Corvo's
// ("corvo"). A family names the kind of its addresses on the bench and the
// key under which its handlers register (SimQ2Handlers.h), and the few
// rules of the core that differ between the families.
//
// Constant data; any thread.
#pragma once

#include "sim/common/SimCommandFrame.h"
#include "sim/q2panel/SimQ2Wire.h"

namespace simq2 {

class CSimQ2Panel;

struct SimQ2PanelFamily {
    /// The kind of the family's addresses ("q2", "q2:<unit>") and the key of its handlers.
    const char* name;
    /// The family's command frames, as the core's parsers read them.
    simcore::SimFrameFamily frames;
    /// The control release (command 0 with two zero bytes) is taken
    /// whatever its number, and the count goes on as if it had not come.
    bool releaseUnnumbered;
    /// Wake-on-LAN packets and the traffic of a deeply sleeping panel are
    /// looked at before the command channels are parsed.
    bool deepSleep;
    /// The preview divisor of a product (null: PreviewDivisorOf).
    int32_t (*previewDivisor)(int32_t productNo) = nullptr;
    /// The product whose frames the panel streams, read from the family's
    /// own model with the panel's lock held (null: the identity's).
    int32_t (*productNo)(CSimQ2Panel& panel) = nullptr;
    /// Ack pacing waits for an end acknowledgement of a complete frame
    /// (byte 24 = 0); one of an incomplete frame waits for its re-sends.
    bool pacedByCompleteAck = false;
};

/// Brisa's panels: every request numbered, deep sleep.
inline constexpr SimQ2PanelFamily kQ2Family{"q2", kQ2Frames, false, true};

} // namespace simq2
