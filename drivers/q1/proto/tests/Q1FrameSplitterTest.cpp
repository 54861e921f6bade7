/*
 * Checks how SplitQ1Frame decides, from the first bytes of a buffer, whether a Q1 frame starts
 * there, how long it is and whether it has arrived whole. A table of buffers runs through one
 * parameterized test, and a separate test covers null pointers and counts of zero or less. A false
 * return means the bytes cannot start a frame; true with `complete` cleared means more bytes are
 * needed. Answers take their length from their own length field, image packets from the data size
 * the caller passes.
 */
#include "drivers/q1/proto/Q1FrameSplitter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace q1 {
namespace {

struct SplitCase {
    const char* name;
    std::vector<uint8_t> bytes;
    // Counts for image packets: their frame is this plus 12 bytes, so 1024 gives 1036. The table
    // accepts 2 to 1460, that is frames of 14 to 1472 bytes.
    int32_t dataBytesPerPacket;
    // Stays true while waiting, so `complete` has to be read too before a frame is taken.
    bool result;
    bool complete;
    int32_t frameLength; ///< -1: not looked at
};

/// A buffer that starts with the given bytes and is `size` long.
std::vector<uint8_t> Buffer(std::vector<uint8_t> head, size_t size)
{
    // The zero padding means the answers built here lack the closing AA, yet the whole ones count
    // as complete: the end is found by length alone. A `size` below the head's would cut the head.
    head.resize(size, 0);
    return head;
}

/// The first 7 bytes of an answer with length field `field`.
std::vector<uint8_t> AnswerHead(uint16_t field)
{
    // The field goes high byte first, so 261 becomes 01 05, and the whole frame is the field plus
    // 9: 270 bytes.
    return {0x55, 0xAB, 0x00, 0x00, 0x55, static_cast<uint8_t>(field >> 8), static_cast<uint8_t>(field)};
}

std::vector<SplitCase> SplitCases()
{
    // Both kinds end at 1472 bytes: an answer with field 1463 (1463 + 9) and an image packet of
    // 1460 data bytes (1460 + 12) pass, and one more in either is refused at once, not waited for.
    // The length is reported before the frame is whole, as in the 13-byte answer that gives 14.
    return {
        // waiting for more
        {"NoByte", {}, 1024, true, false, -1},
        {"OneByte", {0x55}, 1024, true, false, -1},
        {"OneByteOfAnyKind", {0x77}, 1024, true, false, -1},
        {"ElevenBytesOfAnswer", Buffer(AnswerHead(5), 11), 1024, true, false, -1},
        {"ElevenBytesOfImagePacket", Buffer({0x22, 0xAB}, 11), 1024, true, false, -1},
        // no Q1 frame
        {"PrefixAB56", Buffer({0x56, 0xAB}, 14), 1024, false, false, -1},
        {"TwoBytesAB56", {0x56, 0xAB}, 1024, false, false, -1},
        {"ZeroPrefix", Buffer({0x00, 0x00, 0, 0, 0x55, 0, 5}, 14), 1024, false, false, -1},
        {"Q2ImagePrefixAB23", Buffer({0x23, 0xAB}, 14), 1024, false, false, -1},
        // answers
        {"AnswerComplete", Buffer(AnswerHead(5), 14), 1024, true, true, 14},
        {"AnswerOneByteShort", Buffer(AnswerHead(5), 13), 1024, true, false, 14},
        {"AnswerWithTrailingBytes", Buffer(AnswerHead(5), 40), 1024, true, true, 14},
        {"AnswerOfConfigBlock", Buffer(AnswerHead(261), 12), 1024, true, false, 270},
        {"AnswerByte4Not55", Buffer({0x55, 0xAB, 0, 0, 0x54, 0, 5}, 14), 1024, false, false, -1},
        {"AnswerLengthFieldTwo", Buffer(AnswerHead(2), 14), 1024, false, false, -1},
        {"AnswerLengthFieldZero", Buffer(AnswerHead(0), 14), 1024, false, false, -1},
        {"AnswerLengthFieldThree", Buffer(AnswerHead(3), 12), 1024, true, true, 12},
        {"AnswerLargest", Buffer(AnswerHead(1463), 1472), 1024, true, true, 1472},
        {"AnswerLengthField1464", Buffer(AnswerHead(1464), 12), 1024, false, false, -1},
        {"AnswerLengthFieldFFFF", Buffer(AnswerHead(0xFFFF), 12), 1024, false, false, -1},
        // image packets: the product's size, whatever bytes 5-6 hold
        {"Image11", Buffer({0x11, 0xAB, 0, 0, 0, 0xFF, 0xFF}, 1036), 1024, true, true, 1036},
        {"Image21", Buffer({0x21, 0xAB, 0, 0, 0, 0x00, 0x05}, 12), 1024, true, false, 1036},
        {"Image22", Buffer({0x22, 0xAB, 0, 0, 0x55, 0x00, 0x05}, 1035), 1024, true, false, 1036},
        {"Image33", Buffer({0x33, 0xAB}, 2000), 1024, true, true, 1036},
        {"ImageAB", Buffer({0xAB, 0xAB}, 12), 1024, true, false, 1036},
        {"ImageCD", Buffer({0xCD, 0xAB}, 12), 1024, true, false, 1036},
        {"ImageSmallest", Buffer({0x22, 0xAB}, 14), 2, true, true, 14},
        {"ImageLargest", Buffer({0x22, 0xAB}, 12), 1460, true, false, 1472},
        {"ImageNoDataBytes", Buffer({0x22, 0xAB}, 12), 0, false, false, -1},
        {"ImageOneDataByte", Buffer({0x22, 0xAB}, 14), 1, false, false, -1},
        {"ImageNegativeDataBytes", Buffer({0x22, 0xAB}, 12), -12, false, false, -1},
        {"ImagePastTheBuffers", Buffer({0x22, 0xAB}, 12), 1461, false, false, -1},
        {"ImageHugeDataBytes", Buffer({0x22, 0xAB}, 12), INT32_MAX, false, false, -1},
    };
}

class Q1FrameSplitterTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Q1FrameSplitterTest, FindsTheFrameEnd)
{
    const SplitCase& c = GetParam();
    // An exactly sized heap copy, so that a read past the count shows under
    // the address sanitizer.
    std::vector<uint8_t> bytes(c.bytes);
    // Starts as true, so the cases that expect false prove that the call writes it, even when it
    // refuses the bytes.
    bool complete = true;
    int32_t length = -1;
    EXPECT_EQ(SplitQ1Frame(bytes.data(), static_cast<int32_t>(bytes.size()), &complete, &length,
                           c.dataBytesPerPacket),
              c.result);
    EXPECT_EQ(complete, c.complete);
    if (c.frameLength >= 0) {
        EXPECT_EQ(length, c.frameLength);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, Q1FrameSplitterTest, ::testing::ValuesIn(SplitCases()),
                         [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

TEST(Q1FrameSplitterEdgeTest, RefusesMissingOutputsAndData)
{
    // A whole 14-byte answer, so the refusals below come from the null pointers and not from the
    // bytes.
    const uint8_t frame[14] = {0x55, 0xAB, 0, 0, 0x55, 0, 5};
    bool complete = false;
    int32_t length = 0;
    EXPECT_FALSE(SplitQ1Frame(frame, 14, nullptr, &length, 1024));
    EXPECT_FALSE(SplitQ1Frame(frame, 14, &complete, nullptr, 1024));
    EXPECT_FALSE(SplitQ1Frame(nullptr, 14, &complete, &length, 1024));
    // Set back to true so that the call has to clear it. With no bytes to look at, the data
    // pointer may be null and the result is the waiting one; a negative count is treated the same
    // way.
    complete = true;
    EXPECT_TRUE(SplitQ1Frame(nullptr, 0, &complete, &length, 1024));
    EXPECT_FALSE(complete);
    complete = true;
    EXPECT_TRUE(SplitQ1Frame(frame, -5, &complete, &length, 1024));
    EXPECT_FALSE(complete);
}

} // namespace
} // namespace q1
