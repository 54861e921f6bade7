// The sensor answers' words and their conversions: answers written by hand,
// full, short, and claiming more than was delivered.
#include "drivers/q1/proto/Q1SensorAnswer.h"

#include <gtest/gtest.h>

#include <string>

#include "drivers/q1/proto/tests/Q1Bytes.h"

namespace q1 {
namespace {

using test::Bytes;
using test::Hex;

struct WordsCase {
    const char* name;
    const char* frame;
    Q1SensorWords words;
};

class Q1SensorWordsTest : public ::testing::TestWithParam<WordsCase> {};

TEST_P(Q1SensorWordsTest, ReadsTheWordsTheAnswerHolds)
{
    const Bytes frame = Hex(GetParam().frame);
    EXPECT_EQ(ReadQ1SensorWords(frame.data(), static_cast<uint32_t>(frame.size())), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Q1SensorWordsTest,
    ::testing::Values(
        // Length field 15: ten data bytes, then the two closing bytes.
        WordsCase{"FiveWords", "55 AB 00 00 55 00 0F 03 00 80 78 00 FF 38 0A 28 00 01 00 02 00 03 00 AA",
                  {0xFF38, 0x0A28, 1, 2, 3}},
        WordsCase{"TwoBytesOnly", "55 AB 00 00 55 00 07 03 00 80 79 00 F0 87 00 AA", {0xF087, 0, 0, 0, 0}},
        WordsCase{"OddByteLeftOver", "55 AB 00 00 55 00 08 03 00 80 78 00 12 34 56 00 AA", {0x1234, 0, 0, 0, 0}},
        // Claims ten data bytes, delivers four.
        WordsCase{"ClaimsMoreThanDelivered", "55 AB 00 00 55 00 0F 03 00 80 78 00 01 02 03 04", {0x0102, 0x0304, 0, 0, 0}},
        WordsCase{"NoAnswer", "22 AB 00 00 01 00 00 00 00 00 FF 38 0A 28", {0, 0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<WordsCase>& info) { return std::string(info.param.name); });

TEST(Q1SensorWordsTest, NullFrameReadsZeros) { EXPECT_EQ(ReadQ1SensorWords(nullptr, 24), Q1SensorWords{}); }

struct ConversionCase {
    uint16_t word;
    double temperature;
    double humidity;
};

class Q1SensorConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Q1SensorConversionTest, ConvertsInDouble)
{
    EXPECT_DOUBLE_EQ(Q1Temperature(GetParam().word), GetParam().temperature);
    EXPECT_DOUBLE_EQ(Q1Humidity(GetParam().word), GetParam().humidity);
}

// Humidity: x = (word - 61575) / 1000; 40.5 x - 28 x^2 - 4. Words below
// 61575 give a negative x, not a wrapped one.
INSTANTIATE_TEST_SUITE_P(Words, Q1SensorConversionTest,
                         ::testing::Values(ConversionCase{0xFF38, -2.0, 40.5 * 3.761 - 28.0 * 3.761 * 3.761 - 4.0},
                                           ConversionCase{0x0A28, 26.0, 40.5 * -58.975 - 28.0 * 58.975 * 58.975 - 4.0},
                                           ConversionCase{61575, -39.61, -4.0},
                                           ConversionCase{62575, -29.61, 8.5},
                                           ConversionCase{61075, -44.61, 40.5 * -0.5 - 28.0 * 0.25 - 4.0},
                                           ConversionCase{0, 0.0, 40.5 * -61.575 - 28.0 * 61.575 * 61.575 - 4.0}));

} // namespace
} // namespace q1
