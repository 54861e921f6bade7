// One 3072 x 3072 image event with 6 properties forwarded by the service
// host into its mapped shared-memory block (32 + 18,874,368 + 3,168 bytes),
// a client thread taking it at once, against a memcpy of the same bytes.
// One iteration of the event is one event from the driver's callback until
// it returns after the take. The copy alone (CopyImageToMailbox into the
// mapped block) is measured apart.
//
// BM_ForwardImageEvent's client sleeps on the pending flag until the host
// wakes it and wakes the host after its take; BM_ForwardImageEventQuietClient's
// client spins on the flag and only clears it, as a client that knows nothing
// of the wake, which the host sees at its next re-check.
//
// `--load` runs every case, the memcpy included, beside two busy threads per
// core (BackgroundLoad.h).
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "benchmarks/BackgroundLoad.h"
#include "benchmarks/MemcpyBaseline.h"

#include "fpd/DetServiceMailbox.h"
#include "fpd/DetServiceWake.h"
#include "fpd/FpdImageDesc.h"
#include "host/CopyImageToMailbox.h"
#include "host/DetService.h"
#include "host/MailboxBlock.h"

namespace {

constexpr int32_t kSide = 3072;
constexpr int32_t kProperties = 6;
constexpr size_t kEventBytes = sizeof(FpdImageDesc) + size_t{kSide} * kSide * 2 + kProperties * sizeof(FpdAttrEntry);

/// The service without a driver: the block and the event path only.
class ForwardingService : public CDetService {
public:
    using CDetService::BeginServing;
    using CDetService::ForwardEvent;
};

void BM_Memcpy(benchmark::State& state) { MemcpyFrame(state, kEventBytes); }

/// The image and the mapped block of one benchmark.
struct ForwardSetup {
    ForwardSetup() : pixels(size_t{kSide} * kSide), properties(kProperties)
    {
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i);
        for (int32_t i = 0; i < kProperties; ++i) properties[size_t(i)].id = 271 + i;
        desc = FpdImageDesc{kSide, kSide, 2, pixels.data(), kProperties, properties.data()};
        const std::string name = "fpd_bench_forward_" + std::to_string(::getpid());
        if (block.Create(name, sizeof(DetServiceMailbox)) == 0 && block.Map() == 0)
            box = static_cast<DetServiceMailbox*>(block.Address());
    }

    std::vector<uint16_t> pixels;
    std::vector<FpdAttrEntry> properties;
    FpdImageDesc desc{};
    CMailboxBlock block;
    DetServiceMailbox* box = nullptr;
};

void BM_CopyImageToMailbox(benchmark::State& state)
{
    ForwardSetup setup;
    if (setup.box == nullptr) {
        state.SkipWithError("no shared memory block");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(CopyImageToMailbox(setup.desc, setup.box->event.payload));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEventBytes));
}

/// The client's take: one byte of the image read, the flag cleared.
void Take(MailboxEvent& event)
{
    benchmark::DoNotOptimize(event.payload[kEventBytes - 1]);
    MailboxStore(event.pending, 0);
}

/// Sleeps on the flag until the host announces an event; wakes the host
/// after the take.
void WakingClient(MailboxEvent& event, const std::atomic<bool>& run)
{
    while (run.load(std::memory_order_relaxed)) {
        if (MailboxLoad(event.pending) == 1) {
            Take(event);
            MailboxWake(event.pending);
        } else {
            MailboxWaitWhile(event.pending, 0, 10000);
        }
    }
}

/// Spins on the flag and only clears it.
void QuietClient(MailboxEvent& event, const std::atomic<bool>& run)
{
    while (run.load(std::memory_order_relaxed))
        if (MailboxLoad(event.pending) == 1) Take(event);
}

void ForwardImageEvents(benchmark::State& state, void (*client)(MailboxEvent&, const std::atomic<bool>&))
{
    ForwardSetup setup;
    if (setup.box == nullptr) {
        state.SkipWithError("no shared memory block");
        return;
    }
    DetServiceMailbox* box = setup.box;

    ForwardingService service;
    service.BeginServing(box, nullptr);

    std::atomic<bool> run{true};
    std::thread taker([&] { client(box->event, run); });
    for (auto _ : state)
        service.ForwardEvent(1, 1001, 0, "Image received", 0, 0, sizeof(setup.desc), &setup.desc);
    run = false;
    MailboxWake(box->event.pending);
    taker.join();
    service.Terminate();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEventBytes));
}

void BM_ForwardImageEvent(benchmark::State& state) { ForwardImageEvents(state, WakingClient); }

void BM_ForwardImageEventQuietClient(benchmark::State& state) { ForwardImageEvents(state, QuietClient); }

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyImageToMailbox)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForwardImageEvent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ForwardImageEventQuietClient)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return RunBenchmarksWithOptionalLoad(argc, argv); }
