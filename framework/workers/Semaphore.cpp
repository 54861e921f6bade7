/*
 * Keeps a count under one mutex: Post raises it and signals, and the waits take one only after
 * seeing it above 0 under that same mutex.
 */
#include "framework/workers/Semaphore.h"

#include "platform/clock/TickWait.h"

void CSemaphore::Post()
{
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        ++m_count;
    }
    // Signalled after the mutex is released, so the woken thread need not block on it.
    m_cond.notify_one();
}

bool CSemaphore::TryWait()
{
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (m_count == 0) return false;
    --m_count;
    return true;
}

bool CSemaphore::TimedWait(uint32_t ms)
{
    boost::unique_lock<boost::mutex> lock(m_mutex);
    if (!platform::WaitForTicks(lock, m_cond, ms, [this] { return m_count > 0; })) return false;
    --m_count;
    return true;
}

void CSemaphore::Wait()
{
    boost::unique_lock<boost::mutex> lock(m_mutex);
    platform::WaitForever(lock, m_cond, [this] { return m_count > 0; });
    --m_count;
}

void CSemaphore::Reset()
{
    boost::lock_guard<boost::mutex> lock(m_mutex);
    // No waiter is signalled, since a count of 0 lets none proceed.
    m_count = 0;
}

int32_t CSemaphore::Count()
{
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_count;
}
