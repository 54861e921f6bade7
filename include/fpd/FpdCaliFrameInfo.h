// The record that accompanies each raw frame to the calibration plug-in's
// CorrectImage and comes back with the corrected frame. 128 bytes, packed
// to the byte (the image id is unaligned at 55), little-endian; the driver
// zero-fills it before it sets its fields.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

struct FpdCaliFrameInfo {
    uint32_t frameNumber;
    uint32_t frameKind;       ///< the frame's data prefix, e.g. 0xAB22; 0x11 preview
    uint32_t exposureDelay;   ///< ms, set by the driver
    uint16_t exposureLine;    ///< 0xFFFF when not set
    uint16_t reserved14;
    uint32_t firstPacketTick; ///< a driver value (tick of the first packet, or 0)
    uint16_t averageValue;    ///< set by the plug-in; image tag 32787
    uint16_t centreValue;     ///< set by the plug-in; image tag 32788
    uint32_t correctFlag;     ///< set by the plug-in; image tag 32780
    uint8_t exposureStatus;   ///< 0xFF when not set
    uint8_t reserved29[15];
    uint8_t flag;
    uint8_t reserved45[10];
    uint32_t imageId;
    uint8_t reserved59[69];
};

#pragma pack(pop)

static_assert(sizeof(FpdCaliFrameInfo) == 128);
static_assert(alignof(FpdCaliFrameInfo) == 1);
static_assert(offsetof(FpdCaliFrameInfo, frameNumber) == 0);
static_assert(offsetof(FpdCaliFrameInfo, frameKind) == 4);
static_assert(offsetof(FpdCaliFrameInfo, exposureDelay) == 8);
static_assert(offsetof(FpdCaliFrameInfo, exposureLine) == 12);
static_assert(offsetof(FpdCaliFrameInfo, reserved14) == 14);
static_assert(offsetof(FpdCaliFrameInfo, firstPacketTick) == 16);
static_assert(offsetof(FpdCaliFrameInfo, averageValue) == 20);
static_assert(offsetof(FpdCaliFrameInfo, centreValue) == 22);
static_assert(offsetof(FpdCaliFrameInfo, correctFlag) == 24);
static_assert(offsetof(FpdCaliFrameInfo, exposureStatus) == 28);
static_assert(offsetof(FpdCaliFrameInfo, flag) == 44);
static_assert(offsetof(FpdCaliFrameInfo, imageId) == 55);
