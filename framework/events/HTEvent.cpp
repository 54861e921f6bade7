/*
 * Keeps the handlers in a vector and walks it by index, with every operation holding the same lock
 * to its end.
 */
#include "framework/events/HTEvent.h"

#include <algorithm>

void CHTEvent::Add(IEventHandler* handler)
{
    CAutoLock lock(m_lock);
    m_handlers.push_back(handler);
}

void CHTEvent::Remove(IEventHandler* handler)
{
    CAutoLock lock(m_lock);
    const auto it = std::find(m_handlers.begin(), m_handlers.end(), handler);
    if (it != m_handlers.end()) m_handlers.erase(it);
}

void CHTEvent::Raise(int32_t eventId, CEventArgs* args)
{
    CAutoLock lock(m_lock);
    // An index stays usable when push_back reallocates the vector, and a handler appended during
    // the raise is called in it too.
    for (size_t i = 0; i < m_handlers.size(); ++i) {
        // Copied out first: the handler may change the list under us.
        IEventHandler* handler = m_handlers[i];
        if (handler != nullptr) handler->OnEvent(eventId, args);
    }
}
