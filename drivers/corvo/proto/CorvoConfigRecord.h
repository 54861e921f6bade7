// DeviceConfigRecord (Corvo form): the panel's 512-byte configuration block
// as the Corvo driver decodes it, one field per value it keeps, in the
// block's order. The detector keeps four copies (user and factory, as read
// and as the client edits them) and binds its device attributes to their
// fields, so a field's address is stable for the record's lifetime. Fields
// named after their block bytes are kept but shown by no attribute.
//
// Texts are UTF-8 in std::string. Plain value type: copying copies every
// field, and a copy onto itself changes nothing. One thread at a time, or
// under the lock of whoever shares it.
#pragma once

#include <cstdint>
#include <string>

namespace corvo {

struct DeviceConfigRecord {
    /// Every number 0, every text empty.
    DeviceConfigRecord() = default;
    /// Zeroes every number and empties every text.
    void Reset() { *this = DeviceConfigRecord(); }

    bool operator==(const DeviceConfigRecord&) const = default;

    // 1-2. Identity and versions.
    int32_t ProductNo = 0;
    std::string MainVersion;
    std::string ReadVersion;
    std::string McuVersion;
    std::string MasterBuildTime;
    std::string SlaveBuildTime;
    std::string McuBuildTime;
    std::string ProtocolVersion;
    // 3-5. Row timing and sleep.
    int32_t RowPreDelayTime = 0;
    int32_t RowPostDelayTime = 0;
    int32_t AutoSleepIdleTime = 0;
    int32_t Word46 = 0;
    // 6-7. Exposure.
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
    // 8. Sensor and capture.
    float VT = 0.0f;
    int32_t PGA = 0;
    int32_t Byte88 = 0;
    int32_t PrepCapMode = 0;
    int32_t SelfCapEnable = 0;
    int32_t FluroSync = 0;
    int32_t SrcPort = 0;
    // 9. Addresses.
    std::string SrcIP;
    std::string SrcMAC;
    int32_t DestPort = 0;
    std::string DestIP;
    std::string DestMAC;
    // 10. The block's date: the year in full (1900 + byte 0x75).
    int32_t ConfigYear = 0;
    int32_t ConfigMonth = 0;
    int32_t ConfigDay = 0;
    // 11. Image modes.
    int32_t PreviewImgMode = 0;
    int32_t HWOffsetType = 0;
    int32_t AcquireDelayTime = 0;
    int32_t ZoomMode = 0;
    int32_t Byte130 = 0;
    int32_t Byte131 = 0;
    // 12. Exposure control and generator lines.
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
    // 13. Control box and serial number.
    std::string CbxBuildTime;
    int32_t SubProductNo = 0;
    std::string SerialNo;
    std::string ArmVersion;
    std::string KernelVersion;
    // 14. Image channel.
    int32_t ImageChProtocol = 0;
    int32_t Word273 = 0;
    std::string SyncboxIP;
    // 15. Free-sync sub-flow and offset base.
    int32_t FreesyncSubFlow = 0;
    int32_t Word279 = 0;
    int32_t OffsetBase = 0;
    // 16. Free-sync tuning (factory record only).
    int32_t FSyncParalClearTimes = 0;
    int32_t FSyncFastScanCpvCycle = 0;
    int32_t FSyncTriggerCheckTimeout = 0;
    int32_t FSyncSegmentThreshold = 0;
    int32_t FSyncLineThreshold = 0;
    int32_t FSyncFalseTriggerUnresponseStageTime = 0;
    int32_t FSyncParalClearLine = 0;
};

} // namespace corvo
