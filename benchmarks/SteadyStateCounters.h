// What a measured stretch of an image path cost besides CPU time: heap
// allocations (the counting operator new of HeapCounter.cpp, which every
// image-path program links) and minor page faults (getrusage), both for the
// whole process less the benchmark's own thread. The simulated panel's
// thread is part of the figures: it has no count of its own.
//
// Threads: Start, Stop and Report on the benchmark's thread.
#pragma once

#include <cstdint>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

namespace imagepath {

/// Allocations through operator new so far: in the whole process, and by
/// the calling thread.
uint64_t HeapAllocations();
uint64_t ThreadHeapAllocations();

/// Minor page faults so far (RUSAGE_SELF or RUSAGE_THREAD).
inline int64_t MinorPageFaults(int who)
{
    rusage usage{};
    return getrusage(who, &usage) == 0 ? static_cast<int64_t>(usage.ru_minflt) : 0;
}

class SteadyStateCounters {
public:
    void Start()
    {
        m_allocations = -static_cast<int64_t>(HeapAllocations() - ThreadHeapAllocations());
        m_faults = -(MinorPageFaults(RUSAGE_SELF) - MinorPageFaults(RUSAGE_THREAD));
    }
    void Stop()
    {
        m_allocations += static_cast<int64_t>(HeapAllocations() - ThreadHeapAllocations());
        m_faults += MinorPageFaults(RUSAGE_SELF) - MinorPageFaults(RUSAGE_THREAD);
    }

    /// allocs_per_frame and minor_faults_per_frame over `frames`.
    void Report(benchmark::State& state, int64_t frames) const
    {
        const double n = frames > 0 ? static_cast<double>(frames) : 1.0;
        state.counters["allocs_per_frame"] = static_cast<double>(m_allocations) / n;
        state.counters["minor_faults_per_frame"] = static_cast<double>(m_faults) / n;
    }

private:
    int64_t m_allocations = 0;
    int64_t m_faults = 0;
};

} // namespace imagepath
