// What is wrong with a value that "config.ini" gives a configuration item,
// as the configuration manager's warning says it. Reading the file keeps its
// rules (atoi and atof, texts as they are); these texts only say where a
// value is not one of its item's type, or lies outside its item's range,
// enumeration or form. A text is never quoted (it may be a password), only
// its length; a number is quoted as the file has it. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CAttr;

/// "" when `raw` is a whole 32-bit integer (an optional sign and digits,
/// with blanks around them); otherwise "is not a 32-bit integer (read as
/// READ)".
std::string IntTypeNote(std::string_view raw, int32_t read);

/// "" when `raw` is a whole decimal number (blanks around it allowed) that
/// fits the item's type (float32 when `asFloat`); otherwise "is not a decimal
/// number (read as READ)" or "is beyond the float range (read as READ)".
std::string DecimalTypeNote(std::string_view raw, double read, bool asFloat);

/// The note of a text that is not valid UTF-8, which is read with U+FFFD in
/// place of each invalid byte.
std::string_view Utf8TypeNote();

/// Cuts a text `value` of string item `attr` that is longer than the item's
/// maximum length to at most that many bytes, at the start of a UTF-8
/// character; the new length, or -1 when the text fits.
int64_t CutToMaximum(std::string& value, const CAttr& attr);

/// The rest of the warning line after "Config item KEY in 'PATH': ", as
/// "'-5' is outside the range 0..65535, kept", "a text of 9 bytes is not an
/// IPv4 address, kept" or "a text of 4096 bytes is longer than its maximum of
/// 256 bytes, cut to 256 bytes"; "" when there is nothing to say.
/// `typeNote` is one of the notes above or "", `outsideItsRange` the
/// catalogue check's verdict on the value as loaded, `cutTo` CutToMaximum's
/// result.
std::string DescribeConfigValue(const CAttr& attr, std::string_view raw, const std::string& typeNote,
                                bool outsideItsRange, int64_t cutTo = -1);
