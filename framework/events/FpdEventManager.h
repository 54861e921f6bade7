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
// caught up with the end installs a gate (ITaskEndGate). Each task end gets a
// ticket; the gate answers whether the end with that ticket may go now. A
// held end goes out once the gate lets it, after every end fired before it,
// with the code, parameters and text it was fired with. Releases may be asked
// for on any thread: one thread delivers at a time, and a release asked for
// while another thread delivers is left to that one, which looks again before
// it stops, so no releasing thread waits for another's client callback. The
// manager knows nothing of what the gate waits for.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fpd/FpdEventCallback.h"
#include "framework/events/EventManager.h"
#include "framework/events/GeneralEventArgs.h"
#include "framework/events/GeneralEventHandlerT.h"

/// Decides when a task end may reach the client; installed by the event
/// manager's owner. Each task end fired while a gate is installed gets a
/// ticket, numbered from 1 in the order the ends were fired.
class ITaskEndGate {
public:
    /// May the end `ticket` go out now? Asked first on the firing thread as
    /// the end is fired, under the held ends' lock (the gate notes then what
    /// the end waits for; an end fired while others are held waits behind
    /// them whatever the answer); then, while it is held, on a releasing
    /// thread without that lock, each time it is the first held end.
    virtual bool MayGo(uint64_t ticket) = 0;
    /// The end `ticket` was held: the firing thread, once the held ends'
    /// lock is released. The gate releases from here what may go, unless the
    /// end waits for a release of its own.
    virtual void Held(uint64_t ticket) = 0;
    /// The end `ticket` went out (held or not); the gate forgets it.
    virtual void Gone(uint64_t ticket) = 0;

protected:
    ~ITaskEndGate() = default;
};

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

    /// Installs the gate that decides when task ends go out; null: none.
    /// Set before the owner's threads start.
    void SetTaskEndGate(ITaskEndGate* gate) { m_gate.store(gate, std::memory_order_release); }
    /// Whether a task end is held (also while it is being delivered). Any thread.
    bool HoldsTaskEnds() const { return m_heldCount.load(std::memory_order_acquire) != 0; }
    /// Delivers the held ends, oldest first, on the calling thread, while
    /// the gate lets the first one go (asked again before each: a client
    /// that starts a task from inside one such callback may leave the owner
    /// no longer ready for the next). While another thread delivers,
    /// returns at once and leaves the release to that thread, which looks
    /// again before it stops. An end fired meanwhile waits behind those
    /// held. Any thread; how many went out on this one.
    int ReleaseHeldTaskEnds();
    /// Waits until no end with a ticket up to `ticket` is held, or the hold
    /// has ended. The owner's image output, before it delivers an image that
    /// must not reach the client before those ends; it holds no lock the
    /// releasing threads take.
    void AwaitTaskEndsThrough(uint64_t ticket);
    /// Ends the hold: every held end goes out whatever the gate says (as
    /// ReleaseHeldTaskEnds delivers them), and no end is held from now on.
    /// The owner's teardown, once its threads have ended. How many went out
    /// on this thread.
    int EndTaskEndHold();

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
    /// True when the task end was kept for a release.
    bool HoldTaskEnd(const CGeneralEventArgs& args);
    /// The loop of the thread that delivers: the held ends the gate lets go,
    /// oldest first, each left at the head while it is delivered.
    int DeliverReadyTaskEnds();

    EventTable m_events;
    std::atomic<int32_t> m_detectorId{0};
    std::atomic<FpdEventCallback> m_callback{nullptr};
    CGeneralEventHandlerT<CFpdEventManager> m_bridge;

    std::atomic<ITaskEndGate*> m_gate{nullptr};
    /// Set by EndTaskEndHold: nothing is held any more, what is goes out.
    std::atomic<bool> m_holdEnded{false};
    struct HeldTaskEnd {
        CGeneralEventArgs args; ///< its data pointer is null (task ends carry none)
        uint64_t ticket = 0;
    };
    /// The held ends, oldest first from m_heldFirst on (the first stays
    /// there while it is delivered). A FIFO on storage reserved once and
    /// reused: emptied whenever the last end went out, and closed up when
    /// full while the head has moved on, so it grows only past kHeldReserve
    /// ends held at once.
    static constexpr size_t kHeldReserve = 16;
    std::mutex m_heldMutex;
    /// Notified (under m_heldMutex) when an end has gone out and when the
    /// hold ends: for AwaitTaskEndsThrough.
    std::condition_variable m_heldGone;
    std::vector<HeldTaskEnd> m_held;
    size_t m_heldFirst = 0;
    /// The last ticket given (under m_heldMutex).
    uint64_t m_lastTicket = 0;
    std::atomic<size_t> m_heldCount{0};
    /// A thread is delivering held ends; and a release was asked for since
    /// it last looked.
    std::atomic<bool> m_releasing{false};
    std::atomic<bool> m_releaseAsked{false};
};
