// The steps of the panel's exchanges that Brisa and Corvo keep in their
// shared state, as the panel's answers and pushes move them: an ACQ2 or
// single acquisition's answer steps (each driver's acqAckStep), and the
// free-sync exposure as the panel's line pushes report it (each driver's
// freeSyncExposureState). Constant data; any thread.
#pragma once

#include <cstdint>

namespace q2 {

/// acqAckStep and singleAcqAckStep: none yet (a new request), the answer
/// with the exposure delay, the end.
inline constexpr int32_t kAcqAckNone = 0;
inline constexpr int32_t kAcqAckDelay = 1;
inline constexpr int32_t kAcqAckEnded = 2;

/// freeSyncExposureState: none (after a channel break), announced, its line
/// came without an announcement or after one, or its line came in a
/// sub-flow 4 or inner cycle acquisition (Brisa's builds have those).
inline constexpr uint8_t kFreeSyncExposureNone = 0xFF;
inline constexpr uint8_t kFreeSyncExposureAnnounced = 1;
inline constexpr uint8_t kFreeSyncExposureLine = 2;
inline constexpr uint8_t kFreeSyncExposureAnnouncedLine = 3;
inline constexpr uint8_t kFreeSyncExposureCycleLine = 4;

} // namespace q2
