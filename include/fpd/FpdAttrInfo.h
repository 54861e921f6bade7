// The description of one attribute, as IDetector::GetAttrInfo fills it.
// Plain record, 4-byte packing, little-endian; every text is narrow (UTF-8)
// and zero-terminated inside its field.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 4)

struct FpdAttrInfo {
    int32_t id;
    int32_t valueType;        ///< FpdValueType_* of the attribute's data type
    int32_t isConfigItem;     ///< 1 for an item of "config.ini", else 0
    int32_t isWritable;       ///< 1 when a client may write it, else 0
    int32_t isEnum;           ///< 1 for an enumeration value, else 0
    int32_t precision;        ///< display precision code
    float minimum;
    float maximum;
    char category[128];
    char key[128];            ///< e.g. "Cfg_LogLevel"
    char displayName[128];
    char unit[128];
    char description[256];
    char enumName[128];       ///< e.g. "Enm_LogLevel", or empty
    int32_t editorKind;       ///< 0 none, 1 edit, 2 list, 3 path, 4 IPv4, 6 serial number
};

#pragma pack(pop)

static_assert(sizeof(FpdAttrInfo) == 932);
static_assert(alignof(FpdAttrInfo) == 4);
static_assert(offsetof(FpdAttrInfo, id) == 0);
static_assert(offsetof(FpdAttrInfo, valueType) == 4);
static_assert(offsetof(FpdAttrInfo, isConfigItem) == 8);
static_assert(offsetof(FpdAttrInfo, isWritable) == 12);
static_assert(offsetof(FpdAttrInfo, isEnum) == 16);
static_assert(offsetof(FpdAttrInfo, precision) == 20);
static_assert(offsetof(FpdAttrInfo, minimum) == 24);
static_assert(offsetof(FpdAttrInfo, maximum) == 28);
static_assert(offsetof(FpdAttrInfo, category) == 32);
static_assert(offsetof(FpdAttrInfo, key) == 160);
static_assert(offsetof(FpdAttrInfo, displayName) == 288);
static_assert(offsetof(FpdAttrInfo, unit) == 416);
static_assert(offsetof(FpdAttrInfo, description) == 544);
static_assert(offsetof(FpdAttrInfo, enumName) == 800);
static_assert(offsetof(FpdAttrInfo, editorKind) == 928);
