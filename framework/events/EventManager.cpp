#include "framework/events/EventManager.h"

void CEventManager::AddHandler(IEventHandler* handler) { m_handlers.Add(handler); }

void CEventManager::RemoveHandler(IEventHandler* handler) { m_handlers.Remove(handler); }

int CEventManager::Post(CGeneralEventArgs* args)
{
    if (args == nullptr) return 20;
    m_handlers.Raise(args->eventId, args);
    return 0;
}
