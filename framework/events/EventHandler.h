// IEventHandler, the handler interface of CHTEvent, and CEventHandlerT<T>,
// a handler that forwards each event to a plain function of an owner object.
#pragma once

#include <cstdint>

#include "framework/events/EventArgs.h"

class IEventHandler {
public:
    virtual ~IEventHandler() = default;
    /// Called on the raising thread, under the event's lock. `args` belongs to
    /// the raiser and is valid only during the call.
    virtual void OnEvent(int32_t eventId, CEventArgs* args) = 0;
};

/// Forwards OnEvent to `function(owner, eventId, args)`. The owner is not
/// owned; it must outlive every registration of the handler.
template <class T>
class CEventHandlerT : public IEventHandler {
public:
    using Function = void (*)(T* owner, int32_t eventId, CEventArgs* args);

    CEventHandlerT() = default;
    CEventHandlerT(Function function, T* owner) : m_function(function), m_owner(owner) {}

    void Set(Function function, T* owner)
    {
        m_function = function;
        m_owner = owner;
    }

    /// Does nothing unless both the owner and the function are set.
    void OnEvent(int32_t eventId, CEventArgs* args) override
    {
        if (m_owner != nullptr && m_function != nullptr) m_function(m_owner, eventId, args);
    }

private:
    Function m_function = nullptr;
    T* m_owner = nullptr;
};
