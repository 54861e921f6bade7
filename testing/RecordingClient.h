// A fake client for the event tests: an FpdEventCallback that records every
// call it receives, with the thread it ran on. The callback is a plain
// function, so the recorder it writes to is the one installed by the running
// test (one test runs at a time in a test program).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fpd/FpdEventCallback.h"

struct Delivery {
    int32_t detectorId = 0;
    int32_t eventId = 0;
    int32_t level = 0;
    std::string text;
    int32_t param1 = 0;
    int32_t param2 = 0;
    int32_t dataLength = 0;
    void* data = nullptr;
    std::thread::id thread;
};

class RecordingClient {
public:
    RecordingClient() { s_current = this; }
    ~RecordingClient() { s_current = nullptr; }
    RecordingClient(const RecordingClient&) = delete;
    RecordingClient& operator=(const RecordingClient&) = delete;

    /// The callback to hand to the event manager.
    static void Callback(int32_t detectorId, int32_t eventId, int32_t level, const char* text, int32_t param1,
                         int32_t param2, int32_t dataLength, void* data)
    {
        RecordingClient* self = s_current;
        if (self == nullptr) return;
        // Recorded without a lock of its own: the event manager must serialise
        // the callbacks, and ThreadSanitizer reports it when it does not.
        self->deliveries.push_back(Delivery{detectorId, eventId, level, text == nullptr ? "<null>" : text, param1,
                                            param2, dataLength, data, std::this_thread::get_id()});
        // A copy: a nested event fired from onDelivery grows the vector.
        if (self->onDelivery) self->onDelivery(Delivery(self->deliveries.back()));
    }

    std::vector<Delivery> deliveries;
    /// Runs inside the callback after the call has been recorded.
    std::function<void(const Delivery&)> onDelivery;

private:
    static inline RecordingClient* s_current = nullptr;
};
