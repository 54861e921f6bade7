// DeviceConfigRecord (Q1): the panel's 256-byte configuration block decoded
// into numbers and texts (Q1DeviceConfigBlock.h converts between the two).
// The fields every panel family's record holds are those of
// drv::DeviceConfigRecordBase (drivers/shared/proto/DeviceConfigRecordBase.h);
// the Q1 form adds its own below. The Q1 detector keeps four copies (user and factory, as read and to
// be written) and binds its device attributes to their fields, so a field's
// address is stable for the record's lifetime. The eleven numbers named by
// their block position (Byte59 ... Byte131) show in no attribute: they are
// kept so that a decoded block encodes back unchanged.
//
// Texts are bytes in std::string: the version, address and time texts are
// ASCII the decoder made; the serial number holds the panel's bytes as they
// are.
// Plain value type: copying copies every field. One thread at a time, or
// under the lock of whoever shares it.
#pragma once

#include <cstdint>

#include "drivers/shared/proto/DeviceConfigRecordBase.h"

namespace q1 {

struct DeviceConfigRecord : drv::DeviceConfigRecordBase {
    /// Every number 0, every text empty.
    DeviceConfigRecord() = default;
    /// Zeroes every number and empties every text.
    void Clear() { *this = DeviceConfigRecord(); }

    bool operator==(const DeviceConfigRecord&) const = default;

    int32_t RowPreDelayTime = 0;
    int32_t RowPostDelayTime = 0;
    int32_t Byte117 = 0; ///< unnamed value G
    int32_t Byte118 = 0; ///< unnamed value H
    int32_t Byte119 = 0; ///< unnamed value I
    int32_t OutModeCapTrig = 0;
};

} // namespace q1
