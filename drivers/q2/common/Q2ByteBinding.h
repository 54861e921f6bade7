// Binding an int or enumeration attribute to one byte of a driver's buffer
// (a byte of the panel's read-out record), so that reading the attribute
// reads the byte and writing it stores the value's low byte. The byte is
// read and written atomically (relaxed); the buffer must outlive the
// attribute manager's use of it.
#pragma once

#include <cstdint>

class CAttr;

namespace q2 {

/// Points `attr` at `byte`: false, and nothing bound, for a null attribute
/// or one that is neither int nor enumeration.
bool BindAttrToByte(CAttr* attr, uint8_t* byte);

} // namespace q2
