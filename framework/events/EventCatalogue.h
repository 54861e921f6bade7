// The events a driver can report to its client, as constant rows: number,
// name, level and default text. Read-only data of static storage duration;
// any thread may read it. The event manager copies it into its event table.
#pragma once

#include <cstdint>
#include <span>

/// One event. The text is stored without the double quotes that the event
/// table puts around it.
struct EventRow {
    int32_t id;
    const char* name;  ///< the event's key, "Evt_..."
    int32_t level;     ///< a value of Enm_EventLevel: 0 information, 1 warning, 2 error
    const char* text;
};

/// Every event, in ascending order of ID.
std::span<const EventRow> EventRows();
