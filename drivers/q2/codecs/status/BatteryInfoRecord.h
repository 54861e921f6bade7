// BatteryInfoRecord: the panel's battery data, decoded from its 128-byte
// battery information record. Ten fields are bound to the Attr_Battery_
// attributes; the others are only logged.
//
// Threads: as WifiConfigRecord.
#pragma once

#include <cstdint>
#include <string>

namespace q2 {

struct BatteryInfoRecord {
    std::string serialNumber;
    float temperature = 0;       ///< degrees Celsius
    int32_t voltage = 0;         ///< mV
    int32_t current = 0;         ///< mA
    int32_t avgCurrent = 0;      ///< mA
    int32_t relativeStateOfCharge = 0; ///< percent
    int32_t absoluteStateOfCharge = 0; ///< percent
    int32_t remainingCapacity = 0;     ///< mAh
    int32_t fullChargeCapacity = 0;    ///< mAh
    int32_t runTimeToEmpty = 0;  ///< minutes
    int32_t avgTimeToEmpty = 0;  ///< minutes
    int32_t avgTimeToFull = 0;   ///< minutes
    int32_t chargingCurrent = 0; ///< mA
    int32_t chargingVoltage = 0; ///< mV
    int32_t cycleCount = 0;
    int32_t designCapacity = 0;  ///< mAh
    int32_t designVoltage = 0;   ///< mV
    int32_t manufacturerCode = 0;
    int32_t manufactureDate = 0;
    std::string deviceName;
    int32_t cellVoltage4 = 0;    ///< mV
    int32_t cellVoltage3 = 0;
    int32_t cellVoltage2 = 0;
    int32_t cellVoltage1 = 0;
    std::string chargingStatus;  ///< eight hexadecimal digits
    int32_t stateOfHealth = 0;
    std::string reserved;        ///< 66 hexadecimal digits
};

} // namespace q2
