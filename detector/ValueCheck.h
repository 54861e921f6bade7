// The check that a client's value must pass before it reaches an attribute
// (IDetector::SetAttr) or a command (IDetector::Invoke): a range, a list of
// enumeration items, a path or an IPv4 address, chosen by the editor kind of
// the attribute or the command parameter. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "fpd/FpdAttrValue.h"
#include "fpd/FpdResult.h"

class CAttr;
class CEnumManager;

/// 0 when `value` passes, 20 when it fails. The minimum and maximum are
/// rounded to integers (halves away from zero, saturated) for integers and
/// text lengths; floats are compared with them unrounded. A non-empty
/// `enumName` makes an integer value one of that enumeration's items (looked
/// up in `enums`, which may be null: then no enumeration exists), whatever
/// the editor kind. Text values are read up to their zero, at most 512 bytes.
int32_t CheckValue(const CEnumManager* enums, const FpdAttrValue& value, int32_t editorKind, float minimum,
                   float maximum, std::string_view enumName);

/// CheckValue with the attribute's editor kind, its range narrowed to float
/// and its enumeration name; a text value longer than a string attribute's
/// maximum fails as well, whatever the editor kind.
int32_t CheckAttrValue(const CEnumManager* enums, const FpdAttrValue& value, const CAttr& attr);
