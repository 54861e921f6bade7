// A 3072 x 3072 image of 16-bit pixels pushed through the immediate return
// policy, against a memcpy of the same frame. One iteration is one image from
// the producer's push until the output thread has handed it out and popped
// it; the push copies it once into the output list, as on the real path.
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>

#include "benchmarks/MemcpyBaseline.h"

#include "framework/images/FpdImageList.h"
#include "framework/images/InstanceReturnImg.h"

namespace {

constexpr uint16_t kWidth = 3072;
constexpr uint16_t kHeight = 3072;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * sizeof(uint16_t);

/// The detector object's output side without a client: each delivery reads
/// the front image's first pixel and pops it.
class CountingSink : public iNotifyOutputImageSink {
public:
    bool OnImageReady() override
    {
        if (m_list.IsEmpty()) return false;
        benchmark::DoNotOptimize(m_list.Front()->Pixels()[0]);
        const bool popped = m_list.Pop();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_delivered;
        }
        m_changed.notify_one();
        return popped;
    }
    bool IsEmpty() override { return m_list.IsEmpty(); }
    int32_t GetCapacity() override { return static_cast<int32_t>(m_list.Capacity()); }
    int32_t PushImage(const CFpdImageT<unsigned short>& image, uint32_t) override
    {
        return m_list.Push(image) ? 1 : 0;
    }
    CFpdImageT<unsigned short>* GetFront(uint32_t) override { return m_list.Front(); }

    void WaitDelivered(uint64_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_delivered >= count; });
    }

private:
    CFpdImageList<10> m_list;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_delivered = 0;
};

void BM_Memcpy(benchmark::State& state) { MemcpyFrame(state, kFrameBytes); }

void BM_InstancePolicy(benchmark::State& state)
{
    std::vector<uint16_t> pixels(size_t{kWidth} * kHeight);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i);
    const CFpdImageT<unsigned short> image(kWidth, kHeight, pixels.data());
    CountingSink sink;
    InstanceReturnImg policy(&sink);
    uint64_t pushed = 0;
    for (auto _ : state) {
        if (policy.PushImage(image, 0) != 1) {
            state.SkipWithError("output list full");
            break;
        }
        sink.WaitDelivered(++pushed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstancePolicy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
