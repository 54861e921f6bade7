// CJobManager: the process-wide register of running jobs. A running state
// machine's job puts its machine in the CFsmManager registry.
//
// Lifetime: built on first use (after the CFsmManager, so it is destroyed
// before it) and destroyed when the module is unloaded. Threads: any; the
// manager's lock is taken outside the registry's own lock.
#pragma once

#include "framework/util/Lock.h"

class CJob;

class CJobManager {
public:
    static CJobManager& Instance();

    CJobManager(const CJobManager&) = delete;
    CJobManager& operator=(const CJobManager&) = delete;

    /// Called by CJob::Start. False for a null job.
    bool Register(CJob* job);
    /// Called by CJob::Stop; removes every registry entry of the job's
    /// machine. Always true.
    bool Unregister(CJob* job);

private:
    CJobManager();
    ~CJobManager() = default;

    CLock m_lock;
};
