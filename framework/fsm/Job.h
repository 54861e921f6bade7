// CJob: the thread of one state machine. It runs the job function (for a
// machine, CFsm::Loop) with the machine as context, is registered with the
// CJobManager while it runs, and when stopped asks the machine to end its
// loop, waits for the thread and then releases the machine.
//
// Every job of the kit is of type 0 (a thread of its own) and of normal
// priority. Jobs of types 1 (period job) and 2 (update job) start without a
// thread: the job manager only lists them, and nothing serves its lists. The
// priority is kept and counted by the job manager (while five or more jobs
// of the highest priority run, no further job starts); it is not applied to
// the thread, whose scheduling stays the process's.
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

    /// Job types.
    static constexpr int32_t kTypeThread = 0;
    static constexpr int32_t kTypePeriod = 1;
    static constexpr int32_t kTypeUpdate = 2;

    /// Thread priorities, in the platform's numbering.
    static constexpr int32_t kPriorityNormal = 0;
    static constexpr int32_t kPriorityHighest = 2;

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

    /// Starts the job: a type-0 job on a thread of its own, a type-1 or
    /// type-2 job by its listing with the job manager. False without a
    /// function, when not idle, for another type, for a type-0 job while the
    /// job manager counts CJobManager::kMaxHighestPriorityJobs or more
    /// registered jobs of the highest priority, or when no thread can be
    /// created.
    bool Start();
    /// Stops the job (see the class comment); on an idle job only OnStopped
    /// runs.
    void Stop();

    int32_t State() const { return m_state.load(); }
    const std::string& Name() const { return m_name; }
    CFsm* Machine() const { return m_machine; }
    JobFunction Function() const { return m_function; }
    int32_t Priority() const { return m_priority; }
    int32_t Type() const { return m_type; }
    /// Set while the job is idle (the job manager counts the priority of a
    /// registered job); ignored otherwise.
    void SetPriority(int32_t priority);
    void SetType(int32_t type);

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
    int32_t m_priority = kPriorityNormal;
    int32_t m_type = kTypeThread;
    std::string m_name;
    std::atomic<int32_t> m_state{kIdle};
    boost::thread m_thread;

    boost::mutex m_endMutex;
    boost::condition_variable m_endCond;
    bool m_ended = false; // guarded by m_endMutex
};
