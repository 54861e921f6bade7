// The "WifiScanList" report of the networks the panel found (client event
// 13), built from the payload of the panel's finished-command push for the
// scan list. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace q2 {

/// From the push payload (byte 0 = 102, bytes 2-5 network count n, 36-byte
/// entries from byte 6: 32-byte SSID, level byte): the first n entries whose
/// SSID and level lie inside the payload.
std::vector<uint8_t> BuildWifiScanListReport(const uint8_t* payload, size_t length);

} // namespace q2
