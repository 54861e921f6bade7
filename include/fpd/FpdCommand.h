// The command records of the driver interface: one IDetector::Invoke
// parameter (FpdParam), one command of the command list (FpdCmdInfo) and the
// description of one command parameter (FpdCmdParamInfo).
// Plain records, 4-byte packing, little-endian; texts are narrow (UTF-8) and
// zero-terminated inside their fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fpd/FpdAttrValue.h"

/// Kinds of FpdParam::kind.
enum : int32_t {
    FpdParamKind_Value = 0,   ///< the value is in FpdParam::value
    FpdParamKind_Block = 100, ///< the parameter is the data block at FpdParam::block
};

#pragma pack(push, 4)

/// One Invoke parameter. The block belongs to the caller and is valid only
/// during the call. The 8-byte pointer sits at offset 532 (4-byte packing).
struct FpdParam {
    int32_t kind;             ///< FpdParamKind_Value or FpdParamKind_Block
    FpdAttrValue value;       ///< type and value of a value parameter
    int32_t blockLength;      ///< bytes in the data block
    void* block;              ///< address of the data block
};

/// One command of the command list.
struct FpdCmdInfo {
    int32_t id;
    char key[128];            ///< e.g. "Cmd_Connect"
};

/// One command parameter, as IDetector::GetCmdParamInfo fills it.
struct FpdCmdParamInfo {
    int32_t valueType;        ///< FpdValueType_*
    int32_t isPointer;        ///< 1 when the parameter is a data block
    int32_t isEnum;           ///< 1 when enumName is not empty
    float minimum;
    float maximum;
    char name[128];           ///< e.g. "eLogLevel"
    char enumName[128];       ///< or empty
    char reserved[128];       ///< not written
    int32_t editorKind;       ///< the editor kinds of FpdAttrInfo
};

#pragma pack(pop)

static_assert(sizeof(void*) == 8, "the kit is built for 64-bit targets only");

static_assert(sizeof(FpdParam) == 540);
static_assert(alignof(FpdParam) == 4);
static_assert(offsetof(FpdParam, kind) == 0);
static_assert(offsetof(FpdParam, value) == 4);
static_assert(offsetof(FpdParam, blockLength) == 528);
static_assert(offsetof(FpdParam, block) == 532);

static_assert(sizeof(FpdCmdInfo) == 132);
static_assert(offsetof(FpdCmdInfo, id) == 0);
static_assert(offsetof(FpdCmdInfo, key) == 4);

static_assert(sizeof(FpdCmdParamInfo) == 408);
static_assert(offsetof(FpdCmdParamInfo, valueType) == 0);
static_assert(offsetof(FpdCmdParamInfo, isPointer) == 4);
static_assert(offsetof(FpdCmdParamInfo, isEnum) == 8);
static_assert(offsetof(FpdCmdParamInfo, minimum) == 12);
static_assert(offsetof(FpdCmdParamInfo, maximum) == 16);
static_assert(offsetof(FpdCmdParamInfo, name) == 20);
static_assert(offsetof(FpdCmdParamInfo, enumName) == 148);
static_assert(offsetof(FpdCmdParamInfo, reserved) == 276);
static_assert(offsetof(FpdCmdParamInfo, editorKind) == 404);
