// The four bytes of a template switch answer read from a payload of any
// length: each byte the payload lacks reads 0, and nothing past the payload
// is read (the payload is an exactly sized heap copy inside a longer frame).
#include "drivers/q2/proto/Q2ResponseReads.h"

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <memory>
#include <span>
#include <vector>

namespace q2 {

namespace {

struct SwitchBytesCase {
    std::vector<uint8_t> payload;
    std::array<uint8_t, 4> bytes;
};

class Q2SwitchAnswerBytesTest : public ::testing::TestWithParam<SwitchBytesCase> {};

TEST_P(Q2SwitchAnswerBytesTest, ReadsWhatThePayloadHoldsAndZeroForTheRest)
{
    const SwitchBytesCase& c = GetParam();
    // Bytes after the payload that a reader must not take.
    std::vector<uint8_t> frame = c.payload;
    frame.insert(frame.end(), {0xEE, 0xEE, 0xEE, 0xEE});
    const auto exact = std::make_unique<uint8_t[]>(c.payload.size() + 1);
    std::copy(c.payload.begin(), c.payload.end(), exact.get());
    EXPECT_EQ(SwitchAnswerBytes(std::span<const uint8_t>(exact.get(), c.payload.size())), c.bytes);
    EXPECT_EQ(SwitchAnswerBytes(std::span<const uint8_t>(frame.data(), c.payload.size())), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, Q2SwitchAnswerBytesTest,
    ::testing::Values(SwitchBytesCase{{}, {0, 0, 0, 0}}, SwitchBytesCase{{4}, {4, 0, 0, 0}},
                      SwitchBytesCase{{4, 2}, {4, 2, 0, 0}}, SwitchBytesCase{{4, 2, 0x80}, {4, 2, 0x80, 0}},
                      SwitchBytesCase{{4, 2, 0xC4, 3}, {4, 2, 0xC4, 3}},
                      SwitchBytesCase{{4, 4, 0xB2, 1, 9, 9}, {4, 4, 0xB2, 1}}));

TEST(Q2SwitchAnswerBytesFrameTest, ReadsTheAnswerFramesPayloadOnly)
{
    // Answer 0x80 to 0xE6 with a payload length of 3: the fourth byte after
    // it belongs to no payload.
    const std::vector<uint8_t> bytes{0x55, 0xAB, 0x00, 0x00, 0x55, 0x00, 0x08, 0x01,
                                     0x00, 0x80, 0xE6, 0x00, 0x04, 0x02, 0x80, 0x07};
    const CQ2Response answer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(SwitchAnswerBytes(WholePayload(answer)), (std::array<uint8_t, 4>{4, 2, 0x80, 0}));
}

} // namespace

} // namespace q2
