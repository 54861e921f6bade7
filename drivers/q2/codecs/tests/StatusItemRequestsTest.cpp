// The reads of the panel's status items: each request's command byte and
// payload (group, item) as the panel expects them, flags clear.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "drivers/q2/codecs/status/StatusItemRequests.h"
#include "drivers/q2/proto/tests/FrameBytes.h"

namespace q2 {

namespace {

struct ItemRead {
    const char* name;
    // A factory, because the requests are of different classes and each test needs a fresh one to
    // give a sequence number.
    std::function<std::unique_ptr<CQ2Request>()> make;
    Bytes payload;
};

template <class R>
std::function<std::unique_ptr<CQ2Request>()> Make()
{
    return [] { return std::unique_ptr<CQ2Request>(new R()); };
}

// The payload is the group, then the item: battery info is read from group 3, the others from
// group 1.
const ItemRead kItemReads[] = {
    {"ReadGMTTime", Make<CQ2Request_ReadGMTTime>(), Hex("01 0D")},
    {"ReadWifiStatus", Make<CQ2Request_ReadWifiStatus>(), Hex("01 61")},
    {"ReadWifiConfig", Make<CQ2Request_ReadWifiConfig>(), Hex("01 62")},
    {"ReadBatteryStatus", Make<CQ2Request_ReadBatteryStatus>(), Hex("01 63")},
    {"ReadLivingTime", Make<CQ2Request_ReadLivingTime>(), Hex("01 65")},
    {"ReadBatteryInfo", Make<CQ2Request_ReadBatteryInfo>(), Hex("03 70")},
};

class StatusItemRequestsTest : public ::testing::TestWithParam<ItemRead> {};

TEST_P(StatusItemRequestsTest, BuildsTheGoldenFrame)
{
    const std::unique_ptr<CQ2Request> request = GetParam().make();
    // A fixed number keeps the expected header bytes the same for all requests in the table.
    request->SetSeqNo(5);
    const Bytes frame = FrameOf(*request);
    // Ten header bytes, two payload bytes and the two closing bytes checked below. A wrong size
    // stops the test here, before the frame is indexed up to byte 13.
    ASSERT_EQ(frame.size(), 14u) << ToHex(frame);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 10), Hex("55 AB 00 00 55 00 05 05 00 65")) << ToHex(frame);
    EXPECT_EQ(PayloadOf(*request), GetParam().payload) << ToHex(frame);
    EXPECT_EQ(frame[12], 0x00);
    EXPECT_EQ(frame[13], 0xAA);
    EXPECT_EQ(request->Flag1(), 0);
    EXPECT_EQ(request->Flag2(), 0);
}

INSTANTIATE_TEST_SUITE_P(Reads, StatusItemRequestsTest, ::testing::ValuesIn(kItemReads),
                         [](const ::testing::TestParamInfo<ItemRead>& info) { return info.param.name; });

} // namespace

} // namespace q2
