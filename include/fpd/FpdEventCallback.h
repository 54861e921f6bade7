// The client's event function, handed to CreateDetectorObj. A driver calls it
// synchronously on the thread that fired the event, one event of a detector
// object at a time, so it must return quickly.
//
// Arguments: the detector ID the client chose, the event ID, the level
// (0 information, 1 warning, 2 error), the event's zero-terminated narrow
// (UTF-8) text, two integers whose meaning depends on the event, the length
// of the data block in bytes and the data block (null when the event has
// none). The text and the data belong to the driver and are valid only during
// the call. For the image events 1001, 1002 and 1012 the data is an
// FpdImageDesc and the length 32.
#pragma once

#include <cstdint>

using FpdEventCallback = void (*)(int32_t detectorId, int32_t eventId, int32_t level, const char* text,
                                  int32_t param1, int32_t param2, int32_t dataLength, void* data);
