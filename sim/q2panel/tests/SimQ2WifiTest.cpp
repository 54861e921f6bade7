// The simulated Q2 panel's Wi-Fi scan: the request's answer, then the finish
// push with the networks after the scan time, and the same push unasked.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/q2panel/tests/SimQ2Fixture.h"

namespace simq2 {

namespace {

using SimQ2WifiTest = SimQ2Fixture;

// The payload of a frame to the driver (responses after 12 header bytes,
// pushes after 10), before the checksum and the end byte.
Bytes FramePayload(const Bytes& frame, size_t header) { return Bytes(frame.begin() + header, frame.end() - 2); }

// One network as the finish push carries it: 32 SSID bytes, level, 3 more.
void PutNetwork(Bytes& out, const std::string& ssid, uint8_t level)
{
    for (size_t i = 0; i < 32; ++i) out.push_back(i < ssid.size() ? static_cast<uint8_t>(ssid[i]) : 0);
    out.push_back(level);
    out.insert(out.end(), {0, 0, 0});
}

TEST_F(SimQ2WifiTest, TheScanIsAnsweredAndItsNetworksArePushedWhenItEnds)
{
    SimQ2Settings settings = panel->Settings();
    settings.wifiScanMs = 300;
    panel->SetSettings(settings);
    const std::string longSsid = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    panel->SetWifiScanList({{"LabNet", 80}, {longSsid + "-cut", 200}});
    Exchange(Sync(0));
    sink.Clear();

    const auto answered = Exchange(Request(1, 0x66));
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0][2], 0x00); // a response
    EXPECT_EQ(answered[0][9], 0x80);
    EXPECT_EQ(answered[0][10], 0x66);
    EXPECT_TRUE(FramePayload(answered[0], 12).empty());
    ASSERT_TRUE(Advance(299));
    EXPECT_EQ(sink.Frames().size(), 1u);

    ASSERT_TRUE(Advance(1));
    const auto frames = sink.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1][2], 0xA5); // a push
    EXPECT_EQ(frames[1][9], 0xEB);
    Bytes expected = Hex("66 80 02 00 00 00");
    PutNetwork(expected, "LabNet", 80);
    PutNetwork(expected, longSsid, 200); // 32 bytes, no zero after them
    EXPECT_EQ(FramePayload(frames[1], 10), expected);
    EXPECT_TRUE(panel->Violations().empty());
}

TEST_F(SimQ2WifiTest, TheFinishGoesUnaskedWithAnyCountAndAfterAResetWithoutNetworks)
{
    panel->SetWifiScanList({{"Guest", 35}}, 5); // five announced, one there
    panel->PushWifiScanList();
    ASSERT_TRUE(Settle());
    ASSERT_EQ(sink.Frames().size(), 1u);
    Bytes expected = Hex("66 80 05 00 00 00");
    PutNetwork(expected, "Guest", 35);
    EXPECT_EQ(FramePayload(sink.Frames()[0], 10), expected);

    panel->Reset();
    sink.Clear();
    panel->PushWifiScanList();
    ASSERT_TRUE(Settle());
    ASSERT_EQ(sink.Frames().size(), 1u);
    EXPECT_EQ(FramePayload(sink.Frames()[0], 10), Hex("66 80 00 00 00 00"));
}

} // namespace

} // namespace simq2
