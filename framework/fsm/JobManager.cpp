#include "framework/fsm/JobManager.h"

#include "framework/fsm/FsmManager.h"
#include "framework/fsm/Job.h"

CJobManager::CJobManager()
{
    // Built first, the machine manager outlives this one.
    CFsmManager::Instance();
}

CJobManager& CJobManager::Instance()
{
    static CJobManager manager;
    return manager;
}

bool CJobManager::Register(CJob* job)
{
    if (job == nullptr) return false;
    CAutoLock lock(m_lock);
    if (job->Machine() != nullptr) CFsmManager::Instance().RegisterFsm(job->Machine());
    return true;
}

bool CJobManager::Unregister(CJob* job)
{
    if (job == nullptr) return true;
    CAutoLock lock(m_lock);
    if (job->Machine() != nullptr) CFsmManager::Instance().UnregisterFsm(job->Machine());
    return true;
}
