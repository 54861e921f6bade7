// The groups of correction option bits (Enm_CorrectOption, whose items are
// in catalogue/CatalogueIds.h) that the correction options, the panel's
// correction templates, reset and recovery compare, the client event of a
// template mismatch and the panel's template kinds. Plain constants.
#pragma once

#include <cstdint>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2CorrectionNeeds.h"

namespace q2 {

namespace q2corr {
// The Enm_CorrectOption groups stand beside the option change that compares
// them (drivers/q2/common/Q2CorrectionNeeds.h).

// The panel's template kinds.
inline constexpr uint8_t kKindGain = 2;
inline constexpr uint8_t kKindDefect = 4;
} // namespace q2corr

} // namespace q2
