// One worker thread that runs posted tasks in order: the own thread of a
// stand-in plug-in (the receive thread of SimConnection, the correction
// thread of SimCalibration). Tasks run with no lock of this class held, so a
// task may post further tasks.
//
// Post and WaitIdle may be called from any thread. Stop ends the thread after
// the running task (pending tasks are dropped); a stand-in stops it before
// it releases anything its tasks use. Waits are in real time: the stand-ins
// must work the same under the fake tick.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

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
    /// tasks and the thread ends after that task.
    void Stop();
    /// Queues a task; dropped while the thread is not started.
    void Post(Task task);
    /// Drops the pending tasks (the running one finishes).
    void Clear();
    /// True once every task posted so far has run (or was dropped), waiting
    /// up to `realTimeoutMs` milliseconds of real time.
    bool WaitIdle(uint32_t realTimeoutMs);
    /// True on the worker thread itself.
    bool IsWorkerThread() const;

private:
    void Run() override;

    mutable boost::mutex m_mutex;
    boost::condition_variable m_changed;
    std::deque<Task> m_tasks;
    bool m_busy = false;
    bool m_started = false;
    boost::thread::id m_workerId;
};
