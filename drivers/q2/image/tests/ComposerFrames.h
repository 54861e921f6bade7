// Frames as a Q2 panel sends them, for the composer tests: the image is
// f(x, y, frame), packets are cut from it in the panel's order (plain, or the
// dual order with odd row codes bottom-up, their blocks mirrored and their
// pixels reversed), as little-endian bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace q2 {

struct ComposerGeometry {
    int32_t driveMode = 0;
    int32_t width = 16;
    int32_t height = 8;
    int32_t packetCount = 16;
    int32_t pixelsPerPacket = 8;
};

struct WirePacket {
    uint16_t rowCode = 0;
    uint16_t packetNo = 0;
    std::vector<uint8_t> bytes;
};

/// The pixel at (x, y) of frame `frame`.
inline uint16_t PixelOf(int32_t x, int32_t y, uint16_t frame)
{
    return static_cast<uint16_t>(x * 7 + y * 131 + frame * 1009 + 1);
}

inline std::vector<uint16_t> ImageOf(const ComposerGeometry& g, uint16_t frame)
{
    std::vector<uint16_t> image(static_cast<size_t>(g.width) * g.height);
    for (int32_t y = 0; y < g.height; ++y)
        for (int32_t x = 0; x < g.width; ++x) image[static_cast<size_t>(y) * g.width + x] = PixelOf(x, y, frame);
    return image;
}

inline std::vector<WirePacket> PacketsOf(const ComposerGeometry& g, uint16_t frame)
{
    const std::vector<uint16_t> image = ImageOf(g, frame);
    std::vector<WirePacket> packets;
    packets.reserve(static_cast<size_t>(g.packetCount));
    const int32_t perRow = g.width / g.pixelsPerPacket;
    for (int32_t i = 0; i < g.packetCount; ++i) {
        WirePacket packet;
        packet.packetNo = static_cast<uint16_t>(i);
        std::vector<uint16_t> pixels(static_cast<size_t>(g.pixelsPerPacket), 0);
        if (g.driveMode == 1) {
            const int32_t r = i / perRow;
            const int32_t c = i % perRow;
            packet.rowCode = static_cast<uint16_t>(r);
            const bool odd = (r & 1) != 0;
            const int32_t row = odd ? g.height - 1 - r / 2 : r / 2;
            const int32_t block = odd ? perRow - 1 - c : c;
            for (int32_t j = 0; j < g.pixelsPerPacket; ++j) {
                const int32_t x = block * g.pixelsPerPacket + (odd ? g.pixelsPerPacket - 1 - j : j);
                pixels[static_cast<size_t>(j)] = image[static_cast<size_t>(row) * g.width + x];
            }
        } else {
            for (int32_t j = 0; j < g.pixelsPerPacket; ++j) {
                const size_t at = static_cast<size_t>(i) * g.pixelsPerPacket + j;
                if (at < image.size()) pixels[static_cast<size_t>(j)] = image[at];
            }
        }
        // Whole packets at once: the image tests cut frames of millions of
        // pixels, and a byte at a time is slow in the sanitizer builds.
        packet.bytes.resize(pixels.size() * 2);
        uint8_t* out = packet.bytes.data();
        for (const uint16_t p : pixels) {
            *out++ = static_cast<uint8_t>(p & 0xFF);
            *out++ = static_cast<uint8_t>(p >> 8);
        }
        packets.push_back(std::move(packet));
    }
    return packets;
}

} // namespace q2
