// Checks on texts that many tests make of logs and printed lines.
#pragma once

#include <cstddef>
#include <string_view>

/// True when `text` contains `part`.
inline bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

/// True when `text` begins with `prefix`.
inline bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

/// How many times `part` (not empty) appears in `text`, without overlaps.
inline size_t Occurrences(std::string_view text, std::string_view part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}
