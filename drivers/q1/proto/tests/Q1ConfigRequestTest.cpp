// The Q1 requests that carry configuration blocks, against frames written
// byte by byte.
#include "drivers/q1/proto/Q1ConfigRequests.h"

#include <gtest/gtest.h>

#include <string>

#include "drivers/q1/proto/tests/Q1Bytes.h"

namespace q1 {
namespace {

using test::Bytes;
using test::FrameOf;
using test::Hex;
using test::Join;

/// A block whose byte i is i.
DeviceConfigBlock CountingBlock()
{
    DeviceConfigBlock block;
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
    return block;
}

Bytes BlockBytes(const DeviceConfigBlock& block) { return Bytes(block.begin(), block.end()); }

TEST(Q1ConfigRequestTest, UserBlockToRamAndToRom)
{
    const DeviceConfigBlock block = CountingBlock();
    CQ1Request_WriteRam ram(block);
    CQ1Request_Write rom(block);
    EXPECT_EQ(FrameOf(ram), Join({Hex("55 AB 00 00 55 01 03 00 00 74"), BlockBytes(block), Hex("00 AA")}));
    EXPECT_EQ(FrameOf(rom), Join({Hex("55 AB 00 00 55 01 03 00 00 76"), BlockBytes(block), Hex("00 AA")}));
}

TEST(Q1ConfigRequestTest, FactoryReadCarriesThirteenZeroBytes)
{
    CQ1Request_ReadFacConfig read;
    EXPECT_EQ(FrameOf(read), Hex("55 AB 00 00 55 00 10 00 00 7E 00 00 00 00 00 00 00 00 00 00 00 00 00 00 AA"));
}

/// The factory block after a record with ProductNo 0x0102 and nothing else
/// was encoded over zeros: every covered number 0, VT's raw value 0, and no
/// text written (all empty).
Bytes EncodedFactoryBlock()
{
    Bytes block(256, 0);
    block[0] = 0x02;
    block[1] = 0x01;
    return block;
}

DeviceConfigRecord FactoryRecord()
{
    DeviceConfigRecord record;
    record.ProductNo = 0x0102;
    return record;
}

TEST(Q1ConfigRequestTest, FactoryWriteCarriesTheSerialReversedAndTheEncodedBlock)
{
    DeviceConfigBlock factory{};
    CQ1Request_WriteFacConfig write("ABCDEFGHIJKLM", FactoryRecord(), factory);
    const Bytes frame = FrameOf(write);
    ASSERT_EQ(frame.size(), 281u);
    EXPECT_EQ(write.LengthField(), 272);
    EXPECT_EQ(write.PayloadLength(), 269);
    EXPECT_EQ(frame, Join({Hex("55 AB 00 00 55 01 10 00 00 7F"), Bytes{'M', 'L', 'K', 'J', 'I', 'H', 'G', 'F', 'E',
                                                                    'D', 'C', 'B', 'A'},
                           EncodedFactoryBlock(), Hex("00 AA")}));
    // The block the caller keeps is the one sent.
    EXPECT_EQ(BlockBytes(factory), EncodedFactoryBlock());
}

TEST(Q1ConfigRequestTest, FactoryWriteKeepsTheBytesNoFieldCovers)
{
    DeviceConfigBlock factory = CountingBlock();
    CQ1Request_WriteFacConfig write("", DeviceConfigRecord(), factory);
    const Bytes frame = FrameOf(write);
    ASSERT_EQ(frame.size(), 281u);
    const Bytes block(frame.begin() + 23, frame.begin() + 279);
    EXPECT_EQ(block[10], 10);   // between the version and the build times
    EXPECT_EQ(block[200], 200); // between the controller box's build time and the sub-product
    EXPECT_EQ(block[0], 0x00);  // ProductNo 0 written
    EXPECT_EQ(block[50], 0x00); // BinningMode 0 written
}

class Q1FactorySerialTest : public ::testing::TestWithParam<std::string> {};

TEST_P(Q1FactorySerialTest, AnythingButThirteenCharactersGoesAsNoSerial)
{
    DeviceConfigBlock factory{};
    CQ1Request_WriteFacConfig write(GetParam(), FactoryRecord(), factory);
    const Bytes frame = FrameOf(write);
    ASSERT_EQ(frame.size(), 281u);
    EXPECT_EQ(Bytes(frame.begin() + 10, frame.begin() + 23), Bytes(13, 0xFF));
    EXPECT_EQ(Bytes(frame.begin() + 23, frame.begin() + 279), EncodedFactoryBlock());
}

INSTANTIATE_TEST_SUITE_P(Serials, Q1FactorySerialTest,
                         ::testing::Values(std::string(), std::string("ABCDEFGHIJKL"),
                                           std::string("ABCDEFGHIJKLMN"), std::string("A")));

} // namespace
} // namespace q1
