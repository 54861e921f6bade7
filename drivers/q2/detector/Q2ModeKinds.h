// Kinds of acquisition mode (AcquireImgMode::GetMode) the flows and the
// dispatch act on. Plain constants: any thread.
#pragma once

#include <cstdint>

namespace q2 {

inline constexpr int32_t kModeNormal = 1;
inline constexpr int32_t kModeFreeSync = 2;
inline constexpr int32_t kModeSequence = 3;
inline constexpr int32_t kModeOffsetTemplate = 4;
inline constexpr int32_t kModeGainTemplate = 5;
inline constexpr int32_t kModeDefectTemplate = 6;
inline constexpr int32_t kModeDynamicOffset = 10;
inline constexpr int32_t kModeDynamicGain = 11;
inline constexpr int32_t kModeDynamicDefect = 12;
inline constexpr int32_t kModeGridTemplate = 14;

} // namespace q2
