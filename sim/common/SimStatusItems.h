// The device-information items that both simulated panels (Q2 and Corvo)
// answer by their one-byte kind, and the status pushes carry: one name each.
#pragma once

#include <cstdint>

namespace simcommon {

inline constexpr uint8_t kItemWifiStatus = 0x61;   ///< the Wi-Fi link status
inline constexpr uint8_t kItemWifiSettings = 0x62; ///< the Wi-Fi settings record (a write replaces it)
inline constexpr uint8_t kItemPower = 0x63;        ///< the power record (also the heartbeat's item)
inline constexpr uint8_t kItemLivingTime = 0x65;   ///< the living-time record

} // namespace simcommon
