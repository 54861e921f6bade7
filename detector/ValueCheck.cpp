/*
 * Judges one client value and answers 0 or fpd::kInvalidParamValue. CheckValue rounds the float
 * limits once, then lets a non-empty enumeration name or else the editor kind pick the Passes
 * helper that decides. The helpers pass a value whose type they do not judge, so 0 does not prove
 * that the type fits the attribute. CheckAttrValue feeds an attribute's settings into CheckValue
 * and adds a length limit for strings.
 */
#include "detector/ValueCheck.h"

#include <algorithm>
#include <string>

#include "fpd/FpdResult.h"
#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrTypes.h"
#include "framework/attributes/AttrValue.h"
#include "framework/attributes/EnumManager.h"
#include "framework/attributes/NumberConvert.h"
#include "framework/util/TextChecks.h"

namespace {

/// Longest path text a client may hand in, in bytes.
constexpr size_t kMaxPathBytes = 260;

std::string TextOf(const FpdAttrValue& value) { return ReadTextField(value.text, kFpdAttrTextSize); }

bool InRange(int64_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// An integer must be an item and also lie within lo..hi: item 5 fails when hi is 4. With a null
// manager or an empty item list no integer passes.
bool PassesEnumeration(const CEnumManager* enums, const FpdAttrValue& value, int32_t lo, int32_t hi,
                       std::string_view enumName)
{
    if (value.type != FpdValueType_Int || enumName.empty()) return true;
    const CEnumManager::ItemList* items = enums != nullptr ? enums->GetItems(enumName) : nullptr;
    if (items == nullptr || items->empty()) return false;
    bool found = false;
    for (const EnumItemDef& item : *items) found = found || item.value == value.intValue;
    return found && InRange(value.intValue, lo, hi);
}

// The limits bound a number's value but a text's byte count: with 0..4 both the integer 5 and the
// text "abcde" fail. A float NaN fails, as its comparisons are false.
bool PassesEditBox(const FpdAttrValue& value, float minimum, float maximum, int32_t lo, int32_t hi)
{
    switch (value.type) {
    case FpdValueType_Int: return InRange(value.intValue, lo, hi);
    case FpdValueType_Float: return value.floatValue >= minimum && value.floatValue <= maximum;
    case FpdValueType_Text: return InRange(static_cast<int64_t>(TextOf(value).size()), lo, hi);
    default: return true;
    }
}

bool PassesPath(const FpdAttrValue& value)
{
    if (value.type != FpdValueType_Text) return true;
    const std::string text = TextOf(value);
    return text.size() <= kMaxPathBytes && IsValidPathText(text.c_str());
}

bool PassesIpAddress(const FpdAttrValue& value)
{
    return value.type != FpdValueType_Text || IsValidIpAddress(TextOf(value).c_str());
}

} // namespace

int32_t CheckValue(const CEnumManager* enums, const FpdAttrValue& value, int32_t editorKind, float minimum,
                   float maximum, std::string_view enumName)
{
    // Limits of 2.5 and 3.4 both become 3, so the integer 2 fails while the float 2.6 still passes
    // in an edit box.
    const int32_t lo = RoundHalfAwayToInt32(minimum);
    const int32_t hi = RoundHalfAwayToInt32(maximum);

    bool passes = true;
    if (!enumName.empty()) {
        passes = PassesEnumeration(enums, value, lo, hi, enumName);
    } else {
        switch (editorKind) {
        case AttrEditor_Edit: passes = PassesEditBox(value, minimum, maximum, lo, hi); break;
        case AttrEditor_List: passes = PassesEnumeration(enums, value, lo, hi, enumName); break;
        case AttrEditor_Path: passes = PassesPath(value); break;
        case AttrEditor_IpAddr: passes = PassesIpAddress(value); break;
        default: break;
        }
    }
    return passes ? 0 : fpd::kInvalidParamValue;
}

// The path check knows just its own 260 bytes, so a 100-byte path under a maximum of 64 is caught
// by the length test here. A negative maximum counts as 0; cast straight to size_t it would become
// a huge limit.
int32_t CheckAttrValue(const CEnumManager* enums, const FpdAttrValue& value, const CAttr& attr)
{
    if (const int32_t r = CheckValue(enums, value, attr.EditorKind.Get(), static_cast<float>(attr.Min.Get()),
                                     static_cast<float>(attr.Max.Get()), attr.EnumName.Get());
        r != 0)
        return r;
    // Whatever its editor kind, a text attribute holds at most its maximum
    // length: a longer text would be saved, logged and handed on whole.
    if (attr.DataType.Get() == AttrData_String && value.type == FpdValueType_Text &&
        TextOf(value).size() > static_cast<size_t>(std::max(RoundHalfAwayToInt32(attr.Max.Get()), 0)))
        return fpd::kInvalidParamValue;
    return 0;
}
