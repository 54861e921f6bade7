// CGeneralEventHandlerT<T>: a handler of the event manager that forwards each
// event to a plain function of an owner object, with the event's arguments.
#pragma once

#include <cstdint>

#include "framework/events/EventHandler.h"
#include "framework/events/GeneralEventArgs.h"

/// Forwards OnEvent to `function(owner, args)`; the event ID is not passed on,
/// the arguments carry it. The owner is not owned and must outlive every
/// registration of the handler.
template <class T>
class CGeneralEventHandlerT : public IEventHandler {
public:
    using Function = void (*)(T* owner, CGeneralEventArgs* args);

    CGeneralEventHandlerT() = default;
    CGeneralEventHandlerT(Function function, T* owner) : m_function(function), m_owner(owner) {}

    /// Does nothing unless both the owner and the function are set. Arguments
    /// that are not event-manager arguments reach the function as null.
    void OnEvent(int32_t /*eventId*/, CEventArgs* args) override
    {
        if (m_owner != nullptr && m_function != nullptr)
            m_function(m_owner, dynamic_cast<CGeneralEventArgs*>(args));
    }

private:
    Function m_function = nullptr;
    T* m_owner = nullptr;
};
