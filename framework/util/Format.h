// Text formatting and decimal integers. Numbers are written and read in the
// C locale whatever locale the process has set. Stateless; any thread.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/log/Log.h" // FPD_PRINTF_FORMAT

/// Longest result of FormatWide, in bytes.
constexpr size_t kFormatWideMax = 4095;

/// printf into a string; a result longer than kFormatWideMax is cut there
/// (never inside a UTF-8 sequence).
std::string FormatWide(const char* fmt, ...) FPD_PRINTF_FORMAT(1, 2);

/// FormatWide with a va_list, without the cut: the whole result, or an
/// empty text (and `*failed` set, when given) when the format cannot be
/// formatted.
std::string VFormatWide(const char* fmt, va_list args, bool* failed = nullptr);

/// `text` cut to at most `max` bytes, never inside a UTF-8 sequence.
std::string CutText(const std::string& text, size_t max);

/// `text` without its last `count` characters (code points, not bytes); empty
/// when it has no more than `count`. A stray continuation byte counts with
/// the character before it.
std::string DropLastCharacters(std::string_view text, size_t count);

/// Outside text for a log line: in single quotes, at most `maxBytes` of it
/// (then "..." after them), every byte outside printable ASCII and every
/// backslash written as \xNN, so that no line break or control byte reaches
/// the log.
std::string QuotedForLog(std::string_view raw, size_t maxBytes);

/// printf into the caller's buffer of `count` bytes: at most count - 1 bytes of
/// text and always a terminating zero (nothing is written when count is 0).
void WideSprintf(char* buffer, size_t count, const char* fmt, ...) FPD_PRINTF_FORMAT(3, 4);

/// VFormatWide into the caller's buffer of `count` bytes (count > 0), cut
/// like CutText to count - 1 bytes and zero-terminated; the text's length.
/// Allocates nothing when count is at most kFormatWideMax + 1 (the formats
/// of the log and image paths). When the format cannot be formatted, an empty
/// text and `*failed` set, as VFormatWide.
size_t VFormatInto(char* buffer, size_t count, const char* fmt, va_list args, bool* failed = nullptr);

/// Plain decimal, '-' before negative values, no grouping.
std::string IntToWide(int32_t value);

/// "" gives 0; otherwise an optional '+' or '-' and decimal digits, nothing
/// else, within the int32 range. Anything else raises boost::bad_lexical_cast.
int32_t WideToInt(const std::string& text);

/// The current local time as "YYYY-MM-DD HH:MM:SS.mmm"; without ".mmm" when
/// the sub-second part is exactly zero.
std::string LocalTimeText();
/// LocalTimeText into the caller's buffer of `count` bytes (cut to count - 1
/// and zero-terminated), without allocating; the text's length.
size_t LocalTimeTextInto(char* buffer, size_t count);
