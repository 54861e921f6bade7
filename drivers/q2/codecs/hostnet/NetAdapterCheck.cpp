/*
 * Finds the adapter that holds a local IPv4 address and reports its link: carrier for a wired one,
 * network name and signal quality for a wireless one. A named lock from the probe admits one check
 * at a time.
 */
#include "drivers/q2/codecs/hostnet/NetAdapterCheck.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "framework/util/UnicodeText.h"
#include "platform/net/INetProbe.h"

namespace q2 {

// Maps -100 dBm and below to 0 and -50 dBm and above to 100, linearly between: -70 gives 2 * 30 =
// 60.
int32_t SignalQualityOfDbm(int32_t dbm) { return std::clamp(2 * (dbm + 100), 0, 100); }

int32_t NetAdapterCheck(platform::INetProbe& probe, const std::string& localAddress, std::string& ssid,
                        int32_t& quality, bool& wireless, bool& connected)
{
    try {
        // Held until the function returns. When it is taken, the outputs keep the caller's values.
        const std::unique_ptr<platform::NetCheckLock> lock = probe.TryLock(kNetAdapterCheckLockName);
        if (!lock) return kNetAdapterCheckBusy;

        std::string adapter;
        std::vector<platform::NetAddress> addresses;
        int error = 0;
        if (probe.ListIPv4Addresses(addresses, error)) {
            const auto match = std::find_if(addresses.begin(), addresses.end(),
                                            [&](const platform::NetAddress& a) { return a.address == localAddress; });
            if (match != addresses.end()) adapter = match->interfaceName;
        }

        quality = 0;
        connected = false;
        wireless = false;
        // A failed listing and an address no interface holds both end here, with the outputs
        // except ssid already reset.
        if (adapter.empty()) return kNetAdapterNotFound;

        if (!probe.IsWireless(adapter)) {
            connected = probe.HasCarrier(adapter);
            return kNetAdapterCheckDone;
        }

        platform::WirelessLink link;
        switch (probe.QueryWirelessLink(adapter, link)) {
        case platform::WirelessQuery::ServiceFailure:
            return kNetAdapterServiceFailure;
        case platform::WirelessQuery::NotFound:
            return kNetAdapterNotFound;
        case platform::WirelessQuery::Ok:
            break;
        }
        if (link.connected) {
            ssid = RepairUtf8(link.ssid.substr(0, 32));
            quality = SignalQualityOfDbm(link.signalDbm);
            connected = true;
        }
        // Reached without a connection too: quality is then 0 and ssid keeps the caller's text.
        wireless = true;
        return kNetAdapterCheckDone;
    } catch (const std::exception&) {
        // Only allocation can throw here; the adapter then counts as unknown.
        return kNetAdapterServiceFailure;
    }
}

} // namespace q2
