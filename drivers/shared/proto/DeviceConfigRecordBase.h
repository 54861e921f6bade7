// The fields that the decoded configuration records of every panel family
// share, declared once, whatever the size of the family's block: a family's
// record derives from DeviceConfigRecordBase, directly or through its
// protocol's own base, and adds its own fields; each family's mapping
// decides where a field sits in its block and how it is converted.
//
// Fields named after their block bytes (Byte59, Word69, ...) are kept so
// that a decoded block encodes back unchanged; no attribute shows them.
// Texts are bytes in std::string, as the block holds them (version, address
// and time texts are ASCII the decoder made; the serial number is the
// panel's bytes, never converted).
// Plain value types: copying copies every field. One thread at a time, or
// under the lock of whoever shares it.
#pragma once

#include <cstdint>
#include <string>

namespace drv {

/// The fields every family's record holds.
struct DeviceConfigRecordBase {
    bool operator==(const DeviceConfigRecordBase&) const = default;

    int32_t ProductNo = 0;
    std::string MainVersion;
    std::string ReadVersion;
    std::string MasterBuildTime;
    std::string SlaveBuildTime;
    std::string McuBuildTime;
    int32_t IntegrateTime = 0;
    int32_t BinningMode = 0;
    int32_t ExpEnable_SignalLevel = 0;
    int32_t SelfClearEnable = 0;
    int32_t SelfClearSpanTime = 0;
    int32_t SequenceIntervalTime = 0;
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
    int32_t HvgPrepOn = 0;
    int32_t HvgXRayEnable = 0;
    int32_t HvgXRayOn = 0;
    int32_t HvgXRaySyncOut = 0;
    int32_t HvgXRaySyncIn = 0;
    std::string CbxBuildTime;
    int32_t SubProductNo = 0;
    std::string SerialNo;
};

} // namespace drv
