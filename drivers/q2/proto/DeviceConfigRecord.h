// DeviceConfigRecord: the panel's 512-byte configuration block decoded into
// numbers and texts (DeviceConfigMapping.h converts between the two). The
// fields Corvo's record holds too are Q2DeviceConfigRecordBase's
// (drivers/q2/proto/Q2DeviceConfigRecordBase.h); Brisa's adds its own below.
// The detector keeps several copies (as read, to be written, snapshots) and
// binds its device attributes to their fields, so a field's address is
// stable for the record's lifetime.
//
// Texts are bytes in std::string, as the block holds them (version and time
// texts are ASCII the decoder made; the serial number and product
// configuration code are the panel's bytes, never converted).
// Plain value type: copying copies every field. One thread at a time, or
// under the lock of whoever shares it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "drivers/q2/proto/Q2DeviceConfigRecordBase.h"

namespace q2 {

/// The serial number's lengths: 13 characters, or 19 when LongSerial is 1.
inline constexpr size_t kShortSerialLength = 13;
inline constexpr size_t kLongSerialLength = 19;

/// The block's time stamp (bytes 117-122): the year in full (1900 + byte).
struct DeviceConfigTime {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;

    bool operator==(const DeviceConfigTime&) const = default;
};

struct DeviceConfigRecord : Q2DeviceConfigRecordBase {
    /// Every number 0, every text empty.
    DeviceConfigRecord() = default;
    /// Zeroes every number and empties every text.
    void Clear() { *this = DeviceConfigRecord(); }

    bool operator==(const DeviceConfigRecord&) const = default;

    std::string ShockMcuBuildTime;
    std::string ShockMcuVersion;
    int32_t Byte16 = 0;
    int32_t InnerSubFlow = 0;
    int32_t AutoWakeUpTime = 0;
    DeviceConfigTime ConfigTime;
    int32_t SubProductVersion = 0;
    int32_t SoftwareSubFlow = 0;
    int32_t LongSerial = 0; ///< 1: the serial number has 19 characters, else 13
    int32_t LowPowerWarnThreshold = 0;
    int32_t ShutDownWarnThreshold = 0;
    std::string MainMBCpuVersion;
    std::string MainMBCpuBuildTime;
    int32_t AutoPowerOffTimeOut = 0; ///< written to the block, never read from it
    std::string DHCP_StaticIP;
    int32_t CofPGA = 0;
    int32_t WarningTemperature = 0;
    int32_t PowerOffTemperature = 0;
    std::string ProductConfigCode;
    int32_t Test1 = 0;
    int32_t Test2 = 0;
    int32_t Test3 = 0;
    int32_t Test4 = 0;
    int32_t Test5 = 0;
    int32_t Test6 = 0;
    int32_t Test7 = 0;
    int32_t Test8 = 0;
    int32_t Test9 = 0;
    int32_t Test10 = 0;
    int32_t Test11 = 0;
    int32_t Test12 = 0;
    int32_t Test13 = 0;
    int32_t Test14 = 0;
    int32_t Test15 = 0;
    int32_t Test16 = 0;
    int32_t Debug1 = 0;
    int32_t Debug2 = 0;
    int32_t Debug3 = 0;
    int32_t Debug4 = 0;
    int32_t Debug5 = 0;
    int32_t Debug6 = 0;
    int32_t Debug7 = 0;
    int32_t Debug8 = 0;
    int32_t Debug9 = 0;
    int32_t Debug10 = 0;
    int32_t Debug11 = 0;
    int32_t Debug12 = 0;
    int32_t Debug13 = 0;
    int32_t Debug14 = 0;
    int32_t Debug15 = 0;
    int32_t Debug16 = 0;
    int32_t Debug17 = 0;
    int32_t Debug18 = 0;
    int32_t Debug19 = 0;
    int32_t Debug20 = 0;
    int32_t Debug21 = 0;
    int32_t Debug22 = 0;
    int32_t Debug23 = 0;
    int32_t Debug24 = 0;
    int32_t Debug25 = 0;
    int32_t Debug26 = 0;
    int32_t Debug27 = 0;
    int32_t Debug28 = 0;
    int32_t Debug29 = 0;
    int32_t Debug30 = 0;
    int32_t Debug31 = 0;
    int32_t Debug32 = 0;
};

} // namespace q2
