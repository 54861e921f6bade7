#include "framework/attributes/DecimalText.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The blanks that the C library skips before a number.
bool IsCBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

size_t SkipBlanks(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsCBlank(text[i])) ++i;
    return i;
}

// Length of the longest decimal number at the start of `text`: an optional
// sign, digits, an optional '.' with digits (at least one digit before or
// after the point), and an exponent that counts only when digits follow it.
size_t DecimalPrefixLength(std::string_view text)
{
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && IsDigit(text[j])) {
            while (j < text.size() && IsDigit(text[j])) ++j;
            i = j;
        }
    }
    return i;
}

// The C locale, made once for the whole process and never freed.
locale_t CLocale()
{
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// Converts a text that DecimalPrefixLength accepted in full.
double ConvertDecimal(std::string_view number)
{
    const std::string copy(number); // strtod needs a terminated text
    return ::strtod_l(copy.c_str(), nullptr, CLocale());
}

} // namespace

int32_t LeadingInt32(std::string_view text)
{
    size_t i = SkipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulated as a negative value, whose range is one larger.
    constexpr int64_t kLowest = std::numeric_limits<int32_t>::min();
    int64_t value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        value = value * 10 - (text[i] - '0');
        if (value < kLowest) value = kLowest - 1; // saturated; keeps the loop from overflowing
    }
    if (negative) return value < kLowest ? std::numeric_limits<int32_t>::min() : static_cast<int32_t>(value);
    if (-value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(-value);
}

double LeadingDouble(std::string_view text)
{
    const std::string_view rest = text.substr(SkipBlanks(text));
    const size_t length = DecimalPrefixLength(rest);
    return length == 0 ? 0.0 : ConvertDecimal(rest.substr(0, length));
}

bool ParseWholeDecimal(std::string_view text, double& out)
{
    const size_t length = DecimalPrefixLength(text);
    if (length == 0 || length != text.size()) return false;
    const double value = ConvertDecimal(text);
    if (!std::isfinite(value)) return false;
    out = value;
    return true;
}
