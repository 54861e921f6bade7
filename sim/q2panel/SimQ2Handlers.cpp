/*
 * Finds the function that handles a command byte or an image frame word for a panel family.
 * Handlers enter themselves through registration objects, whose constructors fill one of two
 * tables, and the Find functions look them up later. The forms without a family name use the Q2
 * family. One mutex guards both tables.
 */
#include "sim/q2panel/SimQ2Handlers.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "sim/q2panel/SimQ2Family.h"

namespace simq2 {

namespace {

// The keys hold the family name as a string, so names compare by their text and not by the address
// of the literal.
struct Registry {
    std::mutex mutex;
    std::map<std::pair<std::string, uint8_t>, SimQ2CommandHandler> commands;
    std::map<std::pair<std::string, uint16_t>, SimQ2ImageFrameHandler> imageFrames;
};

// Built on first use, so that registrations from static objects of other
// sources find it whatever the order of their construction.
Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

template <class Key, class Handler>
void Register(std::map<std::pair<std::string, Key>, Handler>& table, const char* family, Key key, Handler handler)
{
    if (handler == nullptr || family == nullptr) return;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // emplace keeps an existing entry, so the first registration of a key wins and a later one is
    // dropped without notice. Across source files the order of static construction is not fixed,
    // so a key should be registered once.
    table.emplace(std::make_pair(std::string(family), key), handler);
}

// Returns a copy of the handler, so the lock is released before the caller runs it. An unknown key
// or a null family gives nullptr, which the caller must check.
template <class Key, class Handler>
Handler Find(const std::map<std::pair<std::string, Key>, Handler>& table, const char* family, Key key)
{
    if (family == nullptr) return nullptr;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto found = table.find(std::make_pair(std::string(family), key));
    return found != table.end() ? found->second : nullptr;
}

} // namespace

// The family is a compile-time constant, so its name is ready even while static objects are still
// being constructed.
SimQ2HandlerRegistration::SimQ2HandlerRegistration(uint8_t command, SimQ2CommandHandler handler)
    : SimQ2HandlerRegistration(kQ2Family.name, command, handler)
{
}

SimQ2HandlerRegistration::SimQ2HandlerRegistration(const char* family, uint8_t command, SimQ2CommandHandler handler)
{
    Register(TheRegistry().commands, family, command, handler);
}

SimQ2ImageFrameRegistration::SimQ2ImageFrameRegistration(uint16_t word, SimQ2ImageFrameHandler handler)
    : SimQ2ImageFrameRegistration(kQ2Family.name, word, handler)
{
}

SimQ2ImageFrameRegistration::SimQ2ImageFrameRegistration(const char* family, uint16_t word,
                                                         SimQ2ImageFrameHandler handler)
{
    Register(TheRegistry().imageFrames, family, word, handler);
}

SimQ2CommandHandler FindSimQ2Handler(uint8_t command) { return FindSimQ2Handler(kQ2Family.name, command); }

SimQ2CommandHandler FindSimQ2Handler(const char* family, uint8_t command)
{
    return Find(TheRegistry().commands, family, command);
}

SimQ2ImageFrameHandler FindSimQ2ImageFrameHandler(uint16_t word) { return FindSimQ2ImageFrameHandler(kQ2Family.name, word); }

SimQ2ImageFrameHandler FindSimQ2ImageFrameHandler(const char* family, uint16_t word)
{
    return Find(TheRegistry().imageFrames, family, word);
}

} // namespace simq2
