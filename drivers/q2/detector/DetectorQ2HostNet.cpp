// CDetectorQ2's host network checks: the Wi-Fi channel check of the settings
// to be written, the ARP cache flush of the host adapter, and the panel's
// Wi-Fi link status as seen together with the host's own adapter.
#include <exception>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/codecs/countrydb/CountryChannelDb.h"
#include "drivers/q2/codecs/hostnet/HostArpFlush.h"
#include "drivers/q2/codecs/hostnet/NetAdapterCheck.h"
#include "drivers/q2/codecs/hostnet/WifiChannelCheck.h"
#include "drivers/q2/codecs/wifi/WifiRecordCodec.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "platform/log/Log.h"

namespace q2 {

bool CDetectorQ2::CheckWifiChannel()
{
    try {
        return q2::CheckWifiChannel(m_records.wifiConfigW, CountryChannelDb::Process(), Log.Get());
    } catch (...) {
        Caught("CheckWifiChannel");
        return false;
    }
}

int32_t CDetectorQ2::FlushHostArpCache()
{
    try {
        const std::string hostIp = ReadAttrText(ids::Cfg_HostIP);
        std::lock_guard<std::mutex> lock(m_netProbeMutex);
        if (!m_netProbe) return fpd::kNotPermitted;
        return q2::FlushHostArpCache(*m_netProbe, hostIp, Log.Get());
    } catch (...) {
        Caught("FlushHostArpCache");
        return fpd::kNotPermitted;
    }
}

void CDetectorQ2::UpdateWifiLinkStatus(std::span<const uint8_t> record)
{
    try {
        // When the host itself is on Wi-Fi, the network name and quality
        // shown are the host's: the panel's own link quality is dropped.
        std::string ssid;
        int32_t quality = 0;
        bool wireless = false;
        bool connected = false;
        {
            const std::string hostIp = ReadAttrText(ids::Cfg_HostIP);
            std::lock_guard<std::mutex> lock(m_netProbeMutex);
            if (m_netProbe) (void)NetAdapterCheck(*m_netProbe, hostIp, ssid, quality, wireless, connected);
        }
        if (!wireless) {
            (void)DecodeWifiLinkStatus(record.data(), record.size(), m_records.linkStatus);
            return;
        }
        WifiLinkStatus panel = m_records.linkStatus;
        if (!DecodeWifiLinkStatus(record.data(), record.size(), panel)) return;
        m_records.linkStatus.linkedAp = connected ? ssid : std::string();
        m_records.linkStatus.linkQuality = connected ? quality : 0;
        m_records.linkStatus.networkInterface = panel.networkInterface;
        m_records.linkStatus.workingBand = panel.workingBand;
        m_records.linkStatus.signalIntensity = panel.signalIntensity;
        m_records.linkStatus.txPower = panel.txPower;
    } catch (...) {
        Caught("UpdateWifiLinkStatus");
    }
}

} // namespace q2
