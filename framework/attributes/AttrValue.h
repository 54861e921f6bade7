// Texts in the fixed fields of the client records, and the small builders of
// value records. The export and import of an attribute's value are
// CAttr::GetValue and CAttr::SetValue. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fpd/FpdAttrValue.h"

class CAttr;

/// The text of a fixed field: up to its first zero, never past `size` bytes.
std::string ReadTextField(const char* field, size_t size);

/// Fills a field of `size` bytes with as much of `text` as fits (a text of
/// `size` bytes or more fills it whole, with no terminating zero) and zeros
/// after it. The text is cut at a UTF-8 character boundary.
void WriteTextField(char* field, size_t size, std::string_view text);

/// The same, but always leaves room for a terminating zero: at most
/// size - 1 bytes of text. Nothing is written when size is 0.
void WriteTextFieldZ(char* field, size_t size, std::string_view text);

template <size_t N>
std::string ReadTextField(const char (&field)[N])
{
    return ReadTextField(field, N);
}

/// Value records of one type, with every other field zero.
FpdAttrValue MakeIntValue(int32_t value);
FpdAttrValue MakeFloatValue(float value);
FpdAttrValue MakeTextValue(std::string_view text);

/// Exports the attribute's id and value into an entry.
void ExportAttrEntry(const CAttr& attr, FpdAttrEntry& out);
