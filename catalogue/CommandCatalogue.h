// The built-in commands and their parameters as constant rows. Read-only data
// of static storage duration: any thread may read them. The command manager
// copies them, because range overrides change a detector's copy in place.
#pragma once

#include <cstdint>
#include <span>

namespace catalogue {

/// Value types a parameter carries (the attribute value types; no command
/// takes a float).
inline constexpr int32_t kInt = 0;
inline constexpr int32_t kString = 2;

/// Editor kinds, as for attributes.
inline constexpr int32_t kEditorNone = 0;
inline constexpr int32_t kEditorEdit = 1; ///< a number, or a text length, within minimum..maximum
inline constexpr int32_t kEditorList = 2; ///< a value of the named enumeration
inline constexpr int32_t kEditorPath = 3; ///< a file or folder path

/// One parameter of a command. A data-block parameter has type kInt and
/// pointerFlag 1. The enumeration flag is not stored: it follows from
/// `enumeration` (see EnumerationFlag).
struct CommandParamRow
{
    int32_t type;
    int32_t pointerFlag;
    float minimum;
    float maximum;
    const char* name;
    const char* enumeration; ///< key of an enumeration, or ""
    int32_t editorKind;
};

/// One command with its parameters in call order.
struct CommandRow
{
    int32_t id;
    const char* key;
    std::span<const CommandParamRow> params;
};

/// The enumeration flag of a parameter record: 1 when it names an enumeration.
constexpr int32_t EnumerationFlag(const CommandParamRow& param)
{
    return param.enumeration[0] != '\0' ? 1 : 0;
}

/// Every command, in ascending order of id (the order clients list them in).
std::span<const CommandRow> CommandRows();

} // namespace catalogue
