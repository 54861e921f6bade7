// The configuration block taken from a panel's answer: only from an 0xAB55
// frame whose length field is at least 261 and whose delivered bytes hold
// the whole block; otherwise 256 zeros.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/q1/proto/Q1ConfigAnswer.h"

namespace q1 {

namespace {

/// An answer to 0x75 carrying 256 block bytes (i & 0xFF) and `extra` more,
/// with the length field `lengthField` (0: the true one).
std::vector<uint8_t> ConfigAnswer(uint16_t lengthField = 0, size_t extra = 0)
{
    std::vector<uint8_t> frame = {0x55, 0xAB, 0, 0, 0x55, 0, 0, 1, 0, 0x80, 0x75, 0};
    for (size_t i = 0; i < 256 + extra; ++i) frame.push_back(static_cast<uint8_t>(i + 1));
    const uint16_t length = lengthField != 0 ? lengthField : static_cast<uint16_t>(frame.size() - 12 + 5);
    frame[5] = static_cast<uint8_t>(length >> 8);
    frame[6] = static_cast<uint8_t>(length & 0xFF);
    frame.push_back(0);
    frame.push_back(0xAA);
    return frame;
}

struct ExtractCase {
    const char* name;
    std::vector<uint8_t> frame;
    size_t deliver; ///< bytes handed over (0: all)
    bool taken;
};

class Q1ConfigAnswerTest : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(Q1ConfigAnswerTest, TakesTheBlockOnlyFromAWholeAnswer)
{
    const ExtractCase& c = GetParam();
    DeviceConfigBlock block;
    block.fill(0x77);
    const uint32_t length = static_cast<uint32_t>(c.deliver != 0 ? c.deliver : c.frame.size());
    EXPECT_EQ(ExtractConfigBlock(c.frame.data(), length, block), c.taken);
    for (size_t i = 0; i < block.size(); ++i)
        ASSERT_EQ(block[i], c.taken ? static_cast<uint8_t>(i + 1) : 0) << i;
}

std::vector<uint8_t> WithPrefix(std::vector<uint8_t> frame, uint8_t low, uint8_t high)
{
    frame[0] = low;
    frame[1] = high;
    return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Q1ConfigAnswerTest,
    ::testing::Values(ExtractCase{"whole", ConfigAnswer(), 0, true},
                      ExtractCase{"longer", ConfigAnswer(0, 4), 0, true},
                      ExtractCase{"lengthField260", ConfigAnswer(260), 0, false},
                      ExtractCase{"lengthField256", ConfigAnswer(256), 0, false},
                      ExtractCase{"imagePrefix", WithPrefix(ConfigAnswer(), 0x11, 0xAB), 0, false},
                      ExtractCase{"cutInsideTheBlock", ConfigAnswer(), 200, false},
                      ExtractCase{"cutJustBeforeTheBlockEnds", ConfigAnswer(), 267, false},
                      ExtractCase{"cutAfterTheBlock", ConfigAnswer(), 268, true}),
    [](const ::testing::TestParamInfo<ExtractCase>& info) { return info.param.name; });

TEST(Q1ConfigAnswerNullTest, ANullFrameGivesZeros)
{
    DeviceConfigBlock block;
    block.fill(1);
    EXPECT_FALSE(ExtractConfigBlock(nullptr, 300, block));
    EXPECT_EQ(block, DeviceConfigBlock{});
}

} // namespace

} // namespace q1
