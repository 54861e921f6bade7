/*
 * Checks that an attribute's data type fits the field's pointer type before handing the attribute
 * that pointer as its value storage.
 */
#include "framework/attributes/FieldBinding.h"

#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrManager.h"

namespace {

/// Does an attribute of `dataType` store its value in the field's type?
bool Matches(EAttrDataType dataType, const BoundField& field)
{
    switch (dataType) {
    case AttrData_Int:
    case AttrData_Enum:
        return std::holds_alternative<int32_t*>(field);
    case AttrData_Float:
        return std::holds_alternative<float*>(field);
    case AttrData_String:
        return std::holds_alternative<std::string*>(field);
    // AttrData_Double also ends here: no BoundField alternative holds a double.
    default:
        return false;
    }
}

} // namespace

bool BindAttrToField(const CAttrManager& attrs, std::string_view key, BoundField field)
{
    CAttr* attr = attrs.FindByKey(key);
    if (attr == nullptr || !Matches(attr->DataType.Get(), field)) return false;
    // The visit unwraps the variant, so BindValue receives the typed pointer.
    std::visit([attr](auto* storage) { attr->BindValue(storage); }, field);
    return true;
}
