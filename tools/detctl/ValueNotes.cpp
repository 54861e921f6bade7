/*
 * Turns numbers, bounds and refused values into the words detctl prints, from the catalogue's rows
 * and the description the caller passes. The enumeration texts share one search by key, and
 * integer bounds share one rounding rule, so a listing and a refusal show the same limits. A
 * refusal's reason is worked out again from the value and its description rather than handed over
 * by the check that refused it, so the tests here must stay in step with that check.
 */
#include "tools/detctl/ValueNotes.h"

#include <cmath>
#include <cstdio>

#include "catalogue/AttrCatalogue.h"
#include "catalogue/EnumCatalogue.h"
#include "framework/attributes/AttrTypes.h"
#include "framework/attributes/AttrValue.h"
#include "framework/attributes/ConfigTextCheck.h"
#include "framework/attributes/NumberConvert.h"
#include "framework/util/TextChecks.h"

namespace {

// Null for an empty or unknown name, which the item lookups turn into an empty text; otherwise a
// pointer to the catalogue's own row.
const catalogue::EnumRow* FindEnum(const std::string& enumName)
{
    if (enumName.empty()) return nullptr;
    for (const catalogue::EnumRow& row : catalogue::EnumRows())
        if (enumName == row.key) return &row;
    return nullptr;
}

// A float cannot hold 2147483647 and keeps 2147483648 instead, one past int32_t, so the bound goes
// through the helper and not a plain cast.
std::string IntBound(float bound) { return std::to_string(RoundHalfAwayToInt32(static_cast<double>(bound))); }

/// The longest path text the check takes, in bytes.
constexpr size_t kMaxPathBytes = 260;

} // namespace

std::string EnumItemName(const std::string& enumName, int32_t value)
{
    if (const catalogue::EnumRow* row = FindEnum(enumName))
        for (const catalogue::EnumItemRow& item : row->items)
            if (item.value == value) return item.name;
    return {};
}

std::string EnumItemList(const std::string& enumName)
{
    std::string list;
    if (const catalogue::EnumRow* row = FindEnum(enumName)) {
        for (const catalogue::EnumItemRow& item : row->items) {
            if (!list.empty()) list += ",";
            list += std::to_string(item.value) + "=" + item.name;
        }
    }
    return list;
}

std::string BoundText(float bound, int32_t valueType)
{
    if (valueType == FpdValueType_Int) return IntBound(bound);
    char text[32];
    // Six significant digits hide what widening to double adds: 0.1f prints as 0.1. The longest
    // results, such as -3.40282e+38, fit the buffer with room to spare.
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(bound));
    return text;
}

const char* ValueTypeName(int32_t valueType)
{
    switch (valueType) {
    case FpdValueType_Int: return "int";
    case FpdValueType_Float: return "float";
    case FpdValueType_Text: return "text";
    default: return "?";
    }
}

std::string ParamText(const std::string& name, bool isBlock, int32_t valueType, float minimum, float maximum,
                      const std::string& enumName)
{
    // Only a plain float shows fractional bounds. A text's bounds are byte lengths, and a block's
    // print as integers whatever its value type: a text with bounds 0 and 31 gives
    // name=text[0..31].
    const int32_t boundType = !isBlock && valueType == FpdValueType_Float ? FpdValueType_Float : FpdValueType_Int;
    return name + "=" + (isBlock ? "block" : ValueTypeName(valueType)) + "[" + BoundText(minimum, boundType) + ".." +
           BoundText(maximum, boundType) + (enumName.empty() ? "" : "," + enumName) + "]";
}

std::vector<std::string> CatalogueParamTexts(const catalogue::CommandRow& row)
{
    std::vector<std::string> params;
    for (const catalogue::CommandParamRow& param : row.params)
        params.push_back(ParamText(param.name, param.pointerFlag != 0, param.type, param.minimum, param.maximum,
                                   param.enumeration));
    return params;
}

std::string ParamCountText(const std::string& key, const std::vector<std::string>& params)
{
    std::string text = key + " takes " + std::to_string(params.size()) + " parameter(s)";
    for (size_t i = 0; i < params.size(); ++i) text += (i == 0 ? ": " : " ") + params[i];
    return text;
}

const catalogue::CommandRow* CommandSettingAttr(const std::string& attrKey)
{
    std::string enumName;
    for (const catalogue::AttrDefinition& row : catalogue::AttrCatalogue())
        if (attrKey == row.key) enumName = row.enumName;
    // An unknown attribute, or one without an enumeration, stops here; an empty name would
    // otherwise match the rows and parameters that have none.
    if (enumName.empty()) return nullptr;
    int attrs = 0;
    for (const catalogue::AttrDefinition& row : catalogue::AttrCatalogue())
        if (enumName == row.enumName) ++attrs;
    const catalogue::CommandRow* found = nullptr;
    int commands = 0;
    for (const catalogue::CommandRow& row : catalogue::CommandRows()) {
        for (const catalogue::CommandParamRow& param : row.params) {
            if (enumName != param.enumeration) continue;
            found = &row;
            ++commands;
            // One match is enough: a command with two parameters of this enumeration still counts
            // once.
            break;
        }
    }
    // With several matching commands `found` is merely the last of them, so it is returned only
    // when both counts are 1.
    return attrs == 1 && commands == 1 ? found : nullptr;
}

// Expects a value that was already refused: the closing int and float cases name the range without
// comparing, so an accepted 5 in 0..10 would be reported as outside it.
std::string RefusalReason(const std::string& text, const FpdAttrValue& value, int32_t editorKind, float minimum,
                          float maximum, const std::string& enumName)
{
    const std::string lo = IntBound(minimum);
    const std::string hi = IntBound(maximum);
    if (value.type == FpdValueType_Int && !enumName.empty()) {
        // The check takes an item of the enumeration within the range.
        const std::string item = EnumItemName(enumName, value.intValue);
        if (item.empty()) {
            const std::string items = EnumItemList(enumName);
            return text + " is not an item of " + enumName + (items.empty() ? "" : " (" + items + ")");
        }
        if (value.intValue < RoundHalfAwayToInt32(static_cast<double>(minimum)) ||
            value.intValue > RoundHalfAwayToInt32(static_cast<double>(maximum))) {
            const std::string number = std::to_string(value.intValue);
            // What the user typed comes first: the item's name gives "Enm_COF_PGA_Reserved (0)",
            // while a typed 0 gives "0 (Enm_COF_PGA_Reserved)".
            return (text == item ? item + " (" + number + ")" : text + " (" + item + ")") + " is outside the range " +
                   lo + ".." + hi;
        }
        return {};
    }
    if (value.type == FpdValueType_Text) {
        const std::string content = ReadTextField(value.text);
        if (HoldsLineBreak(content)) return "the text holds a line break";
        // Signed and 64 bits wide, so that comparing with a negative int32_t bound does not turn
        // the bound into a huge unsigned number.
        const auto length = static_cast<int64_t>(content.size());
        if (editorKind == AttrEditor_Path && (content.size() > kMaxPathBytes || !IsValidPathText(content.c_str())))
            return "'" + content + "' is not a path of at most 260 bytes without * [ ] < > | \" , ; ?";
        if (editorKind == AttrEditor_IpAddr && !IsValidIpAddress(content.c_str()))
            return "'" + content + "' is not an IPv4 address (four numbers 0..255 joined by dots)";
        if (length > RoundHalfAwayToInt32(static_cast<double>(maximum)))
            return "the text is " + std::to_string(length) + " bytes long, longer than its maximum of " + hi;
        // The minimum length is tested for this editor kind alone; a short text of another kind
        // gets no reason here.
        if (editorKind == AttrEditor_Edit && length < RoundHalfAwayToInt32(static_cast<double>(minimum)))
            return "the text is " + std::to_string(length) + " bytes long, shorter than its minimum of " + lo;
        return {};
    }
    if (editorKind != AttrEditor_Edit) return {};
    if (value.type == FpdValueType_Int) return text + " is outside the range " + lo + ".." + hi;
    if (value.type == FpdValueType_Float)
        return text + " is outside the range " + BoundText(minimum, FpdValueType_Float) + ".." +
               BoundText(maximum, FpdValueType_Float);
    return {};
}
