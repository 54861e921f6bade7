// CDetectorQ2's host network checks: the Wi-Fi channel check of the settings
// to be written, the ARP cache flush of the host adapter, and the panel's
// Wi-Fi link status as seen together with the host's own adapter.
#include <exception>
#include <functional>
#include <mutex>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/codecs/countrydb/CountryChannelDb.h"
#include "drivers/q2/codecs/hostnet/HostArpFlush.h"
#include "drivers/q2/codecs/hostnet/WifiChannelCheck.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/flows/status/Q2WifiLinkStatus.h"
#include "drivers/shared/util/Caught.h"
#include "platform/log/Log.h"

namespace q2 {

bool CDetectorQ2::CheckWifiChannel()
{
    try {
        return q2::CheckWifiChannel(m_records.wifiConfigW, CountryChannelDb::Process(), Log.Get());
    } catch (...) {
        drv::LogCaught(Log.Get(), "CDetectorQ2", "CheckWifiChannel");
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
        drv::LogCaught(Log.Get(), "CDetectorQ2", "FlushHostArpCache");
        return fpd::kNotPermitted;
    }
}

void CDetectorQ2::WithNetProbe(const std::function<void(std::unique_ptr<platform::INetProbe>&)>& use)
{
    std::lock_guard<std::mutex> lock(m_netProbeMutex);
    use(m_netProbe);
}

void CDetectorQ2::UpdateWifiLinkStatus(std::span<const uint8_t> record)
{
    // The detector as the link status's host: the host address, the probe
    // under its lock, and the record bound to the link attributes.
    class Host final : public IQ2WifiLinkHost {
    public:
        explicit Host(CDetectorQ2& detector) : m_detector(detector) {}
        std::string WifiHostAddress() override { return m_detector.ReadAttrText(ids::Cfg_HostIP); }
        void WithNetProbe(const std::function<void(platform::INetProbe&)>& look) override
        {
            m_detector.WithNetProbe([&](std::unique_ptr<platform::INetProbe>& probe) {
                if (probe) look(*probe);
            });
        }
        WifiLinkStatus& WifiLinkRecord() override { return m_detector.m_records.linkStatus; }

    private:
        CDetectorQ2& m_detector;
    };
    try {
        Host host(*this);
        q2::UpdateWifiLinkStatus(host, record);
    } catch (...) {
        drv::LogCaught(Log.Get(), "CDetectorQ2", "UpdateWifiLinkStatus");
    }
}

} // namespace q2
