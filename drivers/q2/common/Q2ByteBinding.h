// Binding an int or enumeration attribute to one byte of a driver's buffer
// (a byte of the panel's read-out record), so that reading the attribute
// reads the byte and writing it stores the value's low byte. The byte is
// read and written atomically (relaxed); the buffer must outlive the
// attribute manager's use of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CAttr;
class CAttrManager;

namespace q2 {

/// Points `attr` at `byte`: false, and nothing bound, for a null attribute
/// or one that is neither int nor enumeration.
bool BindAttrToByte(CAttr* attr, uint8_t* byte);

/// Binds the two attributes that show bytes of the panel's hardware-function
/// read-out (at least 4 bytes): Attr_RdResult_OutExpState its byte 2,
/// Attr_RdResult_AutoSleepState its byte 3. Returns the keys that could not
/// be bound.
std::vector<std::string> BindReadoutBytes(const CAttrManager& attrs, uint8_t* readout);

} // namespace q2
