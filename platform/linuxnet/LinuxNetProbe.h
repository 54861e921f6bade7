// The network probe of the running Linux system: addresses from getifaddrs,
// the interface kind and carrier from sysfs ("wireless" or "phy80211",
// "carrier"), the wireless connection from nl80211 and the neighbour entries
// through rtnetlink. The host-wide lock is a non-blocking flock on a file of
// the lock's name in the system lock folder, opened without following links.
//
// Any thread; each call opens and closes what it uses.
#pragma once

#include <string>

#include "platform/net/INetProbe.h"

namespace platform {

class LinuxNetProbe : public INetProbe {
public:
    /// `sysfsNetRoot`: the folder of the network devices in sysfs;
    /// `lockFolder`: where the lock files live. Tests give their own.
    explicit LinuxNetProbe(std::string sysfsNetRoot = "/sys/class/net", std::string lockFolder = "/run/lock");

    /// Null while another holder has the lock. When the lock file cannot be
    /// opened or locked for another reason, the check runs unguarded: a
    /// lock object that holds nothing is returned.
    std::unique_ptr<NetCheckLock> TryLock(const std::string& name) override;
    bool ListIPv4Addresses(std::vector<NetAddress>& out, int& error) override;
    bool IsWireless(const std::string& interfaceName) override;
    bool HasCarrier(const std::string& interfaceName) override;
    WirelessQuery QueryWirelessLink(const std::string& interfaceName, WirelessLink& link) override;
    int FlushNeighbours(uint32_t interfaceIndex) override;

private:
    std::string DevicePath(const std::string& interfaceName) const;

    std::string m_sysfsNetRoot;
    std::string m_lockFolder;
};

} // namespace platform
