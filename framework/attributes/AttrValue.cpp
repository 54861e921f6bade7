// Export and import of attribute values through the client value record.

#include "framework/attributes/AttrValue.h"

#include <cstring>

#include "framework/attributes/Attr.h"
#include "framework/util/TextConvert.h"
#include "framework/util/UnicodeText.h"

namespace {

/// Longest prefix of `text` of at most `limit` bytes that ends on a UTF-8
/// character boundary.
size_t CutLength(std::string_view text, size_t limit)
{
    if (text.size() <= limit) return text.size();
    // When the byte after the cut is a continuation byte (10xxxxxx), a
    // character would be split: step back to its lead byte (at most 3 bytes
    // back in UTF-8) and drop the whole character.
    size_t length = limit;
    for (int step = 0; step < 3 && length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80; ++step)
        --length;
    return length;
}

} // namespace

std::string ReadTextField(const char* field, size_t size)
{
    if (field == nullptr) return {};
    const void* zero = std::memchr(field, 0, size);
    const size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - field) : size;
    return std::string(field, length);
}

void WriteTextField(char* field, size_t size, std::string_view text)
{
    const size_t length = CutLength(text, size);
    std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, size - length);
}

void WriteTextFieldZ(char* field, size_t size, std::string_view text)
{
    if (size == 0) return;
    const size_t length = CutLength(text, size - 1);
    std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, size - length);
}

FpdAttrValue MakeIntValue(int32_t value)
{
    FpdAttrValue record{};
    record.type = FpdValueType_Int;
    record.intValue = value;
    return record;
}

FpdAttrValue MakeFloatValue(float value)
{
    FpdAttrValue record{};
    record.type = FpdValueType_Float;
    record.floatValue = value;
    return record;
}

FpdAttrValue MakeTextValue(std::string_view text)
{
    FpdAttrValue record{};
    record.type = FpdValueType_Text;
    WriteTextField(record.text, sizeof(record.text), text);
    return record;
}

void ExportAttrEntry(const CAttr& attr, FpdAttrEntry& out)
{
    out.id = attr.ID.Get();
    attr.GetValue(out.value);
}

void CAttr::GetValue(FpdAttrValue& out) const
{
    // Only the type and the field of that type are written: callers rely on
    // the other fields keeping what they held.
    switch (m_dataType) {
    case AttrData_Float:
        out.type = FpdValueType_Float;
        out.floatValue = GetFloat();
        break;
    case AttrData_Double:
        out.type = FpdValueType_Float;
        out.floatValue = static_cast<float>(GetDouble());
        break;
    case AttrData_String:
        out.type = FpdValueType_Text;
        WriteTextField(out.text, sizeof(out.text), WideToNarrow(GetString()));
        break;
    default:
        out.type = FpdValueType_Int;
        out.intValue = GetInt();
        break;
    }
}

void CAttr::SetValue(const FpdAttrValue& in)
{
    switch (m_dataType) {
    case AttrData_Float: SetFloat(in.floatValue); break;
    case AttrData_Double: SetDouble(in.floatValue); break;
    // A client's text that is not UTF-8 is taken with U+FFFD for each
    // invalid byte, so that what the driver uses is what the client reads
    // back (an export of invalid text would read empty).
    case AttrData_String: SetString(RepairUtf8(NarrowStrToWide(ReadTextField(in.text)))); break;
    default: SetInt(in.intValue); break;
    }
}
