// Cutting texts into pieces. Stateless; any thread.
#pragma once

#include <string>
#include <vector>

/// Clears `out`, then appends every non-empty piece between `separator`s.
void SplitWide(const std::string& text, char separator, std::vector<std::string>& out);
/// Clears `out`, then appends every non-empty piece between '~' characters.
void SplitTilde(const std::string& text, std::vector<std::string>& out);
