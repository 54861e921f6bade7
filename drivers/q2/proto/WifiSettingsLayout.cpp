/*
 * Converts the fixed-width text fields to and from strings with no terminator needed: reading
 * bounds its scan by the width, and writing zeroes the whole field before copying in what fits.
 */
#include "drivers/q2/proto/WifiSettingsLayout.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "framework/util/TextConvert.h"
#include "framework/util/UnicodeText.h"

namespace q2 {

std::string DecodeWifiText(const uint8_t* field, size_t width)
{
    const auto* chars = reinterpret_cast<const char*>(field);
    const size_t length = strnlen(chars, width);
    return RepairUtf8(std::string_view(chars, length));
}

void EncodeWifiText(const std::string& text, uint8_t* field, size_t width)
{
    const std::string narrow = WideToNarrow(text);
    std::memset(field, 0, width);
    std::memcpy(field, narrow.data(), std::min(narrow.size(), width));
}

} // namespace q2
