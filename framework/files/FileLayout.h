// Byte layout of a work-directory data file, whose operations return the
// codes of fpd/FpdResult.h. A file is a 1024-byte header followed by blocks,
// each a 16-byte head (u32 payload length, 12 reserved zero bytes) and its
// payload. Every integer is little-endian and is read and written at these
// offsets, never by laying a structure over the bytes.
#pragma once

#include <cstdint>

constexpr uint32_t kFileHeaderSize = 1024;
constexpr uint32_t kBlockHeadSize = 16;
/// The block count is a u16 field.
constexpr uint32_t kMaxFileBlocks = 0xFFFF;

/// Header offsets and widths.
namespace FileHeader {
constexpr uint32_t kMagic = 0;            // u16, 0x4949 ("II")
constexpr uint32_t kTimeStamp = 2;        // text, 32 bytes
constexpr uint32_t kTimeStampWidth = 32;
constexpr uint32_t kFileType = 34;        // text, 64 bytes
constexpr uint32_t kFileTypeWidth = 64;
constexpr uint32_t kWord98 = 98;          // u16
constexpr uint32_t kShortText = 100;      // text, 32 bytes
constexpr uint32_t kShortTextWidth = 32;
constexpr uint32_t kLongText = 132;       // text, 256 bytes
constexpr uint32_t kLongTextWidth = 256;
constexpr uint32_t kHeaderSize = 388;     // u32, always 1024
constexpr uint32_t kDataSize = 392;       // u32, sum over the blocks of 16 + payload length
constexpr uint32_t kBlockCount = 396;     // u16
constexpr uint32_t kWord398 = 398;        // u16
constexpr uint32_t kWord400 = 400;        // u16
constexpr uint32_t kWidth = 402;          // u16
constexpr uint32_t kHeight = 404;         // u16
constexpr uint32_t kKindArea = 406;       // bytes of the file kind, up to the scrambled flag
constexpr uint32_t kKindAreaWidth = 616;
constexpr uint32_t kScrambled = 1022;     // u16, nonzero: every payload is scrambled

static_assert(kTimeStamp + kTimeStampWidth == kFileType);
static_assert(kFileType + kFileTypeWidth == kWord98);
static_assert(kShortText + kShortTextWidth == kLongText);
static_assert(kLongText + kLongTextWidth == kHeaderSize);
static_assert(kKindArea + kKindAreaWidth == kScrambled);
static_assert(kScrambled + 2 == kFileHeaderSize);
} // namespace FileHeader
