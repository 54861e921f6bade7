// The fake host of the Q2 tests and the probe maker that hands it out,
// installed when the test program starts.
#include "drivers/q2/tests/Q2FakeHost.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/NetProbeSource.h"

namespace q2 {

namespace {

std::mutex g_hostMutex;
platform::FakeNetProbe g_host; // guarded by g_hostMutex

/// One detector's view of the shared fake host; each call under its lock.
class SharedFakeProbe final : public platform::INetProbe {
public:
    std::unique_ptr<platform::NetCheckLock> TryLock(const std::string& name) override
    {
        std::lock_guard<std::mutex> lock(g_hostMutex);
        return g_host.TryLock(name);
    }
    bool ListIPv4Addresses(std::vector<platform::NetAddress>& out, int& error) override
    {
        std::lock_guard<std::mutex> lock(g_hostMutex);
        return g_host.ListIPv4Addresses(out, error);
    }
    bool IsWireless(const std::string& interfaceName) override
    {
        std::lock_guard<std::mutex> lock(g_hostMutex);
        return g_host.IsWireless(interfaceName);
    }
    bool HasCarrier(const std::string& interfaceName) override
    {
        std::lock_guard<std::mutex> lock(g_hostMutex);
        return g_host.HasCarrier(interfaceName);
    }
    platform::WirelessQuery QueryWirelessLink(const std::string& interfaceName, platform::WirelessLink& link) override
    {
        std::lock_guard<std::mutex> lock(g_hostMutex);
        return g_host.QueryWirelessLink(interfaceName, link);
    }
    int FlushNeighbours(uint32_t interfaceIndex) override
    {
        std::lock_guard<std::mutex> lock(g_hostMutex);
        return g_host.FlushNeighbours(interfaceIndex);
    }
};

std::unique_ptr<platform::INetProbe> MakeSharedFakeProbe() { return std::make_unique<SharedFakeProbe>(); }

// Installed before main, so before any detector of this program is made.
[[maybe_unused]] const bool g_installed = (platform::SetNetProbeMaker(&MakeSharedFakeProbe), true);

} // namespace

void Q2FakeHost::Edit(const std::function<void(platform::FakeNetProbe&)>& edit)
{
    std::lock_guard<std::mutex> lock(g_hostMutex);
    edit(g_host);
}

platform::FakeNetProbe Q2FakeHost::Snapshot()
{
    std::lock_guard<std::mutex> lock(g_hostMutex);
    return g_host;
}

void Q2FakeHost::Reset()
{
    std::lock_guard<std::mutex> lock(g_hostMutex);
    g_host = platform::FakeNetProbe();
}

} // namespace q2
