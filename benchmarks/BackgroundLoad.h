// A loaded machine for a benchmark run: busy threads, two per core the
// process may run on (its affinity mask, so that a run pinned with taskset
// to two cores gets four) by default, at the benchmark's own priority, from
// construction until destruction. They spin on registers only, so they take CPU time from the
// measured threads without taking memory bandwidth from them.
//
// A program offers it as `--load`: TakeLoadFlag removes the flag from the
// arguments before Google Benchmark reads them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <benchmark/benchmark.h>

class BackgroundLoad {
public:
    explicit BackgroundLoad(unsigned threadsPerCore = 2)
    {
        const unsigned count = UsableCores() * threadsPerCore;
        m_threads.reserve(count);
        for (unsigned i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                uint64_t spins = 0;
                while (!m_stop.load(std::memory_order_relaxed)) benchmark::DoNotOptimize(++spins);
            });
    }
    ~BackgroundLoad()
    {
        m_stop.store(true);
        for (std::thread& thread : m_threads) thread.join();
    }
    BackgroundLoad(const BackgroundLoad&) = delete;
    BackgroundLoad& operator=(const BackgroundLoad&) = delete;

    size_t Threads() const { return m_threads.size(); }

    /// The cores the process may run on; all of the machine's when the mask
    /// cannot be read.
    static unsigned UsableCores()
    {
        cpu_set_t mask;
        CPU_ZERO(&mask);
        if (sched_getaffinity(0, sizeof(mask), &mask) == 0 && CPU_COUNT(&mask) > 0)
            return static_cast<unsigned>(CPU_COUNT(&mask));
        return std::max(1u, std::thread::hardware_concurrency());
    }

    /// CPU seconds the busy threads have used since they started, so that a
    /// benchmark can leave them out of a process's CPU time.
    double CpuSeconds()
    {
        double total = 0.0;
        for (std::thread& thread : m_threads) {
            clockid_t clock{};
            timespec t{};
            if (pthread_getcpuclockid(thread.native_handle(), &clock) == 0 && clock_gettime(clock, &t) == 0)
                total += static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
        }
        return total;
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

/// Removes every "--load" from the arguments; true when there was one.
inline bool TakeLoadFlag(int& argc, char** argv)
{
    bool found = false;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--load") == 0) {
            found = true;
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    return found;
}

/// Runs the registered benchmarks, under a BackgroundLoad when the
/// arguments hold "--load"; the run's context names the load.
inline int RunBenchmarksWithOptionalLoad(int argc, char** argv)
{
    const bool loaded = TakeLoadFlag(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!loaded) {
        benchmark::AddCustomContext("background_load", "none");
        benchmark::RunSpecifiedBenchmarks();
    } else {
        BackgroundLoad load;
        benchmark::AddCustomContext("background_load", std::to_string(load.Threads()) + " busy threads");
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
