// The order in which a client met its tasks' images and ends. A test notes
// each task it starts (the command, where the recorder stood right before the
// invoke, the images the task is to give); TaskImageOrderFault then reads the
// recorded events, in the order they arrived, against those tasks: each
// task's images come after its start and before its end, its end comes once,
// and no image comes between a task's end and the next task's start, or after
// the last end.
//
// Threads: the test's, once the events have arrived.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "testing/EventRecorder.h"

namespace fpdtest {

/// Busy processes while an order test's tasks run.
constexpr unsigned kOrderBusyProcesses = 4;
/// What the client spends on each image it is handed (a client that stores
/// or shows it): the image path runs behind while the panel's frames come.
constexpr auto kOrderClientImageTime = std::chrono::milliseconds(20);

/// A row of an order test: tasks of one command started back to back.
struct TaskOrderCase {
    const char* name;
    int32_t cmd;
    int32_t count;    ///< the frame count given to the command; 0: none
    size_t images;    ///< each task's images
    int tasks;        ///< started back to back
    int timingOutput; ///< the output policy: 0 each image at once, 1 one per tick
    bool fromEnd;     ///< the client starts each next task from inside the end's callback
};

inline void PrintTo(const TaskOrderCase& c, std::ostream* os) { *os << c.name; }

/// A gate a client's callback (or a thread of the detector) waits at until
/// the test opens it: a slow client held still at one event. Any thread.
class ClientGate {
public:
    /// Waits at the gate until it is open, having said it got there.
    void Pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_reached = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    bool Reached()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reached;
    }
    /// Waits until a thread got there, up to 10 s of real time (a bound for
    /// a hang).
    bool AwaitReached()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_reached; });
    }
    /// Lets the waiting thread, and every later one, through.
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_open = false;
};

/// A task a test started, in the order it started them.
struct StartedTask {
    int32_t cmd = 0;   ///< the command that started it
    size_t from = 0;   ///< the recorder's Size() right before the invoke
    size_t images = 0; ///< the images (Evt_Image) it gives
};

/// Whether `eventId` hands the client an image: an image, a preview or a
/// retransferred image.
inline bool IsImageEvent(int32_t eventId) { return eventId == 1001 || eventId == 1002 || eventId == 1012; }

/// What reached the client from index `from` on, one word each: "i" an
/// image event, "e<id>:<cmd>" a task's end; for a fault's message.
inline std::string ArrivalWords(const std::vector<RecordedEvent>& events, size_t from = 0)
{
    std::string words;
    for (size_t i = from; i < events.size(); ++i) {
        const RecordedEvent& e = events[i];
        if (IsImageEvent(e.eventId))
            words += "i";
        else if (e.eventId >= 4 && e.eventId <= 6)
            words += " e" + std::to_string(e.eventId) + ":" + std::to_string(e.param1) + " ";
    }
    return words;
}

/// The index in `events` of the first end of `task` from its start on;
/// events.size() when it has none.
inline size_t TaskEndIndex(const std::vector<RecordedEvent>& events, const StartedTask& task)
{
    for (size_t i = task.from; i < events.size(); ++i)
        if (events[i].eventId >= 4 && events[i].eventId <= 6 && events[i].param1 == task.cmd) return i;
    return events.size();
}

/// The first way in which `events` (a recorder's, in arrival order) break
/// the order of `tasks`, as a text; empty when they keep it.
inline std::string TaskImageOrderFault(const std::vector<RecordedEvent>& events, const std::vector<StartedTask>& tasks)
{
    for (size_t t = 0; t < tasks.size(); ++t) {
        const StartedTask& task = tasks[t];
        const size_t next = t + 1 < tasks.size() ? tasks[t + 1].from : events.size();
        const std::string where = "task " + std::to_string(t + 1) + " (command " + std::to_string(task.cmd) + "): ";
        const std::string seen = "; arrived: " + ArrivalWords(events, task.from);
        size_t end = next;
        size_t images = 0;
        for (size_t i = task.from; i < next && i < events.size(); ++i) {
            const RecordedEvent& e = events[i];
            if (e.eventId >= 4 && e.eventId <= 6 && e.param1 == task.cmd) {
                if (end != next) return where + "a second end" + seen;
                end = i;
            } else if (IsImageEvent(e.eventId)) {
                if (end != next) return where + "an image after its end" + seen;
                if (e.eventId == 1001) ++images;
            }
        }
        if (end == next) return where + "no end before the next task's start" + seen;
        if (images != task.images)
            return where + std::to_string(images) + " images before its end, " + std::to_string(task.images) +
                   " expected" + seen;
    }
    return "";
}

} // namespace fpdtest
