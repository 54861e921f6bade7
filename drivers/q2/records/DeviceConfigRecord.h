// DeviceConfigRecord: the panel's 512-byte configuration block decoded into
// numbers and texts (DeviceConfigMapping.h converts between the two). The
// detector keeps several copies (as read, to be written, snapshots) and binds
// its device attributes to their fields, so a field's address is stable for
// the record's lifetime and the fields keep the order below.
//
// Texts are bytes in std::string, as the block holds them (version and time
// texts are ASCII the decoder made; the serial number and product
// configuration code are the panel's bytes, never converted).
// Plain value type: copying copies every field. One thread at a time, or
// under the lock of whoever shares it.
#pragma once

#include <cstdint>
#include <string>

namespace q2 {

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

struct DeviceConfigRecord {
    /// Every number 0, every text empty.
    DeviceConfigRecord() = default;
    /// Zeroes every number and empties every text.
    void Clear() { *this = DeviceConfigRecord(); }

    bool operator==(const DeviceConfigRecord&) const = default;

    int32_t ProductNo = 0;
    std::string MainVersion;
    std::string ReadVersion;
    std::string McuVersion;
    std::string MasterBuildTime;
    std::string SlaveBuildTime;
    std::string McuBuildTime;
    std::string ProtocolVersion;
    std::string ShockMcuBuildTime;
    std::string ShockMcuVersion;
    int32_t Byte16 = 0;
    int32_t InnerSubFlow = 0;
    int32_t AutoWakeUpTime = 0;
    int32_t AutoSleepIdleTime = 0; ///< minutes (the block holds seconds)
    int32_t Word46 = 0;
    int32_t IntegrateTime = 0;
    int32_t BinningMode = 0;
    int32_t ExpEnable_SignalLevel = 0;
    int32_t SelfClearEnable = 0;
    int32_t SelfClearSpanTime = 0;
    int32_t SequenceIntervalTime = 0;
    int32_t Byte57 = 0;
    int32_t TriggerMode = 0;
    int32_t Byte59 = 0;
    int32_t TubeReadyTime = 0;
    int32_t Word69 = 0;
    int32_t SetDelayTime = 0;
    int32_t Word73 = 0;
    int32_t ExpWindowTime = 0;
    int32_t Word77 = 0;
    int32_t SyncExpTime = 0;
    int32_t Word81 = 0;
    float VT = 0.0f; ///< volts (the block holds a raw 16-bit value)
    int32_t PGA = 0;
    int32_t Byte88 = 0;
    int32_t PrepCapMode = 0;
    int32_t SelfCapEnable = 0;
    int32_t FluroSync = 0;
    int32_t SrcPort = 0;
    std::string SrcIP;
    std::string SrcMAC;
    int32_t DestPort = 0;
    std::string DestIP;
    std::string DestMAC;
    DeviceConfigTime ConfigTime;
    int32_t PreviewImgMode = 0;
    int32_t HWOffsetType = 0;
    int32_t AcquireDelayTime = 0;
    int32_t ZoomMode = 0;
    int32_t Byte130 = 0;
    int32_t Byte131 = 0;
    int32_t ExpMode = 0;
    int32_t AecMainTime = 0;
    int32_t DynaOffsetGapTime = 0;
    int32_t DynaOffsetEnable = 0;
    int32_t ImagePktGapTime = 0;
    int32_t FreesyncCenterThreshold = 0;
    int32_t FreesyncEdgeThreshold = 0;
    int32_t HWGainEnable = 0;
    int32_t HvgPrepOn = 0;
    int32_t HvgXRayEnable = 0;
    int32_t HvgXRayOn = 0;
    int32_t HvgXRaySyncOut = 0;
    int32_t HvgXRaySyncIn = 0;
    std::string CbxBuildTime;
    int32_t SubProductNo = 0;
    int32_t SubProductVersion = 0;
    std::string SerialNo;
    std::string ArmVersion;
    std::string KernelVersion;
    int32_t ImageChProtocol = 0;
    int32_t Word273 = 0;
    std::string SyncboxIP;
    int32_t FreesyncSubFlow = 0;
    int32_t SoftwareSubFlow = 0;
    int32_t LongSerial = 0; ///< 1: the serial number has 19 characters, else 13
    int32_t Word279 = 0;
    int32_t OffsetBase = 0;
    int32_t FSyncParalClearTimes = 0;
    int32_t FSyncFastScanCpvCycle = 0;
    int32_t FSyncTriggerCheckTimeout = 0;
    int32_t FSyncSegmentThreshold = 0;
    int32_t FSyncLineThreshold = 0;
    int32_t FSyncFalseTriggerUnresponseStageTime = 0;
    int32_t FSyncParalClearLine = 0;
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
