// The bound every image-path stage is judged against: a plain memcpy of the
// same frame, measured in the same run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

#include <benchmark/benchmark.h>

/// CPU seconds the calling thread has used.
inline double ThreadCpuSeconds()
{
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0.0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

/// Thread CPU seconds of one memcpy of `frameBytes`, the best of `runs`;
/// with `flushFirst`, both buffers are flushed from every cache before each.
inline double BestMemcpySeconds(size_t frameBytes, int runs, bool flushFirst)
{
    const std::vector<uint16_t> source(frameBytes / 2, 7);
    std::vector<uint16_t> target(frameBytes / 2, 0);
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        if (flushFirst) {
            for (size_t at = 0; at < frameBytes; at += 64) {
                _mm_clflush(reinterpret_cast<const char*>(source.data()) + at);
                _mm_clflush(reinterpret_cast<const char*>(target.data()) + at);
            }
            _mm_mfence();
        }
#endif
        const double start = ThreadCpuSeconds();
        std::memcpy(target.data(), source.data(), frameBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        best = std::min(best, ThreadCpuSeconds() - start);
    }
    return best;
}

/// Thread CPU seconds of one memcpy of `frameBytes`, the best of ten: the
/// figure a stage's CPU time per frame is divided by.
inline double MemcpySeconds(size_t frameBytes) { return BestMemcpySeconds(frameBytes, 10, false); }

/// Thread CPU seconds of one memcpy of `frameBytes` from and to memory
/// that is in no cache (both buffers flushed first), the best of five. The
/// copies of an image path mostly are of this kind: a frame another thread
/// wrote a while ago, into a buffer last used frames ago. MemcpySeconds,
/// with both buffers warm, stays the figure the goals are set against; this
/// one tells how far a stage is from the cost of a copy it cannot avoid.
inline double MemcpyColdSeconds(size_t frameBytes) { return BestMemcpySeconds(frameBytes, 5, true); }

inline void MemcpyFrame(benchmark::State& state, size_t frameBytes)
{
    const std::vector<uint16_t> source(frameBytes / 2, 7);
    std::vector<uint16_t> target(frameBytes / 2, 0);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), frameBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frameBytes));
}
