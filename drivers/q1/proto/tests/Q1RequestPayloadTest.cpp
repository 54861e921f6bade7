// Every request class of the Q1 protocol against its frame, written byte
// by byte from the command table.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/q1/proto/Q1Requests.h"
#include "drivers/q1/proto/tests/Q1Bytes.h"

namespace q1 {
namespace {

using test::Bytes;
using test::FrameOf;
using test::Hex;
using test::ToHex;

struct PayloadCase {
    const char* name;
    // A factory, since gtest copies its parameters and a unique_ptr cannot be copied. Each run
    // builds its own request.
    std::function<std::unique_ptr<CQ1Request>()> make;
    std::string frame; ///< hex, sequence number 0
};

// Stores the numbers in tm's own terms without converting them, so the year counts from 1900: 124
// is 2024 and goes out as 07 E8.
std::tm Calendar(int year, int month, int day, int hour, int minute, int second)
{
    // Zeroes the members not set below, which would otherwise be indeterminate.
    std::tm t{};
    t.tm_year = year;
    t.tm_mon = month;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

std::vector<PayloadCase> PayloadCases()
{
    // A frame is 55 AB 00 00 55, the length field, the sequence number, a reserved byte, the
    // command, the payload and 00 AA. The field counts from the sequence number to the end of the
    // payload, so it is the payload plus 3: PrepAcq's 03 E8 gives 5. Multi-byte values go high
    // byte first, and one too wide for its place keeps its low bytes: Replenish turns 0x12345 into
    // 23 45 and -2 into FF FE.
    return {
        {"PrepAcqDelay", [] { return std::make_unique<CQ1Request_PrepAcq>(1000); },
         "55 AB 00 00 55 00 05 00 00 06 03 E8 00 AA"},
        {"AcqAcqDelay", [] { return std::make_unique<CQ1Request_AcqAcq>(0x1234); },
         "55 AB 00 00 55 00 05 00 00 26 12 34 00 AA"},
        {"ResetProcessOnOff", [] { return std::make_unique<CQ1Request_ResetProcessOnOff>(); },
         "55 AB 00 00 55 00 09 00 00 08 02 00 00 00 00 00 00 AA"},
        {"ProhibitOutsideExposure", [] { return std::make_unique<CQ1Request_UserExpEnable>(false); },
         "55 AB 00 00 55 00 09 00 00 08 00 02 00 00 00 00 00 AA"},
        {"EnableOutsideExposure", [] { return std::make_unique<CQ1Request_UserExpEnable>(true); },
         "55 AB 00 00 55 00 09 00 00 08 01 02 00 00 00 00 00 AA"},
        {"Replenish", [] { return std::make_unique<CQ1Request_Replenish_With_FrameNo>(1, 0, 0x1234, 10, 12); },
         "55 AB 00 00 55 00 0B 00 00 24 01 00 12 34 00 0A 00 0C 00 AA"},
        {"ReplenishCutsEveryValueToItsWidth",
         [] { return std::make_unique<CQ1Request_Replenish_With_FrameNo>(0x1FF, -1, 0x12345, 0x10002, -2); },
         "55 AB 00 00 55 00 0B 00 00 24 FF FF 23 45 00 02 FF FE 00 AA"},
        {"EnterUpgrade", [] { return std::make_unique<CQ1Request_EnterUpgrade>(1, 0x01020304u); },
         "55 AB 00 00 55 00 08 00 00 E0 01 01 02 03 04 00 AA"},
        {"EnterUpgradeTakesTheTypesLowByte", [] { return std::make_unique<CQ1Request_EnterUpgrade>(0x110, 513u); },
         "55 AB 00 00 55 00 08 00 00 E0 10 00 00 02 01 00 AA"},
        {"FirmwarePacket",
         [] {
             // Static, so the bytes outlive the lambda: the request goes back to the test, and its
             // frame must not depend on an array that is gone.
             static const uint8_t data[] = {0xAA, 0xBB};
             return std::make_unique<CQ1Request_DownLoadFirmwareData>(0x010203u, data);
         },
         "55 AB 00 00 55 00 08 00 00 E1 01 02 03 AA BB 00 AA"},
        {"FirmwarePacketIndexCutTo24Bits",
         [] { return std::make_unique<CQ1Request_DownLoadFirmwareData>(0x12345678u, std::span<const uint8_t>()); },
         "55 AB 00 00 55 00 06 00 00 E1 34 56 78 00 AA"},
        {"WriteTime",
         [] { return std::make_unique<CQ1Request_WriteTime>(0x30, Calendar(124, 4, 6, 7, 8, 9)); },
         "55 AB 00 00 55 00 0A 00 00 30 07 E8 04 06 07 08 09 00 AA"},
    };
}

class Q1RequestPayloadTest : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(Q1RequestPayloadTest, BuildsTheFrameOfTheTable)
{
    const PayloadCase& c = GetParam();
    std::unique_ptr<CQ1Request> request = c.make();
    const Bytes frame = FrameOf(*request);
    EXPECT_EQ(frame, Hex(c.frame)) << ToHex(frame);
    // Ties the reported field to the real size: 9 is the seven bytes up to and including the field
    // plus the two closing bytes.
    EXPECT_EQ(request->LengthField() + 9u, frame.size());
}

INSTANTIATE_TEST_SUITE_P(Requests, Q1RequestPayloadTest, ::testing::ValuesIn(PayloadCases()),
                         [](const ::testing::TestParamInfo<PayloadCase>& info) { return info.param.name; });

TEST(Q1FirmwarePacketTest, DataUpToThePayloadLimitGoesOut)
{
    const std::vector<uint8_t> data(CQ1Request_DownLoadFirmwareData::kMaxData, 0x5A);
    // Pins the limit, as the positions below rest on it: 3 index bytes and 1015 data bytes make a
    // payload of 1018, so the field is 1021 and the frame 1030 bytes long.
    ASSERT_EQ(data.size(), 1015u);
    CQ1Request_DownLoadFirmwareData packet(2, data);
    const Bytes frame = FrameOf(packet);
    // Has to stop the test on a wrong size, since the fixed indexes below could then read outside
    // the frame.
    ASSERT_EQ(frame.size(), 1030u);
    EXPECT_EQ(packet.LengthField(), 1021);
    EXPECT_EQ(Bytes(frame.begin() + 10, frame.begin() + 13), Hex("00 00 02"));
    EXPECT_EQ(frame[13], 0x5A);
    // Last data byte: the data begins at 13, and 13 + 1014 = 1027.
    EXPECT_EQ(frame[1027], 0x5A);
    EXPECT_EQ(Bytes(frame.end() - 2, frame.end()), Hex("00 AA"));
}

TEST(Q1FirmwarePacketTest, DataPastThePayloadLimitIsLeftOutAndTheIndexStillGoes)
{
    // One byte over drops the data as a whole; it is not cut to the limit. What goes out is a
    // frame with just the three index bytes and field 6, so a caller has to split firmware into
    // pieces of kMaxData bytes or less.
    const std::vector<uint8_t> data(CQ1Request_DownLoadFirmwareData::kMaxData + 1, 0x5A);
    CQ1Request_DownLoadFirmwareData packet(0x000102, data);
    EXPECT_EQ(FrameOf(packet), Hex("55 AB 00 00 55 00 06 00 00 E1 00 01 02 00 AA"));
}

} // namespace
} // namespace q1
