// How detctl reads a value from the command line: a decimal number, a float,
// a text, or for an attribute or parameter with an enumeration the item's
// name as `get` prints it (Enm_Off). Stateless, any thread.
#pragma once

#include <cstdint>
#include <string>

#include "fpd/FpdAttrValue.h"

/// Reads `text` as a value of `valueType` (FpdValueType_*); an int value
/// with an enumeration `enumName` takes an item's name as well. False when
/// it is none of these.
bool ParseValueText(const std::string& text, int32_t valueType, const std::string& enumName, FpdAttrValue& out);

/// What a value of `valueType` must look like, for a usage error.
std::string ExpectedValueText(int32_t valueType, const std::string& enumName);
