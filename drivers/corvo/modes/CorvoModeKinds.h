// The ids of the Corvo acquisition modes (AcquireImgMode::GetMode) that the
// gate, the abort and the sinks tell apart. Constants; any thread.
#pragma once

#include <cstdint>

namespace corvo {

namespace corvomode {
inline constexpr int32_t kNormal = 1;
inline constexpr int32_t kFreeSync = 2;
inline constexpr int32_t kSequence = 3;
inline constexpr int32_t kOffsetTemplate = 4;
inline constexpr int32_t kGainTemplate = 5;
inline constexpr int32_t kDefectTemplate = 6;
inline constexpr int32_t kDefectTemplateToo = 7; ///< a second id of the defect generation
inline constexpr int32_t kLagTemplate = 8;

inline constexpr bool IsDefectGeneration(int32_t kind) { return kind == kDefectTemplate || kind == kDefectTemplateToo; }
} // namespace corvomode

} // namespace corvo
