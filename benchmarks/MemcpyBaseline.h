// The bound every image-path stage is judged against: a plain memcpy of the
// same frame, measured in the same run.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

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
