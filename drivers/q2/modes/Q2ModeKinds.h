// The ids of Brisa's acquisition modes (AcquireImgMode::GetMode), named once:
// each mode class returns its own, and the flows, the gate and the receive
// side act on them. Plain constants: any thread.
#pragma once

#include <cstdint>

namespace q2 {

inline constexpr int32_t kModeNormal = 1;          ///< NormalAcquire
inline constexpr int32_t kModeFreeSync = 2;        ///< FreeSyncAcquire
inline constexpr int32_t kModeSequence = 3;        ///< SequenceAcquire
inline constexpr int32_t kModeOffsetTemplate = 4;  ///< CreateOffsetFile
inline constexpr int32_t kModeGainTemplate = 5;    ///< CreateGainFile
inline constexpr int32_t kModeDefectTemplate = 6;  ///< CreateDefectFile
/// A second defect-run id: none of Brisa's modes returns it; the
/// out-exposure exchanges resume it as the defect run.
inline constexpr int32_t kModeDefectTemplate2 = 7;
inline constexpr int32_t kModeDynamicOffset = 10;  ///< CreateDynamicOffsetFile
inline constexpr int32_t kModeDynamicGain = 11;    ///< CreateDynamicGainFile
inline constexpr int32_t kModeDynamicDefect = 12;  ///< CreateDynamicDefectFile
inline constexpr int32_t kModeGridTemplate = 14;   ///< CreateGridFile

} // namespace q2
