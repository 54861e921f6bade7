// Checks on texts that many tests make of logs and printed lines.
#pragma once

#include <string_view>

/// True when `text` contains `part`.
inline bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

/// True when `text` begins with `prefix`.
inline bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
