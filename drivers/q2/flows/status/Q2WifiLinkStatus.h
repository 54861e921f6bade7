// The panel's Wi-Fi link status as the host shows it. The panel reports its
// link (network name, band, signal, quality, transmit power, interface) in
// its status record; when the host itself is on Wi-Fi, the network name and
// quality shown are the host's own, and the panel's link quality is dropped.
//
// A driver gives what it needs through IQ2WifiLinkHost: the host address the
// panel talks to, its network probe, and the record it keeps.
// Threads: the caller's (the receive thread, for the heartbeat and the
// status answers); the probe is used under the host's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "drivers/q2/codecs/wifi/WifiRecords.h"
#include "platform/net/INetProbe.h"

namespace q2 {

class IQ2WifiLinkHost {
public:
    /// The host address that the panel talks to (Cfg_HostIP).
    virtual std::string WifiHostAddress() = 0;
    /// Runs `look` with the host's network probe, under the probe's lock;
    /// nothing without a probe.
    virtual void WithNetProbe(const std::function<void(platform::INetProbe&)>& look) = 0;
    /// The link-status record the driver keeps.
    virtual WifiLinkStatus& WifiLinkRecord() = 0;

protected:
    ~IQ2WifiLinkHost() = default;
};

/// Decodes the panel's link-status `record` into the host's record: as it
/// is over a wired host, with the host's network name and quality (both
/// empty when not associated) over a wireless one. A record too short to
/// decode changes nothing.
void UpdateWifiLinkStatus(IQ2WifiLinkHost& host, std::span<const uint8_t> record);

} // namespace q2
