/*
 * Merges the panel's decoded link record with what the host's own network adapter reports, the
 * adapter check deciding which side supplies the network name and the quality.
 */
#include "drivers/q2/flows/status/Q2WifiLinkStatus.h"

#include "drivers/q2/codecs/hostnet/NetAdapterCheck.h"
#include "drivers/q2/codecs/wifi/WifiRecordCodec.h"

namespace q2 {

void UpdateWifiLinkStatus(IQ2WifiLinkHost& host, std::span<const uint8_t> record)
{
    std::string ssid;
    int32_t quality = 0;
    bool wireless = false;
    bool connected = false;
    const std::string hostIp = host.WifiHostAddress();
    host.WithNetProbe([&](platform::INetProbe& probe) {
        (void)NetAdapterCheck(probe, hostIp, ssid, quality, wireless, connected);
    });
    WifiLinkStatus& status = host.WifiLinkRecord();
    // Without a probe the lambda does not run and wireless keeps its false, so such a host is
    // handled like a wired one and takes the whole panel record.
    if (!wireless) {
        (void)DecodeWifiLinkStatus(record.data(), record.size(), status);
        return;
    }
    // Decoding goes into a copy, so a record that cannot be decoded leaves the kept one as it was,
    // name and quality included.
    WifiLinkStatus panel = status;
    if (!DecodeWifiLinkStatus(record.data(), record.size(), panel)) return;
    // A wireless host without an association shows an empty name and quality 0, even if the panel
    // reports its own link.
    status.linkedAp = connected ? ssid : std::string();
    status.linkQuality = connected ? quality : 0;
    status.networkInterface = panel.networkInterface;
    status.workingBand = panel.workingBand;
    status.signalIntensity = panel.signalIntensity;
    status.txPower = panel.txPower;
}

} // namespace q2
