// DeviceConfigRecord (Corvo form): the panel's 512-byte configuration block
// as the Corvo driver decodes it, one field per value it keeps. The fields
// Brisa's record holds too are Q2DeviceConfigRecordBase's
// (drivers/q2/proto/Q2DeviceConfigRecordBase.h); the Corvo form adds the row
// timing and the block's date. The detector keeps four copies (user and
// factory, as read and as the client edits them) and binds its device
// attributes to their fields, so a field's address is stable for the
// record's lifetime. Fields named after their block bytes are kept but shown
// by no attribute.
//
// Texts are UTF-8 in std::string. Plain value type: copying copies every
// field, and a copy onto itself changes nothing. One thread at a time, or
// under the lock of whoever shares it.
#pragma once

#include <cstdint>

#include "drivers/q2/proto/Q2DeviceConfigRecordBase.h"

namespace corvo {

struct DeviceConfigRecord : q2::Q2DeviceConfigRecordBase {
    /// Every number 0, every text empty.
    DeviceConfigRecord() = default;
    /// Zeroes every number and empties every text.
    void Reset() { *this = DeviceConfigRecord(); }

    bool operator==(const DeviceConfigRecord&) const = default;

    // Row timing.
    int32_t RowPreDelayTime = 0;
    int32_t RowPostDelayTime = 0;
    // The block's date: the year in full (1900 + byte 0x75).
    int32_t ConfigYear = 0;
    int32_t ConfigMonth = 0;
    int32_t ConfigDay = 0;
};

} // namespace corvo
