// A worker thread that an owner starts and stops: the base of the periodic
// workers (CSimpleJobT) of the framework, the service host and the plug-ins.
//
// Stop asks the thread to end by a Boost thread interruption; Join waits for
// it up to kJoinGraceMs, then reports the overrun as a warning and goes on
// waiting: a thread is never killed. Stop and Join called on the worker's own
// thread return without effect on the join (the thread ends when Run returns).
//
// Ownership: the owner builds the worker inside itself and must Stop and Join
// it in its own destructor before it destroys anything Run uses.
#pragma once

#include <cstdint>

#include <boost/thread/thread.hpp>

#include "framework/util/Lock.h"

class CLog;

class CSimpleThread {
public:
    /// How long Join waits before it warns that the thread has not ended.
    static constexpr uint32_t kJoinGraceMs = 200;

    CSimpleThread() = default;
    virtual ~CSimpleThread();
    CSimpleThread(const CSimpleThread&) = delete;
    CSimpleThread& operator=(const CSimpleThread&) = delete;

    /// Starts the thread unless one is attached; always true.
    bool Start();
    /// Requests interruption of the thread, unless the calling thread itself
    /// has an interruption request pending.
    void Stop();
    /// Waits until the thread has ended and joins it (warning once when it
    /// takes longer than the grace time); after that the worker can be
    /// started again. Called on the worker's own thread it does nothing.
    void Join();
    /// True while a thread is attached (started and not yet joined).
    bool IsAttached();

    /// The log that receives the join-overrun warning and errors escaping
    /// Run; without one they go to stderr, after the program's name
    /// (platform::WriteStderrLine). Not owned.
    void SetWarnLog(CLog* log) { m_warnLog = log; }

protected:
    /// The worker's body, run on the worker thread. An interruption ends it
    /// quietly.
    virtual void Run() = 0;
    CLock& Lock() { return m_lock; }
    void Warn(const char* text);

private:
    void ThreadProc();

    CLock m_lock;
    boost::thread m_thread;
    [[maybe_unused]] int32_t m_priority = 0; // kept for the owners; this platform does not apply it
    CLog* m_warnLog = nullptr;
};
