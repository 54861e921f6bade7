// CQ2Ack2Detector: the echo of an image control frame.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/q2/proto/Q2Ack2Detector.h"

namespace q2 {

namespace {

// Gives each position a value that depends on its offset, so a shifted or partial copy shows up;
// only the first two bytes are fixed.
std::vector<uint8_t> ControlFrame(size_t length)
{
    std::vector<uint8_t> frame(length);
    for (size_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(i * 3 + 1);
    frame[0] = 0xBA;
    frame[1] = 0xAB;
    return frame;
}

TEST(Q2Ack2DetectorTest, EchoesTheFrameWithByte23Set)
{
    const std::vector<uint8_t> frame = ControlFrame(34);
    CQ2Ack2Detector ack(frame.data(), 34);
    EXPECT_EQ(ack.Length(), 34);
    EXPECT_EQ(ack.Ack(), 1);
    // The frame held 70 in byte 23 and 73 in byte 24, so both ones expected below must come from
    // the detector.
    ack.SetIncomplete(1);
    std::vector<uint8_t> expected = frame;
    expected[23] = 1;
    expected[24] = 1;
    EXPECT_EQ(std::vector<uint8_t>(ack.Packet(), ack.Packet() + ack.Length()), expected);
}

TEST(Q2Ack2DetectorTest, NeverCopiesMoreThanItsBuffer)
{
    const std::vector<uint8_t> frame = ControlFrame(4000);
    CQ2Ack2Detector ack(frame.data(), 4000);
    // The 4000 bytes offered are cut to the buffer's size, and the length reports what was kept.
    EXPECT_EQ(ack.Length(), CQ2Request::kBufferSize);
    EXPECT_EQ(ack.Packet()[1471], frame[1471]);
}

TEST(Q2Ack2DetectorTest, NothingToEchoWithoutBytes)
{
    // A null frame and a negative length both give an empty echo.
    CQ2Ack2Detector none(nullptr, 34);
    EXPECT_EQ(none.Length(), 0);
    const std::vector<uint8_t> frame = ControlFrame(10);
    CQ2Ack2Detector negative(frame.data(), -5);
    EXPECT_EQ(negative.Length(), 0);
}

} // namespace

} // namespace q2
