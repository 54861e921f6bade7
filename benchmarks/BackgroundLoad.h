// A loaded machine for a benchmark run: busy threads, two per core by
// default, at the benchmark's own priority, from construction until
// destruction. They spin on registers only, so they take CPU time from the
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

#include <benchmark/benchmark.h>

class BackgroundLoad {
public:
    explicit BackgroundLoad(unsigned threadsPerCore = 2)
    {
        const unsigned count = std::max(1u, std::thread::hardware_concurrency()) * threadsPerCore;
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
