// Codecs between the panel's wireless byte layouts and the records of
// WifiRecords.h: the 718-byte Wi-Fi block, the 182-byte network block and
// the 42-byte Wi-Fi status record. Multi-byte numbers are little-endian.
//
// Decoders refuse (false, record untouched) a block shorter than its layout;
// panel text that is not UTF-8 keeps its place as U+FFFD per byte. Encoders
// write the whole block, zero where nothing is stored.
//
// Stateless apart from the country database they are given; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "drivers/q2/codecs/wifi/WifiRecords.h"
#include "drivers/q2/proto/WifiSettingsLayout.h"

namespace q2 {

class CountryChannelDb;

constexpr size_t kWifiConfigBlockSize = kWifiSettingsBlockSize;
constexpr size_t kWifiNetBlockSize = 182;
constexpr size_t kWifiStatusRecordSize = 42;

using WifiConfigBlock = WifiSettingsBlock;
using WifiNetBlock = std::array<uint8_t, kWifiNetBlockSize>;

/// Wi-Fi block -> settings. The country letters set the index of a table
/// country (others keep the record's index); when `db` knows the letters the
/// index becomes kWifiCountryByLetter.
bool DecodeWifiConfig(const uint8_t* block, size_t length, WifiConfigRecord& record, const CountryChannelDb& db);

/// DecodeWifiConfig, then the network block -> the ten flags and the
/// address settings. Both blocks are checked before anything is written.
bool DecodeWifiNetConfig(const uint8_t* wifiBlock, size_t wifiLength, const uint8_t* netBlock, size_t netLength,
                         WifiConfigRecord& record, NetworkSettingsRecord& netRecord, const CountryChannelDb& db);

/// Settings -> Wi-Fi block.
void EncodeWifiConfig(const WifiConfigRecord& record, WifiConfigBlock& block);

/// EncodeWifiConfig, then the flags and address settings -> network block.
/// An address that is not four decimal numbers is written as 0.0.0.0.
void EncodeWifiNetConfig(const WifiConfigRecord& record, const NetworkSettingsRecord& netRecord,
                         WifiConfigBlock& wifiBlock, WifiNetBlock& netBlock);

/// Status record -> the link fields of `status` (the power fields stay).
bool DecodeWifiLinkStatus(const uint8_t* record, size_t length, WifiLinkStatus& status);

} // namespace q2
