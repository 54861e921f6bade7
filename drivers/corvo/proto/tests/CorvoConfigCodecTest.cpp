// The Corvo configuration-block codec over tables of the written-down cases:
// texts of versions, addresses and the reversed serial; numbers with a
// conversion (sleep minutes, the year, 24 bits); both VT formulas by
// product; the free-sync sub-flow of each build; and an encoder that writes
// its fields only.
#include "drivers/corvo/proto/CorvoConfigCodec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testing/HexBytes.h"

namespace corvo {

namespace configtest {

using Block = q2::DeviceConfigBlock;
using fpdtest::Hex;

// The fill value serves as a marker: after an encode, a byte that still holds it was not written,
// provided the field's own value differs from it.
Block Filled(uint8_t value)
{
    Block block;
    block.fill(value);
    return block;
}

// There is no bounds check, so offset plus the number of bytes must stay within the block.
void Put(Block& block, size_t offset, const std::vector<uint8_t>& bytes)
{
    for (size_t i = 0; i < bytes.size(); ++i) block[offset + i] = bytes[i];
}

std::vector<uint8_t> Bytes(const Block& block, size_t offset, size_t count)
{
    return std::vector<uint8_t>(block.begin() + static_cast<ptrdiff_t>(offset),
                                block.begin() + static_cast<ptrdiff_t>(offset + count));
}

// The default rule matters to byte 148 alone in these cases, so only the sub-flow test has to name
// one.
DeviceConfigRecord Decoded(const Block& block, FreesyncSubFlowRule rule = FreesyncSubFlowRule::kTwoOnly)
{
    DeviceConfigRecord record;
    DecodeDeviceConfig(block, record, rule);
    return record;
}

// ---- texts ----

struct TextCase {
    const char* name;
    size_t offset;
    std::string bytes; ///< hex at offset
    // A pointer to member lets one test body read whichever text field the case names.
    std::string DeviceConfigRecord::*field;
    std::string text;
};

class CorvoConfigTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(CorvoConfigTextTest, DecodesAndEncodesBack)
{
    const TextCase& c = GetParam();
    Block block = Filled(0);
    Put(block, c.offset, Hex(c.bytes));
    DeviceConfigRecord record = Decoded(block);
    EXPECT_EQ(record.*c.field, c.text);

    // The text written into a block of other bytes gives the same bytes back
    // (read-only texts are not written at all).
    Block written = Filled(0x5A);
    EncodeDeviceConfig(record, written);
    const bool readOnly = c.field == &DeviceConfigRecord::MainVersion || c.field == &DeviceConfigRecord::CbxBuildTime;
    // A read-only text is expected to leave the fill in place over its own length: for MainVersion
    // that is four bytes of 5A.
    const std::vector<uint8_t> expected = readOnly ? std::vector<uint8_t>(Hex(c.bytes).size(), 0x5A) : Hex(c.bytes);
    EXPECT_EQ(fpdtest::ToHex(Bytes(written, c.offset, expected.size())), fpdtest::ToHex(expected));
}

// Addresses and the serial lie in the block last part first: 0A 01 A8 C0 is read from its end as
// 192, 168, 1, 10, and the serial's final byte 30 is its first character, 0. The build time runs
// forwards: 15 0C 1F 07 is 21, 12, 31 and 7 in decimal.
INSTANTIATE_TEST_SUITE_P(
    Texts, CorvoConfigTextTest,
    ::testing::Values(TextCase{"MainVersion", 2, "04 03 02 01", &DeviceConfigRecord::MainVersion, "1.2.3.4"},
                      TextCase{"SrcIP", 95, "0A 01 A8 C0", &DeviceConfigRecord::SrcIP, "192.168.1.10"},
                      TextCase{"SrcMAC", 99, "01 02 03 04 05 AB", &DeviceConfigRecord::SrcMAC, "AB0504030201"},
                      TextCase{"DestMAC", 111, "F6 E5 D4 C3 B2 A1", &DeviceConfigRecord::DestMAC, "A1B2C3D4E5F6"},
                      TextCase{"SyncboxIP", 275, "04 03 02 01", &DeviceConfigRecord::SyncboxIP, "1.2.3.4"},
                      TextCase{"CbxBuildTime", 171, "15 0C 1F 07", &DeviceConfigRecord::CbxBuildTime,
                               "21-12-31:7"},
                      TextCase{"Serial", 243, "43 42 41 39 38 37 36 35 34 33 32 31 30", &DeviceConfigRecord::SerialNo,
                               "0123456789ABC"}),
    [](const auto& info) { return std::string(info.param.name); });

// Byte 15 holds 02, the number after the Q, and byte 14 holds 07, the number after the dot.
TEST(CorvoConfigCodecTest, ProtocolVersionIsByte15DotByte14)
{
    Block block = Filled(0);
    Put(block, 14, Hex("07 02"));
    EXPECT_EQ(Decoded(block).ProtocolVersion, "Q2.7");
}

// The serial field is bytes 243 to 255, filled from the top down, so three missing characters
// leave 243 to 245 at EE. An address that does not parse must leave its whole field alone instead
// of writing the parts that could be read.
TEST(CorvoConfigCodecTest, ShortSerialLeavesTheRestAndBadAddressesLeaveTheirBytes)
{
    Block block = Filled(0xEE);
    DeviceConfigRecord record;
    record.SerialNo = "0123456789";
    record.SrcIP = "10.1";
    record.SrcMAC = "not a mac";
    EncodeDeviceConfig(record, block);
    // First character at 255: ten characters reach down to 246.
    EXPECT_EQ(fpdtest::ToHex(Bytes(block, 243, 13)), fpdtest::ToHex(Hex("EE EE EE 39 38 37 36 35 34 33 32 31 30")));
    // Ten bytes from 95 cover both addresses at once: four of SrcIP and the six of SrcMAC that
    // follow at 99.
    EXPECT_EQ(fpdtest::ToHex(Bytes(block, 95, 10)), fpdtest::ToHex(std::vector<uint8_t>(10, 0xEE)));
}

// ---- numbers with a conversion ----

struct NumberCase {
    const char* name;
    size_t offset;
    std::string bytes;       ///< hex at offset
    int32_t DeviceConfigRecord::*field;
    int32_t value;           ///< decoded
    std::string writtenBack; ///< hex the decoded record writes back
};

class CorvoConfigNumberTest : public ::testing::TestWithParam<NumberCase> {};

// The bytes written back have their own column because a conversion may drop part of the input,
// and because a field may be decoded without ever being encoded.
TEST_P(CorvoConfigNumberTest, DecodesAndEncodesBack)
{
    const NumberCase& c = GetParam();
    Block block = Filled(0);
    Put(block, c.offset, Hex(c.bytes));
    const DeviceConfigRecord record = Decoded(block);
    EXPECT_EQ(record.*c.field, c.value);
    // On a zero background, the product number's expected 00 00 shows that the encoder skips it.
    Block written = Filled(0);
    EncodeDeviceConfig(record, written);
    const std::vector<uint8_t> expected = Hex(c.writtenBack);
    EXPECT_EQ(fpdtest::ToHex(Bytes(written, c.offset, expected.size())), fpdtest::ToHex(expected));
}

// Multi-byte numbers are little-endian: 58 02 is 0x0258, or 600 seconds, which gives 10 minutes.
// 62 02 is 610 seconds, also 10 whole minutes, so it goes back as 600. The year is counted from
// 1900: 0x78 is 120, hence 2020.
INSTANTIATE_TEST_SUITE_P(
    Numbers, CorvoConfigNumberTest,
    ::testing::Values(
        NumberCase{"Sleep600", 44, "58 02", &DeviceConfigRecord::AutoSleepIdleTime, 10, "58 02"},
        NumberCase{"Sleep610StoredAs600", 44, "62 02", &DeviceConfigRecord::AutoSleepIdleTime, 10, "58 02"},
        NumberCase{"Year2020", 117, "78", &DeviceConfigRecord::ConfigYear, 2020, "78"},
        NumberCase{"AcquireDelay24Bits", 126, "56 34 12", &DeviceConfigRecord::AcquireDelayTime, 0x123456,
                   "56 34 12"},
        NumberCase{"ProductNotWritten", 0, "2D 00", &DeviceConfigRecord::ProductNo, 45, "00 00"},
        NumberCase{"ExpWindow", 75, "34 12", &DeviceConfigRecord::ExpWindowTime, 0x1234, "34 12"},
        NumberCase{"OffsetBase", 281, "90 01", &DeviceConfigRecord::OffsetBase, 400, "90 01"},
        NumberCase{"TriggerMode", 58, "03", &DeviceConfigRecord::TriggerMode, 3, "03"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- VT ----

struct VtCase {
    const char* name;
    int32_t product;
    uint16_t raw;
    float volts;
    float tolerance;
};

class CorvoVtDecodeTest : public ::testing::TestWithParam<VtCase> {};

// The decoder takes the product from the block itself, so it has to be set along with the raw
// value. One byte is enough for the products used here, which are all below 256. Raw 965 is
// 0x03C5, stored as C5 at 84 and 03 at 85.
TEST_P(CorvoVtDecodeTest, RawDecodesByTheProductsFormula)
{
    const VtCase& c = GetParam();
    Block block = Filled(0);
    block[0] = static_cast<uint8_t>(c.product);
    block[84] = static_cast<uint8_t>(c.raw & 0xFF);
    block[85] = static_cast<uint8_t>(c.raw >> 8);
    EXPECT_NEAR(Decoded(block).VT, c.volts, c.tolerance);
}

// Products 45 and 60 use the formula around 965, where volts fall as raw rises: from 965 down to
// 100 is 865 steps, worth 1.05 V, so 0.65 becomes 1.70. Product 12 uses the linear one, which
// starts at 1.22 for raw 0 and rises. Its value at 1024 is given to three decimals, hence the
// wider tolerance.
INSTANTIATE_TEST_SUITE_P(Raw, CorvoVtDecodeTest,
                         ::testing::Values(VtCase{"Product45Raw965", 45, 965, 0.65f, 1e-6f},
                                           VtCase{"Product45Raw100", 45, 100, 1.70f, 1e-6f},
                                           VtCase{"Product60Raw100", 60, 100, 1.70f, 1e-6f},
                                           VtCase{"Product12Raw1024", 12, 1024, 4.889f, 5e-4f},
                                           VtCase{"Product12Raw0", 12, 0, 1.22f, 1e-6f}),
                         [](const auto& info) { return std::string(info.param.name); });

struct VtEncodeCase {
    const char* name;
    int32_t product;
    float volts;
    uint16_t raw;
};

class CorvoVtEncodeTest : public ::testing::TestWithParam<VtEncodeCase> {};

// The block starts as zeros, so its own product number reads 0. Getting 965 for product 45
// therefore shows that the record's product selects the formula, not the block's.
TEST_P(CorvoVtEncodeTest, VoltsEncodeByTheRecordsProduct)
{
    const VtEncodeCase& c = GetParam();
    DeviceConfigRecord record;
    record.ProductNo = c.product;
    record.VT = c.volts;
    Block block = Filled(0);
    EncodeDeviceConfig(record, block);
    EXPECT_EQ(block[84] | (block[85] << 8), c.raw);
}

// At 1.70 V the distance from 0.65 is 1.05, which is 865 steps, and 965 - 865 gives 100. The added
// half makes the truncation round to the nearest step, so a small floating-point error does not
// cost a whole count.
INSTANTIATE_TEST_SUITE_P(Volts, CorvoVtEncodeTest,
                         ::testing::Values(VtEncodeCase{"Product45At065", 45, 0.65f, 965},
                                           VtEncodeCase{"Product45At170", 45, 1.70f, 100},
                                           VtEncodeCase{"Product51At065", 51, 0.65f, 965},
                                           VtEncodeCase{"Product12At122", 12, 1.22f, 0},
                                           VtEncodeCase{"Product1At122", 1, 1.22f, 0},
                                           // 965 - (-1) * 865 / 1.0499999999999998 + 0.5 = 1789.3, truncated
                                           VtEncodeCase{"Product41AtMinus035", 41, -0.35f, 1789}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- free-sync sub-flow ----

struct SubFlowCase {
    uint8_t byte;
    FreesyncSubFlowRule rule;
    int32_t value;
};

class CorvoSubFlowTest : public ::testing::TestWithParam<SubFlowCase> {};

TEST_P(CorvoSubFlowTest, Byte148ByTheBuildsRule)
{
    Block block = Filled(0);
    block[148] = GetParam().byte;
    const DeviceConfigRecord record = Decoded(block, GetParam().rule);
    EXPECT_EQ(record.FreesyncSubFlow, GetParam().value);
    // Written as it is.
    Block written = Filled(0);
    EncodeDeviceConfig(record, written);
    // The encoder is given no rule, so it stores what decoding made of the byte: a 3 read under
    // kTwoOnly goes back as 1.
    EXPECT_EQ(written[148], GetParam().value);
}

// A 2 is kept under both rules and a 3 only under kTwoAndThree; the other bytes tried, 0 and 4,
// fall back to 1.
INSTANTIATE_TEST_SUITE_P(Rules, CorvoSubFlowTest,
                         ::testing::Values(SubFlowCase{3, FreesyncSubFlowRule::kTwoOnly, 1},
                                           SubFlowCase{3, FreesyncSubFlowRule::kTwoAndThree, 3},
                                           SubFlowCase{2, FreesyncSubFlowRule::kTwoOnly, 2},
                                           SubFlowCase{2, FreesyncSubFlowRule::kTwoAndThree, 2},
                                           SubFlowCase{4, FreesyncSubFlowRule::kTwoAndThree, 1},
                                           SubFlowCase{0, FreesyncSubFlowRule::kTwoOnly, 1}));

// ---- what the encoder writes ----

/// The bytes of the numbers the encoder writes into the Corvo configuration
/// block, as {offset, size} (texts and the serial are written only when they
/// parse).
std::set<size_t> WrittenNumberBytes()
{
    // Keep this list in step with the encoder. A written field missing here fails the reset test,
    // because its byte no longer holds EE; an entry the encoder does not write fails the
    // round-trip test, because its byte stays zero.
    const std::vector<std::pair<size_t, size_t>> fields = {
        {36, 2},  {38, 2},  {44, 2},  {46, 2},  {48, 2},  {50, 1},  {51, 1},  {52, 1},  {53, 2},  {55, 2},
        {57, 1},  {58, 1},  {59, 1},  {67, 2},  {69, 2},  {71, 2},  {73, 2},  {75, 2},  {77, 2},  {79, 2},
        {81, 2},  {84, 2},  {86, 1},  {88, 1},  {90, 1},  {91, 1},  {92, 1},  {93, 2},  {105, 2}, {117, 1},
        {118, 1}, {119, 1}, {123, 1}, {125, 1}, {126, 3}, {129, 1}, {130, 1}, {131, 1}, {134, 1}, {135, 2},
        {137, 2}, {139, 1}, {140, 2}, {144, 1}, {145, 1}, {147, 1}, {148, 1}, {166, 1}, {167, 1}, {168, 1},
        {169, 1}, {170, 1}, {176, 1}, {177, 1}, {178, 2}, {180, 2}, {182, 2}, {184, 2}, {186, 1}, {226, 1},
        {270, 1}, {273, 2}, {279, 2}, {281, 2},
    };
    std::set<size_t> bytes;
    // Expands each pair into single offsets: {126, 3} adds 126, 127 and 128.
    for (const auto& [offset, width] : fields)
        for (size_t i = 0; i < width; ++i) bytes.insert(offset + i);
    return bytes;
}

// The address and serial bytes are not in the set either, so the loop also requires that the texts
// of a reset record write nothing.
TEST(CorvoConfigCodecTest, ResetRecordWritesOnlyItsNumberFields)
{
    DeviceConfigRecord record;
    record.Reset();
    Block block = Filled(0xEE);
    EncodeDeviceConfig(record, block);
    const std::set<size_t> written = WrittenNumberBytes();
    for (size_t i = 0; i < block.size(); ++i) {
        if (written.count(i) == 0) {
            EXPECT_EQ(block[i], 0xEE) << "byte " << i;
        }
    }
    // The reset record's numbers are written: zero, and the year 0 as 0 - 1900.
    EXPECT_EQ(block[36], 0);
    EXPECT_EQ(block[281], 0);
    // -1900 does not fit a byte and wraps modulo 256: -1900 + 2048 is 148.
    EXPECT_EQ(block[117], static_cast<uint8_t>(-1900));
}

TEST(CorvoConfigCodecTest, EveryNumberFieldRoundTrips)
{
    // A block of distinct bytes decodes and encodes back into a zero block
    // byte for byte at every written number (sleep minutes, VT and the
    // sub-flow aside, which convert).
    Block block;
    // Seven is odd, so 256 consecutive offsets get 256 different values, and a field read or
    // written at a neighbouring offset shows up. After that the pattern repeats: 281 holds the
    // same 176 as 25.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);
    block[0] = 12;
    block[1] = 0;
    block[44] = 0x58; // 600 s
    block[45] = 0x02;
    // The pattern would put 13 here, which the default rule does not keep.
    block[148] = 2;
    const DeviceConfigRecord record = Decoded(block);
    Block written = Filled(0);
    EncodeDeviceConfig(record, written);
    for (size_t i : WrittenNumberBytes()) {
        // VT passes through a floating-point voltage, so its two raw bytes are not compared here.
        if (i == 84 || i == 85) continue;
        EXPECT_EQ(written[i], block[i]) << "byte " << i;
    }
}

TEST(CorvoConfigCodecTest, DecodedRecordWritesEveryWrittenByteBack)
{
    // A block of distinct bytes whose converted fields hold values that
    // convert back exactly (600 s, raw VT 965 under product 41, sub-flow 2).
    Block block;
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);
    Put(block, 0, {41, 0});
    Put(block, 44, {0x58, 0x02});
    // C5 03 is 965, which product 41 decodes to 0.65 V and encodes back to 965.
    Put(block, 84, {0xC5, 0x03});
    block[148] = 2;
    const DeviceConfigRecord record = Decoded(block);

    // Every byte the encoder writes scrambled: the record puts each back.
    std::set<size_t> written = WrittenNumberBytes();
    // These are the four addresses, the serial and the sync box address. They join the set because
    // a decoded record holds texts that parse, so the encoder writes them too.
    for (const auto& [offset, width] : std::vector<std::pair<size_t, size_t>>{
             {95, 4}, {99, 6}, {107, 4}, {111, 6}, {243, 13}, {275, 4}})
        for (size_t i = 0; i < width; ++i) written.insert(offset + i);
    Block scrambled = block;
    // Inverting all bits guarantees that each scrambled byte differs from the original, so a byte
    // the encoder misses cannot match by chance.
    for (size_t i : written) scrambled[i] = static_cast<uint8_t>(~block[i]);
    EncodeDeviceConfig(record, scrambled);
    // Comparing whole blocks also checks the bytes outside the set, which must remain as they
    // were.
    EXPECT_EQ(scrambled, block);
    EXPECT_EQ(Decoded(scrambled), record);
}

} // namespace configtest

} // namespace corvo
