// Reading Tarnhost's command line. Stateless; any thread.
#pragma once

#include <cstdint>

/// The detector ID of its argument: a whole decimal number of the int32
/// range with an optional sign and nothing else; false (and `id` untouched)
/// for any other text, such as "abc", "12x", "0x10" or "99999999999".
bool ParseDetectorId(const char* text, int32_t& id);
