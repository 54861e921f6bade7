// Encoding a record into the Q1 configuration block: each row's bytes from
// values written from the block's table, only the rows' bytes touched, and
// texts that do not fit their form left out.
#include "drivers/q1/proto/Q1DeviceConfigBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "drivers/q1/proto/tests/Q1Bytes.h"
#include "drivers/q1/proto/tests/Q1ConfigFixture.h"

namespace q1 {
namespace {

using test::FixtureBlock;
using test::FixtureRecord;
using test::Hex;
using test::IsUncovered;

TEST(Q1DeviceConfigEncodeTest, UnchangedRecordReproducesTheBlock)
{
    // The block handed to the encoder already holds the expected bytes, so this catches a row
    // whose text or number does not convert back to its own bytes. A row that is skipped goes
    // unnoticed here and shows in the next test.
    DeviceConfigBlock block = FixtureBlock();
    EncodeDeviceConfig(FixtureRecord(), block);
    EXPECT_EQ(block, FixtureBlock());
}

TEST(Q1DeviceConfigEncodeTest, WritesEveryCoveredByteAndNoOther)
{
    DeviceConfigBlock block;
    // The filler makes both mistakes visible: a covered byte the encoder misses stays 0x5A, and a
    // gap byte it touches stops being 0x5A. A zero fill would hide a stray zero written into a
    // gap.
    block.fill(0x5A);
    EncodeDeviceConfig(FixtureRecord(), block);
    const DeviceConfigBlock fixture = FixtureBlock();
    for (size_t i = 0; i < block.size(); ++i) {
        if (IsUncovered(i)) {
            EXPECT_EQ(block[i], 0x5A) << "byte " << i;
        } else {
            EXPECT_EQ(block[i], fixture[i]) << "byte " << i;
        }
    }
    // Among them the ranges between the fields.
    for (size_t i : {10u, 16u, 29u, 35u, 175u, 200u, 225u}) EXPECT_TRUE(IsUncovered(i)) << i;
}

/// One field of the fixture's record changed, and the bytes it then gives.
struct EncodeCase {
    // Becomes the last part of the gtest name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::function<void(DeviceConfigRecord&)> change;
    // First byte the row writes; `bytes` runs upward from here. Where `bytes` is empty the offset
    // merely tells which row is meant, as the test does not use it then.
    size_t offset;
    std::string bytes; ///< hex from offset on; empty: the block stays the fixture
};

// Numbers go low byte first: 0x12345 in a two-byte row gives 45 23 and loses the 1. Versions,
// addresses, MACs and serials are laid out backwards, their first part at the highest offset;
// build times run forwards. A number inside a text is cut to its low byte, so "256.-1.300.1" at
// offset 6 becomes 01, 2C (300 = 0x12C), FF, 00.
std::vector<EncodeCase> EncodeCases()
{
    // Too much text and too little are treated differently. A serial of fourteen characters is
    // written from its first thirteen, but one of twelve writes nothing rather than a partial row.
    // A MAC needs six pairs, though the last may be a single digit: eleven digits end in 06, ten
    // leave the row alone. A zero character ends a text, so the thirteen-character serial with one
    // at index 5 counts as too short.
    return {
        // numbers: the low bytes of the field
        {"ProductNoLowTwoBytes", [](DeviceConfigRecord& r) { r.ProductNo = 0x12345; }, 0, "45 23"},
        {"SequenceIntervalLowThreeBytes", [](DeviceConfigRecord& r) { r.SequenceIntervalTime = 0x01ABCDEF; }, 55,
         "EF CD AB"},
        {"AcquireDelayLowThreeBytes", [](DeviceConfigRecord& r) { r.AcquireDelayTime = -1; }, 126, "FF FF FF"},
        {"ZoomModeLowByte", [](DeviceConfigRecord& r) { r.ZoomMode = 0x105; }, 129, "05"},
        {"BinningModeAt50", [](DeviceConfigRecord& r) { r.BinningMode = 7; }, 50, "07"},
        {"UnnamedByte131", [](DeviceConfigRecord& r) { r.Byte131 = 0xAB; }, 131, "AB"},
        {"SubProductNo", [](DeviceConfigRecord& r) { r.SubProductNo = 0x42; }, 226, "42"},
        // texts
        {"VersionFirstNumberToHighestOffset", [](DeviceConfigRecord& r) { r.MainVersion = "9.8.7.6"; }, 2,
         "06 07 08 09"},
        {"VersionNumbersCutToAByte", [](DeviceConfigRecord& r) { r.ReadVersion = "256.-1.300.1"; }, 6,
         "01 2C FF 00"},
        {"SourceAddress", [](DeviceConfigRecord& r) { r.SrcIP = "10.1.2.3"; }, 95, "03 02 01 0A"},
        {"DestinationAddress", [](DeviceConfigRecord& r) { r.DestIP = "172.16.5.4"; }, 107, "04 05 10 AC"},
        {"SourceMacFirstPairTo104", [](DeviceConfigRecord& r) { r.SrcMAC = "0A0B0C0D0E0F"; }, 99,
         "0F 0E 0D 0C 0B 0A"},
        {"MacPairsOfAtMostTwoDigits", [](DeviceConfigRecord& r) { r.SrcMAC = "11223344556"; }, 99,
         "06 55 44 33 22 11"},
        {"DestinationMacLowerCase", [](DeviceConfigRecord& r) { r.DestMAC = "a1b2c3d4e5f6"; }, 111,
         "F6 E5 D4 C3 B2 A1"},
        {"BuildTimeInOffsetOrder", [](DeviceConfigRecord& r) { r.MasterBuildTime = "25-01-02:3"; }, 17,
         "19 01 02 03"},
        {"CbxBuildTime", [](DeviceConfigRecord& r) { r.CbxBuildTime = "99-12-31:258"; }, 171, "63 0C 1F 02"},
        {"SerialFirstCharacterTo255", [](DeviceConfigRecord& r) { r.SerialNo = "ABCDEFGHIJKLM"; }, 243,
         "4D 4C 4B 4A 49 48 47 46 45 44 43 42 41"},
        {"SerialOfFourteenTakesThirteen", [](DeviceConfigRecord& r) { r.SerialNo = "ABCDEFGHIJKLMN"; }, 243,
         "4D 4C 4B 4A 49 48 47 46 45 44 43 42 41"},
        // VT
        {"VtOf1_22IsZero", [](DeviceConfigRecord& r) { r.VT = 1.22f; }, 84, "00 00"},
        {"VtOf2_2197", [](DeviceConfigRecord& r) { r.VT = 2.2197063f; }, 84, "17 01"},
        // texts that do not fit their form write nothing
        {"VersionWithoutFourNumbers", [](DeviceConfigRecord& r) { r.MainVersion = "1.2.x"; }, 2, ""},
        {"EmptyVersion", [](DeviceConfigRecord& r) { r.ReadVersion.clear(); }, 6, ""},
        {"AddressWithThreeNumbers", [](DeviceConfigRecord& r) { r.SrcIP = "192.168.0"; }, 95, ""},
        {"EmptyAddress", [](DeviceConfigRecord& r) { r.DestIP.clear(); }, 107, ""},
        {"MacOfTenDigits", [](DeviceConfigRecord& r) { r.SrcMAC = "1122334455"; }, 99, ""},
        {"MacWithAColonAfterTheFirstPair", [](DeviceConfigRecord& r) { r.DestMAC = "AA:BB:CC:DD:EE:FF"; }, 111, ""},
        {"MacNotHex", [](DeviceConfigRecord& r) { r.DestMAC = "GG1122334455"; }, 111, ""},
        {"BuildTimeWithoutItsFourthNumber", [](DeviceConfigRecord& r) { r.SlaveBuildTime = "24-05-06"; }, 21, ""},
        {"EmptyBuildTime", [](DeviceConfigRecord& r) { r.McuBuildTime.clear(); }, 25, ""},
        {"SerialOfTwelve", [](DeviceConfigRecord& r) { r.SerialNo = "ABCDEFGHIJKL"; }, 243, ""},
        {"SerialEndedByAZeroCharacter",
         [](DeviceConfigRecord& r) { r.SerialNo = std::string("ABCDE\0GHIJKLM", 13); }, 243, ""},
        {"EmptySerial", [](DeviceConfigRecord& r) { r.SerialNo.clear(); }, 243, ""},
        {"AddressEndedByAZeroCharacter",
         [](DeviceConfigRecord& r) { r.SrcIP = std::string("10.1\0.2.3", 9); }, 95, ""},
    };
}

class Q1DeviceConfigEncodeCaseTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Q1DeviceConfigEncodeCaseTest, WritesTheRowsBytesOnly)
{
    const EncodeCase& c = GetParam();
    DeviceConfigRecord record = FixtureRecord();
    // Just one field differs from the fixture from here on, so a difference in the encoded block
    // belongs to that field's row.
    c.change(record);
    DeviceConfigBlock block = FixtureBlock();
    EncodeDeviceConfig(record, block);

    // Laying the case's bytes over a fresh fixture and comparing whole blocks checks the row and
    // its neighbours at once. For a refused text nothing is laid over, so the old bytes must still
    // be there.
    DeviceConfigBlock expected = FixtureBlock();
    const test::Bytes bytes = Hex(c.bytes);
    // The index is not checked here, so a new case must keep offset plus length within the block;
    // the serial cases reach furthest, to 243 + 12 = 255.
    for (size_t i = 0; i < bytes.size(); ++i) expected[c.offset + i] = bytes[i];
    EXPECT_EQ(block, expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, Q1DeviceConfigEncodeCaseTest, ::testing::ValuesIn(EncodeCases()),
                         [](const ::testing::TestParamInfo<EncodeCase>& info) { return info.param.name; });

// Volts and raw value are related by raw = (volts - 1.22) / step, rounded rather than cut, with a
// step of about 0.0035832 V. The Fixture row shows it: (4.8031768 - 1.22) / 0.0035831768 = 1000.
struct VtCase {
    const char* name;
    float volts;
    uint16_t raw;
};

class Q1VtToRawTest : public ::testing::TestWithParam<VtCase> {};

TEST_P(Q1VtToRawTest, HoldsTheRawValueTo16Bits)
{
    EXPECT_EQ(DeviceConfigVtToRaw(GetParam().volts), GetParam().raw);
}

// The result is held to 0..65535 instead of wrapping: 236.1 V would be about raw 65551 and gives
// 65535, and voltages under the 1.22 V offset give 0. NaN needs care of its own, since it fails
// every ordered comparison with a limit and converting it to an integer is undefined in C++; it
// gives 0. 1.2218 V is 0.502 of a step above the offset, so it rounds up to 1.
INSTANTIATE_TEST_SUITE_P(
    Volts, Q1VtToRawTest,
    ::testing::Values(VtCase{"Offset", 1.22f, 0}, VtCase{"JustAboveHalfAStep", 1.2218f, 1},
                      VtCase{"Fixture", 4.8031768f, 1000}, VtCase{"Largest", 236.04349f, 65535},
                      VtCase{"BelowOffset", 1.0f, 0}, VtCase{"Negative", -5.0f, 0},
                      VtCase{"Huge", 1e9f, 65535}, VtCase{"JustPast16Bits", 236.1f, 65535},
                      VtCase{"NotANumber", std::numeric_limits<float>::quiet_NaN(), 0},
                      VtCase{"PlusInfinity", std::numeric_limits<float>::infinity(), 65535},
                      VtCase{"MinusInfinity", -std::numeric_limits<float>::infinity(), 0}),
    [](const ::testing::TestParamInfo<VtCase>& info) { return info.param.name; });

TEST(Q1VtRoundTripTest, EveryRawValueComesBackFromItsVoltage)
{
    // The counter is wider than the raw value because a uint16_t would wrap from 0xFFFF to 0 and
    // the loop would not end.
    for (uint32_t raw = 0; raw <= 0xFFFF; ++raw) {
        // ASSERT stops at the first mismatch, where EXPECT could report tens of thousands. Each
        // voltage must land nearer to its own step than to a neighbour's, so the two conversions
        // have to agree on offset and step.
        ASSERT_EQ(DeviceConfigVtToRaw(DeviceConfigVtFromRaw(static_cast<uint16_t>(raw))), raw);
    }
}

} // namespace
} // namespace q1
