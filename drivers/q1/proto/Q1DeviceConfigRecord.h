// DeviceConfigRecord (Q1): the panel's 256-byte configuration block decoded
// into numbers and texts (Q1DeviceConfigBlock.h converts between the two).
// The Q1 detector keeps four copies (user and factory, as read and to be
// written) and binds its device attributes to their fields, so a field's
// address is stable for the record's lifetime and the fields keep the order
// below. The eleven numbers named by their block position (Byte59 ...
// Byte131) show in no attribute: they are kept so that a decoded block
// encodes back unchanged.
//
// Texts are bytes in std::string: the version, address and time texts are
// ASCII the decoder made; the serial number holds the panel's bytes as they
// are.
// Plain value type: copying copies every field. One thread at a time, or
// under the lock of whoever shares it.
#pragma once

#include <cstdint>
#include <string>

namespace q1 {

struct DeviceConfigRecord {
    /// Every number 0, every text empty.
    DeviceConfigRecord() = default;
    /// Zeroes every number and empties every text.
    void Clear() { *this = DeviceConfigRecord(); }

    bool operator==(const DeviceConfigRecord&) const = default;

    int32_t ProductNo = 0;
    std::string MainVersion;
    std::string ReadVersion;
    std::string MasterBuildTime;
    std::string SlaveBuildTime;
    std::string McuBuildTime;
    int32_t RowPreDelayTime = 0;
    int32_t RowPostDelayTime = 0;
    int32_t IntegrateTime = 0;
    int32_t ZoomMode = 0;
    int32_t ExpEnable_SignalLevel = 0;
    int32_t SelfClearEnable = 0;
    int32_t SelfClearSpanTime = 0;
    int32_t SequenceIntervalTime = 0;
    int32_t TriggerMode = 0;
    int32_t Byte59 = 0; ///< unnamed value A
    int32_t TubeReadyTime = 0;
    int32_t Word69 = 0; ///< unnamed value B
    int32_t SetDelayTime = 0;
    int32_t Word73 = 0; ///< unnamed value C
    int32_t ExpWindowTime = 0;
    int32_t Word77 = 0; ///< unnamed value D
    int32_t SyncExpTime = 0;
    int32_t Word81 = 0; ///< unnamed value E
    float VT = 0.0f;    ///< volts (the block holds a raw 16-bit value)
    int32_t PGA = 0;
    int32_t Byte88 = 0; ///< unnamed value F
    int32_t PrepCapMode = 0;
    int32_t SelfCapEnable = 0;
    int32_t FluroSync = 0;
    int32_t SrcPort = 0;
    std::string SrcIP;
    std::string SrcMAC;
    int32_t DestPort = 0;
    std::string DestIP;
    std::string DestMAC;
    int32_t Byte117 = 0; ///< unnamed value G
    int32_t Byte118 = 0; ///< unnamed value H
    int32_t Byte119 = 0; ///< unnamed value I
    int32_t PreviewImgMode = 0;
    int32_t HWOffsetType = 0;
    int32_t AcquireDelayTime = 0;
    int32_t BinningMode = 0;
    int32_t Byte130 = 0; ///< unnamed value J
    int32_t Byte131 = 0; ///< unnamed value K
    int32_t ExpMode = 0;
    int32_t AecMainTime = 0;
    int32_t DynaOffsetGapTime = 0;
    int32_t DynaOffsetEnable = 0;
    int32_t ImagePktGapTime = 0;
    int32_t OutModeCapTrig = 0;
    int32_t HvgPrepOn = 0;
    int32_t HvgXRayEnable = 0;
    int32_t HvgXRayOn = 0;
    int32_t HvgXRaySyncOut = 0;
    int32_t HvgXRaySyncIn = 0;
    std::string CbxBuildTime;
    int32_t SubProductNo = 0;
    std::string SerialNo;
};

} // namespace q1
