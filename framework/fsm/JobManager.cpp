/*
 * Keeps account of started jobs for CJob, which calls Register from Start and Unregister from
 * Stop. Thread jobs are not listed here: their machines go to the CFsmManager registry and the
 * highest-priority ones are counted, while the other two types go into lists. Shutdown joins the
 * threads meant for those lists and then empties them; threads of type-0 jobs are joined by
 * CJob::Stop.
 */
#include "framework/fsm/JobManager.h"

#include <algorithm>

#include "framework/fsm/FsmManager.h"
#include "framework/fsm/Job.h"
#include "framework/util/Format.h"
#include "platform/clock/TickClock.h"

namespace {

// How long Shutdown lets started threads see the stop flag before it joins.
constexpr uint32_t kStopSettleMs = 100;

} // namespace

CJobManager::CJobManager()
{
    // Built first, the machine manager outlives this one.
    CFsmManager::Instance();
}

CJobManager::~CJobManager()
{
    try {
        Shutdown();
    } catch (...) {
        // The module is being unloaded; nothing is left to report to.
    }
}

CJobManager& CJobManager::Instance()
{
    static CJobManager manager;
    return manager;
}

std::list<CJob*>* CJobManager::ListOf(int32_t type)
{
    // Null for every other type, the thread type included, which callers take as having no list.
    if (type == CJob::kTypePeriod) return &m_periodJobs;
    if (type == CJob::kTypeUpdate) return &m_updateJobs;
    return nullptr;
}

bool CJobManager::Register(CJob* job)
{
    if (job == nullptr) return false;
    CAutoLock lock(m_lock);
    if (job->Type() == CJob::kTypeThread) {
        if (job->Machine() != nullptr) CFsmManager::Instance().RegisterFsm(job->Machine());
        if (job->Priority() == CJob::kPriorityHighest) ++m_highestPriorityJobs;
    } else if (std::list<CJob*>* list = ListOf(job->Type())) {
        // A second job with the same function and machine is left out, yet Register still returns
        // true. Unregistering that second job then removes nothing, because removal goes by the
        // job's own address.
        const bool listed = std::any_of(list->begin(), list->end(), [job](const CJob* other) {
            return other->Function() == job->Function() && other->Machine() == job->Machine();
        });
        if (!listed) list->push_back(job);
    }
    return true;
}

bool CJobManager::Unregister(CJob* job)
{
    if (job == nullptr) return true;
    CAutoLock lock(m_lock);
    if (job->Type() == CJob::kTypeThread) {
        if (job->Machine() != nullptr) CFsmManager::Instance().UnregisterFsm(job->Machine());
        // Balances the increment in Register. This relies on the priority and type being unchanged
        // in between, which CJob ensures by ignoring both setters unless it is idle.
        if (job->Priority() == CJob::kPriorityHighest) --m_highestPriorityJobs;
    } else if (std::list<CJob*>* list = ListOf(job->Type())) {
        list->remove(job);
    }
    return true;
}

int32_t CJobManager::HighestPriorityJobs()
{
    CAutoLock lock(m_lock);
    return m_highestPriorityJobs;
}

size_t CJobManager::ListedJobs(int32_t type)
{
    CAutoLock lock(m_lock);
    const std::list<CJob*>* list = ListOf(type);
    return list != nullptr ? list->size() : 0;
}

void CJobManager::Shutdown()
{
    m_stop = true;
    // The pause only gives started threads time to see the flag.
    if (m_periodThread.joinable() || m_updateThread.joinable()) platform::Sleep(kStopSettleMs);
    // Joined without m_lock held, so a thread that needs the lock to finish can still get it. The
    // lists are cleared only after both threads have ended.
    JoinThread(m_periodThread, "period");
    JoinThread(m_updateThread, "update");
    {
        CAutoLock lock(m_lock);
        m_periodJobs.clear();
        m_updateJobs.clear();
    }
    CFsmManager::Instance().Job().Stop();
}

void CJobManager::JoinThread(boost::thread& thread, const char* name)
{
    if (!thread.joinable()) return;
    // Ends a wait at a Boost interruption point; code that reaches none runs on, and the loop
    // below keeps waiting for it.
    thread.interrupt();
    // Joined in slices so that the wait follows the process tick.
    const uint32_t start = platform::GetTickCount();
    bool reported = false;
    while (!thread.try_join_for(boost::chrono::milliseconds(1))) {
        // Before 1000 ticks have passed the loop just tries again. The first failed try after that
        // logs one line, and `reported` then keeps the loop silent until the thread ends.
        if (reported || platform::TicksSince(start) < kShutdownJoinMs) continue;
        reported = true;
        if (CFsmManager* manager = CFsmManager::Current())
            manager->PushLog("CJobManager", 0,
                             FormatWide("Job manager's %s thread has not ended %u ms after the shutdown; waiting for it",
                                        name, kShutdownJoinMs));
    }
}
