// The frames one exposure of the simulated panel sends: its preview first
// when the panel's settings ask for one, then the full image, both under the
// next image id. With the panel's lock held.
#pragma once

#include <vector>

#include "sim/q2panel/SimQ2Panel.h"
#include "sim/q2panel/SimQ2Wire.h"

namespace simq2 {

inline std::vector<SimQ2FrameJob> SimQ2ExposureFrames(CSimQ2Panel& panel)
{
    const uint32_t imageId = panel.NextImageId();
    std::vector<SimQ2FrameJob> frames;
    if (panel.CurrentSettings().sendPreview) {
        SimQ2FrameJob preview;
        preview.imageKind = simq2::kKindPreview;
        preview.imageId = imageId;
        frames.push_back(preview);
    }
    SimQ2FrameJob full;
    full.imageKind = panel.CurrentSettings().fullImageKind;
    full.imageId = imageId;
    frames.push_back(full);
    return frames;
}

} // namespace simq2
