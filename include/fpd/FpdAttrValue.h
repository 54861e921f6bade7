// The value records of the driver interface: one typed value (FpdAttrValue)
// and an id paired with a value (FpdAttrEntry). They carry attribute values,
// command parameter values, connection parameters and image properties to
// clients, to the service host's shared memory and to the plug-ins.
//
// Plain records, 4-byte packing, little-endian. Texts are narrow (UTF-8 on
// this platform), zero-filled after the text; a text of 512 bytes fills the
// whole field and has no terminating zero, so read it with its bound.
#pragma once

#include <cstddef>
#include <cstdint>

/// Value types of FpdAttrValue::type.
enum : int32_t {
    FpdValueType_Int = 0,
    FpdValueType_Float = 1,
    FpdValueType_Text = 2,
};

/// Size of the text field of FpdAttrValue in bytes.
constexpr size_t kFpdAttrTextSize = 512;

#pragma pack(push, 4)

/// One value: only the field selected by `type` is meaningful.
struct FpdAttrValue {
    int32_t type;                  ///< FpdValueType_Int, _Float or _Text
    int32_t intValue;              ///< used when type is FpdValueType_Int
    float floatValue;              ///< used when type is FpdValueType_Float
    char text[kFpdAttrTextSize];   ///< used when type is FpdValueType_Text
};

/// An id with a value: an attribute id, or a TIFF tag for image properties.
struct FpdAttrEntry {
    int32_t id;
    FpdAttrValue value;
};

#pragma pack(pop)

static_assert(sizeof(float) == 4, "float must be 32 bits");
static_assert(sizeof(FpdAttrValue) == 524);
static_assert(alignof(FpdAttrValue) == 4);
static_assert(offsetof(FpdAttrValue, type) == 0);
static_assert(offsetof(FpdAttrValue, intValue) == 4);
static_assert(offsetof(FpdAttrValue, floatValue) == 8);
static_assert(offsetof(FpdAttrValue, text) == 12);

static_assert(sizeof(FpdAttrEntry) == 528);
static_assert(offsetof(FpdAttrEntry, id) == 0);
static_assert(offsetof(FpdAttrEntry, value) == 4);
