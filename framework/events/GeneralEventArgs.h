// CGeneralEventArgs: the arguments of one event of the event manager. Built
// by the firing code for the duration of one Fire and passed by pointer to
// every handler, which neither keeps nor frees it.
#pragma once

#include <cstdint>
#include <string>

#include "framework/events/EventArgs.h"

class CGeneralEventArgs : public CEventArgs {
public:
    CGeneralEventArgs() = default;

    int32_t eventId = 0;     ///< a key of the event table
    int32_t level = 0;       ///< 0 information, 1 warning, 2 error; always the table's
    int32_t param1 = 0;
    int32_t param2 = 0;
    int32_t dataLength = 0;  ///< bytes at `data`, 0 when there is none
    void* data = nullptr;    ///< belongs to the firing code; copying the arguments copies only the pointer
    std::string text;        ///< the event's text (UTF-8), unless tableText is set
    /// The event table's text, when the event has no text of its own: owned
    /// by the event manager, which outlives every delivery and held event.
    const std::string* tableText = nullptr;

    /// The event's text: its own, or the table's.
    const std::string& Text() const { return tableText != nullptr ? *tableText : text; }
};
