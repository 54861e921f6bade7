// CDetectorQ2's host network checks: the Wi-Fi channel check of the settings
// to be written and the ARP cache flush of the host adapter.
#include <exception>

#include "drivers/q2/codecs/countrydb/CountryChannelDb.h"
#include "drivers/q2/codecs/hostnet/HostArpFlush.h"
#include "drivers/q2/codecs/hostnet/WifiChannelCheck.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/Q2ConnectIds.h"
#include "platform/log/Log.h"

bool CDetectorQ2::CheckWifiChannel()
{
    try {
        return ::CheckWifiChannel(m_wifiConfigW, CountryChannelDb::Process(), Log.Get());
    } catch (...) {
        Caught("CheckWifiChannel");
        return false;
    }
}

int32_t CDetectorQ2::FlushHostArpCache()
{
    try {
        const std::string hostIp = ReadAttrText(q2conn::kCfgHostIP);
        std::lock_guard<std::mutex> lock(m_netProbeMutex);
        if (!m_netProbe) return fpd::kNotPermitted;
        return ::FlushHostArpCache(*m_netProbe, hostIp, Log.Get());
    } catch (...) {
        Caught("FlushHostArpCache");
        return fpd::kNotPermitted;
    }
}
