#include "sim/common/SimTaskThread.h"

#include <boost/chrono/duration.hpp>
#include <boost/thread/thread.hpp>

CSimTaskThread::~CSimTaskThread() { Stop(); }

void CSimTaskThread::Start()
{
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        m_started = true;
    }
    CSimpleThread::Start();
}

void CSimTaskThread::Stop()
{
    const bool onWorker = IsWorkerThread();
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        m_tasks.clear();
        if (!onWorker) m_started = false;
        m_changed.notify_all();
    }
    if (onWorker) return;
    CSimpleThread::Stop();
    CSimpleThread::Join();
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_tasks.clear(); // posted while the thread was ending
    m_busy = false;
    m_changed.notify_all();
}

void CSimTaskThread::Post(Task task)
{
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (!m_started) return;
    m_tasks.push_back(std::move(task));
    m_changed.notify_all();
}

void CSimTaskThread::Clear()
{
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_tasks.clear();
    m_changed.notify_all();
}

bool CSimTaskThread::WaitIdle(uint32_t realTimeoutMs)
{
    boost::unique_lock<boost::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, boost::chrono::milliseconds(realTimeoutMs),
                              [this] { return m_tasks.empty() && !m_busy; });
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
            while (m_tasks.empty()) m_changed.wait(lock); // an interruption point
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
            m_busy = true;
        }
        try {
            task();
        } catch (const boost::thread_interrupted&) {
            throw;
        } catch (...) {
            // A task must not throw; the thread goes on with the next one.
        }
        boost::this_thread::interruption_point();
        boost::lock_guard<boost::mutex> lock(m_mutex);
        m_busy = false;
        m_changed.notify_all();
    }
}
