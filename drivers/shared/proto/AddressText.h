// Reading the address texts that the panels' frames and configuration blocks
// carry as bytes: dotted IPv4 quads and MAC texts. Stateless; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace drv {

/// Reads "%d.%d.%d.%d" (sscanf's rules: leading blanks and signs allowed,
/// anything after the fourth number ignored). True and the four numbers in
/// text order when all four were read; false and `numbers` unchanged
/// otherwise.
bool ParseDottedQuad(std::string_view text, std::array<int32_t, 4>& numbers);

/// Reads six "%02X" fields (two hex digits each at most, no separators).
/// True and the six numbers in text order when all six were read; false and
/// `numbers` unchanged otherwise.
bool ParseMacText(std::string_view text, std::array<uint32_t, 6>& numbers);

} // namespace drv
