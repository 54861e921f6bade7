// The fresh stitching images the panel holds: the images its stitching
// exposures took that no host has fetched yet. The stitching query (199)
// reports them, their fetch by id (195 with the first id and -1) streams
// them over the image channel, and the clear (200) drops them. Handlers
// reach it through CSimQ2Panel::Ext<SimQ2StitchingImages>().
#pragma once

#include <cstdint>

namespace simq2 {

struct SimQ2StitchingImages {
    /// The image id of the first fresh image; the others follow it by one.
    uint32_t firstId = 0;
    /// How many fresh images the panel holds (0: none).
    uint8_t count = 0;
};

} // namespace simq2
