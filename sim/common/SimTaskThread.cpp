/*
 * Runs queued tasks one at a time on a worker thread, either as soon as possible or once the
 * platform tick reaches a due value. Post and At queue under m_mutex and wake Run, which takes a
 * task through TakeLocked and runs it with the mutex released, so a task may queue others. Start
 * must come first, since tasks offered before it are dropped. Stop and Clear drop what is queued,
 * not a task already running; m_busy lets WaitIdle see that one.
 */
#include "sim/common/SimTaskThread.h"

#include <algorithm>

#include <boost/chrono/duration.hpp>
#include <boost/chrono/system_clocks.hpp>
#include <boost/thread/thread.hpp>

#include "platform/clock/TickClock.h"

namespace {

// Longest real-time wait between looks at the tick while a timed task is
// pending: the fake tick moves without telling this thread, and the real one
// is looked at again at least this often.
constexpr int kFakeSliceMs = 1;
constexpr int kRealWaitMaxMs = 50;

// The signed difference survives a wrap of the tick: due 5 at now 0xFFFFFFFB gives 10. It holds
// while the two are less than 2^31 apart.
int32_t Until(uint32_t due, uint32_t now) { return static_cast<int32_t>(due - now); }

} // namespace

CSimTaskThread::~CSimTaskThread() { Stop(); }

void CSimTaskThread::Start()
{
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        // Set before the thread exists, so a task posted before the worker first runs is kept.
        m_started = true;
    }
    CSimpleThread::Start();
}

void CSimTaskThread::Stop()
{
    // Asked before the lock is taken, because IsWorkerThread locks the same non-recursive mutex.
    const bool onWorker = IsWorkerThread();
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        DropLocked();
        if (!onWorker) m_started = false;
        m_changed.notify_all();
    }
    // A thread cannot join itself, so a Stop from inside a task only empties the queues; the
    // worker goes on and still takes new tasks.
    if (onWorker) return;
    // Called without the mutex, which the worker needs in order to finish.
    CSimpleThread::Stop();
    CSimpleThread::Join();
    boost::lock_guard<boost::mutex> lock(m_mutex);
    DropLocked(); // queued while the thread was ending
    m_busy = false;
    m_changed.notify_all();
}

void CSimTaskThread::Post(Task task)
{
    if (!task) return;
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (!m_started) return;
    // Both queues draw from one counter, so TakeLocked can tell which task was queued first.
    m_now.push_back(QueuedTask{m_nextOrder++, std::move(task)});
    m_changed.notify_all();
}

void CSimTaskThread::At(uint32_t due, Task task)
{
    if (!task) return;
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (!m_started) return;
    m_timed.push_back(TimedTask{due, m_nextOrder++, std::move(task)});
    m_changed.notify_all();
}

void CSimTaskThread::Clear()
{
    boost::lock_guard<boost::mutex> lock(m_mutex);
    DropLocked();
    m_changed.notify_all();
}

void CSimTaskThread::DropLocked()
{
    m_now.clear();
    m_timed.clear();
}

int CSimTaskThread::FirstTimedLocked(uint32_t now) const
{
    int best = -1;
    for (size_t i = 0; i < m_timed.size(); ++i) {
        if (best < 0) {
            best = static_cast<int>(i);
            continue;
        }
        const TimedTask& a = m_timed[i];
        const TimedTask& b = m_timed[static_cast<size_t>(best)];
        // Overdue tasks all count as 0, so one 20 ticks late does not pass one 10 ticks late that
        // was queued before it.
        const int32_t ua = std::max(Until(a.due, now), 0);
        const int32_t ub = std::max(Until(b.due, now), 0);
        if (ua < ub || (ua == ub && a.order < b.order)) best = static_cast<int>(i);
    }
    return best;
}

bool CSimTaskThread::PendingNowLocked(uint32_t now) const
{
    if (!m_now.empty()) return true;
    // Timed tasks that are not yet due do not count, so WaitIdle can succeed while some are still
    // queued.
    return std::any_of(m_timed.begin(), m_timed.end(), [now](const TimedTask& t) { return Until(t.due, now) <= 0; });
}

bool CSimTaskThread::TakeLocked(uint32_t now, Task& task, int& waitMs)
{
    const int timed = FirstTimedLocked(now);
    const bool timedDue = timed >= 0 && Until(m_timed[static_cast<size_t>(timed)].due, now) <= 0;
    // Among tasks ready now the order of queueing decides: a due task with order 3 goes before a
    // posted one with order 5, but after one with order 2.
    const bool timedFirst =
        timedDue && (m_now.empty() || m_timed[static_cast<size_t>(timed)].order < m_now.front().order);
    if (timedFirst) {
        task = std::move(m_timed[static_cast<size_t>(timed)].task);
        m_timed.erase(m_timed.begin() + timed);
        return true;
    }
    if (!m_now.empty()) {
        task = std::move(m_now.front().task);
        m_now.pop_front();
        return true;
    }
    if (timed < 0) {
        // Nothing is queued, so Run waits without a limit until it is notified.
        waitMs = -1;
        return false;
    }
    const int32_t until = Until(m_timed[static_cast<size_t>(timed)].due, now);
    // On the real clock a task due in 200 ms is waited for in slices of at most 50, one due in 20
    // ms for 20.
    waitMs = platform::FakeClock::IsEnabled() ? kFakeSliceMs : std::min<int32_t>(until, kRealWaitMaxMs);
    return false;
}

bool CSimTaskThread::WaitIdle(uint32_t realTimeoutMs)
{
    boost::unique_lock<boost::mutex> lock(m_mutex);
    // From inside a task m_busy is true until that task returns, so waiting could only time out;
    // the answer leaves the running task out.
    if (m_workerId == boost::this_thread::get_id()) return !PendingNowLocked(platform::GetTickCount());
    const auto end = boost::chrono::steady_clock::now() + boost::chrono::milliseconds(realTimeoutMs);
    for (;;) {
        if (!m_busy && !PendingNowLocked(platform::GetTickCount())) return true;
        if (boost::chrono::steady_clock::now() >= end) return false;
        // A change wakes the wait at once; the slice notices a move of the tick.
        m_changed.wait_for(lock, boost::chrono::milliseconds(kFakeSliceMs));
    }
}

bool CSimTaskThread::IsWorkerThread() const
{
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_workerId == boost::this_thread::get_id();
}

void CSimTaskThread::Run()
{
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        m_workerId = boost::this_thread::get_id();
    }
    // Its destructor also runs when an interruption unwinds Run, so m_busy and m_workerId do not
    // stay set after the thread ends. Declared outside the loop, it locks only after the loop's
    // own lock is released.
    struct Forget {
        CSimTaskThread* self;
        ~Forget()
        {
            boost::lock_guard<boost::mutex> lock(self->m_mutex);
            self->m_workerId = boost::thread::id();
            self->m_busy = false;
            self->m_changed.notify_all();
        }
    } forget{this};

    for (;;) {
        Task task;
        {
            boost::unique_lock<boost::mutex> lock(m_mutex);
            int waitMs = -1;
            while (!TakeLocked(platform::GetTickCount(), task, waitMs)) {
                // Both waits are interruption points.
                if (waitMs < 0)
                    m_changed.wait(lock);
                else
                    m_changed.wait_for(lock, boost::chrono::milliseconds(waitMs));
            }
            // Set under the same lock that took the task, so WaitIdle cannot find the queue empty
            // and the worker idle in between.
            m_busy = true;
        }
        try {
            task();
        } catch (const boost::thread_interrupted&) {
            // The catch-all below would swallow the interruption, and the loop would go on.
            throw;
        } catch (...) {
            // A task must not throw; the thread goes on with the next one.
        }
        // Frees what the task captured before m_busy falls, so it is gone when WaitIdle reports
        // idle, and outside the mutex, so a captured destructor may call Post.
        task = nullptr;
        // While tasks are always ready neither wait is reached, and this is then the loop's own
        // chance to be interrupted.
        boost::this_thread::interruption_point();
        boost::lock_guard<boost::mutex> lock(m_mutex);
        m_busy = false;
        m_changed.notify_all();
    }
}
