// Decoding the Q1 configuration block: the fixture into its record, and
// the forms' edge cases, against values written from the block's table.
#include "drivers/q1/proto/Q1DeviceConfigBlock.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "drivers/q1/proto/tests/Q1ConfigFixture.h"

namespace q1 {
namespace {

using test::FixtureBlock;
using test::FixtureRecord;
using test::kFixtureVt;
using test::Put;

/// The record of a block of zeros.
DeviceConfigRecord ZeroBlockRecord()
{
    // The numbers and SerialNo are not set here and keep the defaults of a new record, so those
    // defaults must equal what a zero block decodes to.
    DeviceConfigRecord r;
    r.MainVersion = r.ReadVersion = r.SrcIP = r.DestIP = "0.0.0.0";
    // Three parts padded to two digits and an unpadded last one, even when all are zero.
    r.MasterBuildTime = r.SlaveBuildTime = r.McuBuildTime = r.CbxBuildTime = "00-00-00:0";
    r.SrcMAC = r.DestMAC = "000000000000";
    // A raw count of 0 leaves just the constant term of the VT formula.
    r.VT = 1.22f;
    return r;
}

// Decodes the whole fixture at once, so a field read from a wrong offset meets either fill bytes
// or a neighbour's value.
TEST(Q1DeviceConfigDecodeTest, FixtureGivesItsRecord)
{
    DeviceConfigRecord record;
    DecodeDeviceConfig(FixtureBlock(), record);
    // The float is compared on its own with a tolerance of a few units in the last place.
    EXPECT_FLOAT_EQ(record.VT, kFixtureVt);
    DeviceConfigRecord expected = FixtureRecord();
    // Copying the decoded VT makes that field equal on both sides, so the exact record comparison
    // below cannot fail on rounding.
    expected.VT = record.VT; // compared above
    EXPECT_EQ(record, expected);
}

TEST(Q1DeviceConfigDecodeTest, EveryFieldIsWritten)
{
    // The fixture's record differs from a zero block's in every field.
    DeviceConfigRecord record = FixtureRecord();
    // Decoding zeros over a filled record exposes a field the decoder skips: it would keep its
    // fixture value, such as ProductNo 301, and the comparison would fail.
    DeviceConfigBlock zeros{};
    DecodeDeviceConfig(zeros, record);
    EXPECT_EQ(record, ZeroBlockRecord());
}

// One row of the table: the bytes to place in a zero block and the check on the record that comes
// out.
struct DecodeCase {
    const char* name;
    size_t offset;
    std::vector<uint8_t> bytes; ///< written over a block of zeros
    // A function and not an expected value, because the fields differ in type and one case may
    // look at several.
    std::function<void(const DeviceConfigRecord&)> check;
};

// The serial cases are read from offset 255 down, so the zero at 252 ends the text after ABC. The
// literal with bytes above 0x7F is split because a hex escape would otherwise take the B, C, D and
// E after it as further digits. The largest VT is 65535 x 24.4 / 6809.6 + 1.22, about 236.04.
std::vector<DecodeCase> DecodeCases()
{
    return {
        {"VersionHighestOffsetFirst", 2, {0x04, 0x03, 0x02, 0x01},
         [](const DeviceConfigRecord& r) { EXPECT_EQ(r.MainVersion, "1.2.3.4"); }},
        {"VersionOfHighBytes", 6, {0xFF, 0xFE, 0x80, 0x7F},
         [](const DeviceConfigRecord& r) { EXPECT_EQ(r.ReadVersion, "127.128.254.255"); }},
        {"SourceAddress", 95, {1, 0, 168, 192},
         [](const DeviceConfigRecord& r) { EXPECT_EQ(r.SrcIP, "192.168.0.1"); }},
        {"SourceMac", 99, {0x66, 0x55, 0x44, 0x33, 0x22, 0x11},
         [](const DeviceConfigRecord& r) { EXPECT_EQ(r.SrcMAC, "112233445566"); }},
        {"MacDigitsUpperCase", 111, {0x0A, 0x0B, 0xC0, 0xD0, 0xEF, 0xFE},
         [](const DeviceConfigRecord& r) { EXPECT_EQ(r.DestMAC, "FEEFD0C00B0A"); }},
        {"BuildTimeInOffsetOrder", 17, {24, 5, 6, 7},
         [](const DeviceConfigRecord& r) { EXPECT_EQ(r.MasterBuildTime, "24-05-06:7"); }},
        {"BuildTimeOfHighBytes", 171, {200, 201, 202, 255},
         [](const DeviceConfigRecord& r) { EXPECT_EQ(r.CbxBuildTime, "200-201-202:255"); }},
        {"ThreeByteNumber", 55, {0xA0, 0x86, 0x01},
         [](const DeviceConfigRecord& r) { EXPECT_EQ(r.SequenceIntervalTime, 100000); }},
        {"LargestThreeByteNumber", 126, {0xFF, 0xFF, 0xFF},
         [](const DeviceConfigRecord& r) { EXPECT_EQ(r.AcquireDelayTime, 16777215); }},
        {"TwoByteNumber", 0, {0xFF, 0xFF}, [](const DeviceConfigRecord& r) { EXPECT_EQ(r.ProductNo, 65535); }},
        {"BinningAt50ZoomAt129", 50, {3},
         [](const DeviceConfigRecord& r) {
             // Byte 129 stays zero in this case, so ZoomMode must be 0 while BinningMode takes the
             // 3 from byte 50.
             EXPECT_EQ(r.BinningMode, 3);
             EXPECT_EQ(r.ZoomMode, 0);
         }},
        {"ZoomAt129", 129, {5}, [](const DeviceConfigRecord& r) { EXPECT_EQ(r.ZoomMode, 5); }},
        {"SerialLastCharacterFirst", 243, {'M', 'L', 'K', 'J', 'I', 'H', 'G', 'F', 'E', 'D', 'C', 'B', 'A'},
         [](const DeviceConfigRecord& r) { EXPECT_EQ(r.SerialNo, "ABCDEFGHIJKLM"); }},
        {"SerialEndsAtAZeroCharacter", 243, {'M', 'L', 'K', 'J', 'I', 'H', 'G', 'F', 'E', 0, 'C', 'B', 'A'},
         [](const DeviceConfigRecord& r) { EXPECT_EQ(r.SerialNo, "ABC"); }},
        {"SerialEmptyWhenItsFirstCharacterIsZero", 243, {'M', 'L', 'K', 'J', 'I', 'H', 'G', 'F', 'E', 'D', 'C', 'B', 0},
         [](const DeviceConfigRecord& r) { EXPECT_EQ(r.SerialNo, ""); }},
        {"SerialKeepsItsBytes", 243, {'1', 0xFF, 0x80, 'J', 'I', 'H', 'G', 'F', 'E', 'D', 'C', 'B', 0xE9},
         [](const DeviceConfigRecord& r) { EXPECT_EQ(r.SerialNo, "\xE9" "BCDEFGHIJ\x80\xFF" "1"); }},
        {"VtRawZero", 84, {0x00, 0x00}, [](const DeviceConfigRecord& r) { EXPECT_EQ(r.VT, 1.22f); }},
        {"VtRaw1000", 84, {0xE8, 0x03}, [](const DeviceConfigRecord& r) { EXPECT_FLOAT_EQ(r.VT, 4.8031768f); }},
        {"VtRawLargest", 84, {0xFF, 0xFF}, [](const DeviceConfigRecord& r) { EXPECT_FLOAT_EQ(r.VT, 236.04349f); }},
    };
}

class Q1DeviceConfigDecodeCaseTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Q1DeviceConfigDecodeCaseTest, ReadsTheForm)
{
    const DecodeCase& c = GetParam();
    DeviceConfigBlock block{};
    // The row's offset plus its byte count must stay within the block; the serial rows use it up
    // to byte 255.
    for (size_t i = 0; i < c.bytes.size(); ++i) block[c.offset + i] = c.bytes[i];
    DeviceConfigRecord record;
    DecodeDeviceConfig(block, record);
    // The expectations inside the lambda count for the running test, so a failure is reported
    // under the row's name.
    c.check(record);
}

// GoogleTest builds each test's name from the row's name, so names must be unique and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Forms, Q1DeviceConfigDecodeCaseTest, ::testing::ValuesIn(DecodeCases()),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

} // namespace
} // namespace q1
