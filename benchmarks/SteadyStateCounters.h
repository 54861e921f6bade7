// What a measured stretch of an image path cost besides CPU time: heap
// allocations (the counting operator new of HeapCounter.cpp, which every
// image-path program links) and minor page faults (getrusage), both for the
// whole process less the benchmark's own thread.
//
// Allocations are split by the module of the code that called new: those
// of the simulators' modules (SimConnection.so with the panel simulators and
// their stand-in transport, the frame-grabber library stand-in, the
// calibration plug-in's stand-in) are counted apart; the rest are the
// driver's and the connection plug-in's (and what they ask of the C++
// library). Page faults have no such split: the simulated panel's thread
// is part of them.
//
// Threads: Start, Stop and Report on the benchmark's thread.
#pragma once

#include <cstdint>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

namespace imagepath {

/// Allocations through operator new so far: in the whole process, by the
/// calling thread, and from code of the simulators' modules.
uint64_t HeapAllocations();
uint64_t ThreadHeapAllocations();
uint64_t SimulatorHeapAllocations();
/// Those of the calling thread's among them.
uint64_t ThreadSimulatorHeapAllocations();
/// Finds the simulators' modules among those loaded now.
void FindSimulatorCode();
/// From main, before any measure, in a program that holds no driver code
/// (the driver is a plug-in it loads): the program's own code then counts
/// with the simulators' (a simulated panel linked into it, the client's
/// callback).
void CountProgramAsOutside();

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
        FindSimulatorCode();
        m_allocations = -static_cast<int64_t>(HeapAllocations() - ThreadHeapAllocations());
        // The benchmark's own thread is left out of both counts: its calls
        // into the simulators (their controls) are neither the driver's nor
        // the stream's.
        m_simulator = -static_cast<int64_t>(SimulatorHeapAllocations() - ThreadSimulatorHeapAllocations());
        m_faults = -(MinorPageFaults(RUSAGE_SELF) - MinorPageFaults(RUSAGE_THREAD));
    }
    void Stop()
    {
        m_allocations += static_cast<int64_t>(HeapAllocations() - ThreadHeapAllocations());
        m_simulator += static_cast<int64_t>(SimulatorHeapAllocations() - ThreadSimulatorHeapAllocations());
        m_faults += MinorPageFaults(RUSAGE_SELF) - MinorPageFaults(RUSAGE_THREAD);
    }

    /// Per frame over `frames`: allocs_per_frame (the driver's and
    /// connection plug-in's), simulator_allocs_per_frame and minor_faults_per_frame.
    void Report(benchmark::State& state, int64_t frames) const
    {
        const double n = frames > 0 ? static_cast<double>(frames) : 1.0;
        state.counters["allocs_per_frame"] = static_cast<double>(m_allocations - m_simulator) / n;
        state.counters["simulator_allocs_per_frame"] = static_cast<double>(m_simulator) / n;
        state.counters["minor_faults_per_frame"] = static_cast<double>(m_faults) / n;
    }

private:
    int64_t m_allocations = 0;
    int64_t m_simulator = 0;
    int64_t m_faults = 0;
};

} // namespace imagepath
