// A counting semaphore for Boost threads. The waits are interruption points
// of the calling Boost thread and follow the process tick (a fake tick in
// tests). Any thread.
#pragma once

#include <cstdint>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

class CSemaphore {
public:
    /// Adds one to the count and wakes one waiter.
    void Post();
    /// Takes one when the count is above 0; never waits.
    bool TryWait();
    /// Takes one, waiting up to `ms` ticks for the count to rise above 0
    /// (not at all when ms is 0). False when none could be taken in time.
    bool TimedWait(uint32_t ms);
    /// Takes one, waiting as long as needed.
    void Wait();
    /// Sets the count to 0.
    void Reset();
    int32_t Count();

private:
    int32_t m_count = 0;
    boost::mutex m_mutex;
    boost::condition_variable m_cond;
};
