// The kinds of acquisition mode and the sub-product that the connection
// flow, the configuration reads and writes and their checks name (catalogue
// ids are in catalogue/CatalogueIds.h). Plain constants: any thread.
#pragma once

#include <cstdint>

#include "catalogue/CatalogueIds.h"

namespace q2 {

namespace q2conn {
/// The sub-product whose factory ROM carries a product configuration code.
inline constexpr int32_t kSubProductWithConfigCode = ids::Enm_SubProductNo_Reserved10;

// Kinds of acquisition mode (AcquireImgMode::GetMode) the flows act on.
inline constexpr int32_t kModeOffsetTemplate = 4;
inline constexpr int32_t kModeGainTemplate = 5;
inline constexpr int32_t kModeDefectTemplate = 6;
inline constexpr int32_t kModeDynamicOffset = 10;
inline constexpr int32_t kModeDynamicGain = 11;
inline constexpr int32_t kModeDynamicDefect = 12;
inline constexpr int32_t kModeGridTemplate = 14;
} // namespace q2conn

} // namespace q2
