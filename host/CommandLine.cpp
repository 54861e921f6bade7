/*
 * Accumulates the digits in 64 bits against a limit chosen by sign, and stores the result only
 * once the whole text has passed.
 */
#include "host/CommandLine.h"

#include <cctype>
#include <limits>

bool ParseDetectorId(const char* text, int32_t& id)
{
    if (text == nullptr) return false;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    const int64_t limit = negative ? -int64_t{std::numeric_limits<int32_t>::min()} : std::numeric_limits<int32_t>::max();
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    int64_t value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        value = value * 10 + (*text - '0');
        // Checked after each digit, so value cannot overflow 64 bits; 2147483648 passes only after
        // a minus sign.
        if (value > limit) return false;
    }
    if (*text != '\0') return false;
    id = static_cast<int32_t>(negative ? -value : value);
    return true;
}
