// The image composers assembling a 3072 x 3072 frame of 16-bit pixels from
// 1024-byte packets (512 pixels, 6 per row, 18432 per frame), in plain and in
// dual line order, against a memcpy of the same frame: the framework's
// composer, and the Q2 image channel's composer helper (12 frame slots, the
// packets as the wire bytes). One iteration is one frame's cycle: every
// packet added, the image taken, the buffer released. Each composer case
// reports rate_over_memcpy: the thread CPU time of a frame memcpy (the best
// of ten) over the case's thread CPU time per frame, so 1 is memcpy's rate,
// and minor_faults_per_frame, the page faults of the frame cycles (0: the
// composers bring their buffers' pages in when they are made).
//
// Each run of a case makes its panel frame, its composer and the memcpy's
// buffers anew, blocks of 18 MB and more that the C library maps for the
// run and unmaps after it: their pages fault in once per run, outside the
// frame cycles, which is most of the kernel time of a profile of this
// program.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "benchmarks/MemcpyBaseline.h"

#include "drivers/q2/image/ImageComposerHelper.h"
#include "framework/images/ImageComposer.h"

using namespace q2;

namespace {

constexpr int32_t kWidth = 3072;
constexpr int32_t kHeight = 3072;
constexpr int32_t kPixelsPerPacket = 1024 / 2;
constexpr int32_t kPerRow = kWidth / kPixelsPerPacket;
constexpr int32_t kPacketCount = kHeight * kPerRow;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * sizeof(uint16_t);
/// Frames run before a measure: more than the Q2 composer has slots.
constexpr int32_t kWarmUpFrames = 16;

/// One frame as the panel sends it: the payloads back to back, with the line
/// and packet number of each.
struct PanelFrame {
    std::vector<uint16_t> payload;
    std::vector<uint16_t> lines;
    std::vector<uint16_t> numbers;
};

PanelFrame MakeFrame(int32_t driveMode)
{
    PanelFrame frame;
    frame.payload.resize(size_t{kPacketCount} * kPixelsPerPacket);
    for (size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] = static_cast<uint16_t>(i * 2654435761u);
    for (int32_t k = 0; k < kPacketCount; ++k) {
        frame.numbers.push_back(static_cast<uint16_t>(k));
        frame.lines.push_back(static_cast<uint16_t>(driveMode == kDriveModeDual ? k / kPerRow : 0));
    }
    return frame;
}

void BM_Memcpy(benchmark::State& state) { MemcpyFrame(state, kFrameBytes); }

/// Minor page faults of the calling thread so far.
int64_t ThreadMinorFaults()
{
    rusage usage{};
    return getrusage(RUSAGE_THREAD, &usage) == 0 ? static_cast<int64_t>(usage.ru_minflt) : 0;
}

/// Times the frame cycles of a case, sets its rate against memcpy and
/// counts their page faults.
class RateOverMemcpy {
public:
    explicit RateOverMemcpy(benchmark::State& state)
        : m_state(state), m_memcpySeconds(MemcpySeconds(kFrameBytes)), m_faults(ThreadMinorFaults()),
          m_start(ThreadCpuSeconds())
    {
    }
    ~RateOverMemcpy()
    {
        const double frames = static_cast<double>(std::max<int64_t>(1, m_state.iterations()));
        const double perFrame = (ThreadCpuSeconds() - m_start) / frames;
        m_state.counters["rate_over_memcpy"] = perFrame > 0.0 ? m_memcpySeconds / perFrame : 0.0;
        m_state.counters["minor_faults_per_frame"] = static_cast<double>(ThreadMinorFaults() - m_faults) / frames;
        m_state.SetBytesProcessed(static_cast<int64_t>(m_state.iterations() * kFrameBytes));
    }
    RateOverMemcpy(const RateOverMemcpy&) = delete;
    RateOverMemcpy& operator=(const RateOverMemcpy&) = delete;

private:
    benchmark::State& m_state;
    double m_memcpySeconds;
    int64_t m_faults;
    double m_start;
};

void BM_Composer(benchmark::State& state, int32_t driveMode)
{
    const PanelFrame frame = MakeFrame(driveMode);
    CImageComposer composer;
    if (composer.Init(driveMode, kWidth, kHeight, kPacketCount, kPixelsPerPacket, 16) != 0) {
        state.SkipWithError("Init refused the geometry");
        return;
    }
    uint8_t header[kComposerHeaderSize] = {};
    uint16_t frameNumber = 0;
    RateOverMemcpy rate(state);
    for (auto _ : state) {
        ++frameNumber;
        std::memcpy(header + 2, &frameNumber, sizeof(frameNumber));
        const uint16_t* payload = frame.payload.data();
        for (int32_t k = 0; k < kPacketCount; ++k, payload += kPixelsPerPacket)
            composer.AddPacket(header, frame.lines[k], frame.numbers[k], payload, kPixelsPerPacket);
        uint16_t* pixels = nullptr;
        int32_t length = 0;
        if (!composer.TakeImage(header, &pixels, &length) || !composer.IsComplete()) {
            state.SkipWithError("frame not complete");
            return;
        }
        benchmark::DoNotOptimize(pixels);
        composer.ClearCurrent();
    }
}

void BM_Q2Helper(benchmark::State& state, int32_t driveMode)
{
    const PanelFrame frame = MakeFrame(driveMode);
    CImageComposerHelper helper;
    if (helper.Init(driveMode, kWidth, kHeight, kPacketCount, kPixelsPerPacket, 16, 2) != 0) {
        state.SkipWithError("Init refused the geometry");
        return;
    }
    uint16_t frameNumber = 0;
    auto oneFrame = [&] {
        ++frameNumber;
        const Q2FrameKey key{frameNumber, 0xAB22};
        helper.AdvanceFrame(key);
        const auto* payload = reinterpret_cast<const uint8_t*>(frame.payload.data());
        for (int32_t k = 0; k < kPacketCount; ++k, payload += kPixelsPerPacket * 2)
            helper.AddPacket(key, frame.lines[k], frame.numbers[k], payload, kPixelsPerPacket);
        Q2HeadFrame head;
        if (!helper.FrameEnded(key, Q2FrameTag{}) || !helper.TakeHead(head) || head.missingPackets != 0) return false;
        benchmark::DoNotOptimize(head.pixels);
        helper.PopFrame(key);
        return true;
    };
    // Unmeasured frames first: the first frames make the spare slot that
    // takes a lent frame's place, whose pages fault in once; the figures
    // are the steady state's.
    for (int32_t i = 0; i < kWarmUpFrames; ++i) {
        if (!oneFrame()) {
            state.SkipWithError("frame not complete");
            return;
        }
    }
    RateOverMemcpy rate(state);
    for (auto _ : state) {
        if (!oneFrame()) {
            state.SkipWithError("frame not complete");
            return;
        }
    }
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Composer, PlainOrder, kDriveModePlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Composer, DualOrder, kDriveModeDual)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Q2Helper, PlainOrder, kDriveModePlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Q2Helper, DualOrder, kDriveModeDual)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
