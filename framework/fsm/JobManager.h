// CJobManager: the process-wide register of running jobs. A running state
// machine's job (type 0) puts its machine in the CFsmManager registry, and
// the manager counts the running type-0 jobs of the highest priority; jobs of
// types 1 and 2 are kept in one list per type. The manager has a thread for
// each list, which nothing in the kit starts, so no listed job is ever run.
//
// Lifetime: built on first use (after the CFsmManager, so it is destroyed
// before it) and destroyed when the module is unloaded; its destructor runs
// Shutdown. Threads: any; the manager's lock is taken outside the registry's
// own lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>

#include <boost/thread/thread.hpp>

#include "framework/util/Lock.h"

class CJob;

class CJobManager {
public:
    /// A type-0 job does not start while this many jobs of the highest
    /// priority are registered.
    static constexpr int32_t kMaxHighestPriorityJobs = 5;
    /// How long Shutdown waits for each of its threads (ticks).
    static constexpr uint32_t kShutdownJoinMs = 1000;

    static CJobManager& Instance();

    CJobManager(const CJobManager&) = delete;
    CJobManager& operator=(const CJobManager&) = delete;

    /// Called by CJob::Start. False for a null job. A type-0 job registers
    /// its machine and, at the highest priority, counts; a type-1 or type-2
    /// job is listed unless a job with its function and machine already is.
    bool Register(CJob* job);
    /// Called by CJob::Stop: the reverse of Register; removes every registry
    /// entry of the job's machine. Always true.
    bool Unregister(CJob* job);

    /// The registered type-0 jobs of the highest priority.
    int32_t HighestPriorityJobs();
    /// How many jobs the list of `type` (1 or 2) holds; 0 for other types.
    size_t ListedJobs(int32_t type);

    /// Sets the stop flag, ends the manager's threads that were started
    /// (each is waited for up to kShutdownJoinMs, then reported and waited
    /// for without limit; none is killed) and empties their lists, then stops
    /// the CFsmManager's job. Called by the destructor; any number of times.
    void Shutdown();

private:
    CJobManager();
    ~CJobManager();

    std::list<CJob*>* ListOf(int32_t type);
    void JoinThread(boost::thread& thread, const char* name);

    CLock m_lock;
    int32_t m_highestPriorityJobs = 0; // guarded by m_lock
    std::list<CJob*> m_periodJobs;     // type 1, guarded by m_lock
    std::list<CJob*> m_updateJobs;     // type 2, guarded by m_lock
    std::atomic<bool> m_stop{false};
    // The threads that would serve the two lists; never started.
    boost::thread m_periodThread;
    boost::thread m_updateThread;
};
