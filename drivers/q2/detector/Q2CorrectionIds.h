// The groups of correction option bits (Enm_CorrectOption, whose items are
// in catalogue/CatalogueIds.h) that the correction options, the panel's
// correction templates, reset and recovery compare, the client event of a
// template mismatch and the panel's template kinds. Plain constants.
#pragma once

#include <cstdint>

#include "catalogue/CatalogueIds.h"

namespace q2 {

namespace q2corr {
// Enm_CorrectOption groups.
inline constexpr int32_t kHwOffsetBits = ids::Enm_CorrectOp_HW_PreOffset | ids::Enm_CorrectOp_HW_PostOffset;
inline constexpr int32_t kSwOffsetBits = ids::Enm_CorrectOp_SW_PreOffset | ids::Enm_CorrectOp_SW_PostOffset;
inline constexpr int32_t kOffsetGroup = kHwOffsetBits | kSwOffsetBits;
inline constexpr int32_t kGainGroup = ids::Enm_CorrectOp_HW_Gain | ids::Enm_CorrectOp_SW_Gain;
inline constexpr int32_t kDefectGroup = ids::Enm_CorrectOp_HW_Defect | ids::Enm_CorrectOp_SW_Defect;
inline constexpr int32_t kHwCorrectionSet = kHwOffsetBits | ids::Enm_CorrectOp_HW_Gain | ids::Enm_CorrectOp_HW_Defect;
/// The hardware (panel) half of an option; the software half is above it.
inline constexpr int32_t kHardwareHalf = 0xFFFF;
static_assert(kOffsetGroup == 0x30003 && kGainGroup == 0x40004 && kDefectGroup == 0x100010 && kHwCorrectionSet == 0x17);

// The panel's template kinds.
inline constexpr uint8_t kKindGain = 2;
inline constexpr uint8_t kKindDefect = 4;
} // namespace q2corr

} // namespace q2
