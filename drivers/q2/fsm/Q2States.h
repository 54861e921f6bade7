// The states of Q2_FSM and Q2_FSM_II that the driver's code names (the
// tables name the others by number, each flow in its own row source).
#pragma once

#include <cstdint>

namespace q2 {

namespace q2state {
inline constexpr uint32_t kReady = 2;                ///< connected and idle
inline constexpr uint32_t kAnyState = 4;             ///< rows tried before the current state's
inline constexpr uint32_t kInitial = 5;
inline constexpr uint32_t kDisconnected = 7;         ///< waiting for Cmd_Connect
inline constexpr uint32_t kGainTemplate = 43;
inline constexpr uint32_t kDefectTemplate = 44;
inline constexpr uint32_t kDownloadAcknowledged = 58;
inline constexpr uint32_t kOutExpWaiting = 87;       ///< out-exposure enabled, waiting for the exposure
inline constexpr uint32_t kSyncStartArmed = 92;
inline constexpr uint32_t kFirmwareApplying = 118;
inline constexpr uint32_t kGridTemplate = 126;
// The stitching flow.
inline constexpr uint32_t kStitchingEntering = 111;
inline constexpr uint32_t kStitching = 112;          ///< in the flow, idle between exposures
inline constexpr uint32_t kStitchingLeaving = 113;
inline constexpr uint32_t kStitchingQuery = 114;     ///< querying the fresh stitching images
inline constexpr uint32_t kStitchingPrep = 115;

// Q2_FSM_II.
inline constexpr uint32_t kImageIdle = 2;
inline constexpr uint32_t kImageStartup = 7;         ///< waiting to become idle after start-up
inline constexpr uint32_t kImageReceiving = 23;
} // namespace q2state

} // namespace q2
