// The forms of the configuration block's fields against hand-written bytes:
// each text form decodes the bytes it covers in its own order, an address
// form writes back what it read and leaves its bytes for a text it cannot
// read, and character fields follow their positions.
#include "drivers/q2/proto/DeviceConfigBlock.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace q2 {

namespace {

struct TextCase {
    const char* name;
    drv::DeviceConfigText form;
    std::vector<uint8_t> bytes; ///< at offset 100
    std::string text;
    bool writable;
};

class DeviceConfigTextTest : public ::testing::TestWithParam<TextCase> {
protected:
    static constexpr size_t kOffset = 100;

    /// A block of 0xEE with the case's bytes at kOffset.
    static DeviceConfigBlock BlockWith(const std::vector<uint8_t>& bytes)
    {
        DeviceConfigBlock block;
        block.fill(0xEE);
        std::copy(bytes.begin(), bytes.end(), block.begin() + kOffset);
        return block;
    }
};

TEST_P(DeviceConfigTextTest, DecodesItsBytesInItsOrder)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(drv::DecodeDeviceConfigText(BlockWith(c.bytes), kOffset, c.form), c.text);
}

TEST_P(DeviceConfigTextTest, AddressFormsWriteBackWhatTheyRead)
{
    const TextCase& c = GetParam();
    DeviceConfigBlock block;
    block.fill(0xEE);
    drv::EncodeDeviceConfigText(block, kOffset, c.form, c.text);
    // A time text is never written; an address lands in exactly its bytes.
    EXPECT_EQ(block, c.writable ? BlockWith(c.bytes) : BlockWith({}));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DeviceConfigTextTest,
    ::testing::Values(TextCase{"DottedQuad", drv::DeviceConfigText::DottedQuad, {4, 3, 2, 1}, "1.2.3.4", true},
                      TextCase{"DottedQuadHighBytes", drv::DeviceConfigText::DottedQuad, {0, 255, 168, 192},
                               "192.168.255.0", true},
                      TextCase{"Mac", drv::DeviceConfigText::Mac, {0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0xAA}, "AA0B0C0D0E0F",
                               true},
                      TextCase{"TimeText", drv::DeviceConfigText::TimeText, {21, 3, 7, 12}, "21-03-07:12", false}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST(DeviceConfigBlock, UnreadableAddressLeavesItsBytes)
{
    DeviceConfigBlock block;
    block.fill(0x11);
    const DeviceConfigBlock before = block;
    drv::EncodeDeviceConfigText(block, 10, drv::DeviceConfigText::DottedQuad, "10.0.0");
    drv::EncodeDeviceConfigText(block, 20, drv::DeviceConfigText::Mac, "ZZ0B0C0D0E0F");
    drv::EncodeDeviceConfigText(block, 30, drv::DeviceConfigText::Mac, "");
    EXPECT_EQ(block, before);
}

TEST(DeviceConfigBlock, ProductNumberAndProtocolVersion)
{
    DeviceConfigBlock block{};
    block[0] = 0x2D;
    block[1] = 0x01;
    block[14] = 7;
    block[15] = 2;
    EXPECT_EQ(DeviceConfigProductNo(block), 0x012D);
    EXPECT_EQ(drv::DecodeDeviceConfigProtocol(block, 14), "Q2.7");
}

TEST(DeviceConfigBlock, CharactersFollowTheirPositionsAndEndAtZero)
{
    constexpr std::array<uint16_t, 4> kPositions = {9, 8, 7, 3}; // last character first, with a gap
    DeviceConfigBlock block{};
    drv::EncodeDeviceConfigChars(block, kPositions, "WXYZ-too-long");
    EXPECT_EQ(block[9], 'W');
    EXPECT_EQ(block[8], 'X');
    EXPECT_EQ(block[7], 'Y');
    EXPECT_EQ(block[3], 'Z');
    EXPECT_EQ(block[6], 0) << "no position, no write";
    EXPECT_EQ(drv::DecodeDeviceConfigChars(block, kPositions), "WXYZ");

    // A shorter text leaves the later positions as they were; a zero ends it.
    drv::EncodeDeviceConfigChars(block, kPositions, "ab");
    EXPECT_EQ(drv::DecodeDeviceConfigChars(block, kPositions), "abYZ");
    block[7] = 0;
    EXPECT_EQ(drv::DecodeDeviceConfigChars(block, kPositions), "ab");
}

} // namespace

} // namespace q2
