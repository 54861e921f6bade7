// The factory configuration's read-back over a host of the test's (what a
// second driver gives it): the first 512 payload bytes of a read answer go
// to the host, a shorter answer gives it nothing, and either way the read
// counts as done.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "drivers/q2/common/Q2RomReadBack.h"
#include "drivers/q2/proto/Q2Response.h"

namespace q2 {

namespace {

class RomHost final : public IQ2RomHost {
public:
    void TakeFactoryBlock(std::span<const uint8_t> block) override
    {
        blocks.emplace_back(block.begin(), block.end());
    }
    CLog* RomLog() override { return nullptr; }

    std::vector<std::vector<uint8_t>> blocks;
};

/// A response frame (word 0xAB55, result 0x80, command 0x7E) carrying
/// `payload`: L = payload + 5, the frame L + 9 bytes.
std::vector<uint8_t> ResponseWith(const std::vector<uint8_t>& payload)
{
    const uint16_t length = static_cast<uint16_t>(payload.size() + 5);
    std::vector<uint8_t> frame(length + 9u, 0);
    frame[0] = 0x55;
    frame[1] = 0xAB;
    frame[5] = static_cast<uint8_t>(length >> 8);
    frame[6] = static_cast<uint8_t>(length & 0xFF);
    frame[9] = 0x80;
    frame[10] = 0x7E;
    std::copy(payload.begin(), payload.end(), frame.begin() + 12);
    frame[frame.size() - 1] = 0xAA;
    return frame;
}

std::vector<uint8_t> Counting(size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

TEST(RomReadBack, TheFirstBlockOfTheAnswerGoesToTheHost)
{
    const std::vector<uint8_t> payload = Counting(520);
    const std::vector<uint8_t> frame = ResponseWith(payload);
    RomHost host;
    EXPECT_TRUE(AfterReadRom(host, CQ2Response(frame.data(), static_cast<uint32_t>(frame.size()))));
    ASSERT_EQ(host.blocks.size(), 1u);
    EXPECT_EQ(host.blocks[0], std::vector<uint8_t>(payload.begin(), payload.begin() + 512));
}

TEST(RomReadBack, AShortAnswerOrAFrameCutShortGivesTheHostNothing)
{
    RomHost host;
    const std::vector<uint8_t> shortAnswer = ResponseWith(Counting(511));
    EXPECT_TRUE(AfterReadRom(host, CQ2Response(shortAnswer.data(), static_cast<uint32_t>(shortAnswer.size()))));
    // A whole block announced, but the delivered bytes end before it.
    const std::vector<uint8_t> cut = ResponseWith(Counting(512));
    EXPECT_TRUE(AfterReadRom(host, CQ2Response(cut.data(), 12 + 500)));
    EXPECT_TRUE(host.blocks.empty());
}

} // namespace

} // namespace q2
