// CDetectorQ2's text attribute access by id (the attribute's own lock guards
// the text). Any thread.
#include "drivers/q2/detector/DetectorQ2.h"
#include "framework/attributes/Attr.h"

namespace q2 {

std::string CDetectorQ2::ReadAttrText(int32_t attrId) const
{
    const CAttr* attr = Attribute.GetAt(attrId);
    return attr != nullptr ? attr->GetString() : std::string();
}

void CDetectorQ2::WriteAttrText(int32_t attrId, const std::string& value)
{
    if (CAttr* attr = Attribute.GetAt(attrId)) attr->SetString(value);
}

} // namespace q2
