#include <map>
#include <mutex>

#include "sim/connection/SimPanel.h"

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, SimPanelFactory> factories;
};

// Built on first use, so that registrations from static objects of other
// sources find it whatever the order of their construction.
Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

} // namespace

SimPanelRegistration::SimPanelRegistration(const char* name, SimPanelFactory factory)
{
    if (name == nullptr || factory == nullptr) return;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.factories.emplace(name, factory);
}

std::unique_ptr<ISimPanel> CreateSimPanel(const std::string& name)
{
    SimPanelFactory factory = nullptr;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        const auto found = registry.factories.find(name);
        if (found != registry.factories.end()) factory = found->second;
    }
    return factory != nullptr ? factory() : nullptr;
}
