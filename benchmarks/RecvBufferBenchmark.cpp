// The CoaXPress plug-in's receive ring (94,208,000 bytes) carrying one
// 3072 x 3072 frame's worth of bytes in 1472-byte packets: each packet is
// copied in from the scratch and read in place at the read position (its
// length bytes checked, as a sink's CheckPacket does), then released. The
// bound is a memcpy of the same bytes.
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "benchmarks/MemcpyBaseline.h"

#include "connections/cxp/RecvBuffer.h"

namespace {

using Ring = CRecvBuffer<1472, 64000>;

constexpr uint32_t kPacket = 1472;
constexpr size_t kFrameBytes = size_t{3072} * 3072 * sizeof(uint16_t);
constexpr size_t kPackets = kFrameBytes / kPacket;

void BM_Memcpy(benchmark::State& state) { MemcpyFrame(state, kPackets * kPacket); }

void BM_RingPushAndReadInPlace(benchmark::State& state)
{
    auto ring = std::make_unique<Ring>();
    std::vector<uint8_t> scratch(kPacket);
    for (size_t i = 0; i < scratch.size(); ++i) scratch[i] = static_cast<uint8_t>(i);
    scratch[0] = kPacket >> 8;
    scratch[1] = kPacket & 0xFF;
    for (auto _ : state) {
        for (size_t k = 0; k < kPackets; ++k) {
            ring->Push(scratch.data(), kPacket);
            const uint8_t* packet = ring->ReadPointer();
            const uint32_t length = (uint32_t{packet[0]} << 8) | packet[1];
            benchmark::DoNotOptimize(packet);
            ring->Advance(length <= ring->Buffered() ? length : ring->Buffered());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPackets * kPacket));
}

} // namespace

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_RingPushAndReadInPlace);

BENCHMARK_MAIN();
