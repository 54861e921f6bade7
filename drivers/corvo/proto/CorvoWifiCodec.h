// The Corvo mapping of the panel's 718-byte Wi-Fi settings block
// (q2::WifiSettingsBlock, its layout shared with Brisa) onto the Wi-Fi
// settings record, both ways.
//
// The country is an index into the ten Corvo countries
// (CorvoWifiCountryCodes): a pair of letters outside them decodes as -1, and
// an index outside 0 to 8 encodes as "US" (index 9). Texts are 32-byte
// fields: a decoded text stops at the field's first zero or its end; an
// encoded one is cut at 32 bytes and zero-padded. The encoder writes only
// the block's fields; bytes 73 to 75 keep what the block held. The decoder
// leaves the record's fields that are not in the block (the country letters
// and the network flags) as they were. The decoder reads exactly the 718
// bytes of the block (callers check the payload's length first).
//
// Stateless; any thread, on the caller's own block and record.
#pragma once

#include <cstdint>

#include "drivers/q2/codecs/wifi/WifiRecords.h"
#include "drivers/q2/proto/WifiSettingsLayout.h"

namespace corvo {

using WifiSettingsRecord = q2::WifiConfigRecord;

/// The country a pair of letters outside the ten decodes to.
inline constexpr int32_t kUnknownWifiCountry = -1;

void DecodeWifiSettings(const q2::WifiSettingsBlock& block, WifiSettingsRecord& record);

void EncodeWifiSettings(const WifiSettingsRecord& record, q2::WifiSettingsBlock& block);

} // namespace corvo
