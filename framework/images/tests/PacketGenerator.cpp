/*
 * Builds packet input whose right answer is known. SplitFrame gathers the image indices of each
 * packet in sending order, and one lambda turns them into header, numbers and pixels for both
 * orders. The indices stay in the packet, so its pixels can still be placed after Shuffle.
 */
#include "framework/images/tests/PacketGenerator.h"

#include <algorithm>
#include <cstring>

std::vector<uint16_t> KnownImage(int width, int height, uint16_t seed)
{
    std::vector<uint16_t> image(static_cast<size_t>(width) * height);
    // The multiplier is odd, so products modulo 65536 repeat only after 65536 pixels; with seed 0,
    // pixel 2 is 81006 - 65536 = 15470.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint16_t>(i * 40503u + seed);
    return image;
}

void FillHeader(uint8_t* header, uint16_t frameNumber)
{
    header[0] = 0xA5;
    header[1] = 0x5A;
    std::memcpy(header + 2, &frameNumber, sizeof(frameNumber));
    header[4] = 0x11;
    header[5] = 0x22;
}

std::vector<TestPacket> SplitFrame(const std::vector<uint16_t>& image, int width, int height,
                                   int pixelsPerPacket, int driveMode, uint16_t frameNumber)
{
    std::vector<TestPacket> packets;
    auto add = [&](uint16_t line, uint16_t number, std::vector<uint32_t> positions) {
        TestPacket packet{};
        FillHeader(packet.header, frameNumber);
        packet.line = line;
        packet.packet = number;
        // Full size and zeroed first, since a last packet may bring fewer positions than pixels.
        packet.pixels.assign(pixelsPerPacket, 0);
        for (size_t i = 0; i < positions.size(); ++i) packet.pixels[i] = image[positions[i]];
        packet.positions = std::move(positions);
        packets.push_back(std::move(packet));
    };
    if (driveMode != 1) {
        const size_t total = image.size();
        // Rounds up: 10 pixels at 4 per packet make 3 packets, the last with positions 8 and 9 and
        // two zeros.
        const size_t count = (total + pixelsPerPacket - 1) / pixelsPerPacket;
        for (size_t k = 0; k < count; ++k) {
            std::vector<uint32_t> positions;
            const size_t begin = k * pixelsPerPacket;
            const size_t end = std::min(total, begin + pixelsPerPacket);
            for (size_t i = begin; i < end; ++i) positions.push_back(static_cast<uint32_t>(i));
            add(static_cast<uint16_t>(begin / width), static_cast<uint16_t>(k), std::move(positions));
        }
        return packets;
    }
    // The panel reads its rows from both ends towards the middle and sends
    // each second line from its last column to its first.
    const int perLine = width / pixelsPerPacket;
    for (int line = 0; line < height; ++line) {
        const int row = line % 2 == 0 ? line / 2 : height - 1 - line / 2;
        std::vector<uint32_t> order(width);
        for (int x = 0; x < width; ++x) order[x] = static_cast<uint32_t>(row * width + x);
        // Reversing the indices keeps pixels and positions in step.
        if (line % 2 != 0) std::reverse(order.begin(), order.end());
        for (int c = 0; c < perLine; ++c)
            add(static_cast<uint16_t>(line), static_cast<uint16_t>(line * perLine + c),
                std::vector<uint32_t>(order.begin() + c * pixelsPerPacket, order.begin() + (c + 1) * pixelsPerPacket));
    }
    return packets;
}

void Shuffle(std::vector<TestPacket>& packets, uint32_t seed)
{
    // The generator is local, so equal seeds repeat the order whatever ran before.
    std::mt19937 random(seed);
    std::shuffle(packets.begin(), packets.end(), random);
}
