// CEventArgs: the base of the arguments that an event hands to its handlers.
// Built by the code that raises the event and passed by pointer; the handlers
// neither keep nor free it.
#pragma once

#include <cstdint>

class CEventArgs {
public:
    CEventArgs() = default;
    CEventArgs(int32_t code, void* sender) : code(code), sender(sender) {}
    virtual ~CEventArgs() = default;

    int32_t code = 0;         ///< 0 for the events of the framework
    void* sender = nullptr;   ///< the object the event is about (not owned), or null
};
