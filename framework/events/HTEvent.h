// CHTEvent: an ordered list of event handlers, raised synchronously on the
// calling thread. It does not own the handlers.
//
// Thread safety: Add, Remove and Raise may be called from any thread; each
// holds the list's re-entrant lock for its whole run, handlers included, so
// raises are serialised and a handler never runs while it is being removed.
// A handler may add or remove handlers of the same event from inside OnEvent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/events/EventHandler.h"
#include "framework/util/Lock.h"

class CHTEvent {
public:
    CHTEvent() = default;
    CHTEvent(const CHTEvent&) = delete;
    CHTEvent& operator=(const CHTEvent&) = delete;

    /// Appends the handler; a handler added twice is called twice.
    void Add(IEventHandler* handler);
    /// Removes the first entry equal to the handler, keeping the order of the
    /// rest; nothing happens when it is not listed.
    void Remove(IEventHandler* handler);
    /// Calls OnEvent(eventId, args) on every non-null entry in order. The walk
    /// goes by index and re-reads the length before each step, so it sees the
    /// changes a handler makes to the list.
    void Raise(int32_t eventId, CEventArgs* args);

private:
    std::vector<IEventHandler*> m_handlers;
    CLock m_lock;
};
