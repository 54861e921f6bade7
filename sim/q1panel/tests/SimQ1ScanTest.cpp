// The client's answer to a scan request (testing/DeviceFoundClient.h) from
// the simulated Q1 panel: its product, serial number, own address and user
// block reach the detector's OnDeviceFound, after the event, once per
// request.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/q1panel/tests/SimQ1Fixture.h"
#include "testing/SimQ1Scan.h"

namespace simq1 {

namespace {

// A detector that only records the devices it is told of.
class FoundRecorder final : public IDetector {
public:
    // Copies the record, so what the test reads later does not depend on the caller's pointer.
    void OnDeviceFound(const FpdDeviceInfo* device) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        found.push_back(*device);
    }
    // These overrides do nothing but return a fixed code and leave their output pointers
    // unwritten, so their results must not be read.
    int32_t GetAttr(int32_t, FpdAttrValue*) override { return 7; }
    int32_t SetAttr(int32_t, const FpdAttrValue*) override { return 7; }
    int32_t Invoke(int32_t, FpdParam*, int32_t) override { return 7; }
    int32_t Abort() override { return 0; }
    int32_t GetAttrCount(int32_t*) override { return 7; }
    int32_t GetAttrIDList(int32_t*, int32_t) override { return 7; }
    int32_t GetAttrInfo(int32_t, FpdAttrInfo*) override { return 7; }
    int32_t GetCmdCount(int32_t*) override { return 7; }
    int32_t GetCmdList(FpdCmdInfo*, int32_t) override { return 7; }
    int32_t GetCmdParamCount(int32_t, int32_t*) override { return 7; }
    int32_t GetCmdParamInfo(int32_t, FpdCmdParamInfo*, int32_t) override { return 7; }

    std::mutex mutex;
    std::vector<FpdDeviceInfo> found;
};

using SimQ1ScanTest = SimQ1Fixture;

TEST_F(SimQ1ScanTest, AScanRequestIsAnsweredWithThePanelsIdentityAndUserBlock)
{
    ASSERT_TRUE(panel->SetIdentity({12, "Q1SCANNED0042"}));
    // The address is stored last part first from byte 95. It ends in 41 where the fixture's
    // RemoteIp ends in 40, so the text expected below can only come from this block.
    ASSERT_TRUE(panel->SetBlockBytes(SimQ1Block::User, 95, {41, 8, 168, 192}));
    FoundRecorder detector;
    {
        // The client lives in its own scope, inside the detector's lifetime: it is gone before
        // `found` is read without the lock.
        fpdtest::DeviceFoundClient client(&detector, [this] { return fpdtest::ScanQ1Panel(*panel); });
        const std::string host = "192.168.8.100";
        // Event 3 is not a scan request: after both events Requests() is 1.
        client.OnEvent(3, 0, nullptr);
        client.OnEvent(8, static_cast<int32_t>(host.size()), host.data());
        ASSERT_TRUE(client.WaitAnswers(1, kWaitMs));
        EXPECT_EQ(client.Requests(), 1);
        EXPECT_EQ(client.LastHostAddress(), host);
    }
    ASSERT_EQ(detector.found.size(), 1u);
    const FpdDeviceInfo& info = detector.found[0];
    EXPECT_EQ(info.productNo, 12);
    EXPECT_STREQ(info.serialNumber, "Q1SCANNED0042");
    EXPECT_STREQ(info.remoteIp, "192.168.8.41");
    const Bytes user = panel->Block(SimQ1Block::User);
    EXPECT_EQ(Bytes(info.config, info.config + 256), user);
    // The record has 512 bytes for the configuration; the user block fills the first 256 and the
    // rest must be zero.
    EXPECT_EQ(Bytes(info.config + 256, info.config + 512), Bytes(256, 0));
}

TEST_F(SimQ1ScanTest, NothingFoundLeavesTheRequestUnanswered)
{
    FoundRecorder detector;
    {
        fpdtest::DeviceFoundClient client(&detector, [] { return std::optional<fpdtest::FoundDevice>(); });
        client.OnEvent(8, 0, nullptr);
        // The request is counted although the scan returned nothing, so the short wait has to run
        // out without an answer.
        EXPECT_FALSE(client.WaitAnswers(1, 50));
        EXPECT_EQ(client.Requests(), 1);
    }
    EXPECT_TRUE(detector.found.empty());
}

TEST(DeviceInfoRecord, TextsAreCutAndZeroTerminatedInTheirFields)
{
    fpdtest::FoundDevice device;
    device.productNo = 7;
    // Longer than its field: 63 characters are kept and the 64th byte is the terminator.
    device.serial = std::string(80, 'S');
    device.remoteIp = "10.0.0.1";
    // Configuration is raw bytes, so it is cut at 512 without a terminator and the last 88 of the
    // 600 are dropped.
    device.config = Bytes(600, 0xEE);
    const FpdDeviceInfo info = fpdtest::MakeDeviceInfo(device);
    EXPECT_EQ(std::strlen(info.serialNumber), 63u);
    EXPECT_STREQ(info.remoteIp, "10.0.0.1");
    EXPECT_EQ(info.remoteIp[63], 0);
    EXPECT_EQ(Bytes(info.config, info.config + 512), Bytes(512, 0xEE));
    EXPECT_EQ(info.reserved648, 0);
}

} // namespace

} // namespace simq1
