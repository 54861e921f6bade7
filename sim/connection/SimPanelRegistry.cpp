#include "sim/connection/SimPanelRegistry.h"

#include <map>
#include <mutex>

namespace {

// The kinds of simulator this library carries, and the devices reached so
// far by their address. Each device is an object of its own; this is only
// the index by which connections and tests find them.
struct Bench {
    std::mutex mutex;
    std::map<std::string, SimPanelFactory> kinds;
    std::map<std::string, std::shared_ptr<ISimPanel>> devices;
};

// Built on first use, so that registrations from static objects of other
// sources find it whatever the order of their construction.
Bench& TheBench()
{
    static Bench bench;
    return bench;
}

/// The kind an address names: the text before its first ':'.
std::string KindOf(const std::string& address) { return address.substr(0, address.find(':')); }

} // namespace

SimPanelRegistration::SimPanelRegistration(const char* kind, SimPanelFactory factory)
{
    if (kind == nullptr || *kind == '\0' || factory == nullptr || std::string(kind).find(':') != std::string::npos) return;
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.mutex);
    bench.kinds.emplace(kind, factory);
}

std::shared_ptr<ISimPanel> ReachSimPanel(const std::string& address)
{
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.mutex);
    const auto device = bench.devices.find(address);
    if (device != bench.devices.end()) return device->second;
    const auto kind = bench.kinds.find(KindOf(address));
    if (kind == bench.kinds.end()) return nullptr;
    std::shared_ptr<ISimPanel> made(kind->second(address));
    if (made != nullptr) bench.devices.emplace(address, made);
    return made;
}
