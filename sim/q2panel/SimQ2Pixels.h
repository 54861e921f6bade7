// The pixels of the simulated Q2 panel's frames, for exact comparison in
// tests: the full image of frame number `frame` holds SimQ2Pixel(x, y,
// frame) at column x, row y, masked to the product's bit depth; a preview
// frame holds the full image's pixel (x * d, y * d) of its own frame number,
// d being the preview divisor.
//
// A linear function with odd factors, so that a misplaced row, a mirrored
// block, a reversed packet or a wrong frame never gives the same value at
// image sizes below 65,536 pixels a side. Cheap enough to stream large
// frames at speed. Header only; any thread.
#pragma once

#include <cstdint>

namespace simq2 {

inline constexpr uint16_t SimQ2Pixel(uint32_t x, uint32_t y, uint32_t frame)
{
    return static_cast<uint16_t>(x * 0x02F1u + y * 0x1F3Fu + frame * 0x09E3u + 0x1234u);
}

/// The mask of a bit depth (all 16 bits for 16 or more).
inline constexpr uint16_t SimQ2PixelMask(int32_t bitDepth)
{
    return bitDepth >= 16 || bitDepth <= 0 ? uint16_t{0xFFFF} : static_cast<uint16_t>((1u << bitDepth) - 1u);
}

/// The value a pixel of a full frame has on the wire.
inline constexpr uint16_t SimQ2FullPixel(uint32_t x, uint32_t y, uint32_t frame, int32_t bitDepth)
{
    return static_cast<uint16_t>(SimQ2Pixel(x, y, frame) & SimQ2PixelMask(bitDepth));
}

/// The value a pixel of a preview frame has on the wire.
inline constexpr uint16_t SimQ2PreviewPixel(uint32_t x, uint32_t y, uint32_t frame, uint32_t divisor, int32_t bitDepth)
{
    return SimQ2FullPixel(x * divisor, y * divisor, frame, bitDepth);
}

} // namespace simq2
