// Cutting characters off the end of a UTF-8 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace q2 {

/// `text` without its last `count` characters (code points, not bytes); empty
/// when it has no more than `count`. A stray continuation byte counts with
/// the character before it.
std::string DropLastCharacters(std::string_view text, size_t count);

} // namespace q2
