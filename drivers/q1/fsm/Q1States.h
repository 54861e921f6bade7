// The states of Q1_FSM by name. Every state number is below 40, the size of
// the machine's row indexes; 1, 3 and 18 never occur.
#pragma once

#include <cstdint>

namespace q1 {

namespace q1state {
inline constexpr uint32_t kReady = 2;
inline constexpr uint32_t kAnyState = 4;            ///< rows tried before the current state's
inline constexpr uint32_t kInitial = 5;
inline constexpr uint32_t kNotConnected = 6;
inline constexpr uint32_t kSearching = 7;
inline constexpr uint32_t kConnecting = 8;
inline constexpr uint32_t kReadingUserConfig = 9;
inline constexpr uint32_t kWritingUserRom = 10;
inline constexpr uint32_t kWritingUserRam = 11;
inline constexpr uint32_t kReadingFactoryConfig = 12;
inline constexpr uint32_t kWritingFactoryConfig = 13;
inline constexpr uint32_t kResetting = 14;
inline constexpr uint32_t kRecovering = 15;
inline constexpr uint32_t kEnteringUpgrade = 16;
inline constexpr uint32_t kDownloadingFirmware = 17;
inline constexpr uint32_t kUpgradeState18 = 18;     ///< never entered; the teardown still waits it out
inline constexpr uint32_t kWaitingPanelStart = 19;
inline constexpr uint32_t kClearing = 20;
inline constexpr uint32_t kProhibitingOutExp = 21;
inline constexpr uint32_t kEnablingOutExp = 22;
inline constexpr uint32_t kAcquiring = 23;
inline constexpr uint32_t kImageReceived = 24;
inline constexpr uint32_t kClearingInGainFlow = 25;
inline constexpr uint32_t kClearingInDefectFlow = 26;
inline constexpr uint32_t kGainFlow = 27;
inline constexpr uint32_t kDefectFlow = 28;
inline constexpr uint32_t kReadingTemperature = 29;
inline constexpr uint32_t kReadingHumidity = 30;
inline constexpr uint32_t kSyncStarted = 38;
inline constexpr uint32_t kSyncCancelling = 39;

/// The size of the machine's row indexes: every state is below it.
inline constexpr uint32_t kStateLimit = 40;
} // namespace q1state

} // namespace q1
