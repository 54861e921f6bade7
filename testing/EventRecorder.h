// A fake client for the detector tests: an FpdEventCallback that records each
// event (as the event tests' client does) with a copy of its image, since the
// event's data is valid only during the callback, and lets a test wait for
// events. The recorder it writes to is the one the running test installed.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fpd/FpdImageDesc.h"
#include "testing/RecordingClient.h"

/// An image's pixels, shared by every copy of the event that holds them: tests
/// copy the recorded events each time they look at them (often in a poll), and
/// copying whole images there cost more than the driver under test. Read-only
/// like a const std::vector<uint16_t>, which it converts to.
class SharedPixels {
public:
    using value_type = uint16_t;
    using const_iterator = std::vector<uint16_t>::const_iterator;
    using iterator = const_iterator;

    void assign(const uint16_t* first, const uint16_t* last)
    {
        m_pixels = std::make_shared<const std::vector<uint16_t>>(first, last);
    }
    const std::vector<uint16_t>& Vector() const { return m_pixels != nullptr ? *m_pixels : Empty(); }
    operator const std::vector<uint16_t>&() const { return Vector(); }

    size_t size() const { return Vector().size(); }
    bool empty() const { return Vector().empty(); }
    const uint16_t* data() const { return Vector().data(); }
    const_iterator begin() const { return Vector().begin(); }
    const_iterator end() const { return Vector().end(); }
    uint16_t operator[](size_t i) const { return Vector()[i]; }
    uint16_t at(size_t i) const { return Vector().at(i); }
    uint16_t front() const { return Vector().front(); }
    uint16_t back() const { return Vector().back(); }

    friend bool operator==(const SharedPixels& a, const SharedPixels& b) { return a.Vector() == b.Vector(); }
    friend bool operator==(const SharedPixels& a, const std::vector<uint16_t>& b) { return a.Vector() == b; }
    friend std::ostream& operator<<(std::ostream& out, const SharedPixels& p)
    {
        out << p.size() << " pixels {";
        for (size_t i = 0; i < p.size() && i < 16; ++i) out << (i == 0 ? "" : ", ") << p[i];
        return out << (p.size() > 16 ? ", ...}" : "}");
    }

private:
    static const std::vector<uint16_t>& Empty()
    {
        static const std::vector<uint16_t> empty;
        return empty;
    }
    std::shared_ptr<const std::vector<uint16_t>> m_pixels;
};

/// One event; `data` is cleared (it pointed at the driver's memory). Image
/// events also carry the descriptor's fields and copies of what it pointed at;
/// other events a copy of their data block (reports, texts).
struct RecordedEvent : Delivery {
    std::vector<uint8_t> block;
    bool hasImage = false;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
    int32_t propertyCount = 0;
    SharedPixels pixels;
    std::vector<FpdAttrEntry> properties;

    /// The property of `tag`, or null.
    const FpdAttrEntry* Property(int32_t tag) const
    {
        for (const FpdAttrEntry& entry : properties)
            if (entry.id == tag) return &entry;
        return nullptr;
    }
};

/// Whether an event of `eventId` hands the client a frame (an image, a
/// preview, a retransferred image: 1001, 1002, 1012) or says one was lost
/// (1011).
inline bool IsFrameEvent(int32_t eventId)
{
    return eventId == 1001 || eventId == 1002 || eventId == 1012 || eventId == 1011;
}

/// The frame events (IsFrameEvent) among `events`, from index `from` on.
inline std::vector<RecordedEvent> FrameEventsFrom(const std::vector<RecordedEvent>& events, size_t from = 0)
{
    std::vector<RecordedEvent> out;
    for (size_t i = from; i < events.size(); ++i)
        if (IsFrameEvent(events[i].eventId)) out.push_back(events[i]);
    return out;
}

class EventRecorder {
public:
    EventRecorder() { s_current = this; }
    ~EventRecorder() { s_current = nullptr; }
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;

    static void Callback(int32_t detectorId, int32_t eventId, int32_t level, const char* text, int32_t param1,
                         int32_t param2, int32_t dataLength, void* data)
    {
        EventRecorder* self = s_current;
        if (self == nullptr) return;
        RecordedEvent event;
        static_cast<Delivery&>(event) = Delivery{detectorId, eventId, level, text != nullptr ? text : "<null>",
                                                 param1, param2, dataLength, nullptr, std::this_thread::get_id()};
        const bool imageEvent = eventId == 1001 || eventId == 1002 || eventId == 1012;
        if (imageEvent && data != nullptr && dataLength == static_cast<int32_t>(sizeof(FpdImageDesc))) {
            FpdImageDesc desc;
            std::memcpy(&desc, data, sizeof(desc));
            event.hasImage = true;
            event.width = desc.width;
            event.height = desc.height;
            event.bytesPerPixel = desc.bytesPerPixel;
            event.propertyCount = desc.propertyCount;
            if (self->copyPixels && desc.pixels != nullptr && desc.width > 0 && desc.height > 0)
                event.pixels.assign(desc.pixels, desc.pixels + static_cast<size_t>(desc.width) * desc.height);
            if (desc.properties != nullptr && desc.propertyCount > 0)
                event.properties.assign(desc.properties, desc.properties + desc.propertyCount);
        } else if (!imageEvent && data != nullptr && dataLength > 0)
            event.block.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + dataLength);
        if (self->onEvent) self->onEvent(event);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_events.push_back(std::move(event));
        self->m_changed.notify_all();
    }

    std::vector<RecordedEvent> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

    /// How many events were recorded, without copying them.
    size_t Size()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.size();
    }

    /// The first event from index `from` on for which `match` holds, or null;
    /// the search runs under the recorder's lock and copies only the event found.
    template <typename Match>
    std::unique_ptr<RecordedEvent> FindFrom(size_t from, Match match)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t i = from; i < m_events.size(); ++i)
            if (match(static_cast<const RecordedEvent&>(m_events[i])))
                return std::make_unique<RecordedEvent>(m_events[i]);
        return nullptr;
    }

    /// Forgets the events recorded so far.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

    /// Copies only the events of `eventId` (tests poll this while images,
    /// each with its pixels, keep arriving).
    std::vector<RecordedEvent> EventsOf(int32_t eventId)
    {
        std::vector<RecordedEvent> out;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const RecordedEvent& event : m_events)
            if (event.eventId == eventId) out.push_back(event);
        return out;
    }

    /// How many events of `eventId` were recorded, without copying them.
    size_t CountOf(int32_t eventId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<size_t>(std::count_if(m_events.begin(), m_events.end(),
                                                 [&](const RecordedEvent& event) { return event.eventId == eventId; }));
    }

    /// Waits (up to 10 s of real time, a bound for a hang, not a speed
    /// check) until `count` events of `eventId` have been recorded.
    bool WaitFor(int32_t eventId, size_t count = 1)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
            size_t n = 0;
            for (const RecordedEvent& event : m_events) n += event.eventId == eventId ? 1 : 0;
            return n >= count;
        });
    }

    /// Whether image events keep a copy of their pixels; a test that only
    /// counts images turns it off (before events can arrive), so that the
    /// client's callback costs no more than a real client's.
    bool copyPixels = true;

    /// Runs inside the callback, on the firing thread, before the event is
    /// recorded. Set it before events can arrive.
    std::function<void(const RecordedEvent&)> onEvent;

private:
    static inline EventRecorder* s_current = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<RecordedEvent> m_events;
};
