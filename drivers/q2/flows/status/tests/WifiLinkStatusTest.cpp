// The Wi-Fi link status over a host of the test's (what a second driver
// gives it): the panel's record as it is without a probe or over a wired
// host, the host's network over a wireless one, and a short record that
// changes nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drivers/q2/codecs/hostnet/NetAdapterCheck.h"
#include "drivers/q2/flows/status/Q2WifiLinkStatus.h"
#include "platform/net/FakeNetProbe.h"

namespace q2 {

namespace {

class LinkHost final : public IQ2WifiLinkHost {
public:
    std::string WifiHostAddress() override { return "192.168.10.1"; }
    void WithNetProbe(const std::function<void(platform::INetProbe&)>& look) override
    {
        if (probe) look(*probe);
    }
    WifiLinkStatus& WifiLinkRecord() override { return status; }

    std::unique_ptr<platform::FakeNetProbe> probe;
    WifiLinkStatus status;
};

/// The panel's status record: its network "PanelAP", band 1, -40 dBm,
/// quality 35 (50 %), 17 dBm, interface 2.
std::vector<uint8_t> PanelRecord()
{
    std::vector<uint8_t> record(42, 0);
    const std::string ssid = "PanelAP";
    std::copy(ssid.begin(), ssid.end(), record.begin());
    const auto put = [&](size_t at, int16_t v) {
        record[at] = static_cast<uint8_t>(v & 0xFF);
        record[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    };
    put(32, 1);
    put(34, -40);
    put(36, 35);
    put(38, 17);
    put(40, 2);
    return record;
}

struct HostCase {
    const char* name;
    const char* adapter;     ///< the host address's adapter, empty: no probe
    bool wireless;
    bool associated;
    std::string linkedAp;
    int32_t linkQuality;
};

class WifiLinkStatusTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(WifiLinkStatusTest, ShowsThePanelsLinkOrTheWirelessHostsNetwork)
{
    const HostCase& c = GetParam();
    LinkHost host;
    if (std::string(c.adapter).size() > 0) {
        host.probe = std::make_unique<platform::FakeNetProbe>();
        host.probe->addresses = {{c.adapter, 3, "192.168.10.1"}};
        if (c.wireless) {
            host.probe->wireless = {c.adapter};
            host.probe->links[c.adapter] = platform::WirelessLink{c.associated, "HostNet", -60};
        }
    }
    const std::vector<uint8_t> record = PanelRecord();
    UpdateWifiLinkStatus(host, record);
    EXPECT_EQ(host.status.linkedAp, c.linkedAp);
    EXPECT_EQ(host.status.linkQuality, c.linkQuality);
    // The panel's own radio figures in every case.
    EXPECT_EQ(host.status.workingBand, 1);
    EXPECT_EQ(host.status.signalIntensity, -40);
    EXPECT_EQ(host.status.txPower, 17);
    EXPECT_EQ(host.status.networkInterface, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Q2, WifiLinkStatusTest,
    ::testing::Values(HostCase{"NoProbe", "", false, false, "PanelAP", 50},
                      HostCase{"WiredHost", "eth0", false, false, "PanelAP", 50},
                      HostCase{"WirelessHost", "wl0", true, true, "HostNet", SignalQualityOfDbm(-60)},
                      HostCase{"WirelessHostNotAssociated", "wl0", true, false, "", 0}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

TEST(WifiLinkStatusRecord, AShortRecordChangesNothing)
{
    LinkHost host;
    host.status.linkedAp = "Before";
    host.status.linkQuality = 7;
    std::vector<uint8_t> record = PanelRecord();
    record.pop_back();
    UpdateWifiLinkStatus(host, record);
    EXPECT_EQ(host.status.linkedAp, "Before");
    EXPECT_EQ(host.status.linkQuality, 7);
}

} // namespace

} // namespace q2
