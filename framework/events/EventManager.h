// CEventManager: hands each posted event synchronously, on the posting
// thread, to every registered handler in registration order.
//
// Thread safety: every operation may be called from any thread. The handler
// list's re-entrant lock is held for a whole delivery, handlers included, so
// deliveries of one manager never overlap; a handler may post, add or remove
// on the same thread from inside its OnEvent.
#pragma once

#include "framework/events/EventHandler.h"
#include "framework/events/GeneralEventArgs.h"
#include "framework/events/HTEvent.h"

class CEventManager {
public:
    CEventManager() = default;
    virtual ~CEventManager() = default;
    CEventManager(const CEventManager&) = delete;
    CEventManager& operator=(const CEventManager&) = delete;

    /// Appends the handler (not owned); a handler added twice is called twice.
    void AddHandler(IEventHandler* handler);
    /// Removes the first registration of the handler; nothing when unlisted.
    void RemoveHandler(IEventHandler* handler);
    /// Delivers the event to every handler and returns 0 once the last one has
    /// returned; null arguments are refused with 20 and reach no handler.
    int Post(CGeneralEventArgs* args);

private:
    CHTEvent m_handlers;
};
