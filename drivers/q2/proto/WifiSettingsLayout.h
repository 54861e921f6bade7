// The panel's 718-byte Wi-Fi settings block as the Q2 panels carry it (the
// payload of the AP information command and part of the device information
// answer), and its 32-byte text fields. Each driver's codec maps the block
// onto its own record with these offsets. Multi-byte numbers are
// little-endian.
//
// Stateless; any thread, on the caller's own block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace q2 {

inline constexpr size_t kWifiSettingsBlockSize = 718;
using WifiSettingsBlock = std::array<uint8_t, kWifiSettingsBlockSize>;

/// Where each field of the block sits.
namespace wifilayout {
inline constexpr size_t kApModeEnable = 0;   ///< uint8
inline constexpr size_t kBand = 1;           ///< uint8, frequency selection
inline constexpr size_t kCountry = 2;        ///< two ASCII letters
inline constexpr size_t kWidth = 4;          ///< uint8, bandwidth selection
inline constexpr size_t kChannel = 5;        ///< uint16
inline constexpr size_t kSecurity = 7;       ///< uint8
inline constexpr size_t kApSsid = 8;         ///< text
inline constexpr size_t kApKey = 40;         ///< text
inline constexpr size_t kDhcpServer = 72;    ///< uint8
inline constexpr size_t kClientListCount = 76; ///< uint8
inline constexpr size_t kCurrentClient = 77; ///< uint8
inline constexpr size_t kClientSsid = 78;    ///< text of client 0; client i at + kClientStride * i
inline constexpr size_t kClientKey = 110;    ///< text of client 0; client i at + kClientStride * i
inline constexpr size_t kClientStride = 64;
inline constexpr size_t kClientCount = 10;
/// Every text field's width; a text fills it with no zero after it.
inline constexpr size_t kTextField = 32;
} // namespace wifilayout

/// The text of a field of `width` bytes: up to its first zero or the field's
/// end, whichever comes first; bytes that are not UTF-8 become U+FFFD each.
std::string DecodeWifiText(const uint8_t* field, size_t width);

/// Writes the text's first `width` bytes into the field and zeros after
/// them; a text that is not UTF-8 is unrepresentable and written as empty.
void EncodeWifiText(const std::string& text, uint8_t* field, size_t width);

} // namespace q2
