// One device found by a broadcast scan, as the client hands it to
// IDetector::OnDeviceFound and the service host carries it in its shared
// memory. Plain record, 4-byte packing, little-endian; texts are narrow
// (UTF-8) and zero-terminated inside their fields.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 4)

struct FpdDeviceInfo {
    int32_t productNo;
    int32_t reserved4;
    char serialNumber[64];
    char remoteIp[64];        ///< the panel's dotted IPv4 address
    uint8_t config[512];      ///< the panel's configuration block, in its protocol's layout
    int32_t reserved648;
};

#pragma pack(pop)

static_assert(sizeof(FpdDeviceInfo) == 652);
static_assert(alignof(FpdDeviceInfo) == 4);
static_assert(offsetof(FpdDeviceInfo, productNo) == 0);
static_assert(offsetof(FpdDeviceInfo, reserved4) == 4);
static_assert(offsetof(FpdDeviceInfo, serialNumber) == 8);
static_assert(offsetof(FpdDeviceInfo, remoteIp) == 72);
static_assert(offsetof(FpdDeviceInfo, config) == 136);
static_assert(offsetof(FpdDeviceInfo, reserved648) == 648);
