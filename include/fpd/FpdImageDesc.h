// The image descriptor, the data of the image events 1001 (image), 1002
// (preview) and 1012 (retransferred image). The pixels and the property
// records belong to the driver and are valid only during the event callback.
// 32 bytes, 4-byte packing, little-endian; the 8-byte pointers sit at
// offsets 12 and 24.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fpd/FpdAttrValue.h"

#pragma pack(push, 4)

struct FpdImageDesc {
    int32_t width;            ///< pixels per row
    int32_t height;           ///< rows
    int32_t bytesPerPixel;    ///< always 2
    uint16_t* pixels;         ///< width x height values, row after row
    int32_t propertyCount;
    FpdAttrEntry* properties; ///< `propertyCount` records keyed by TIFF tag
};

#pragma pack(pop)

static_assert(sizeof(void*) == 8, "the kit is built for 64-bit targets only");
static_assert(sizeof(FpdImageDesc) == 32);
static_assert(alignof(FpdImageDesc) == 4);
static_assert(offsetof(FpdImageDesc, width) == 0);
static_assert(offsetof(FpdImageDesc, height) == 4);
static_assert(offsetof(FpdImageDesc, bytesPerPixel) == 8);
static_assert(offsetof(FpdImageDesc, pixels) == 12);
static_assert(offsetof(FpdImageDesc, propertyCount) == 20);
static_assert(offsetof(FpdImageDesc, properties) == 24);
