/*
 * Checks the mapping between the configuration block and DeviceConfigRecord against a pair written
 * by hand: HandBlock gives the bytes and HandRecord the values they must decode to. Tests decode
 * one and compare it with the other, encode the record over a block of other bytes, or change a
 * few bytes or fields and follow the change through. The two range lists tell which offsets an
 * encode must leave as found. Both hand fixtures describe the same configuration, so a field
 * changed in one must be changed in the other. The last test carries an encoded block on into a
 * write request.
 */
#include "drivers/q2/proto/DeviceConfigMapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "drivers/q2/proto/Q2ConfigRequests.h"

namespace q2 {

namespace {

/// Bytes no field covers.
const std::vector<std::pair<int, int>> kUncovered = {
    {30, 31},   {43, 43},   {60, 66},   {83, 83},   {87, 87},   {89, 89},   {124, 124},
    {132, 133}, {142, 143}, {146, 146}, {149, 153}, {155, 155}, {157, 165}, {175, 175},
    {187, 215}, {217, 225}, {227, 242}, {264, 269}, {283, 283}, {290, 294}, {305, 306},
    {313, 313}, {330, 431}};

/// Bytes of read-only fields.
const std::vector<std::pair<int, int>> kReadOnly = {{0, 29}, {32, 39}, {171, 174}, {216, 216}, {256, 263}, {295, 302}};

// Both ends of a range are included, so {43, 43} covers exactly one byte.
bool InRanges(const std::vector<std::pair<int, int>>& ranges, size_t offset)
{
    for (const auto& [first, last] : ranges)
        if (static_cast<int>(offset) >= first && static_cast<int>(offset) <= last) return true;
    return false;
}

// Bytes 303 and 304 are in neither list: the encoder writes the power-off timeout there although
// the decoder does not read it back.
bool NeverWritten(size_t offset) { return InRanges(kUncovered, offset) || InRanges(kReadOnly, offset); }

// The offset moves on with each byte, so a multi-byte number has to be listed low byte first:
// {0x34, 0x12} stands for 0x1234.
void Put(DeviceConfigBlock& b, size_t offset, std::initializer_list<uint8_t> bytes)
{
    for (uint8_t v : bytes) b[offset++] = v;
}

/// A block written by hand from the layout, every field a value of its own
/// and every uncovered byte 0xEE.
DeviceConfigBlock HandBlock()
{
    // Starting from zero matters for covered bytes that get no Put below: 284 to 289, used only by
    // a long serial, and 303 to 304, the power-off timeout.
    DeviceConfigBlock b{};
    for (size_t i = 0; i < b.size(); ++i)
        if (InRanges(kUncovered, i)) b[i] = 0xEE;
    // The product number also selects the VT formula, so changing it here changes what bytes 84
    // and 85 decode to.
    Put(b, 0, {0x2D, 0x00});             // ProductNo 45
    Put(b, 2, {0x04, 0x03, 0x02, 0x01}); // MainVersion 1.2.3.4
    Put(b, 6, {0x09, 0x08, 0x07, 0x06}); // ReadVersion 6.7.8.9
    Put(b, 10, {0x00, 0x00, 0x01, 0x0A}); // McuVersion 10.1.0.0
    Put(b, 14, {0x03, 0x02});            // ProtocolVersion Q2.3
    Put(b, 16, {0x10});
    // Build times run in reading order, unlike versions and addresses: 0x18, 1, 2, 0x0C reads
    // "24-01-02:12". The last part is not padded, so the next one ends in ":5".
    Put(b, 17, {0x18, 0x01, 0x02, 0x0C}); // MasterBuildTime
    Put(b, 21, {0x17, 0x0B, 0x1E, 0x05}); // SlaveBuildTime
    Put(b, 25, {0x16, 0x07, 0x04, 0x00}); // McuBuildTime
    Put(b, 29, {0x03});                  // SubProductVersion
    Put(b, 32, {0x05, 0x00, 0x00, 0x02}); // ShockMcuVersion 2.0.0.5
    Put(b, 36, {0x15, 0x06, 0x01, 0x09}); // ShockMcuBuildTime
    Put(b, 40, {0x01});                  // InnerSubFlow
    Put(b, 41, {0x34, 0x12});            // AutoWakeUpTime
    // The block holds seconds and the record minutes: 0x0258 is 600, which decodes to 10.
    Put(b, 44, {0x58, 0x02});            // AutoSleepIdleTime 600 s
    Put(b, 46, {0xEF, 0xBE});
    Put(b, 48, {0xE8, 0x03});            // IntegrateTime 1000
    Put(b, 50, {0x02, 0x01, 0x01});      // BinningMode, ExpEnable_SignalLevel, SelfClearEnable
    Put(b, 53, {0xF4, 0x01, 0x2C, 0x01}); // SelfClearSpanTime 500, SequenceIntervalTime 300
    Put(b, 57, {0x57, 0x07, 0x01});      // Byte57, TriggerMode, Byte59
    Put(b, 67, {0x03, 0x02, 0x05, 0x04, 0x07, 0x06, 0x09, 0x08, 0x0B, 0x0A, 0x0D, 0x0C, 0x0F, 0x0E, 0x11, 0x10});
    Put(b, 84, {0xC5, 0x03});            // VT raw 965
    Put(b, 86, {0x06});                  // PGA
    Put(b, 88, {0x88});
    Put(b, 90, {0x01, 0x01, 0x00});      // PrepCapMode, SelfCapEnable, FluroSync
    Put(b, 93, {0x90, 0x1F});            // SrcPort 8080
    Put(b, 95, {0x0A, 0x08, 0xA8, 0xC0}); // SrcIP 192.168.8.10
    Put(b, 99, {0xCC, 0xBB, 0xAA, 0x22, 0x11, 0x00}); // SrcMAC 001122AABBCC
    Put(b, 105, {0xA1, 0x0F});           // DestPort 4001
    Put(b, 107, {0x01, 0x08, 0xA8, 0xC0}); // DestIP 192.168.8.1
    Put(b, 111, {0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A}); // DestMAC 0A0B0C0D0E0F
    // The year is stored as an offset from 1900: 0x7C is 124, giving 2024.
    Put(b, 117, {0x7C, 0x02, 0x1D, 0x0D, 0x05, 0x09}); // ConfigTime 2024-02-29 13:05:09
    Put(b, 123, {0x02});                 // PreviewImgMode
    // The delay at 126 takes three bytes, low byte first, so 0x56, 0x34, 0x12 decode to 0x123456.
    Put(b, 125, {0x02, 0x56, 0x34, 0x12, 0x01, 0x30, 0x31}); // HWOffsetType .. Byte131
    Put(b, 134, {0x80, 0x35, 0x01, 0x37, 0x01, 0x01, 0x40, 0x01});
    Put(b, 144, {0x44, 0x45});
    Put(b, 147, {0x01, 0x03});           // HWGainEnable, FreesyncSubFlow 3
    Put(b, 154, {0x01});                 // SoftwareSubFlow
    Put(b, 156, {0x56});                 // CofPGA
    Put(b, 166, {0x01, 0x02, 0x03, 0x04, 0x05}); // Hvg*
    Put(b, 171, {0x14, 0x03, 0x0F, 0x02}); // CbxBuildTime
    Put(b, 176, {0x76, 0x77, 0x78, 0x01, 0x80, 0x01, 0x82, 0x01, 0x84, 0x01, 0x86});
    // Zero here selects the short serial, held in bytes 243 to 255 alone.
    Put(b, 216, {0x00});                 // 13-character serial
    Put(b, 226, {0x0A});                 // SubProductNo
    Put(b, 243, {'M', 'L', 'K', 'J', 'I', 'H', 'G', 'F', 'E', 'D', 'C', 'B', 'A'});
    Put(b, 256, {0x00, 0x01, 0x02, 0x03}); // ArmVersion 3.2.1.0
    Put(b, 260, {0x0A, 0x00, 0x06, 0x05}); // KernelVersion 5.6.0.10
    Put(b, 270, {0x01, 0x0F, 0x05, 0x73, 0x02}); // ImageChProtocol .. Word273
    Put(b, 275, {0x14, 0x08, 0xA8, 0xC0}); // SyncboxIP 192.168.8.20
    Put(b, 279, {0x79, 0x02, 0x81, 0x02}); // Word279, OffsetBase
    Put(b, 295, {0x01, 0x00, 0x00, 0x04}); // MainMBCpuVersion 4.0.0.1
    Put(b, 299, {0x18, 0x05, 0x06, 0x07}); // MainMBCpuBuildTime
    Put(b, 307, {0x02, 0x00, 0x00, 0x0A}); // DHCP_StaticIP 10.0.0.2
    Put(b, 311, {0x3C, 0x46});             // WarningTemperature 60, PowerOffTemperature 70
    Put(b, 314, {'Z', 'Y', 'X', '9', '8', '7', '6', '5', '4', '3', '2', '1', '0', 'C', 'C', 'P'});
    for (size_t i = 0; i < 16; ++i) b[432 + i] = static_cast<uint8_t>(i + 1);
    // Thirty-two little-endian words, the one at index i being 0x0100 + i; the last fills bytes
    // 510 and 511.
    for (size_t i = 0; i < 32; ++i) Put(b, 448 + 2 * i, {static_cast<uint8_t>(i), 0x01});
    return b;
}

// Holds what decoding HandBlock must give. Encoding it must also give back the same bytes, so
// values that the codec would normalise, such as a sub flow of 0, do not belong here.
DeviceConfigRecord HandRecord()
{
    DeviceConfigRecord r;
    r.ProductNo = 45;
    r.MainVersion = "1.2.3.4";
    r.ReadVersion = "6.7.8.9";
    r.McuVersion = "10.1.0.0";
    r.MasterBuildTime = "24-01-02:12";
    r.SlaveBuildTime = "23-11-30:5";
    r.McuBuildTime = "22-07-04:0";
    r.ProtocolVersion = "Q2.3";
    r.ShockMcuBuildTime = "21-06-01:9";
    r.ShockMcuVersion = "2.0.0.5";
    r.Byte16 = 0x10;
    r.InnerSubFlow = 1;
    r.AutoWakeUpTime = 0x1234;
    r.AutoSleepIdleTime = 10;
    r.Word46 = 0xBEEF;
    r.IntegrateTime = 1000;
    r.BinningMode = 2;
    r.ExpEnable_SignalLevel = 1;
    r.SelfClearEnable = 1;
    r.SelfClearSpanTime = 500;
    r.SequenceIntervalTime = 300;
    r.Byte57 = 0x57;
    r.TriggerMode = 7;
    r.Byte59 = 1;
    r.TubeReadyTime = 0x0203;
    r.Word69 = 0x0405;
    r.SetDelayTime = 0x0607;
    r.Word73 = 0x0809;
    r.ExpWindowTime = 0x0A0B;
    r.Word77 = 0x0C0D;
    r.SyncExpTime = 0x0E0F;
    r.Word81 = 0x1011;
    // Raw 965 under the formula for product 45.
    r.VT = 0.65f;
    r.PGA = 6;
    r.Byte88 = 0x88;
    r.PrepCapMode = 1;
    r.SelfCapEnable = 1;
    r.FluroSync = 0;
    r.SrcPort = 8080;
    r.SrcIP = "192.168.8.10";
    r.SrcMAC = "001122AABBCC";
    r.DestPort = 4001;
    r.DestIP = "192.168.8.1";
    r.DestMAC = "0A0B0C0D0E0F";
    r.ConfigTime = {2024, 2, 29, 13, 5, 9};
    r.PreviewImgMode = 2;
    r.HWOffsetType = 2;
    r.AcquireDelayTime = 0x123456;
    r.ZoomMode = 1;
    r.Byte130 = 0x30;
    r.Byte131 = 0x31;
    r.ExpMode = 0x80;
    r.AecMainTime = 0x0135;
    r.DynaOffsetGapTime = 0x0137;
    r.DynaOffsetEnable = 1;
    r.ImagePktGapTime = 0x0140;
    r.FreesyncCenterThreshold = 0x44;
    r.FreesyncEdgeThreshold = 0x45;
    r.HWGainEnable = 1;
    r.HvgPrepOn = 1;
    r.HvgXRayEnable = 2;
    r.HvgXRayOn = 3;
    r.HvgXRaySyncOut = 4;
    r.HvgXRaySyncIn = 5;
    r.CbxBuildTime = "20-03-15:2";
    r.SubProductNo = 10;
    r.SubProductVersion = 3;
    r.SerialNo = "ABCDEFGHIJKLM";
    r.ArmVersion = "3.2.1.0";
    r.KernelVersion = "5.6.0.10";
    r.ImageChProtocol = 1;
    r.Word273 = 0x0273;
    r.SyncboxIP = "192.168.8.20";
    r.FreesyncSubFlow = 3;
    r.SoftwareSubFlow = 1;
    r.LongSerial = 0;
    r.Word279 = 0x0279;
    r.OffsetBase = 0x0281;
    r.FSyncParalClearTimes = 0x76;
    r.FSyncFastScanCpvCycle = 0x77;
    r.FSyncTriggerCheckTimeout = 0x0178;
    r.FSyncSegmentThreshold = 0x0180;
    r.FSyncLineThreshold = 0x0182;
    r.FSyncFalseTriggerUnresponseStageTime = 0x0184;
    r.FSyncParalClearLine = 0x86;
    r.LowPowerWarnThreshold = 15;
    r.ShutDownWarnThreshold = 5;
    r.MainMBCpuVersion = "4.0.0.1";
    r.MainMBCpuBuildTime = "24-05-06:7";
    // Decoding does not supply this value; the zero matches bytes 303 and 304 of HandBlock, which
    // an encode overwrites with it.
    r.AutoPowerOffTimeOut = 0;
    r.DHCP_StaticIP = "10.0.0.2";
    r.CofPGA = 0x56;
    r.WarningTemperature = 60;
    r.PowerOffTemperature = 70;
    r.ProductConfigCode = "PCC0123456789XYZ";
    // The fields are separate members, so an array of pointers in block order lets a loop fill
    // them. A pointer out of order would give its field another one's value.
    int32_t* tests[] = {&r.Test1, &r.Test2,  &r.Test3,  &r.Test4,  &r.Test5,  &r.Test6,  &r.Test7,  &r.Test8,
                        &r.Test9, &r.Test10, &r.Test11, &r.Test12, &r.Test13, &r.Test14, &r.Test15, &r.Test16};
    for (int i = 0; i < 16; ++i) *tests[i] = i + 1;
    int32_t* debugs[] = {&r.Debug1,  &r.Debug2,  &r.Debug3,  &r.Debug4,  &r.Debug5,  &r.Debug6,  &r.Debug7,
                         &r.Debug8,  &r.Debug9,  &r.Debug10, &r.Debug11, &r.Debug12, &r.Debug13, &r.Debug14,
                         &r.Debug15, &r.Debug16, &r.Debug17, &r.Debug18, &r.Debug19, &r.Debug20, &r.Debug21,
                         &r.Debug22, &r.Debug23, &r.Debug24, &r.Debug25, &r.Debug26, &r.Debug27, &r.Debug28,
                         &r.Debug29, &r.Debug30, &r.Debug31, &r.Debug32};
    for (int i = 0; i < 32; ++i) *debugs[i] = 0x0100 + i;
    return r;
}

/// A block with a different value in every byte.
DeviceConfigBlock Pattern()
{
    DeviceConfigBlock b{};
    // As 7 is odd, any 256 consecutive offsets get different values. Offset 36 gives 255 and
    // offset 37 wraps round to 6.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

} // namespace

TEST(DeviceConfigCodecTest, HandWrittenBlockDecodesToTheRecord)
{
    DeviceConfigRecord decoded;
    // Decoding leaves this field as it finds it, so it is set to the hand record's value before
    // the whole records are compared.
    decoded.AutoPowerOffTimeOut = 0;
    DecodeDeviceConfig(HandBlock(), decoded);
    EXPECT_EQ(decoded, HandRecord());
}

TEST(DeviceConfigCodecTest, CanonicalRecordEncodesBackByteForByte)
{
    const DeviceConfigBlock hand = HandBlock();
    // Encoding over the hand block itself shows that canonical values change nothing. It cannot
    // show which bytes were written, as a skipped byte would match too; the next test tells those
    // apart.
    DeviceConfigBlock block = hand;
    EncodeDeviceConfig(HandRecord(), block);
    for (size_t i = 0; i < block.size(); ++i) EXPECT_EQ(block[i], hand[i]) << "byte " << i;
}

TEST(DeviceConfigCodecTest, EveryWritableByteIsWrittenAndNoOtherByte)
{
    // Into a block that holds other bytes everywhere: the writable bytes
    // become the hand block's, uncovered and read-only ones stay.
    const DeviceConfigBlock hand = HandBlock();
    const DeviceConfigBlock pattern = Pattern();
    DeviceConfigBlock block = pattern;
    EncodeDeviceConfig(HandRecord(), block);
    for (size_t i = 0; i < block.size(); ++i)
        EXPECT_EQ(block[i], NeverWritten(i) ? pattern[i] : hand[i]) << "byte " << i;
}

TEST(DeviceConfigCodecTest, OddRecordValuesNeverReachUncoveredOrReadOnlyBytes)
{
    // Fills the record with values that do not fit or must be ignored: negative numbers, texts
    // longer than their fields, an infinite voltage, and read-only fields set to something else.
    // An encode may cut or replace them, but nothing may spill into a neighbouring byte that it
    // does not own.
    DeviceConfigRecord r;
    r.ProductNo = -1;
    r.MainVersion = "9.9.9.9";
    r.ArmVersion = "8.8.8.8";
    r.MasterBuildTime = "99-99-99:99";
    r.LongSerial = 1;
    // Forty characters exceed both the 19 positions of a long serial and the 16 of the product
    // code, whose fields border on uncovered bytes.
    r.SerialNo = std::string(40, 'S');
    r.ProductConfigCode = std::string(40, 'P');
    r.AcquireDelayTime = -1;
    // Turning this many minutes into seconds exceeds the range of int32_t.
    r.AutoSleepIdleTime = std::numeric_limits<int32_t>::max();
    r.VT = std::numeric_limits<float>::infinity();
    r.ConfigTime = {std::numeric_limits<int32_t>::min(), -1, 1000, 0, 0, 0};
    r.Debug32 = -1;
    r.SubProductVersion = 77;
    const DeviceConfigBlock pattern = Pattern();
    DeviceConfigBlock block = pattern;
    EncodeDeviceConfig(r, block);
    for (size_t i = 0; i < block.size(); ++i)
        if (NeverWritten(i)) {
            EXPECT_EQ(block[i], pattern[i]) << "byte " << i;
        }
    EXPECT_EQ(block[84], 0); // a voltage without a raw value
    EXPECT_EQ(block[85], 0);
    // A delay of -1 sets the bits of its three bytes, 126 to 128.
    EXPECT_EQ(block[126], 0xFF);
    EXPECT_EQ(block[128], 0xFF);
}

namespace {

// One change to HandBlock and its consequences. The expectation edits a copy of HandRecord, so a
// case names only the field that differs, and the comparison still catches a change to any other
// field.
struct NormaliseCase {
    const char* name;
    size_t offset;
    std::vector<uint8_t> stored;                       ///< bytes put into the hand block
    std::function<void(DeviceConfigRecord&)> expect;   ///< the decoded record, from the hand record
    std::vector<uint8_t> encoded;                      ///< the bytes there after encoding the decoded record
};

std::vector<NormaliseCase> NormaliseCases()
{
    // Stored and encoded bytes differ where decoding loses detail. For example, 119 seconds decode
    // to 1 minute and go back as 60, while 59 seconds become 0. A sub flow of 0 or 9 becomes 1,
    // and flags holding neither 0 nor 1 become 0. A zero at 250 cuts the serial after the
    // characters at 255 down to 251, "ABCDE". The year byte 0xFF gives 1900 + 255 = 2155.
    return {
        {"SubFlowZeroIsOne", 148, {0}, [](auto& r) { r.FreesyncSubFlow = 1; }, {1}},
        {"SubFlowNineIsOne", 148, {9}, [](auto& r) { r.FreesyncSubFlow = 1; }, {1}},
        {"SubFlowFourStays", 148, {4}, [](auto& r) { r.FreesyncSubFlow = 4; }, {4}},
        {"SleepSecondsToMinutes", 44, {119, 0}, [](auto& r) { r.AutoSleepIdleTime = 1; }, {60, 0}},
        {"SleepBelowAMinute", 44, {59, 0}, [](auto& r) { r.AutoSleepIdleTime = 0; }, {0, 0}},
        {"InnerSubFlowOnlyOne", 40, {2}, [](auto& r) { r.InnerSubFlow = 0; }, {0}},
        {"Byte59OnlyOne", 59, {0xFF}, [](auto& r) { r.Byte59 = 0; }, {0}},
        {"SoftwareSubFlowOnlyOne", 154, {7}, [](auto& r) { r.SoftwareSubFlow = 0; }, {0}},
        {"PowerOffTimeoutNotDecoded", 303, {0x34, 0x12}, [](auto&) {}, {0x00, 0x00}},
        {"SerialEndsAtZero", 250, {0}, [](auto& r) { r.SerialNo = "ABCDE"; }, {0}},
        {"ConfigTimeYear", 117, {0xFF}, [](auto& r) { r.ConfigTime.year = 2155; }, {0xFF}},
        {"VtRaw966", 84, {0xC6, 0x03}, [](auto& r) { r.VT = DeviceConfigVtFromRaw(45, 966); }, {0xC6, 0x03}},
    };
}

class DeviceConfigNormaliseTest : public ::testing::TestWithParam<NormaliseCase> {};

} // namespace

TEST_P(DeviceConfigNormaliseTest, DecodesAndWritesBack)
{
    const NormaliseCase& c = GetParam();
    DeviceConfigBlock block = HandBlock();
    for (size_t i = 0; i < c.stored.size(); ++i) block[c.offset + i] = c.stored[i];

    // A fresh record, so the power-off timeout keeps its default. In the case that stores 0x1234
    // there, the encode below then replaces those bytes with zeros.
    DeviceConfigRecord decoded;
    DecodeDeviceConfig(block, decoded);
    DeviceConfigRecord expected = HandRecord();
    c.expect(expected);
    EXPECT_EQ(decoded, expected);

    // Encoding goes into the block that still holds the stored bytes, so a byte that normalises
    // has to be overwritten to pass.
    EncodeDeviceConfig(decoded, block);
    for (size_t i = 0; i < c.encoded.size(); ++i) EXPECT_EQ(block[c.offset + i], c.encoded[i]) << "byte " << i;
}

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Fields, DeviceConfigNormaliseTest, ::testing::ValuesIn(NormaliseCases()),
                         [](const ::testing::TestParamInfo<NormaliseCase>& info) { return info.param.name; });

TEST(DeviceConfigCodecTest, PowerOffTimeoutTakesTheRecordsValue)
{
    // The block says 0x1234 and the record 0x0102. The decode must keep the record's value, and
    // the encode must then put it into the block as 0x02, 0x01.
    DeviceConfigBlock block = HandBlock();
    Put(block, 303, {0x34, 0x12});
    DeviceConfigRecord r;
    r.AutoPowerOffTimeOut = 0x0102;
    DecodeDeviceConfig(block, r);
    EXPECT_EQ(r.AutoPowerOffTimeOut, 0x0102);
    EncodeDeviceConfig(r, block);
    EXPECT_EQ(block[303], 0x02);
    EXPECT_EQ(block[304], 0x01);
}

// The serial runs downwards from its first character: a short one from 255 to 243, a long one from
// 289 to 284 and on from 255 to 243, which makes 6 + 13 = 19 characters.
TEST(DeviceConfigCodecTest, SerialNumbersAreStoredLastCharacterFirst)
{
    DeviceConfigBlock block = Pattern();
    DeviceConfigRecord r = HandRecord();
    r.SerialNo = "ABCDEFGHIJKLM";
    EncodeDeviceConfig(r, block);
    EXPECT_EQ(block[243], 'M');
    EXPECT_EQ(block[255], 'A');
    // A short serial also clears the six bytes of the long form, so no part of an earlier long
    // serial stays behind.
    for (size_t i = 284; i <= 289; ++i) EXPECT_EQ(block[i], 0);

    r.LongSerial = 1;
    r.SerialNo = "ABCDEFGHIJKLMNOPQRS";
    EncodeDeviceConfig(r, block);
    EXPECT_EQ(block[289], 'A');
    EXPECT_EQ(block[284], 'F');
    EXPECT_EQ(block[255], 'G');
    EXPECT_EQ(block[243], 'S');
    // The encoder takes the form from the record but leaves the flag byte alone, as it is
    // read-only. The test has to set it by hand for the decoder to read 19 characters.
    block[216] = 1;
    DeviceConfigRecord decoded;
    DecodeDeviceConfig(block, decoded);
    EXPECT_EQ(decoded.LongSerial, 1);
    EXPECT_EQ(decoded.SerialNo, "ABCDEFGHIJKLMNOPQRS");

    // A shorter text: the rest of the field is zero, the text ends there.
    r.LongSerial = 0;
    r.SerialNo = "ABC";
    EncodeDeviceConfig(r, block);
    EXPECT_EQ(block[255], 'A');
    EXPECT_EQ(block[253], 'C');
    EXPECT_EQ(block[252], 0);
    EXPECT_EQ(block[289], 0);
    block[216] = 0;
    DecodeDeviceConfig(block, decoded);
    EXPECT_EQ(decoded.SerialNo, "ABC");

    // Text bytes stay bytes.
    block[255] = 0xC3;
    DecodeDeviceConfig(block, decoded);
    // The literal is split because a hex escape takes in every hex digit after it, and B and C are
    // hex digits. The lone 0xC3 is not valid UTF-8 and must come through unrepaired.
    EXPECT_EQ(decoded.SerialNo, "\xC3" "BC");
}

// Unlike the serial, the product code is not padded with zeros. Only bytes 329 and 328 change, and
// the decoder reads on into the old characters from 327 down.
TEST(DeviceConfigCodecTest, ShorterProductConfigCodeLeavesTheOldTail)
{
    DeviceConfigBlock block = HandBlock();
    DeviceConfigRecord r = HandRecord();
    r.ProductConfigCode = "ab";
    EncodeDeviceConfig(r, block);
    EXPECT_EQ(block[329], 'a');
    EXPECT_EQ(block[328], 'b');
    EXPECT_EQ(block[327], 'C'); // the earlier code's third character
    EXPECT_EQ(block[314], 'Z');
    DeviceConfigRecord decoded;
    DecodeDeviceConfig(block, decoded);
    EXPECT_EQ(decoded.ProductConfigCode, "abC0123456789XYZ");
}

TEST(DeviceConfigCodecTest, VtFollowsTheProductsFormula)
{
    // These products share a formula in which the voltage rises with the raw value: 0 belongs to
    // 1.22 and 1024 to about 4.889.
    for (int32_t product : {32, 37, 59, 62}) {
        EXPECT_NEAR(DeviceConfigVtFromRaw(product, 1024), 20 * 1000 * 0.00018345864661654135 + 1.22, 1e-6);
        EXPECT_NEAR(DeviceConfigVtFromRaw(product, 1024), 4.889, 1e-3);
        EXPECT_EQ(DeviceConfigVtToRaw(product, DeviceConfigVtFromRaw(product, 1024)), 1024);
        EXPECT_EQ(DeviceConfigVtToRaw(product, 1.22f), 0);
    }
    EXPECT_FLOAT_EQ(DeviceConfigVtFromRaw(45, 965), 0.65f);
    EXPECT_EQ(DeviceConfigVtToRaw(45, 0.65f), 965);
    // Product 0 uses the same formula as 45, where the voltage falls as the raw value rises: about
    // 1.821 at 0 and 0.65 at 965.
    EXPECT_FLOAT_EQ(DeviceConfigVtFromRaw(0, 0), 965 * 1.05f / 865 + 0.65f);
    // Every raw value survives the trip, on both formulas.
    for (uint32_t raw = 0; raw <= 0xFFFF; raw += 7) {
        // The 32-bit counter can pass 0xFFFF and end the loop, which a 16-bit one could not. Steps
        // of 7 sample the range up to 65534.
        EXPECT_EQ(DeviceConfigVtToRaw(45, DeviceConfigVtFromRaw(45, static_cast<uint16_t>(raw))), raw);
        EXPECT_EQ(DeviceConfigVtToRaw(32, DeviceConfigVtFromRaw(32, static_cast<uint16_t>(raw))), raw);
    }
    // NaN and voltages far outside the raw range give 0 instead of an undefined float-to-integer
    // conversion.
    EXPECT_EQ(DeviceConfigVtToRaw(45, std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(DeviceConfigVtToRaw(45, -std::numeric_limits<float>::max()), 0);

    // The decoder takes the product from the same block: with 32 in bytes 0 and 1, raw 0x0400 must
    // follow the rising formula.
    DeviceConfigBlock block = HandBlock();
    Put(block, 0, {32, 0});
    Put(block, 84, {0x00, 0x04});
    DeviceConfigRecord r;
    DecodeDeviceConfig(block, r);
    EXPECT_NEAR(r.VT, 4.889, 1e-3);
}

TEST(DeviceConfigCodecTest, AddressesAndMacsHighestOffsetFirst)
{
    DeviceConfigBlock block = HandBlock();
    DeviceConfigRecord r = HandRecord();
    r.SrcIP = "192.168.8.10";
    r.DestIP = "10.1.2.3";
    r.SrcMAC = "A1B2C3D4E5F6";
    EncodeDeviceConfig(r, block);
    EXPECT_EQ(block[98], 192);
    EXPECT_EQ(block[97], 168);
    EXPECT_EQ(block[96], 8);
    EXPECT_EQ(block[95], 10);
    EXPECT_EQ(block[110], 10);
    EXPECT_EQ(block[107], 3);
    EXPECT_EQ(block[104], 0xA1);
    EXPECT_EQ(block[99], 0xF6);
    DeviceConfigRecord decoded;
    DecodeDeviceConfig(block, decoded);
    EXPECT_EQ(decoded.SrcMAC, "A1B2C3D4E5F6");
    EXPECT_EQ(decoded.DestIP, "10.1.2.3");
}

TEST(DeviceConfigCodecTest, UnparsedAddressesLeaveTheirBytes)
{
    // Each text fails in its own way: too few parts, empty, a host name, a part that is no number,
    // too few digits, and digits that are not hex. The other fields equal the hand block's, so the
    // whole block must stay unchanged.
    const DeviceConfigBlock hand = HandBlock();
    DeviceConfigBlock block = hand;
    DeviceConfigRecord r = HandRecord();
    r.SrcIP = "192.168.8";
    r.DestIP = "";
    r.SyncboxIP = "sync.example";
    r.DHCP_StaticIP = "x.1.2.3";
    r.SrcMAC = "0011";
    r.DestMAC = "ZZ0B0C0D0E0F";
    EncodeDeviceConfig(r, block);
    EXPECT_EQ(block, hand);
}

TEST(DeviceConfigCodecTest, ClearAndCopy)
{
    DeviceConfigRecord r = HandRecord();
    // Clearing the original later must not reach this copy; its last debug value stays 0x0100 + 31
    // = 0x011F.
    const DeviceConfigRecord copy = r;
    EXPECT_EQ(copy, r);
    EXPECT_EQ(copy.ProductConfigCode, "PCC0123456789XYZ");
    const std::string* serialAddress = &r.SerialNo;
    r.Clear();
    EXPECT_EQ(r, DeviceConfigRecord());
    EXPECT_EQ(&r.SerialNo, serialAddress);
    EXPECT_TRUE(r.ProductConfigCode.empty());
    EXPECT_EQ(r.VT, 0.0f);
    EXPECT_EQ(copy.Debug32, 0x011F);
}

TEST(DeviceConfigCodecTest, WritingTheConfigurationUpdatesTheCallersBlock)
{
    // The write tasks encode the record to send into the block last read,
    // then send that block.
    DeviceConfigRecord record;
    record.IntegrateTime = 0x0102;
    record.SerialNo = "ABCDEFGHIJKLM";
    record.FreesyncSubFlow = 1;
    DeviceConfigBlock block{};
    block[330] = 0x5A; // an uncovered byte: goes out as it was
    EncodeDeviceConfig(record, block);
    EXPECT_EQ(block[48], 0x02);
    EXPECT_EQ(block[49], 0x01);
    EXPECT_EQ(block[255], 'A');
    CQ2Request_WriteDRConfig request(Q2CMD_WRITE_ROM_T, block);
    // Stops the test on a wrong length, since the copy below reads block.size() bytes from the
    // packet.
    ASSERT_EQ(request.PayloadLength(), block.size());
    const uint8_t* payloadStart = request.Packet() + CQ2Request::kPayloadOffset;
    const std::vector<uint8_t> payload(payloadStart, payloadStart + block.size());
    EXPECT_EQ(payload, std::vector<uint8_t>(block.begin(), block.end()));
    EXPECT_EQ(payload[330], 0x5A);
}

} // namespace q2
