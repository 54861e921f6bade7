// Decimal numbers in the byte texts of the settings files. Everything here
// reads the C locale's notation ('.' as the decimal point) whatever locale
// the process has set. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string_view>

/// As C atoi: skips leading blanks, reads an optional sign and the digits
/// after it, ignores what follows; 0 when there are no digits. A value
/// outside the int32 range saturates at its nearest end.
int32_t LeadingInt32(std::string_view text);

/// As C atof restricted to decimal notation: skips leading blanks, reads the
/// longest prefix of an optional sign, digits, a decimal point with digits
/// and an exponent; 0 when there is none. "inf", "nan" and hexadecimal
/// texts give 0. A value beyond the double range gives an infinity.
double LeadingDouble(std::string_view text);

/// True when the whole text is one decimal number (optional sign, digits,
/// optional fraction, optional exponent; no blank anywhere) whose value is a
/// finite double; the value goes to `out`. Otherwise false, `out` unchanged.
bool ParseWholeDecimal(std::string_view text, double& out);
