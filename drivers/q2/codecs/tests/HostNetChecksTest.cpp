/*
 * Checks two host network helpers against a fake probe, so that no real adapter, wireless service
 * or ARP table is touched. A test sets the probe's tables and error switches, calls the helper,
 * then compares its result with the outputs, the recorded flushes or the log file. The adapter
 * tests also pin which outputs a check resets and which it leaves, because callers pass variables
 * that already hold values.
 */
#include <gtest/gtest.h>

#include "drivers/q2/codecs/hostnet/HostArpFlush.h"
#include "drivers/q2/codecs/hostnet/NetAdapterCheck.h"
#include "fpd/FpdResult.h"
#include "platform/log/Log.h"
#include "platform/net/FakeNetProbe.h"
#include "testing/TempFolder.h"

namespace q2 {

namespace {

using platform::FakeNetProbe;
using platform::WirelessQuery;

// The outputs of one check, preset to values the check must reset or keep.
struct Outputs {
    // The presets differ from what a reset writes (0 and false), so a test can tell a value that
    // was reset from one that was not touched.
    std::string ssid = "previous";
    int32_t quality = 42;
    bool wireless = true;
    bool connected = true;
};

class NetAdapterCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Name, interface index and address: one loopback, one wired and one wireless adapter.
        // Each test picks its adapter by the address it passes.
        probe.addresses = {{"lo", 1, "127.0.0.1"}, {"eth0", 2, "192.168.1.10"}, {"wlan0", 3, "10.1.0.5"}};
        probe.wireless = {"wlan0"};
    }
    // The outputs are not preset again between calls, so a second call in the same test starts
    // from what the first one left.
    int32_t Check(const std::string& address)
    {
        return NetAdapterCheck(probe, address, out.ssid, out.quality, out.wireless, out.connected);
    }
    FakeNetProbe probe;
    Outputs out;
};

TEST_F(NetAdapterCheckTest, AddressOnNoAdapter)
{
    EXPECT_EQ(Check("192.168.1.99"), kNetAdapterNotFound);
    EXPECT_FALSE(out.wireless);
    EXPECT_FALSE(out.connected);
    EXPECT_EQ(out.quality, 0);
    EXPECT_EQ(out.ssid, "previous");
    EXPECT_EQ(Check("192.168.001.010"), kNetAdapterNotFound); // compared as text
    // A failure to list the addresses gives the same answer as an address that no adapter holds.
    probe.listError = 12;
    EXPECT_EQ(Check("192.168.1.10"), kNetAdapterNotFound);
}

TEST_F(NetAdapterCheckTest, WiredWithAndWithoutCable)
{
    EXPECT_EQ(Check("192.168.1.10"), kNetAdapterCheckDone);
    EXPECT_FALSE(out.wireless);
    EXPECT_FALSE(out.connected);
    probe.carrier = {"eth0"};
    EXPECT_EQ(Check("192.168.1.10"), kNetAdapterCheckDone);
    EXPECT_TRUE(out.connected);
    // Quality stays 0 for a wired adapter even with the cable in; only the connected flag follows
    // the carrier.
    EXPECT_EQ(out.quality, 0);
    EXPECT_EQ(out.ssid, "previous");
}

TEST_F(NetAdapterCheckTest, WirelessNotAssociatedKeepsTheSsid)
{
    probe.links["wlan0"] = platform::WirelessLink{};
    EXPECT_EQ(Check("10.1.0.5"), kNetAdapterCheckDone);
    EXPECT_TRUE(out.wireless);
    EXPECT_FALSE(out.connected);
    EXPECT_EQ(out.quality, 0);
    EXPECT_EQ(out.ssid, "previous");
}

TEST_F(NetAdapterCheckTest, WirelessConnected)
{
    // -60 dBm gives (-60 + 100) * 2 = 80. The byte FF can't occur in UTF-8, so the network name
    // comes out with the replacement character U+FFFD (EF BF BD) in its place.
    probe.links["wlan0"] = platform::WirelessLink{true, "LabNet\xFF", -60};
    EXPECT_EQ(Check("10.1.0.5"), kNetAdapterCheckDone);
    EXPECT_TRUE(out.wireless);
    EXPECT_TRUE(out.connected);
    EXPECT_EQ(out.quality, 80);
    EXPECT_EQ(out.ssid, "LabNet\xEF\xBF\xBD");
}

// The wireless query can fail at three points: service down, interface unknown to it, connection
// query refused. The wireless flag ends false in the failures checked here, although the address
// belongs to a wireless adapter.
TEST_F(NetAdapterCheckTest, WirelessServiceFailureOrUnknownInterface)
{
    probe.serviceDown = true;
    EXPECT_EQ(Check("10.1.0.5"), kNetAdapterServiceFailure);
    EXPECT_FALSE(out.wireless);
    probe.serviceDown = false;
    EXPECT_EQ(Check("10.1.0.5"), kNetAdapterNotFound); // the service does not know wlan0
    probe.links["wlan0"] = platform::WirelessLink{true, "LabNet", -60};
    probe.wirelessAnswer = WirelessQuery::ServiceFailure; // the connection query fails
    EXPECT_EQ(Check("10.1.0.5"), kNetAdapterServiceFailure);
    EXPECT_FALSE(out.wireless);
    EXPECT_FALSE(out.connected);
}

// The busy answer comes before the outputs are reset, unlike the not-found answer, so the caller
// keeps its previous values.
TEST_F(NetAdapterCheckTest, LockHeldElsewhereReturnsAtOnceWithOutputsUntouched)
{
    probe.lockHeldElsewhere = true;
    EXPECT_EQ(Check("192.168.1.10"), kNetAdapterCheckBusy);
    EXPECT_EQ(out.ssid, "previous");
    EXPECT_EQ(out.quality, 42);
    EXPECT_TRUE(out.wireless);
    EXPECT_TRUE(out.connected);
    EXPECT_EQ(probe.lockTaken, 0);
}

// Two percent per dBm above -100, so -75 gives 50; values outside the range are held at 0 and 100.
TEST(SignalQualityTest, LinearFromMinus100ToMinus50)
{
    EXPECT_EQ(SignalQualityOfDbm(-100), 0);
    EXPECT_EQ(SignalQualityOfDbm(-75), 50);
    EXPECT_EQ(SignalQualityOfDbm(-50), 100);
    EXPECT_EQ(SignalQualityOfDbm(-120), 0);
    EXPECT_EQ(SignalQualityOfDbm(-20), 100);
}

class HostArpFlushTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        probe.addresses = {{"eth0", 2, "192.168.1.10"}, {"eth1", 3, "10.0.0.1"}, {"eth2", 4, "10.0.0.1"}};
    }
    std::vector<std::string> LogLines() { return ReadFileLines(log.Path()); }

    TempFolder dir;
    // Must follow the folder: members are initialized in declaration order, and the log's path
    // comes from it.
    CLog log{dir.File("Detector.log")};
    FakeNetProbe probe;
};

TEST_F(HostArpFlushTest, FlushesEveryInterfaceHoldingTheHostAddress)
{
    // Index 4 fails with error 1. The failure is logged but the result is still kOk, and the flush
    // of index 3 stands. The log names a table by its interface index in hexadecimal.
    probe.flushErrors[4] = 1;
    EXPECT_EQ(FlushHostArpCache(probe, "10.0.0.1", &log), fpd::kOk);
    EXPECT_EQ(probe.flushed, (std::vector<uint32_t>{3, 4}));
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("CDetectorQ2::Deletes all ARP entries in table 0x3."), std::string::npos);
    EXPECT_NE(lines[1].find("CDetectorQ2::Couldn't deletes all ARP entries in table 0x4, error = 1 in winerror."),
              std::string::npos);
}

TEST_F(HostArpFlushTest, UnreadableTableIs8AndOtherAddressesFlushNothing)
{
    EXPECT_EQ(FlushHostArpCache(probe, "10.0.0.99", &log), fpd::kOk);
    EXPECT_EQ(FlushHostArpCache(probe, "not an address", &log), fpd::kOk);
    EXPECT_TRUE(probe.flushed.empty());
    probe.listError = 13;
    EXPECT_EQ(FlushHostArpCache(probe, "10.0.0.1", &log), fpd::kNotPermitted);
    EXPECT_TRUE(probe.flushed.empty());
    const auto lines = LogLines();
    // One line in all: the two calls that matched no adapter logged nothing, so the line belongs
    // to the failed listing.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("CDetectorQ2::GetIpAddrTable Failed, error = 13"), std::string::npos);
}

} // namespace

} // namespace q2
