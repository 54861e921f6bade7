// Standard base64 (RFC 4648 alphabet, '=' fill, no line breaks). Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

/// The number of characters Base64Encode writes for `count` bytes.
constexpr size_t Base64EncodedLength(size_t count) { return 4 * ((count + 2) / 3); }

/// Writes exactly Base64EncodedLength(count) characters to `out` (no
/// terminating zero; the buffer must hold them) and returns that count.
int32_t Base64Encode(const uint8_t* data, size_t count, char* out);
