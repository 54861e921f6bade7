// How detctl shows a value's meaning to a person: the enumeration item's name
// beside a number, ranges of integers as integers, and the reason a value was
// refused with 20 in words. Read from the built-in enumeration catalogue and
// the attribute or parameter description; stateless, any thread.
#pragma once

#include <cstdint>
#include <string>

#include "fpd/FpdAttrValue.h"

/// The name of item `value` of enumeration `enumName`, or "" when it has none.
std::string EnumItemName(const std::string& enumName, int32_t value);

/// Every item of `enumName` as "0=Enm_LogLevel_Trace,1=...", or "".
std::string EnumItemList(const std::string& enumName);

/// A bound of a description: an integer for an int value type (a float
/// narrowed from 2147483647 shows as 2147483647), otherwise as %g.
std::string BoundText(float bound, int32_t valueType);

/// The name `attrs` and `cmds` give a value type: "int", "float", "text".
const char* ValueTypeName(int32_t valueType);

/// A command's parameter as `cmds` lists it: name=type[min..max] with
/// ",enumeration" before the ']' when it has one ("eLogLevel=int[0..4,Enm_LogLevel]");
/// a data block's type is "block".
std::string ParamText(const std::string& name, bool isBlock, int32_t valueType, float minimum, float maximum,
                      const std::string& enumName);

/// Why a value that the check refused with 20 was refused, in words
/// ("70000 is outside the range 0..65535", "Enm_COF_PGA_Reserved (0) is
/// outside the range 1..31", "7 is not an item of ..."); "" when the
/// description shows no reason. `text` is the value as the user gave it.
std::string RefusalReason(const std::string& text, const FpdAttrValue& value, int32_t editorKind, float minimum,
                          float maximum, const std::string& enumName);
