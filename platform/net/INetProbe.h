// What the drivers ask of the host's network stack: the host's IPv4
// addresses and their interfaces, whether an interface is wireless, its link
// state and its current wireless connection, the removal of its neighbour
// (ARP) entries, and a lock that keeps one host-wide check running at a time.
//
// LinuxNetProbe answers from the running system; FakeNetProbe (tests) from
// what a test sets. Operations raise nothing. An implementation may be
// called from any thread; it holds no state between calls beyond its
// configuration.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

/// One IPv4 address of the host.
struct NetAddress {
    std::string interfaceName;   ///< device name, e.g. "eth0"
    uint32_t interfaceIndex = 0; ///< kernel interface index
    std::string address;         ///< dotted decimal, e.g. "192.168.1.10"
};

/// A wireless interface's current connection.
struct WirelessLink {
    bool connected = false;
    std::string ssid;            ///< up to 32 bytes, as the network sends it
    int32_t signalDbm = -100;    ///< received signal strength
};

enum class WirelessQuery {
    Ok,             ///< `link` filled
    NotFound,       ///< the wireless service does not know the interface
    ServiceFailure, ///< the wireless service cannot be asked
};

/// Holds a host-wide lock while it lives.
class NetCheckLock {
public:
    virtual ~NetCheckLock() = default;
};

class INetProbe {
public:
    virtual ~INetProbe() = default;

    /// Takes the host-wide lock `name` without waiting; null while another
    /// holder (in this or another process) has it.
    virtual std::unique_ptr<NetCheckLock> TryLock(const std::string& name) = 0;

    /// The host's IPv4 addresses. False, with an errno value in `error`,
    /// when the address table cannot be read.
    virtual bool ListIPv4Addresses(std::vector<NetAddress>& out, int& error) = 0;

    /// True when the interface is a wireless one.
    virtual bool IsWireless(const std::string& interfaceName) = 0;

    /// True when the interface reports a carrier (cable in, peer up); false
    /// when it does not or cannot be asked.
    virtual bool HasCarrier(const std::string& interfaceName) = 0;

    /// The wireless interface's current connection.
    virtual WirelessQuery QueryWirelessLink(const std::string& interfaceName, WirelessLink& link) = 0;

    /// Removes the interface's dynamic IPv4 neighbour entries; permanent
    /// ones stay. 0, or the errno value of the first removal that failed.
    virtual int FlushNeighbours(uint32_t interfaceIndex) = 0;
};

/// The probe of the running system.
std::unique_ptr<INetProbe> CreateSystemNetProbe();

} // namespace platform
