// The Corvo frame splitter over a table of buffers: waiting for more bytes,
// each frame kind's length, the kinds that are Brisa's only, and every
// length a hostile panel could use to make the connection buffer without end
// or cut a frame inside its header.
#include "drivers/corvo/proto/CorvoFrameSplitter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "drivers/q2/proto/tests/SplitCase.h"

namespace corvo {

namespace splittest {

using q2::SplitCase;

/// A buffer that starts with `head` and is `size` bytes long.
std::vector<uint8_t> Buffer(std::vector<uint8_t> head, size_t size) { return q2::Frame(std::move(head), size); }

std::vector<SplitCase> Cases()
{
    return {
        // Waiting for more.
        {"NoByte", {}, 1024, 8, true, false, -1},
        {"OneByte", {0x55}, 1024, 8, true, false, -1},
        {"ElevenBytesOfCommand", Buffer({0x55, 0xAB, 0, 0, 0x55, 0, 5}, 11), 1024, 8, true, false, -1},
        {"TwoBytesOfUnknownWord", {0x12, 0x34}, 1024, 8, false, false, -1},
        // Command frames: L + 9.
        {"CommandWhole", Buffer({0x55, 0xAB, 0, 0, 0x55, 0, 5}, 14), 1024, 8, true, true, 14},
        {"CommandPart", Buffer({0x55, 0xAB, 0, 0, 0x55, 0, 5}, 13), 1024, 8, true, false, 14},
        {"CommandLongLength", Buffer({0x55, 0xAB, 0, 0, 0x55, 0xFF, 0xFF}, 12), 1024, 8, true, false, 65544},
        {"ZeroWordReadAsCommand", Buffer({0, 0, 0, 0, 0x55, 0, 7}, 16), 1024, 8, true, true, 16},
        {"CommandByte4Is54", Buffer({0x55, 0xAB, 0, 0, 0x54, 0, 5}, 12), 1024, 8, false, false, -1},
        {"ZeroWordByte4Is0", Buffer({0, 0, 0, 0, 0, 0, 5}, 12), 1024, 8, false, false, -1},
        {"CommandLengthBelowHeader", Buffer({0x55, 0xAB, 0, 0, 0x55, 0, 2}, 12), 1024, 8, false, false, -1},
        {"CommandLengthThree", Buffer({0x55, 0xAB, 0, 0, 0x55, 0, 3}, 12), 1024, 8, true, true, 12},
        {"CommandLengthZero", Buffer({0x55, 0xAB, 0, 0, 0x55, 0, 0}, 12), 1024, 8, false, false, -1},
        // Image control frames: at least 34, at most the echo buffer.
        {"ControlWord10", Buffer({0xBA, 0xAB, 0, 0, 10, 0}, 34), 1024, 8, true, true, 34},
        {"ControlWord40", Buffer({0xBA, 0xAB, 0, 0, 40, 0}, 34), 1024, 8, true, false, 40},
        {"ControlAtEchoBuffer", Buffer({0xBA, 0xAB, 0, 0, 0xC0, 0x05}, 12), 1024, 8, true, false, 1472},
        {"ControlAboveEchoBuffer", Buffer({0xBA, 0xAB, 0, 0, 0xC1, 0x05}, 12), 1024, 8, false, false, -1},
        // Preview packets: data / divisor + 18, not rounded.
        {"Preview1024By8", Buffer({0x11, 0xAB}, 146), 1024, 8, true, true, 146},
        {"Preview1000By8", Buffer({0x11, 0xAB}, 12), 1000, 8, true, false, 143},
        {"PreviewDivisorZero", Buffer({0x11, 0xAB}, 12), 1024, 0, false, false, -1},
        {"PreviewDivisorNegative", Buffer({0x11, 0xAB}, 12), 1024, -2, false, false, -1},
        {"PreviewPartZero", Buffer({0x11, 0xAB}, 12), 7, 8, false, false, -1},
        {"PreviewNoDataBytes", Buffer({0x11, 0xAB}, 12), 0, 8, false, false, -1},
        // Image packets: data + 18.
        {"Image22", Buffer({0x22, 0xAB}, 1042), 1024, 8, true, true, 1042},
        {"Image21", Buffer({0x21, 0xAB}, 12), 1024, 8, true, false, 1042},
        {"Image23", Buffer({0x23, 0xAB}, 12), 1024, 8, true, false, 1042},
        {"Image33", Buffer({0x33, 0xAB}, 12), 1024, 8, true, false, 1042},
        {"ImageAB", Buffer({0xAB, 0xAB}, 12), 1024, 8, true, false, 1042},
        {"ImageCD", Buffer({0xCD, 0xAB}, 12), 1024, 8, true, false, 1042},
        {"ImageNoDataBytes", Buffer({0x22, 0xAB}, 12), 0, 8, false, false, -1},
        {"ImageNegativeDataBytes", Buffer({0x22, 0xAB}, 12), -1024, 8, false, false, -1},
        // Brisa's kinds begin no Corvo frame.
        {"Preview12", Buffer({0x12, 0xAB}, 146), 1024, 8, false, false, -1},
        {"FilePacket66", Buffer({0x66, 0xAB, 0, 0, 16, 0, 0, 0}, 16), 1024, 8, false, false, -1},
        {"StepFrame67", Buffer({0x67, 0xAB, 0, 0, 22, 0}, 22), 1024, 8, false, false, -1},
    };
}

class CorvoSplitterTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CorvoSplitterTest, Splits) { q2::ExpectSplit(GetParam(), SplitQ2Frame); }

INSTANTIATE_TEST_SUITE_P(Buffers, CorvoSplitterTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CorvoSplitterNullTest, NullOutputsOrDataAreRefused)
{
    const std::vector<uint8_t> frame = Buffer({0x55, 0xAB, 0, 0, 0x55, 0, 5}, 14);
    bool complete = false;
    int32_t length = 0;
    EXPECT_FALSE(SplitQ2Frame(frame.data(), 14, nullptr, &length, 1024, 8));
    EXPECT_FALSE(SplitQ2Frame(frame.data(), 14, &complete, nullptr, 1024, 8));
    EXPECT_FALSE(SplitQ2Frame(nullptr, 14, &complete, &length, 1024, 8));
}

} // namespace splittest

} // namespace corvo
