// Values the panel puts in its answers and pushes, which the packet dispatch
// and the answer decoding of CDetectorQ2 compare against. Plain constants:
// any thread.
#pragma once

#include <cstdint>

namespace q2 {

/// "Exposure prohibited" and "exposure enabled" of the exposure exchanges.
inline constexpr uint16_t kExposureProhibited = 0xA500;
inline constexpr uint16_t kExposureEnabled = 0x5A00;
/// The sub-status of an "exposure enabled" answer that enables the exposure
/// at once (no exposure delay in the answer).
inline constexpr uint8_t kEnabledAtOnce = 1;
/// A sleep, wake-up or initialisation the panel begins, and ends.
inline constexpr uint8_t kPanelBegins = 0x1A;
inline constexpr uint8_t kPanelDone = 0xA1;
/// A sleep the panel could not carry out.
inline constexpr uint8_t kPanelFailed = 0xA2;
/// How long an enabled exposure stays possible, in ms.
inline constexpr int32_t kExposureEnableWindowMs = 30000;

} // namespace q2
