// The panel's clock-driven worker: runs actions on its own thread once the
// process tick (platform::GetTickCount) reaches their due tick, in due
// order, and in the order they were queued when due together. Under the
// fake tick an action waits until the test moves the tick; one that is due
// already runs at once. The thread waits in real time and does not count as
// a waiter on the fake tick, so it never disturbs a test that waits for the
// driver's threads to sleep.
//
// At, Clear and WaitIdle may be called from any thread, also from an action.
// Actions run with no lock of this class held and must not throw (a throw
// is swallowed). Stop ends the thread (interrupting its wait) and drops what
// is pending; the owner stops it before anything its actions use goes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "framework/workers/SimpleThread.h"

namespace simq2 {

class CSimQ2Scheduler : private CSimpleThread {
public:
    using Action = std::function<void()>;

    CSimQ2Scheduler() = default;
    ~CSimQ2Scheduler() override;

    /// Starts the thread unless it runs.
    void Start();
    /// Ends the thread after its running action and drops pending actions.
    void Stop();
    /// Runs `action` at tick `due` or later (a due tick in the past runs at once).
    void At(uint32_t due, Action action);
    /// Drops every pending action (a running one finishes).
    void Clear();
    /// True once no action due by now is pending or running, waiting up to
    /// `realTimeoutMs` ms of real time. On the scheduler's own thread it only
    /// reports whether that holds now, besides the running action.
    bool WaitIdle(uint32_t realTimeoutMs);
    /// True on the scheduler's thread.
    bool IsSchedulerThread() const;

private:
    struct Item {
        uint32_t due;
        uint64_t order;
        Action action;
    };

    void Run() override;
    /// Index of the item to run first, or -1; with `dueNow` whether it is due.
    int FirstLocked(uint32_t now, bool& dueNow) const;
    bool IdleLocked(uint32_t now) const;

    mutable boost::mutex m_mutex;
    boost::condition_variable m_changed;
    std::vector<Item> m_items;
    uint64_t m_nextOrder = 0;
    bool m_running = false; // an action runs
    bool m_started = false;
    boost::thread::id m_threadId;
};

} // namespace simq2
