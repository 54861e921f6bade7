#include "framework/attributes/ConfigTextCheck.h"

#include <cstring>

#include "fpd/FpdResult.h"
#include "framework/attributes/Attr.h"

bool HoldsLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

int32_t CheckConfigText(const FpdAttrValue& value, const CAttr& attr)
{
    if (attr.Type.Get() != AttrType_Config || attr.DataType.Get() != AttrData_String) return 0;
    // The import reads the text field by the attribute's data type, so the
    // record's own type does not protect the file.
    const std::string_view text(value.text, ::strnlen(value.text, kFpdAttrTextSize));
    return HoldsLineBreak(text) ? fpd::kInvalidParamValue : 0;
}
