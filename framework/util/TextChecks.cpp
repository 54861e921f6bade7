#include "framework/util/TextChecks.h"

#include <cstring>
#include <string_view>

namespace {

bool IsValidIpPart(std::string_view part)
{
    if (part.empty()) return false;
    const bool negative = part.front() == '-';
    std::string_view digits = part;
    if (part.front() == '+' || part.front() == '-') digits.remove_prefix(1);
    if (digits.empty()) return false;
    unsigned value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        // Leading zeros may make the text long; stop counting once out of range.
        if (value <= 255) value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0) return part == "0";
    return !negative && value <= 255;
}

} // namespace

bool IsValidPathText(const char* text)
{
    if (text == nullptr) return false;
    return std::strpbrk(text, "*[]<>|\",;?") == nullptr;
}

bool IsValidIpAddress(const char* text)
{
    if (text == nullptr) return false;
    std::string_view rest(text);
    for (int i = 0; i < 3; ++i) {
        const size_t dot = rest.find('.');
        if (dot == std::string_view::npos) return false;
        if (!IsValidIpPart(rest.substr(0, dot))) return false;
        rest.remove_prefix(dot + 1);
    }
    // The fourth part runs to the end: a further '.' makes it non-numeric.
    return IsValidIpPart(rest);
}
