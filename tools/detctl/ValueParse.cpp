/*
 * Reads command-line text into a typed value, and words what was expected for a usage error. For
 * an int, the text is looked up as an item name first and read as a decimal number only when no
 * item matches. A number that is no item of the enumeration therefore still parses: neither
 * membership nor the range is tested here.
 */
#include "tools/detctl/ValueParse.h"

#include <cerrno>
#include <cstdlib>

#include "catalogue/EnumCatalogue.h"
#include "framework/attributes/AttrValue.h"
#include "tools/detctl/ValueNotes.h"

namespace {

/// The value of item `name` of enumeration `enumName`; false when it has none.
bool EnumItemValue(const std::string& enumName, const std::string& name, int32_t& out)
{
    if (enumName.empty()) return false;
    for (const catalogue::EnumRow& row : catalogue::EnumRows()) {
        if (enumName != row.key) continue;
        for (const catalogue::EnumItemRow& item : row.items) {
            if (name == item.name) {
                out = item.value;
                return true;
            }
        }
        return false;
    }
    return false;
}

} // namespace

bool ParseValueText(const std::string& text, int32_t valueType, const std::string& enumName, FpdAttrValue& out)
{
    // strtoll and strtof set errno on overflow but do not clear it on success, so a value left
    // from earlier would refuse good text.
    errno = 0;
    char* end = nullptr;
    switch (valueType) {
    case FpdValueType_Int: {
        if (int32_t item = 0; EnumItemValue(enumName, text, item)) {
            out = MakeIntValue(item);
            return true;
        }
        const long long v = std::strtoll(text.c_str(), &end, 10);
        // Empty text leaves `end` at the terminator, so it needs its own test; 12x stops at the x;
        // 3000000000 fits long long and fails only the int32_t limits.
        if (text.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
        out = MakeIntValue(static_cast<int32_t>(v));
        return true;
    }
    case FpdValueType_Float: {
        const float v = std::strtof(text.c_str(), &end);
        if (text.empty() || *end != '\0' || errno != 0) return false;
        out = MakeFloatValue(v);
        return true;
    }
    default:
        // One byte stays free for the terminating zero, which is why the usage text names the size
        // less one.
        if (text.size() >= kFpdAttrTextSize) return false;
        out = MakeTextValue(text);
        return true;
    }
}

std::string ExpectedValueText(int32_t valueType, const std::string& enumName)
{
    switch (valueType) {
    case FpdValueType_Int:
        if (enumName.empty()) return "an int value (a decimal number)";
        if (const std::string items = EnumItemList(enumName); !items.empty())
            return "an int value (a decimal number or an item of " + enumName + ": " + items + ")";
        return "an int value (a decimal number or an item of " + enumName + ")";
    case FpdValueType_Float: return "a float value";
    default: return "a text value of at most " + std::to_string(kFpdAttrTextSize - 1) + " bytes";
    }
}
