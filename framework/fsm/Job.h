// CJob: the thread of one state machine. It runs the job function (for a
// machine, CFsm::Loop) with the machine as context, is registered with the
// CJobManager while it runs, and when stopped asks the machine to end its
// loop, waits for the thread and then releases the machine.
//
// A thread is never killed: one that has not ended kStopJoinMs after the stop
// request is reported in the machine's log, interrupted (which ends an
// interruptible wait inside a table callback) and still waited for.
//
// Ownership: the machine's owner builds the job with the machine, starts it
// right after CFsm::Init and stops (or deletes) it before it deletes the
// machine. Start and Stop are called from the owner's thread; Stop called
// from the job's own thread only asks the loop to end, and the full stop must
// come later from another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

class CFsm;

class CJob {
public:
    using JobFunction = unsigned long (*)(void* context);

    /// Job states.
    static constexpr int32_t kIdle = 0;
    static constexpr int32_t kStarting = 1;
    static constexpr int32_t kRunning = 2;
    static constexpr int32_t kStopping = 3;

    /// How long Stop waits for the machine's thread (ticks).
    static constexpr uint32_t kStopJoinMs = 5000;
    static constexpr size_t kNameMax = 259;

    /// `name` may be null; it is kept to kNameMax bytes. `machine` is handed
    /// to `function` and is not owned.
    CJob(const char* name, JobFunction function, CFsm* machine);
    /// Stops the job.
    virtual ~CJob();
    CJob(const CJob&) = delete;
    CJob& operator=(const CJob&) = delete;

    /// Starts the thread. False without a function, when not idle, or when no
    /// thread can be created.
    bool Start();
    /// Stops the job (see the class comment); on an idle job only OnStopped
    /// runs.
    void Stop();

    int32_t State() const { return m_state.load(); }
    const std::string& Name() const { return m_name; }
    CFsm* Machine() const { return m_machine; }

protected:
    /// Called at the end of a successful Start; the result is not looked at.
    virtual bool OnStarted() { return true; }
    /// Called at the beginning of every Stop.
    virtual void OnStopped() {}

private:
    void ThreadProc();
    /// Waits up to `ms` ticks for the thread function to return.
    bool AwaitEnd(uint32_t ms);
    void Warn(const char* text);

    JobFunction m_function;
    CFsm* m_machine;
    std::string m_name;
    std::atomic<int32_t> m_state{kIdle};
    boost::thread m_thread;

    boost::mutex m_endMutex;
    boost::condition_variable m_endCond;
    bool m_ended = false; // guarded by m_endMutex
};
