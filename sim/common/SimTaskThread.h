// One worker thread that runs queued tasks, the one worker loop of the
// stand-ins: the receive thread of SimConnection, the correction thread of
// SimCalibration, the callback thread of the frame-grabber stand-in, and the
// clock of a simulated panel (its answers, pushes and image streams).
//
// A task queued with Post runs as soon as the thread comes to it, whatever
// the tick; one queued with At runs once the process tick
// (platform::GetTickCount) has reached its due tick (a due tick in the past
// is now). Tasks run one at a time, with no lock of this class held (a task
// may queue further tasks). Of the tasks that may run, the one queued first
// runs first: timed tasks run in the order of their due ticks while the tick
// passes them one by one, and in queue order when one move of the tick makes
// several due.
//
// Under the fake tick a timed task waits until the test moves the tick. The
// thread waits in real time and is never a waiter on the fake tick, so it
// does not disturb a test that waits for the driver's threads to sleep, and
// the stand-ins work the same under the fake tick.
//
// Every operation may be called from any thread, also from a task. Stop ends
// the thread after its running task and drops what is pending; the owner
// stops it before it releases anything its tasks use. A task must not throw
// (a throw is swallowed and the thread goes on).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "framework/workers/SimpleThread.h"

class CSimTaskThread : private CSimpleThread {
public:
    using Task = std::function<void()>;

    CSimTaskThread() = default;
    ~CSimTaskThread() override;

    /// Starts the thread when it is not running.
    void Start();
    /// Ends the thread after its running task and drops the pending tasks.
    /// Called on the thread itself (from a task), it only drops the pending
    /// tasks; the thread goes on after that task.
    void Stop();
    /// Queues a task to run now; dropped while the thread is not started.
    void Post(Task task);
    /// Queues a task to run at tick `due` or later; dropped while the thread
    /// is not started.
    void At(uint32_t due, Task task);
    /// Drops the pending tasks (the running one finishes).
    void Clear();
    /// True once no task that may run by now is pending or running (every
    /// task posted so far has run or was dropped, and every timed one due by
    /// the current tick), waiting up to `realTimeoutMs` milliseconds of real
    /// time. On the worker thread itself it only reports whether that holds
    /// now, the running task aside.
    bool WaitIdle(uint32_t realTimeoutMs);
    /// True on the worker thread itself.
    bool IsWorkerThread() const;

private:
    struct TimedTask {
        uint32_t due;
        uint64_t order;
        Task task;
    };
    struct QueuedTask {
        uint64_t order;
        Task task;
    };

    void Run() override;
    /// Takes the task to run now into `task`; false when none may run yet,
    /// with `waitMs` the real time to wait before looking again (-1: until
    /// woken).
    bool TakeLocked(uint32_t now, Task& task, int& waitMs);
    /// Index of the timed task to run first, or -1.
    int FirstTimedLocked(uint32_t now) const;
    bool PendingNowLocked(uint32_t now) const;
    void DropLocked();

    mutable boost::mutex m_mutex;
    boost::condition_variable m_changed;
    std::deque<QueuedTask> m_now;
    std::vector<TimedTask> m_timed;
    uint64_t m_nextOrder = 0;
    bool m_busy = false;
    bool m_started = false;
    boost::thread::id m_workerId;
};
