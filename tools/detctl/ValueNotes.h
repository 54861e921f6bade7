// How detctl shows a value's meaning to a person: the enumeration item's name
// beside a number, ranges of integers as integers, and the reason a value was
// refused with 20 in words. Read from the built-in enumeration catalogue and
// the attribute or parameter description; stateless, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/CommandCatalogue.h"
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

/// Each parameter of catalogue command `row` as `cmds` lists it
/// ("eLogLevel=int[0..4,Enm_LogLevel]").
std::vector<std::string> CatalogueParamTexts(const catalogue::CommandRow& row);

/// What a parameter count that does not fit names: "KEY takes N
/// parameter(s)", then ": " and `params` (each as `cmds` lists it) when
/// there are some.
std::string ParamCountText(const std::string& key, const std::vector<std::string>& params);

/// The catalogue command that gives attribute `attrKey` its value, or null:
/// the one command with a parameter of the attribute's enumeration, where no
/// other attribute has that enumeration (Cfg_LogLevel and Cmd_SetLogLevel
/// alone share Enm_LogLevel). An enumeration that many attributes share,
/// such as Enm_Switch, links none.
const catalogue::CommandRow* CommandSettingAttr(const std::string& attrKey);

/// Why a value that the check refused with 20 was refused, in words
/// ("70000 is outside the range 0..65535", "Enm_COF_PGA_Reserved (0) is
/// outside the range 1..31", "7 is not an item of ..."); "" when the
/// description shows no reason. `text` is the value as the user gave it.
std::string RefusalReason(const std::string& text, const FpdAttrValue& value, int32_t editorKind, float minimum,
                          float maximum, const std::string& enumName);
