// The pixels of the simulated panels' frames, for exact comparison in
// tests: the full image of frame number `frame` holds SimPixel(x, y, frame)
// at column x, row y, masked to the product's bit depth.
//
// A linear function with odd factors, so that a misplaced row, a mirrored
// block, a reversed packet or a wrong frame never gives the same value at
// image sizes below 65,536 pixels a side. Cheap enough to stream large
// frames at speed. Shared by the panel families; header only; any thread.
#pragma once

#include <cstdint>

namespace simcore {

inline constexpr uint16_t SimPixel(uint32_t x, uint32_t y, uint32_t frame)
{
    return static_cast<uint16_t>(x * 0x02F1u + y * 0x1F3Fu + frame * 0x09E3u + 0x1234u);
}

/// The mask of a bit depth (all 16 bits for 16 or more).
inline constexpr uint16_t SimPixelMask(int32_t bitDepth)
{
    return bitDepth >= 16 || bitDepth <= 0 ? uint16_t{0xFFFF} : static_cast<uint16_t>((1u << bitDepth) - 1u);
}

/// The value a pixel of a full frame has on the wire.
inline constexpr uint16_t SimFullPixel(uint32_t x, uint32_t y, uint32_t frame, int32_t bitDepth)
{
    return static_cast<uint16_t>(SimPixel(x, y, frame) & SimPixelMask(bitDepth));
}

} // namespace simcore
