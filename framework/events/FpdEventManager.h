// CFpdEventManager: the event manager of one detector object. It looks each
// fired event up in its event table (the event catalogue), which gives the
// level and the default text, and delivers it at once, on the firing thread,
// through its bridge handler to the client's FpdEventCallback.
//
// Owned by the detector object. Thread safety: Fire and the task operations
// may be called from any thread; deliveries of one manager are serialised by
// the handler list's re-entrant lock, held for the whole client callback, so
// a callback may fire again, or call into the detector object, on its own
// thread. Firing while holding another lock (the detector's command lock,
// for a command that reports at once) can deadlock: a callback running on
// another thread that waits for that lock, and this thread waiting for the
// handler list's lock, block each other. The event table is read-only after
// construction. The detector ID
// and the callback are set once during the detector's initialisation, before
// its threads start.
//
// Task ends (Evt_TaskSucceed, Evt_TaskFailed, Evt_TaskCanceled) may be held:
// a client acts on a task's end, so the owner that knows when its state has
// caught up with the end installs a hold, and a held end waits, with the ends
// fired after it, until the owner releases them; code, parameters and text
// are those it was fired with.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fpd/FpdEventCallback.h"
#include "framework/events/EventManager.h"
#include "framework/events/GeneralEventArgs.h"
#include "framework/events/GeneralEventHandlerT.h"

/// One entry of the event table. The text is stored with a double-quote
/// character at its start and at its end, and reaches the client that way.
struct EventDef {
    int32_t id = 0;     ///< equal to the table key
    int32_t level = 0;  ///< 0 information, 1 warning, 2 error
    std::string text;
};

class CFpdEventManager : public CEventManager {
public:
    using EventTable = std::map<int32_t, EventDef>;

    /// Builds the event table and registers the bridge; detector ID 0, no callback.
    CFpdEventManager();
    /// Unregisters the bridge before the table and the handler list go.
    ~CFpdEventManager() override;

    /// Fires one event: the level comes from the table, the text is `text`
    /// (UTF-8; an empty text stays empty) or, when `text` is null, the
    /// table's. `data` belongs to the caller and must live until Fire returns.
    /// Returns 0 (also when no callback is set and the event is dropped),
    /// 7 when the event ID is not in the table, 20 when `dataLength` is
    /// negative or `data` is null with a nonzero `dataLength`; a refused event
    /// reaches no handler.
    int Fire(int32_t eventId, const char* text, int32_t param1, int32_t param2, void* data, int32_t dataLength);
    /// Evt_TaskSucceed, "Task succeed", parameters (commandId, 0), no data.
    int FireTaskSucceed(int32_t commandId);
    /// Evt_TaskFailed, "Task failed", parameters (commandId, errorCode), no data.
    int FireTaskFailed(int32_t commandId, int32_t errorCode);
    /// Evt_TaskCanceled, "Task canceled", parameters (commandId, 0), no data.
    int FireTaskCanceled(int32_t commandId);

    /// Asked, on the firing thread, for each task end fired while none is
    /// held: true keeps it for ReleaseHeldTaskEnds. Once one is held, every
    /// later task end joins it, so that ends reach the client in the order
    /// they were fired. Set before the owner's threads start.
    using TaskEndHold = bool (*)(void* context);
    void SetTaskEndHold(TaskEndHold hold, void* context);
    /// Whether a task end is waiting. Any thread.
    bool HoldsTaskEnds() const { return m_heldCount.load(std::memory_order_acquire) != 0; }
    /// Delivers the held ends, oldest first, on the calling thread, as long
    /// as `stillReady(context)` (asked before each; null for always) says so:
    /// a client that starts a task from inside one such callback may leave
    /// the owner no longer ready for the next. Returns how many went out.
    int ReleaseHeldTaskEnds(bool (*stillReady)(void* context) = nullptr, void* context = nullptr);

    void SetDetectorID(int32_t detectorId) { m_detectorId.store(detectorId, std::memory_order_release); }
    int32_t DetectorID() const { return m_detectorId.load(std::memory_order_acquire); }
    /// A null callback makes every later event a silent drop.
    void SetCallback(FpdEventCallback callback) { m_callback.store(callback, std::memory_order_release); }
    FpdEventCallback Callback() const { return m_callback.load(std::memory_order_acquire); }

    /// The table entry of `eventId`, or null.
    const EventDef* FindEvent(int32_t eventId) const;
    const EventTable& Events() const { return m_events; }
    /// The handler that calls the client; registered by the constructor.
    IEventHandler* Bridge() { return &m_bridge; }

    /// The bridge function: calls the client's callback with the event, its
    /// text converted to narrow text (text the client cannot be given becomes
    /// empty). Without a callback, or with null arguments, the event is
    /// dropped. An exception thrown by the callback is swallowed here so that
    /// it never unwinds into the firing thread.
    static void OnGeneralEvent(CFpdEventManager* owner, CGeneralEventArgs* args);

private:
    void BuildEventTable();
    /// True when the task end was kept for ReleaseHeldTaskEnds.
    bool HoldTaskEnd(const CGeneralEventArgs& args);

    EventTable m_events;
    std::atomic<int32_t> m_detectorId{0};
    std::atomic<FpdEventCallback> m_callback{nullptr};
    CGeneralEventHandlerT<CFpdEventManager> m_bridge;

    std::atomic<TaskEndHold> m_hold{nullptr};
    void* m_holdContext = nullptr;
    /// The held ends, oldest first from m_heldFirst on; their data pointers
    /// are null (task ends carry none). A FIFO on storage reserved once and
    /// reused: emptied whenever the last end went out, and closed up when
    /// full while the head has moved on, so it grows only past
    /// kHeldReserve ends held at once.
    static constexpr size_t kHeldReserve = 16;
    std::mutex m_heldMutex;
    std::vector<CGeneralEventArgs> m_held;
    size_t m_heldFirst = 0;
    std::atomic<size_t> m_heldCount{0};
};
