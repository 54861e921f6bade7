// Test-only control of the simulated Q2 panel's stitching services, exported
// by SimConnection.so as "SimQ2StitchingControl": the fresh stitching images
// the panel holds (what its stitching exposures took and no host fetched),
// what the driver asked of them, and the panel's own exit from the stitching
// flow (the push 0xC6 with its reason byte).
//
// The state lives with the panel (CSimQ2Panel::Ext), so ISimQ2PanelControl::
// Reset clears it. Any thread.
#pragma once

#include <cstdint>

namespace simq2 {

/// What the panel holds and saw of the stitching services since its Reset.
struct SimQ2StitchingRecord {
    bool inFlow = false;     ///< the panel is in the stitching work flow
    uint32_t firstId = 0;    ///< image id of the first fresh image
    uint8_t count = 0;       ///< fresh images held
    int32_t exposures = 0;   ///< stitching exposures finished
    int32_t queries = 0;     ///< fresh-image queries (0xC7) answered
    int32_t clears = 0;      ///< clears (0xC8) done
};

class ISimQ2StitchingControl {
public:
    /// The panel holds `count` fresh images from `firstId` on (0: none).
    virtual void SetFreshImages(uint32_t firstId, uint8_t count) = 0;
    virtual SimQ2StitchingRecord Record() const = 0;
    /// The panel leaves the stitching flow by itself and tells the driver
    /// with the push 0xC6 [reason]: 0 done, 1 time-out, 2 network broken,
    /// anything else another error.
    virtual void PushFlowLeft(uint8_t reason) = 0;

protected:
    ~ISimQ2StitchingControl() = default;
};

/// The control of the panel at "q2", and of the panel at an address.
using SimQ2StitchingControlFn = ISimQ2StitchingControl* (*)();
using SimQ2StitchingControlOfFn = ISimQ2StitchingControl* (*)(const char* address);
constexpr const char* kSimQ2StitchingControlExport = "SimQ2StitchingControl";
constexpr const char* kSimQ2StitchingControlOfExport = "SimQ2StitchingControlOf";

} // namespace simq2
