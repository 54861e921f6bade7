// The calling thread's CPU time, for the stand-ins that tell a benchmark
// how much of it went into the driver's calls and how much into their own.
// Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

namespace simcore {

/// The calling thread's CPU nanoseconds so far.
inline int64_t ThreadCpuNanos()
{
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

/// Adds the calling thread's CPU time from construction to destruction to
/// `total` (nanoseconds). Two clock reads each: meant for a call per frame,
/// not per packet.
class ThreadCpuSpan {
public:
    explicit ThreadCpuSpan(std::atomic<int64_t>& total) : m_total(total), m_start(ThreadCpuNanos()) {}
    ~ThreadCpuSpan() { m_total.fetch_add(ThreadCpuNanos() - m_start, std::memory_order_relaxed); }
    ThreadCpuSpan(const ThreadCpuSpan&) = delete;
    ThreadCpuSpan& operator=(const ThreadCpuSpan&) = delete;

private:
    std::atomic<int64_t>& m_total;
    int64_t m_start;
};

} // namespace simcore
