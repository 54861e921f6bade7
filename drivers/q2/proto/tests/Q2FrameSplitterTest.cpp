/*
 * Checks how the bytes received so far are cut into one protocol frame. Table rows give
 * SplitQ2Frame the bytes, an image data size and a preview divisor, and state whether the bytes
 * are accepted, whether the frame is whole and where it ends. The parameterized test passes the
 * rows one at a time to the shared ExpectSplit. A separate test covers null pointers and empty
 * input.
 */
#include "drivers/q2/proto/Q2FrameSplitter.h"
#include "drivers/q2/proto/tests/SplitCase.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace q2 {

namespace {

// After the two numbers come the expected return value, the complete flag and the frame length. A
// refused row can still carry a length: a command with 0x54 at byte 4 expects false with 14.
// Eleven bytes of a command expect -1, although the length field at bytes 5 and 6 has already
// arrived.
std::vector<SplitCase> SplitCases()
{
    // A command's length is the high-byte-first field at bytes 5 and 6 plus 9: 5 gives 14, 0xFFFF
    // gives 65544. Control, file and step frames carry their whole length low byte first from byte
    // 4, tested on both sides of the upper limit: 1472 and 1473, 32786 and 32787, 512 and 513.
    // Image packets add 18 to the data size, so 1024 gives 1042. Preview packets divide first:
    // 1030 / 4 is 257 but counts as 256 data bytes, and 3 / 2 counts as none.
    return {
        // waiting for more
        {"OneByte", {0x55}, 1024, 2, true, false, -1},
        {"OneByteOfAnyKind", {0x77}, 1024, 2, true, false, -1},
        {"ElevenBytesOfCommand", Frame({0x55, 0xAB, 0, 0, 0x55, 0, 5}, 11), 1024, 2, true, false, -1},
        {"ElevenBytesOfUnknownWord", Frame({0x12, 0x34}, 11), 1024, 2, false, false, -1},
        // command frames
        {"CommandComplete", Frame({0x55, 0xAB, 0, 0, 0x55, 0, 5}, 14), 1024, 2, true, true, 14},
        {"CommandPartial", Frame({0x55, 0xAB, 0, 0, 0x55, 0, 5}, 13), 1024, 2, true, false, 14},
        {"CommandWithTrailingBytes", Frame({0x55, 0xAB, 0, 0, 0x55, 0, 5}, 40), 1024, 2, true, true, 14},
        {"ZeroWordReadAsCommand", Frame({0x00, 0x00, 0, 0, 0x55, 0x01, 0x00}, 12), 1024, 2, true, false, 265},
        {"CommandByte4Refused", Frame({0x55, 0xAB, 0, 0, 0x54, 0, 5}, 14), 1024, 2, false, false, 14},
        {"CommandLengthBelowHeader", Frame({0x55, 0xAB, 0, 0, 0x55, 0, 2}, 14), 1024, 2, false, false, 11},
        {"CommandLengthThree", Frame({0x55, 0xAB, 0, 0, 0x55, 0, 3}, 12), 1024, 2, true, true, 12},
        {"CommandLargestLength", Frame({0x55, 0xAB, 0, 0, 0x55, 0xFF, 0xFF}, 12), 1024, 2, true, false, 65544},
        // image control
        {"ControlShortWordIs34", Frame({0xBA, 0xAB, 0, 0, 20, 0}, 34), 1024, 2, true, true, 34},
        {"ControlOwnLength", Frame({0xBA, 0xAB, 0, 0, 0x00, 0x01}, 12), 1024, 2, true, false, 256},
        {"ControlLargest", Frame({0xBA, 0xAB, 0, 0, 0xC0, 0x05}, 1472), 1024, 2, true, true, 1472},
        {"ControlAboveEchoBuffer", Frame({0xBA, 0xAB, 0, 0, 0xC1, 0x05}, 12), 1024, 2, false, false, -1},
        // preview packets
        {"PreviewDivisor4", Frame({0x11, 0xAB}, 274), 1030, 4, true, true, 274},
        {"Preview12Divisor2", Frame({0x12, 0xAB}, 12), 1024, 2, true, false, 530},
        {"PreviewNoDivisor", Frame({0x11, 0xAB}, 12), 1024, 0, false, false, -1},
        {"PreviewNegativeDivisor", Frame({0x11, 0xAB}, 12), 1024, -2, false, false, -1},
        {"PreviewNoData", Frame({0x11, 0xAB}, 12), 0, 2, false, false, -1},
        {"PreviewPartOfZero", Frame({0x11, 0xAB}, 12), 3, 2, false, false, -1},
        // image packets
        {"Image21", Frame({0x21, 0xAB}, 1042), 1024, 2, true, true, 1042},
        {"Image22", Frame({0x22, 0xAB}, 12), 1024, 2, true, false, 1042},
        {"Image23", Frame({0x23, 0xAB}, 12), 1024, 2, true, false, 1042},
        {"Image33", Frame({0x33, 0xAB}, 12), 1024, 2, true, false, 1042},
        {"ImageAB", Frame({0xAB, 0xAB}, 12), 1024, 2, true, false, 1042},
        {"ImageCD", Frame({0xCD, 0xAB}, 12), 1024, 2, true, false, 1042},
        {"ImageNoData", Frame({0x21, 0xAB}, 12), 0, 2, false, false, -1},
        {"ImageNegativeData", Frame({0x21, 0xAB}, 12), -18, 2, false, false, -1},
        {"ImageDataTooLarge", Frame({0x21, 0xAB}, 12), INT32_MAX, 2, false, false, -1},
        // in-band transfer
        {"FilePacket", Frame({0x66, 0xAB, 0, 0, 0x12, 0x80, 0, 0}, 32786), 1024, 2, true, true, 32786},
        {"FilePacketSmallest", Frame({0x66, 0xAB, 0, 0, 16, 0, 0, 0}, 16), 1024, 2, true, true, 16},
        {"FilePacketBelowHeader", Frame({0x66, 0xAB, 0, 0, 15, 0, 0, 0}, 16), 1024, 2, false, false, -1},
        {"FilePacketTooLong", Frame({0x66, 0xAB, 0, 0, 0x13, 0x80, 0, 0}, 12), 1024, 2, false, false, -1},
        {"FilePacketHugeWord", Frame({0x66, 0xAB, 0, 0, 0, 0, 0, 0x80}, 12), 1024, 2, false, false, -1},
        {"StepFrame", Frame({0x67, 0xAB, 0, 0, 0x00, 0x02}, 512), 1024, 2, true, true, 512},
        {"StepFrameSmallest", Frame({0x67, 0xAB, 0, 0, 22, 0}, 12), 1024, 2, true, false, 22},
        {"StepFrameBelowHeader", Frame({0x67, 0xAB, 0, 0, 21, 0}, 22), 1024, 2, false, false, -1},
        {"StepFrameTooLong", Frame({0x67, 0xAB, 0, 0, 0x01, 0x02}, 12), 1024, 2, false, false, -1},
    };
}

class Q2FrameSplitterTest : public ::testing::TestWithParam<SplitCase> {};

} // namespace

TEST_P(Q2FrameSplitterTest, FindsTheFrameEnd) { ExpectSplit(GetParam(), SplitQ2Frame); }

INSTANTIATE_TEST_SUITE_P(Frames, Q2FrameSplitterTest, ::testing::ValuesIn(SplitCases()),
                         [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

// The frame is whole, since length field 5 means 14 bytes, so the three refusals come from the
// null argument alone. Null data is accepted when the count is 0, and a negative count is taken as
// no bytes yet.
TEST(Q2FrameSplitterEdgeTest, RefusesMissingOutputsAndData)
{
    const uint8_t frame[14] = {0x55, 0xAB, 0, 0, 0x55, 0, 5};
    bool complete = false;
    int32_t length = 0;
    EXPECT_FALSE(SplitQ2Frame(frame, 14, nullptr, &length, 1024, 2));
    EXPECT_FALSE(SplitQ2Frame(frame, 14, &complete, nullptr, 1024, 2));
    EXPECT_FALSE(SplitQ2Frame(nullptr, 14, &complete, &length, 1024, 2));
    EXPECT_TRUE(SplitQ2Frame(nullptr, 0, &complete, &length, 1024, 2));
    EXPECT_FALSE(complete);
    EXPECT_TRUE(SplitQ2Frame(frame, -5, &complete, &length, 1024, 2));
    EXPECT_FALSE(complete);
}

} // namespace q2
