// Golden frames of every request class: command byte, payload after
// Finalize, and flag bytes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "drivers/q2/proto/Q2LocalTime.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "drivers/q2/proto/tests/FrameBytes.h"

namespace q2 {

namespace {

// One expected frame. The row keeps a factory and not a finished request because the table is
// built before the fixture has set the clock, and CQ2Request_SyncSeqNo already reads the time in
// its constructor.
struct PayloadCase {
    const char* name;
    std::function<std::unique_ptr<CQ2Request>()> make;
    uint8_t cmd;
    Bytes payload; ///< after Finalize (an empty payload reads 00 00)
    // Compared with Flag1() and Flag2() of the request object; the flags are not part of the frame
    // bytes.
    uint8_t flag1;
    uint8_t flag2;
};

// The arguments are taken by value and captured by copy, so the factory can run long after the
// table was built. Their types come from the call: a bare 3000 would be stored as an int,
// uint16_t{3000} keeps the width the constructor is meant to get.
template <class R, class... A>
std::function<std::unique_ptr<CQ2Request>()> Make(A... args)
{
    return [=] { return std::unique_ptr<CQ2Request>(new R(args...)); };
}

// Fixed clock for the fixture: 29 February 2024, 13:05:09. The SyncSeqNo row expects 07 E8 02 1D
// 0D 05 09, the year high byte first and then one byte for each other part. tm_mon counts from 0,
// so 1 goes out as 02.
bool LeapDayAfternoon(std::tm& out)
{
    out = {};
    out.tm_year = 2024 - 1900;
    out.tm_mon = 1;
    out.tm_mday = 29;
    out.tm_hour = 13;
    out.tm_min = 5;
    out.tm_sec = 9;
    return true;
}

bool NoLocalTime(std::tm&) { return false; }

// Handed straight to CQ2Request_SetRtcTime, whose row expects this time and not the fixture's.
// Month 11 must come out as 0C and the year 2023 as 07 E7.
std::tm NewYearsEve()
{
    std::tm t{};
    t.tm_year = 2023 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 58;
    return t;
}

// Neighbouring bytes differ, so a block shifted by one place shows. Values wrap at 256: in
// Counting(512, 0) bytes 0 and 256 are both 0.
Bytes Counting(size_t n, uint8_t start)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
    return b;
}

/// A configuration block as a driver's mapping writes one (the integration
/// time at 48, a VT raw value at 84, the year byte at 117, the free-sync
/// sub-flow at 148 and the serial from byte 255 down to 243); the requests
/// carry it as it is.
Bytes EncodedSmallRecord()
{
    Bytes block(512, 0);
    block[48] = 0x02;
    block[49] = 0x01;
    block[84] = 0xDC;
    block[85] = 0x05;
    block[117] = 0x94;
    block[148] = 0x01;
    const char serialFromByte243[] = "MLKJIHGFEDCBA";
    // Thirteen letters fill bytes 243 to 255, and the string's terminator is left out. Read
    // downward from 255 they run from A to M.
    for (size_t i = 0; i < 13; ++i) block[243 + i] = static_cast<uint8_t>(serialFromByte243[i]);
    return block;
}

FtpServerParam Server(const std::string& user)
{
    FtpServerParam s;
    s.localPath = "firmware/NAME.img";
    s.user = user;
    s.password = "SN0123456789A";
    s.hostIp = "192.168.8.10";
    s.port = 21;
    return s;
}

// The expected server block: text fields of 256, 32 and 32 bytes, four host bytes, then port 21
// high byte first as 00 15. The last six bytes are literal, so they must be changed together with
// the host and port in Server().
Bytes ServerBytes(const std::string& path, const std::string& user, const std::string& password)
{
    return Join({Field(path, 256), Field(user, 32), Field(password, 32), Hex("C0 A8 08 0A 00 15")});
}

// The table is built once, but the factories in it run later, one in each test. Whatever a factory
// uses must therefore be captured by value or be static.
std::vector<PayloadCase> PayloadCases()
{
    // Static, so the lambdas of the WriteDRConfig rows can name it without a capture and it still
    // exists when they run after this function has returned.
    static const DeviceConfigBlock block = [] {
        DeviceConfigBlock b{};
        const Bytes bytes = EncodedSmallRecord();
        std::copy(bytes.begin(), bytes.end(), b.begin());
        return b;
    }();
    const std::string longUser(40, 'U');
    // The three sizes must equal the span extents 512, 718 and 182 used below, because building a
    // fixed-size span from a pointer and a different count is undefined behaviour.
    const Bytes customRom = Counting(512, 0);
    const Bytes wifi = Counting(718, 3);
    const Bytes net = Counting(182, 9);

    UploadImagesParam upload;
    // The image numbers go out low byte first, 1 and 200 as 01 00 C8 00, while the port in the
    // same payload is high byte first.
    upload.first = 1;
    upload.last = 200;
    upload.user = "SN0123456789A-UP";
    upload.password = "SN0123456789A";
    upload.hostIp = "192.168.8.10";
    upload.port = 21;

    ReadFileParam local;
    local.fileType = 4;
    local.sub = 2;
    local.viaServer = 0;
    // A server is filled in although viaServer is 0. The expected payload is just 04 02 00, which
    // proves that the server block is left out.
    local.server = Server("ignored");
    ReadFileParam viaServer;
    viaServer.fileType = 160;
    viaServer.sub = 1;
    viaServer.viaServer = 1;
    viaServer.server = Server("SN0123456789A-UP");
    viaServer.server.localPath = "";

    // The bytes FF and FE occur nowhere in valid UTF-8. The row expects an empty user field, with
    // path and password kept.
    FtpServerParam notUtf8 = Server("\xFF\xFEuser");

    // Expected as 01, then 44 33 22 11 03 01 00 FE: the first number low byte first, and -2 as a
    // two's complement byte. 248 zeros bring the payload to 257 bytes.
    StitchingParams stitching{0x11223344, 3, 1, 0, -2};
    FirmwareImageInfo firmware{240, 0x00012345};
    CorrectionFileInfo correction{"2024-01-02 03:04:05.006", 3, 1000};

    // Byte order depends on the command: SeqAcq sends 0x1234 as 12 34, GetImageByImageID sends
    // 0x01020304 as 04 03 02 01. Serials go last character first into 13 bytes: ABC becomes ten
    // zeros and then C B A, and a longer serial keeps its first 13 characters. CQ2DownloadFile
    // picks the command from the file type: 161 gives E1, types 1, 2 and 162 give E3, and type 3
    // gives command 00 with an empty payload, though flag 2 is still 1.
    return {
        {"SyncSeqNo", Make<CQ2Request_SyncSeqNo>(), 0x00, Hex("07 E8 02 1D 0D 05 09"), 0, 0},
        {"Reset", Make<CQ2Request_Reset>(), 0x01, Hex("00 00"), 0, 1},
        {"SingleAcq", Make<CQ2Request_SingleAcq>(), 0x02, Hex("00 00"), 0, 1},
        {"SeqAcq", Make<CQ2Request_SeqAcq>(uint16_t{0x1234}), 0x03, Hex("12 34"), 1, 1},
        {"Prep", Make<CQ2Request_Prep>(), 0x05, Hex("00 00"), 1, 1},
        {"PrepSingleTime", Make<CQ2Request_PrepSingleTime>(uint16_t{3000}), 0x06, Hex("0B B8"), 0, 1},
        {"SelfCaptureEnable", Make<CQ2Request_SelfCaptureEnable>(true), 0x08, Hex("01 05 00 00 00 00"), 0, 0},
        {"UserExpEnable", Make<CQ2Request_UserExpEnable>(false), 0x08, Hex("00 02 00 00 00 00"), 0, 0},
        {"AutoSleepEnable", Make<CQ2Request_AutoSleepEnable>(true), 0x08, Hex("01 03 00 00 00 00"), 0, 0},
        {"FDActive", Make<CQ2Request_FDActive>(uint8_t{1}), 0x08, Hex("01 06 00 00 00 00"), 0, 0},
        {"ReadFunctionCondition", Make<CQ2Request_ReadFunctionCondition>(), 0x09, Hex("01 01 00 00"), 0, 0},
        {"SetRtcTime", Make<CQ2Request_SetRtcTime>(NewYearsEve()), 0x0D, Hex("07 E7 0C 1F 17 3B 3A"), 0, 0},
        {"ReadRtcTime", Make<CQ2Request_ReadRtcTime>(), 0x0D, Bytes(7, 0), 0, 0},
        {"ReadShockLog", Make<CQ2Request_ReadShockLog>(uint8_t{4}), 0x0E, Hex("04 00"), 0, 0},
        {"SetShockThres", Make<CQ2Request_SetShockThres>(uint16_t{1}, uint16_t{2}, uint16_t{3}, uint16_t{4},
                                                         uint16_t{5}, uint16_t{6}),
         0x13, Hex("FF FF FF FF FF 41 30 00 01 00 02 00 03 00 04 00 05 00 06"), 0, 0},
        {"PreOffsetTempCap", Make<CQ2Request_PreOffsetTempCap>(), 0x25, Hex("00 00"), 0, 1},
        {"AcqAcq", Make<CQ2Request_AcqAcq>(uint16_t{0x0102}), 0x26, Hex("01 02"), 0, 1},
        {"PeripheralControlActive", Make<CQ2Request_PeripheralControlActive>(uint8_t{1}), 0x27,
         Hex("01 00 00 00 00 00 00 00 00"), 0, 0},
        {"Acq2PreExp", Make<CQ2Request_Acq2PreExp>(uint16_t{500}), 0x29, Hex("01 F4"), 0, 1},
        {"HwGenPreOffsetTemplate", Make<CQ2Request_HwGenPreOffsetTemplate>(), 0x31, Hex("01 00"), 0, 1},
        {"PreemptionLock", Make<CQ2Request_PreemptionLock>(uint16_t{20000}), 0x32, Hex("4E 20 00 00"), 0, 1},
        {"UnLockPreemption", Make<CQ2Request_UnLockPreemption>(), 0x33, Hex("00 00"), 0, 0},
        {"ReadWifiScanList", Make<CQ2Request_ReadWifiScanList>(), 0x66, Hex("00 00"), 0, 1},
        {"ReloadFW", Make<CQ2Request_ReloadFW>(uint8_t{240}), 0xE4, Hex("F0 00"), 0, 1},
        {"ReadDevInfo", Make<CQ2Request_ReadDevInfo>(uint8_t{3}, uint8_t{0x70}), 0x65, Hex("03 70"), 0, 0},
        {"ManageFile", Make<CQ2Request_ManageFile>(uint8_t{1}, uint8_t{2}, uint8_t{3}), 0xE6, Hex("01 02 03"), 0, 0},
        {"WriteCustomUserROM",
         [customRom] {
             // The span points into the lambda's own copy of the bytes, which lives as long as the
             // factory, so it is valid while the constructor runs.
             return std::unique_ptr<CQ2Request>(
                 new CQ2Request_WriteCustomUserROM(std::span<const uint8_t, 512>(customRom.data(), 512)));
         },
         0x6E, customRom, 0, 0},
        {"ReadDRConfigWithSN", Make<CQ2Request_ReadDRConfigWithSN>(std::string("ABCDEFGHIJKLM")), 0x7E,
         Bytes{'M', 'L', 'K', 'J', 'I', 'H', 'G', 'F', 'E', 'D', 'C', 'B', 'A'}, 0, 0},
        {"ReadDRConfigWithoutSN", Make<CQ2Request_ReadDRConfigWithSN>(), 0x7E, Bytes(13, 0), 0, 0},
        {"ReadDRConfigWithShortSN", Make<CQ2Request_ReadDRConfigWithSN>(std::string("ABC")), 0x7E,
         Join({Bytes(10, 0), Bytes{'C', 'B', 'A'}}), 0, 0},
        {"ReadDRConfigWithLongSN", Make<CQ2Request_ReadDRConfigWithSN>(std::string("ABCDEFGHIJKLMNOPQRS")), 0x7E,
         Bytes{'M', 'L', 'K', 'J', 'I', 'H', 'G', 'F', 'E', 'D', 'C', 'B', 'A'}, 0, 0},
        {"WriteDRConfigWithSN",
         [] { return std::unique_ptr<CQ2Request>(new CQ2Request_WriteDRConfigWithSN("ABCDEFGHIJKLM", block)); },
         0x7F, Join({Bytes{'M', 'L', 'K', 'J', 'I', 'H', 'G', 'F', 'E', 'D', 'C', 'B', 'A'}, EncodedSmallRecord()}),
         0, 0},
        {"ReadDRConfig", Make<CQ2Request_ReadDRConfig>(), 0x75, Hex("00 00"), 0, 0},
        {"WriteDRConfigRomT",
         [] { return std::unique_ptr<CQ2Request>(new CQ2Request_WriteDRConfig(Q2CMD_WRITE_ROM_T, block)); },
         0x76, EncodedSmallRecord(), 0, 0},
        {"WriteDRConfigRam",
         [] { return std::unique_ptr<CQ2Request>(new CQ2Request_WriteDRConfig(Q2CMD_WRITE, block)); },
         0x74, EncodedSmallRecord(), 0, 0},
        {"WriteWifiConfig",
         [wifi, net] {
             return std::unique_ptr<CQ2Request>(
                 new CQ2Request_WriteWifiConfig(std::span<const uint8_t, 718>(wifi.data(), 718),
                                                std::span<const uint8_t, 182>(net.data(), 182)));
         },
         0x62, Join({wifi, net}), 0, 0},
        {"GetImageByImageID", Make<CQ2Request_GetImageByImageID>(uint32_t{0x01020304}, uint32_t{5}), 0xC3,
         Hex("04 03 02 01 05 00 00 00"), 0, 0},
        {"EnterStitchingFlow", Make<CQ2Request_EnterStitchingFlow>(stitching), 0xC5,
         Join({Hex("01 44 33 22 11 03 01 00 FE"), Bytes(248, 0)}), 0, 0},
        {"EnterTemplateMakeFlow", Make<CQ2Request_EnterTemplateMakeFlow>(uint8_t{7}), 0xC5,
         Join({Hex("02 07"), Bytes(255, 0xFF)}), 0, 0},
        {"QuitStitchingFlow", Make<CQ2Request_QuitStitchingFlow>(), 0xC6, Join({Hex("01"), Bytes(256, 0)}), 0, 0},
        {"QuitTemplateMakeFlow", Make<CQ2Request_QuitTemplateMakeFlow>(uint8_t{9}), 0xC6,
         Join({Hex("02 09"), Bytes(255, 0xFF)}), 0, 0},
        {"ClearStitchingImage", Make<CQ2Request_ClearStitchingImage>(), 0xC8, Hex("00 00"), 0, 0},
        {"GetOfflineImagesInfoShort", Make<CQ2Request_GetOfflineImagesInfo>(), 0xEA, Hex("01 03"), 0, 0},
        {"GetOfflineImagesInfoRange", Make<CQ2Request_GetOfflineImagesInfo>(uint16_t{0x0102}, uint16_t{0x0304}),
         0xEA, Hex("06 02 01 04 03"), 0, 0},
        {"StartUploadOfflineImages", Make<CQ2Request_StartUploadOfflineImages>(upload), 0xEA,
         Join({Hex("02 01 00 C8 00"), Field("SN0123456789A-UP", 32), Field("SN0123456789A", 32),
               Hex("C0 A8 08 0A 00 15")}),
         1, 1},
        {"StopUploadOfflineImage", Make<CQ2Request_StopUploadOfflineImage>(), 0xEA, Hex("03 00"), 0, 0},
        {"ClearOfflineImagesInfo", Make<CQ2Request_ClearOfflineImagesInfo>(), 0xEA, Hex("07 00"), 0, 0},
        {"ReadFileFromFPDLocal", Make<CQ2Request_ReadFileFromFPD>(local), 0xE7, Hex("04 02 00"), 0, 1},
        {"ReadFileFromFPDViaServer", Make<CQ2Request_ReadFileFromFPD>(viaServer), 0xE7,
         Join({Hex("A0 01 01"), ServerBytes("", "SN0123456789A-UP", "SN0123456789A")}), 0, 1},
        {"EnterUpgradeFirmware", Make<CQ2EnterUpgrade>(firmware), 0xE0, Hex("F0 00 01 23 45"), 0, 0},
        {"EnterUpgradeCorrectionFile", Make<CQ2EnterUpgrade>(uint8_t{2}, correction), 0xE2,
         Join({Hex("02"), Field("2024-01-02 03:04:05.006", 32), Hex("03 00 00 03 E8")}), 0, 0},
        {"DownloadFirmware", Make<CQ2DownloadFile>(uint32_t{161}, Server(longUser)), 0xE1,
         Join({Hex("FF FF FF"), ServerBytes("firmware/NAME.img", longUser, "SN0123456789A")}), 0, 1},
        {"DownloadGain", Make<CQ2DownloadFile>(uint32_t{2}, Server("SN-DN")), 0xE3,
         Join({Hex("FF FF FF"), ServerBytes("firmware/NAME.img", "SN-DN", "SN0123456789A")}), 0, 1},
        {"DownloadCustomFile", Make<CQ2DownloadFile>(uint32_t{162}, Server("SN-DN")), 0xE3,
         Join({Hex("FF FF FF"), ServerBytes("firmware/NAME.img", "SN-DN", "SN0123456789A")}), 0, 1},
        {"DownloadOtherType", Make<CQ2DownloadFile>(uint32_t{3}, Server("SN-DN")), 0x00, Hex("00 00"), 0, 1},
        {"DownloadTextNotUtf8", Make<CQ2DownloadFile>(uint32_t{1}, notUtf8), 0xE3,
         Join({Hex("FF FF FF"), ServerBytes("firmware/NAME.img", "", "SN0123456789A")}), 0, 1},
    };
}

class Q2RequestPayloadTest : public ::testing::TestWithParam<PayloadCase> {
protected:
    void SetUp() override { SetQ2LocalTimeSource(&LeapDayAfternoon); }
    // The time source is shared state that outlasts the test; left in place, the fixed clock would
    // also answer in later tests.
    void TearDown() override { SetQ2LocalTimeSource(nullptr); }
};

} // namespace

TEST_P(Q2RequestPayloadTest, BuildsTheGoldenFrame)
{
    const PayloadCase& c = GetParam();
    const std::unique_ptr<CQ2Request> request = c.make();
    // Shows up as 05 00 at bytes 7 and 8, low byte first.
    request->SetSeqNo(5);
    const Bytes frame = FrameOf(*request);
    // Ten header bytes and two closing bytes surround the payload. A wrong size must end the test
    // here, because the slices below rely on it.
    ASSERT_EQ(frame.size(), c.payload.size() + 12);
    // The length field is the payload size plus 3, high byte first: a 512-byte block gives 515,
    // written 02 03.
    const Bytes header = {0x55, 0xAB, 0x00, 0x00, 0x55, static_cast<uint8_t>((c.payload.size() + 3) >> 8),
                          static_cast<uint8_t>(c.payload.size() + 3), 0x05, 0x00, c.cmd};
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 10), header) << ToHex(frame);
    EXPECT_EQ(Bytes(frame.begin() + 10, frame.end() - 2), c.payload) << ToHex(frame);
    EXPECT_EQ(frame[frame.size() - 2], 0x00);
    EXPECT_EQ(frame.back(), 0xAA);
    EXPECT_EQ(request->Flag1(), c.flag1);
    EXPECT_EQ(request->Flag2(), c.flag2);
}

INSTANTIATE_TEST_SUITE_P(Requests, Q2RequestPayloadTest, ::testing::ValuesIn(PayloadCases()),
                         [](const ::testing::TestParamInfo<PayloadCase>& info) { return info.param.name; });

// Runs outside the fixture, so it installs the failing clock and removes it itself. Construction
// alone has to throw; no frame is asked for.
TEST(Q2RequestPayloadEdgeTest, SyncSeqNoThrowsWithoutLocalTime)
{
    SetQ2LocalTimeSource(&NoLocalTime);
    try {
        CQ2Request_SyncSeqNo request;
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "could not convert calendar time to local time");
    }
    // Null brings back the real clock, which the checks below confirm. tm_year 124 is 2024, so the
    // machine's own date must not be earlier than that.
    SetQ2LocalTimeSource(nullptr);
    std::tm now{};
    EXPECT_TRUE(Q2LocalTimeNow(now));
    EXPECT_GE(now.tm_year, 124);
}

TEST(Q2RequestPayloadEdgeTest, WritingTheConfigurationCarriesTheCallersBlockByteForByte)
{
    DeviceConfigBlock block{};
    // Since 7 is odd, 256 bytes in a row all differ before the pattern repeats, so a moved or
    // dropped byte shows.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);
    CQ2Request_WriteDRConfig write(Q2CMD_WRITE_ROM_T, block);
    EXPECT_EQ(PayloadOf(write), Bytes(block.begin(), block.end()));
    CQ2Request_WriteDRConfigWithSN writeWithSerial("", block);
    const Bytes withSerial = PayloadOf(writeWithSerial);
    // The serial takes the first 13 bytes, so the block has to start at offset 13 and run to the
    // end.
    ASSERT_EQ(withSerial.size(), 13u + block.size());
    EXPECT_EQ(Bytes(withSerial.begin() + 13, withSerial.end()), Bytes(block.begin(), block.end()));
}

} // namespace q2
