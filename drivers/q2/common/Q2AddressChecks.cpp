/*
 * Splits dotted address texts into views of the caller's characters and judges the parts, so
 * nothing is copied and the views last only as long as the text.
 */
#include "drivers/q2/common/Q2AddressChecks.h"

#include <array>

namespace q2 {

namespace {

/// Splits at '.'; false unless there are exactly four parts.
bool SplitFour(std::string_view text, std::array<std::string_view, 4>& parts)
{
    size_t count = 0;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        // Tested before the store, so a fifth part ends the split instead of writing past the
        // array. "1.2.3.4." fails here too, on the empty part after its last dot.
        if (count == parts.size()) return false;
        parts[count++] = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return count == parts.size();
}

} // namespace

bool SameNetworkArea(std::string_view host, std::string_view remote)
{
    if (host.empty() || remote.empty()) return false;
    std::array<std::string_view, 4> a;
    std::array<std::string_view, 4> b;
    if (!SplitFour(host, a) || !SplitFour(remote, b)) return false;
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

bool IsValidDottedQuad(std::string_view text)
{
    std::array<std::string_view, 4> parts;
    if (!SplitFour(text, parts)) return false;
    for (std::string_view part : parts) {
        // Three digits at most keep the value at or below 999, so the int cannot overflow; leading
        // zeros as in "007" pass.
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
    }
    return true;
}

} // namespace q2
