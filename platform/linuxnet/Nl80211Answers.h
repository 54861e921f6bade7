// Reading the two nl80211 answers the wireless query needs, from the
// attributes that follow the generic netlink header. Kept apart from the
// socket code so that tests can feed them bytes. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::nl80211 {

/// The SSID of a GET_INTERFACE answer (at most 32 bytes); false when the
/// answer carries none (the interface is not connected).
bool ReadInterfaceSsid(const uint8_t* attrs, size_t length, std::string& ssid);

/// The signal (dBm) of a GET_STATION answer; false when it carries none.
bool ReadStationSignal(const uint8_t* attrs, size_t length, int32_t& dbm);

/// The family id of a CTRL_CMD_GETFAMILY answer; 0 when it carries none.
uint16_t ReadFamilyId(const uint8_t* attrs, size_t length);

} // namespace platform::nl80211
