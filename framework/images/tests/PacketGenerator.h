// Test helper: a panel that splits a known image into numbered packets, in
// plain order or in the dual line order (rows 0, N-1, 1, N-2, ..., each odd
// line sent right to left), and a known image to split.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

struct TestPacket {
    uint8_t header[6];
    uint16_t line;
    uint16_t packet;
    std::vector<uint16_t> pixels;
    /// For each pixel of the packet, its index in the image (none for the
    /// padding of a last packet).
    std::vector<uint32_t> positions;
};

/// A width x height image whose pixels all differ (for sizes up to 65536
/// pixels) and are seeded by `seed`.
std::vector<uint16_t> KnownImage(int width, int height, uint16_t seed);

/// The packets of one frame in sending order. The width must be a multiple of
/// the pixels per packet in the dual order; in plain order the last packet is
/// padded with zeros.
std::vector<TestPacket> SplitFrame(const std::vector<uint16_t>& image, int width, int height,
                                   int pixelsPerPacket, int driveMode, uint16_t frameNumber);

/// A header for `frameNumber` (bytes 2 and 3), with the other bytes marked.
void FillHeader(uint8_t* header, uint16_t frameNumber);

/// Shuffles the packets with a fixed seed.
void Shuffle(std::vector<TestPacket>& packets, uint32_t seed);
