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

/// The first line of `text` that contains `part`, without its line end; ""
/// when no line does.
inline std::string_view LineWith(std::string_view text, std::string_view part)
{
    const size_t at = text.find(part);
    if (at == std::string_view::npos) return {};
    const size_t previousEnd = text.rfind('\n', at);
    const size_t begin = previousEnd == std::string_view::npos ? 0 : previousEnd + 1;
    const size_t end = text.find('\n', at);
    return text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}
