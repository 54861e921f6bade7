// The text fields' codec at its edges, as the three block mappings use it:
// a character field that fills its width has no terminator, a zero byte ends
// a decoded text and is written as any other byte, bytes above 0x7F pass
// through both ways unchanged, a text form reads only what sscanf reads (a
// zero character ends it), and a field that does not lie inside the block is
// neither read nor written.
#include "drivers/shared/proto/DeviceConfigText.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace drv {

namespace {

/// Four character positions, last character first, with a gap (as the
/// serial numbers lie): the text's first character at byte 9.
constexpr std::array<uint16_t, 4> kPositions = {9, 8, 7, 3};

/// A 16-byte block of 0xEE with `chars` at kPositions, in order.
std::vector<uint8_t> BlockWithChars(const std::vector<uint8_t>& chars)
{
    std::vector<uint8_t> block(16, 0xEE);
    for (size_t i = 0; i < chars.size(); ++i) block[kPositions[i]] = chars[i];
    return block;
}

struct CharsCase {
    const char* name;
    std::vector<uint8_t> stored; ///< the bytes at kPositions after the write
    std::string written;         ///< the text the encoder was given
    std::string decoded;         ///< what the stored bytes decode as
};

class DeviceConfigCharsTest : public ::testing::TestWithParam<CharsCase> {};

TEST_P(DeviceConfigCharsTest, EncodesAndDecodesItsBytesAsTheyAre)
{
    const CharsCase& c = GetParam();
    std::vector<uint8_t> block(16, 0xEE);
    EncodeDeviceConfigChars(block, kPositions, c.written);
    EXPECT_EQ(block, BlockWithChars(c.stored));
    EXPECT_EQ(DecodeDeviceConfigChars(block, kPositions), c.decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, DeviceConfigCharsTest,
    ::testing::Values(
        // Full width: no terminator is needed, none is written, nothing past it is read.
        CharsCase{"FullWidthWithoutTerminator", {'W', 'X', 'Y', 'Z'}, "WXYZ", "WXYZ"},
        CharsCase{"LongerTextCutToTheWidth", {'W', 'X', 'Y', 'Z'}, "WXYZ-too-long", "WXYZ"},
        // Shorter: the positions past it keep their bytes, and a decoded text runs on into them.
        CharsCase{"ShorterTextLeavesTheRest", {'a', 'b', 0xEE, 0xEE}, "ab", "ab\xEE\xEE"},
        // A zero character is written as any byte, and a decoded text ends at it.
        CharsCase{"EmbeddedZero", {'A', 0, 'C', 0xEE}, std::string("A\0C", 3), "A"},
        CharsCase{"LeadingZero", {0, 'B', 0xEE, 0xEE}, std::string("\0B", 2), ""},
        // Bytes above 0x7F are the panel's, never converted.
        CharsCase{"NonAsciiBytes", {0xC3, 0xA9, 0xFF, 0x80}, "\xC3\xA9\xFF\x80", "\xC3\xA9\xFF\x80"},
        CharsCase{"EmptyTextWritesNothing", {0xEE, 0xEE, 0xEE, 0xEE}, "", "\xEE\xEE\xEE\xEE"}),
    [](const ::testing::TestParamInfo<CharsCase>& info) { return info.param.name; });

struct FormCase {
    const char* name;
    DeviceConfigText form;
    std::string text;
    std::vector<uint8_t> bytes; ///< at offset 4 after the write; empty: nothing written
};

class DeviceConfigFormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(DeviceConfigFormTest, WritesWhatTheFormReads)
{
    const FormCase& c = GetParam();
    std::vector<uint8_t> block(16, 0xEE);
    if (c.form == DeviceConfigText::TimeText)
        EncodeDeviceConfigTimeText(block, 4, c.text);
    else
        EncodeDeviceConfigText(block, 4, c.form, c.text);
    std::vector<uint8_t> expected(16, 0xEE);
    std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + 4);
    EXPECT_EQ(block, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, DeviceConfigFormTest,
    ::testing::Values(
        FormCase{"QuadEndedByZero", DeviceConfigText::DottedQuad, std::string("1.2.3.4\0.9", 10), {4, 3, 2, 1}},
        FormCase{"QuadCutByZero", DeviceConfigText::DottedQuad, std::string("1.2\0.3.4", 8), {}},
        FormCase{"QuadOfNonAscii", DeviceConfigText::DottedQuad, "\xC3\xA9.1.2.3", {}},
        FormCase{"QuadNumbersTakeTheirLowByte", DeviceConfigText::DottedQuad, "256.257.-1.4", {4, 255, 1, 0}},
        FormCase{"MacCutByZero", DeviceConfigText::Mac, std::string("AABBCC\0DDEEFF", 13), {}},
        FormCase{"MacOfNonAscii", DeviceConfigText::Mac, "AABBCC\xC3\xA9" "EEFF", {}},
        FormCase{"TimeInOffsetOrder", DeviceConfigText::TimeText, "99-12-31:258", {99, 12, 31, 2}},
        FormCase{"TimeCutByZero", DeviceConfigText::TimeText, std::string("21-03\0-07:12", 12), {}},
        FormCase{"MacWithSeparators", DeviceConfigText::Mac, "AA:BB:CC:DD:EE:FF", {}}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return info.param.name; });

TEST(DeviceConfigText, TimeTextIsNotWrittenByTheAddressEncoder)
{
    std::vector<uint8_t> block(16, 0xEE);
    EncodeDeviceConfigText(block, 4, DeviceConfigText::TimeText, "21-03-07:12");
    EXPECT_EQ(block, std::vector<uint8_t>(16, 0xEE));
}

TEST(DeviceConfigText, HighBytesDecodeInFull)
{
    const std::vector<uint8_t> block(16, 0xFF);
    EXPECT_EQ(DecodeDeviceConfigText(block, 0, DeviceConfigText::DottedQuad), "255.255.255.255");
    EXPECT_EQ(DecodeDeviceConfigText(block, 0, DeviceConfigText::Mac), "FFFFFFFFFFFF");
    EXPECT_EQ(DecodeDeviceConfigText(block, 0, DeviceConfigText::TimeText), "255-255-255:255");
    EXPECT_EQ(DecodeDeviceConfigProtocol(block, 0), "Q255.255");
}

TEST(DeviceConfigText, AFieldAtTheBlocksEndIsReadAndOnePastItIsNot)
{
    // A 256-byte block: a four-byte field may end at its last byte.
    std::vector<uint8_t> block(256, 0);
    block[252] = 4;
    block[255] = 1;
    EXPECT_EQ(DecodeDeviceConfigText(block, 252, DeviceConfigText::DottedQuad), "1.0.0.4");
    const std::vector<uint8_t> before = block;
    EXPECT_EQ(DecodeDeviceConfigText(block, 252, DeviceConfigText::Mac), "");
    EncodeDeviceConfigText(block, 252, DeviceConfigText::Mac, "AABBCCDDEEFF");
    EncodeDeviceConfigTimeText(block, 253, "1-2-3:4");
    constexpr std::array<uint16_t, 2> kPastTheEnd = {255, 256};
    EXPECT_EQ(DecodeDeviceConfigChars(block, kPastTheEnd), "");
    EncodeDeviceConfigChars(block, kPastTheEnd, "AB");
    EXPECT_EQ(block, before);
}

} // namespace

} // namespace drv
