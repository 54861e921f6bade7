#include "sim/q2panel/SimQ2Handlers.h"

#include <map>
#include <mutex>

namespace simq2 {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<uint8_t, SimQ2CommandHandler> commands;
    std::map<uint16_t, SimQ2ImageFrameHandler> imageFrames;
};

// Built on first use, so that registrations from static objects of other
// sources find it whatever the order of their construction.
Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

} // namespace

SimQ2HandlerRegistration::SimQ2HandlerRegistration(uint8_t command, SimQ2CommandHandler handler)
{
    if (handler == nullptr) return;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.commands.emplace(command, handler);
}

SimQ2ImageFrameRegistration::SimQ2ImageFrameRegistration(uint16_t word, SimQ2ImageFrameHandler handler)
{
    if (handler == nullptr) return;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.imageFrames.emplace(word, handler);
}

SimQ2CommandHandler FindSimQ2Handler(uint8_t command)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto found = registry.commands.find(command);
    return found != registry.commands.end() ? found->second : nullptr;
}

SimQ2ImageFrameHandler FindSimQ2ImageFrameHandler(uint16_t word)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto found = registry.imageFrames.find(word);
    return found != registry.imageFrames.end() ? found->second : nullptr;
}

} // namespace simq2
