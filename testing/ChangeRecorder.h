// Test helper: an event handler that records every event it receives with
// its id, code and sender, in order. One thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/events/EventArgs.h"
#include "framework/events/EventHandler.h"

class ChangeRecorder : public IEventHandler {
public:
    struct Seen {
        int32_t eventId;
        int32_t code;
        void* sender;
    };
    void OnEvent(int32_t eventId, CEventArgs* args) override { seen.push_back({eventId, args->code, args->sender}); }
    std::vector<Seen> seen;
};
