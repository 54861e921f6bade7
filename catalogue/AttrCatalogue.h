// The built-in attribute catalogue: one constant row per attribute definition.
// Every driver carries the same rows; the attribute manager turns each into a CAttr.
#pragma once

#include <cstdint>
#include <span>

namespace catalogue {

/// One attribute definition: the sixteen values that CAttr::Init takes, in its
/// argument order. A literal type, so rows live in constant arrays. The texts are
/// plain ASCII in static storage and live as long as the program.
struct AttrDefinition {
    int32_t id;          ///< 1..5999, unique; the slot of the attribute manager's table
    int32_t kind;        ///< 0 run-time state of the driver, 1 configuration item, 2 device value of the panel
    int32_t dataType;    ///< 0 int, 1 float, 2 double, 3 string, 4 enumeration value held as int
    int32_t access;      ///< 2 clients may write it; 0 and 1 they may not
    int32_t scale;       ///< display scale code, only carried
    int32_t precision;   ///< display precision code, handed to clients
    int32_t editorKind;  ///< 0 none, 1 edit field, 2 selection list, 3 path, 4 IPv4 address, 6 serial-number text
    double minimum;      ///< lower bound of the value, or of a string's length
    double maximum;      ///< upper bound of the value, or of a string's length
    double defaultValue; ///< initial value of a numeric attribute; 0 for every string
    const char* category;     ///< group; for a configuration item its "config.ini" section
    const char* key;          ///< unique name; for a configuration item its "config.ini" key
    const char* displayName;  ///< short label
    const char* description;  ///< one-line explanation
    const char* unit;         ///< unit text, or empty
    const char* enumName;     ///< enumeration of the enumeration catalogue, or empty
};

/// Every attribute definition of the catalogue, in ascending id order.
/// Constant static data; any thread, any time.
std::span<const AttrDefinition> AttrCatalogue();

} // namespace catalogue
