// The fields that the decoded configuration records of the two families of
// Q2 frames (Brisa's and Corvo's 512-byte blocks) share beyond those of every
// family (drivers/shared/proto/DeviceConfigRecordBase.h). Each family's
// DeviceConfigRecord derives from it and adds its own fields.
// Plain value type: copying copies every field. One thread at a time, or
// under the lock of whoever shares it.
#pragma once

#include <cstdint>
#include <string>

#include "drivers/shared/proto/DeviceConfigRecordBase.h"

namespace q2 {

/// The fields the records of the two families of Q2 frames (Brisa's and
/// Corvo's) hold beyond those of every family.
struct Q2DeviceConfigRecordBase : drv::DeviceConfigRecordBase {
    bool operator==(const Q2DeviceConfigRecordBase&) const = default;

    std::string McuVersion;
    std::string ProtocolVersion;
    int32_t AutoSleepIdleTime = 0; ///< minutes (the block holds seconds)
    int32_t Word46 = 0;
    int32_t Byte57 = 0;
    int32_t FreesyncCenterThreshold = 0;
    int32_t FreesyncEdgeThreshold = 0;
    int32_t HWGainEnable = 0;
    std::string ArmVersion;
    std::string KernelVersion;
    int32_t ImageChProtocol = 0;
    int32_t Word273 = 0;
    std::string SyncboxIP;
    int32_t FreesyncSubFlow = 0;
    int32_t Word279 = 0;
    int32_t OffsetBase = 0;
    int32_t FSyncParalClearTimes = 0;
    int32_t FSyncFastScanCpvCycle = 0;
    int32_t FSyncTriggerCheckTimeout = 0;
    int32_t FSyncSegmentThreshold = 0;
    int32_t FSyncLineThreshold = 0;
    int32_t FSyncFalseTriggerUnresponseStageTime = 0;
    int32_t FSyncParalClearLine = 0;
};

} // namespace q2
