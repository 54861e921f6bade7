// The whole Corvo image path: the Corvo driver's library in this process
// (its detector object on a work directory naming SimConnection with the
// simulated Corvo panel and SimCalibration) as product 45 (3072 x 3072,
// 16-bit, 18,432 packets of 1024 bytes). The connection is attached to the
// panel by the object's own access (the connect task is not the measure),
// the machine runs from Ready, and the panel streams full frames as fast as
// the driver acknowledges them complete (ack pacing), losing packets at
// random at the run's rate: each frame goes through the splitter, the packet
// path and the composer, the end control frame, the planner and its packet
// re-requests with the panel's re-sends, the frame slot and a counting
// acquisition mode. Reported beside a memcpy of one frame measured in the
// same run (thread CPU time, the best of ten):
//   frames_per_second          frames to the mode per second, from the first
//                              frame's start to the last frame's hand-over
//   frames_recovered_ratio     frames to the mode / frames streamed
//   rerequests_per_frame       the driver's re-requests (7 and 36) per frame
//   packets_resent_per_frame   packets the panel sent again per frame
//   driver_cpu_per_frame_over_memcpy  CPU time per frame of the driver's
//                              and plug-ins' threads / one frame memcpy: the
//                              process's CPU time less that of the panel's
//                              thread and the benchmark's thread
//   cpu_per_frame_over_memcpy  process CPU time per frame / one frame memcpy
//   memcpy_ms                  the memcpy of one frame
// Runs: loss 0 and loss 1 %. `--frames=N` sets the frames of each run
// (default 100); `--keep-workdir` leaves the work directory (with
// Detector.log) and prints its path.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "benchmarks/ImagePathRun.h"
#include "benchmarks/MemcpyBaseline.h"
#include "catalogue/CatalogueIds.h"
#include "detector/DetectorExports.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/q2/common/AcquireImgMode.h"
#include "fpd/IFpdConnection.h"
#include "framework/attributes/AttrValue.h"
#include "framework/plugins/SysDll.h"
#include "platform/clock/TickClock.h"
#include "sim/corvopanel/SimCorvoPanelControl.h"

using namespace simcorvo;
using namespace imagepath;

namespace {

constexpr int32_t kProduct = 45;
constexpr size_t kFrameBytes = 3072u * 3072u * 2u;
constexpr uint32_t kAckTimeoutMs = 3000;
constexpr int32_t kMostFrames = 10000;
int32_t g_frames = 100;
bool g_keepWorkDir = false;
bool g_failed = false;

void Fail(benchmark::State& state, const char* why)
{
    g_failed = true;
    state.SkipWithError(why);
}

void OnEvent(int32_t, int32_t, int32_t, const char*, int32_t, int32_t, int32_t, void*) {}

int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// The Corvo driver's object, its connection reachable for the attach.
class BenchCorvo final : public corvo::CDetectorQ2 {
public:
    BenchCorvo() : CDetectorQ2(corvo::kCorvoFirstBuild) {}
    ~BenchCorvo() override { Teardown(); }
    using CDetectorBase::Connection;
};

/// An acquisition mode that counts the frames it is given.
class CountingMode final : public q2::AcquireImgMode {
public:
    void Enter() override {}
    void Leave() override {}
    void OnImage(uint16_t, const uint8_t*, int32_t length, int32_t, q2::Q2FrameTag) override
    {
        if (static_cast<size_t>(length) == kFrameBytes) frames.fetch_add(1);
        lastNs.store(SteadyNs());
    }
    void OnAcquireEnd() override {}
    int32_t GetMode() override { return 1; }

    std::atomic<int64_t> frames{0};
    std::atomic<int64_t> lastNs{0};
};

std::string ConfigIni()
{
    return "[System]\r\nCfg_ProductNo=" + std::to_string(kProduct) +
           "\r\nCfg_ConnImp=SimConnection\r\nCfg_CaliImp=SimCalibration\r\nCfg_LogLevel=2\r\n"
           "[Connection]\r\nCfg_HostIP=192.168.8.100\r\nCfg_HostPort=4000\r\nCfg_RemoteIP=192.168.8.40\r\n"
           "Cfg_USBConnStr=" +
           std::string(kSimCorvoPanelName) + "\r\n[SDK]\r\nCfg_TimingOutput=0\r\n";
}

/// The detector object on the panel, its machine in Ready with `mode`; null on failure.
BenchCorvo* Attach(const std::string& workDir, CountingMode*& mode)
{
    auto* detector = static_cast<BenchCorvo*>(CreateDetectorT<BenchCorvo>(workDir.c_str(), &OnEvent, 1));
    if (detector == nullptr) return nullptr;
    IFpdConnection* connection = detector->Connection();
    FpdAttrEntry entries[1] = {{ids::Cfg_USBConnStr, MakeTextValue(kSimCorvoPanelName)}};
    const FpdConnParams params{1, entries};
    if (connection == nullptr || connection->Connect(&params, detector) != 0) {
        DestroyDetectorT<BenchCorvo>(detector);
        return nullptr;
    }
    detector->Shared().imageWidth.store(detector->ReadAttrInt(ids::Attr_Width));
    detector->Shared().imageHeight.store(detector->ReadAttrInt(ids::Attr_Height));
    detector->InitImgComposer();
    detector->InitPrevImgComposer();
    auto owned = std::make_unique<CountingMode>();
    mode = owned.get();
    detector->Modes().Preset(std::move(owned)); // in place of the first Normal mode
    detector->Shared().lastAnswerTick.store(platform::GetTickCount());
    detector->SetMachineState(static_cast<int32_t>(corvo::corvostate::kReady));
    return detector;
}

void BM_CorvoImagePath(benchmark::State& state, double lossRate)
{
    sysutil::sysdll sim;
    sim.Load("SimConnection.so");
    auto findPanel = reinterpret_cast<SimCorvoPanelControlFn>(sim.Symbol(kSimCorvoPanelControlExport));
    ISimCorvoPanelControl* panel = findPanel != nullptr ? findPanel() : nullptr;
    if (panel == nullptr) {
        Fail(state, "SimConnection lacks the Corvo panel's control");
        return;
    }
    panel->Reset();
    SimCorvoFields fields = panel->Fields(SimCorvoBlock::User);
    fields.productNo = kProduct;
    panel->SetFields(SimCorvoBlock::Both, fields);
    SimCorvoSettings settings = panel->Settings();
    settings.ackPaced = true;
    settings.ackTimeoutMs = kAckTimeoutMs;
    settings.lossRate = lossRate;
    settings.lossSeed = 45;
    settings.maxLogEntries = 1000;
    panel->SetSettings(settings);

    ScratchWorkDir dir("bench_corvo", ConfigIni(), g_keepWorkDir);
    CountingMode* mode = nullptr;
    BenchCorvo* detector = Attach(dir.Path(), mode);
    if (detector == nullptr) {
        Fail(state, "the Corvo object could not be made or attached");
        return;
    }

    const double memcpySeconds = MemcpySeconds(kFrameBytes);
    CpuSplit cpu([panel] { return panel->ThreadCpuSeconds(); }, nullptr);
    for (auto _ : state) {
        panel->ClearLog();
        mode->frames = 0;
        cpu.Start();
        const int64_t startNs = SteadyNs();
        SimCorvoFrameJob job;
        job.imageKind = 0x22;
        panel->StreamFrames(job, static_cast<uint32_t>(g_frames), 0);
        // Every frame streamed and its last end acknowledged or timed out.
        int polls = 0;
        const auto streamedAll = [&] {
            if (mode->frames.load() >= g_frames) return true;
            if (++polls % 50 != 0) return false;
            const std::vector<SimCorvoStreamedFrame> streamed = panel->StreamedFrames();
            std::set<uint16_t> numbers;
            for (const SimCorvoStreamedFrame& f : streamed) numbers.insert(f.frameNo);
            return static_cast<int32_t>(numbers.size()) >= g_frames && !panel->HeldFrame().held;
        };
        WaitUntil(streamedAll, std::chrono::seconds(30 + g_frames));
        WaitUntil([&] { return mode->frames.load() >= g_frames; }, std::chrono::seconds(2));
        const int64_t endNs = std::max(mode->lastNs.load(), startNs + 1);
        cpu.Stop();
        const double seconds = static_cast<double>(endNs - startNs) * 1e-9;
        state.SetIterationTime(seconds);

        const std::vector<SimCorvoStreamedFrame> streamed = panel->StreamedFrames();
        std::set<uint16_t> seen;
        int64_t resent = 0;
        for (const SimCorvoStreamedFrame& f : streamed)
            if (!seen.insert(f.frameNo).second) resent += f.packetsSent + f.packetsLost;
        const auto frames = static_cast<double>(std::max<size_t>(seen.size(), 1));
        const int64_t delivered = mode->frames.load();
        const auto perFrame = [&](double value) { return PerFrameOverMemcpy(value, delivered, memcpySeconds); };
        state.counters["frames_per_second"] = static_cast<double>(delivered) / seconds;
        state.counters["frames_recovered_ratio"] = static_cast<double>(delivered) / g_frames;
        state.counters["rerequests_per_frame"] = static_cast<double>(panel->ReRequests().size()) / frames;
        state.counters["packets_resent_per_frame"] = static_cast<double>(resent) / frames;
        state.counters["driver_cpu_per_frame_over_memcpy"] = perFrame(cpu.DriverSeconds());
        state.counters["cpu_per_frame_over_memcpy"] = perFrame(cpu.ProcessSeconds());
        state.counters["memcpy_ms"] = memcpySeconds * 1e3;
        state.counters["violations"] = static_cast<double>(panel->Violations().size());
        if (delivered == 0) Fail(state, "no frame reached the mode");
    }
    state.SetBytesProcessed(mode->frames.load() * static_cast<int64_t>(kFrameBytes));
    DestroyDetectorT<BenchCorvo>(detector);
    panel->Reset();
}

void BM_Memcpy(benchmark::State& state) { MemcpyFrame(state, kFrameBytes); }
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--frames=", 9) == 0) g_frames = std::clamp(std::atoi(argv[i] + 9), 1, kMostFrames);
        else if (std::strcmp(argv[i], "--keep-workdir") == 0) g_keepWorkDir = true;
        else rest.push_back(argv[i]);
    }
    for (const auto& [name, loss] : {std::make_pair("BM_CorvoImagePath/loss0", 0.0),
                                     std::make_pair("BM_CorvoImagePath/loss1", 0.01)})
        benchmark::RegisterBenchmark(name, BM_CorvoImagePath, loss)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return g_failed ? 1 : 0;
}
