// The Q2 receive path's first steps for every image packet: the splitter
// finds the packet's end in the receive buffer, and a CQ2Response view reads
// its header fields. One iteration is one 3072 x 3072 frame of product 45:
// 18432 packets of 1024 data bytes (1042 bytes each), back to back, against
// a memcpy of the same bytes.
#include <cstdint>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "benchmarks/MemcpyBaseline.h"

#include "drivers/q2/proto/Q2FrameSplitter.h"
#include "drivers/q2/proto/Q2Response.h"

using namespace q2;

namespace {

constexpr int32_t kDataBytesPerPacket = 1024;
constexpr int32_t kPacketCount = 18432;
constexpr int32_t kPacketBytes = kDataBytesPerPacket + kQ2ImagePacketHeader;
constexpr size_t kStreamBytes = size_t{kPacketCount} * kPacketBytes;
/// How much of the stream a receive buffer holds when the splitter is asked.
constexpr int32_t kBufferedBytes = 64 * 1024;

std::vector<uint8_t> MakeStream()
{
    std::vector<uint8_t> stream(kStreamBytes);
    for (int32_t k = 0; k < kPacketCount; ++k) {
        uint8_t* p = stream.data() + size_t{static_cast<uint32_t>(k)} * kPacketBytes;
        p[0] = 0x21;
        p[1] = 0xAB;
        std::memcpy(p + 4, &k, 2); // packet number
        p[6] = static_cast<uint8_t>(k / 6);
        p[8] = 1; // frame number
        for (int32_t i = kQ2ImagePacketHeader; i < kPacketBytes; ++i) p[i] = static_cast<uint8_t>(i * 31 + k);
    }
    return stream;
}

void BM_Memcpy(benchmark::State& state) { MemcpyFrame(state, kStreamBytes); }

void BM_SplitAndView(benchmark::State& state)
{
    const std::vector<uint8_t> stream = MakeStream();
    for (auto _ : state) {
        const uint8_t* p = stream.data();
        const uint8_t* end = stream.data() + stream.size();
        uint32_t sum = 0;
        while (p < end) {
            const int32_t buffered = static_cast<int32_t>(std::min<ptrdiff_t>(end - p, kBufferedBytes));
            bool complete = false;
            int32_t length = 0;
            if (!SplitQ2Frame(p, buffered, &complete, &length, kDataBytesPerPacket, 2) || !complete) {
                state.SkipWithError("packet not split");
                return;
            }
            const CQ2Response view(p, static_cast<uint32_t>(length));
            sum += view.Head() + view.PacketNo() + view.FrameNo() + view.RowCode() + *view.Pixels();
            p += length;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitAndView)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
