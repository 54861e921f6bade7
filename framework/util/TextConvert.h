// Conversions at the seam between the driver's inner text and the narrow text
// of the records that cross to the client and to the connection plug-in.
//
// On this platform both sides are UTF-8 in std::string: the conversions keep
// the bytes. The one rule left is that text leaving the driver must be valid
// UTF-8; text that is not counts as unrepresentable and becomes empty.
// Stateless; callable from any thread.
#pragma once

#include <string>
#include <string_view>

/// Narrow text to inner text; null gives "", the result ends at the first zero.
std::string AnsiToWide(const char* text);
/// The same conversion, returned by value.
std::string NarrowToWide(const char* text);
/// The same conversion of the string's characters (up to its first zero).
std::string NarrowStrToWide(const std::string& text);
/// Inner text to narrow text; text that is not valid UTF-8 gives "".
std::string WideToNarrow(const std::string& text);

/// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);
