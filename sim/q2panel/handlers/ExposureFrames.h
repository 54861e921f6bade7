// The frames one exposure of the simulated panel sends, both under the next
// image id: the full frame, after its preview when the exposure's answers
// told the driver of one or the panel's previews are on. With the panel's
// lock held.
#pragma once

#include <vector>

#include "sim/q2panel/SimQ2Panel.h"
#include "sim/q2panel/SimQ2Wire.h"

namespace simq2 {

/// What an exposure's answers told the driver of the images that follow.
enum class SimQ2Announced {
    /// Nothing (the pre-offset dark capture's plain 0x80): the full frame,
    /// its preview first when the panel's previews are on.
    Nothing,
    /// Two images (the final answer with the delay to SINGLE,
    /// PREP_SINGLE_TIME, ACQ2 and ACQ2_PREEXP): the preview and the full
    /// frame, whatever the preview setting, as the driver waits for both.
    PreviewAndFull,
};

inline std::vector<SimQ2FrameJob> SimQ2ExposureFrames(CSimQ2Panel& panel, SimQ2Announced announced)
{
    const uint32_t imageId = panel.NextImageId();
    std::vector<SimQ2FrameJob> frames;
    if (announced == SimQ2Announced::PreviewAndFull || panel.CurrentSettings().sendPreview) {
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
