/*
 * Puts a posting interface over the re-entrant handler list: registration passes straight through,
 * and a post refuses null before reading the event ID.
 */
#include "framework/events/EventManager.h"

#include "fpd/FpdResult.h"

void CEventManager::AddHandler(IEventHandler* handler) { m_handlers.Add(handler); }

void CEventManager::RemoveHandler(IEventHandler* handler) { m_handlers.Remove(handler); }

int CEventManager::Post(CGeneralEventArgs* args)
{
    if (args == nullptr) return fpd::kInvalidParamValue;
    m_handlers.Raise(args->eventId, args);
    return fpd::kOk;
}
