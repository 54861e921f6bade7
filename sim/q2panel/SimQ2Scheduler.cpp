/*
 * Keeps a list of actions with due ticks and runs them one at a time on a worker thread. Callers
 * change the list under m_mutex and signal m_changed; Run picks an item, takes it out and calls it
 * with the mutex released, so an action may queue further ones. Start has to come before At, since
 * an action handed to a scheduler that is not started is dropped. m_running and m_threadId tell
 * WaitIdle what the worker is doing.
 */
#include "sim/q2panel/SimQ2Scheduler.h"

#include <algorithm>

#include <boost/chrono/duration.hpp>

#include "platform/clock/TickClock.h"

namespace simq2 {

namespace {

// Longest real-time wait between looks at the tick (the fake tick moves
// without telling anyone).
constexpr int kSliceMs = 1;
constexpr int kRealWaitMaxMs = 50;

// The unsigned difference read as signed survives the tick's wrap: due 5 at now 0xFFFFFFFB gives
// 10, and a due tick 3 back gives -3. This holds while the two lie less than 2^31 ticks apart.
int32_t Until(uint32_t due, uint32_t now) { return static_cast<int32_t>(due - now); }

} // namespace

CSimQ2Scheduler::~CSimQ2Scheduler() { Stop(); }

void CSimQ2Scheduler::Start()
{
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        if (m_started) return;
        m_started = true;
    }
    CSimpleThread::Start();
}

void CSimQ2Scheduler::Stop()
{
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        m_items.clear();
        if (!m_started) return;
        m_started = false;
        m_changed.notify_all();
    }
    // A thread cannot join itself, so an action that calls Stop returns here.
    if (IsSchedulerThread()) return;
    CSimpleThread::Stop();
    CSimpleThread::Join();
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_items.clear();
    m_running = false;
    m_changed.notify_all();
}

void CSimQ2Scheduler::At(uint32_t due, Action action)
{
    if (!action) return;
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (!m_started) return;
    m_items.push_back(Item{due, m_nextOrder++, std::move(action)});
    m_changed.notify_all();
}

void CSimQ2Scheduler::Clear()
{
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_items.clear();
    m_changed.notify_all();
}

int CSimQ2Scheduler::FirstLocked(uint32_t now, bool& dueNow) const
{
    int best = -1;
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (best < 0) {
            best = static_cast<int>(i);
            continue;
        }
        const Item& a = m_items[i];
        const Item& b = m_items[static_cast<size_t>(best)];
        // Overdue items count as 0, so they tie and run in queue order: at now 100, due 95 queued
        // first runs before due 90 queued second.
        const int32_t ua = std::max(Until(a.due, now), 0);
        const int32_t ub = std::max(Until(b.due, now), 0);
        if (ua < ub || (ua == ub && a.order < b.order)) best = static_cast<int>(i);
    }
    dueNow = best >= 0 && Until(m_items[static_cast<size_t>(best)].due, now) <= 0;
    return best;
}

bool CSimQ2Scheduler::IdleLocked(uint32_t now) const
{
    if (m_running) return false;
    return std::none_of(m_items.begin(), m_items.end(), [now](const Item& item) { return Until(item.due, now) <= 0; });
}

bool CSimQ2Scheduler::WaitIdle(uint32_t realTimeoutMs)
{
    boost::unique_lock<boost::mutex> lock(m_mutex);
    // m_running is true while an action calls this, so waiting for it to fall would never succeed;
    // only the list is looked at.
    if (m_threadId == boost::this_thread::get_id()) {
        const uint32_t now = platform::GetTickCount();
        return std::none_of(m_items.begin(), m_items.end(),
                            [now](const Item& item) { return Until(item.due, now) <= 0; });
    }
    for (uint32_t waited = 0;; waited += kSliceMs) {
        if (IdleLocked(platform::GetTickCount())) return true;
        if (waited >= realTimeoutMs) return false;
        m_changed.wait_for(lock, boost::chrono::milliseconds(kSliceMs));
    }
}

bool CSimQ2Scheduler::IsSchedulerThread() const
{
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_threadId == boost::this_thread::get_id();
}

void CSimQ2Scheduler::Run()
{
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        m_threadId = boost::this_thread::get_id();
    }
    struct Forget {
        CSimQ2Scheduler* self;
        ~Forget()
        {
            boost::lock_guard<boost::mutex> lock(self->m_mutex);
            self->m_threadId = boost::thread::id();
            self->m_running = false;
            self->m_changed.notify_all();
        }
    } forget{this};

    for (;;) {
        Action action;
        {
            boost::unique_lock<boost::mutex> lock(m_mutex);
            for (;;) {
                if (m_items.empty()) {
                    m_changed.wait(lock); // an interruption point
                    continue;
                }
                const uint32_t now = platform::GetTickCount();
                bool dueNow = false;
                const int first = FirstLocked(now, dueNow);
                if (dueNow) {
                    action = std::move(m_items[static_cast<size_t>(first)].action);
                    m_items.erase(m_items.begin() + first);
                    // Set under the same lock that removes the item, so WaitIdle cannot find the
                    // list empty while the action has yet to run.
                    m_running = true;
                    break;
                }
                const int32_t until = Until(m_items[static_cast<size_t>(first)].due, now);
                const int waitMs = platform::FakeClock::IsEnabled() ? kSliceMs : std::min(until, kRealWaitMaxMs);
                m_changed.wait_for(lock, boost::chrono::milliseconds(waitMs));
            }
        }
        try {
            action();
        } catch (const boost::thread_interrupted&) {
            // Swallowing this would lose the interruption that ends the thread, and the loop would
            // go on.
            throw;
        } catch (...) {
            // An action must not throw; the panel goes on with the next one.
        }
        // Destroys what the action captured before m_running falls and without the mutex held, so
        // WaitIdle reports idle only after those destructors.
        action = nullptr;
        boost::this_thread::interruption_point();
        boost::lock_guard<boost::mutex> lock(m_mutex);
        m_running = false;
        m_changed.notify_all();
    }
}

} // namespace simq2
