// The whole Q2 image path, end to end: Brisa.so on the simulated panel as
// product 48 (3072 x 3072, 16-bit, 1024-byte packets), SimConnection and a
// SimCalibration that records no frame. After the connect one long sequence
// is streamed as fast as the driver acknowledges the frames; each frame goes
// through the packet path, the composer, the calibration plug-in and the
// client callback. Reported beside a memcpy of one frame measured in the same
// run and the same conditions (thread CPU time, the best of ten):
//   frames_per_second          delivered images (event 1001) per second, from
//                              the sequence's start to its end or its last
//                              image, whichever came later
//   frames_lost                full frames streamed minus images delivered
//   refused_acks, incomplete_acks  what the panel saw acknowledged
//   driver_cpu_per_frame_over_memcpy  CPU time per frame of the driver's and
//                              the plug-ins' threads (receive, machines,
//                              calibration, output) / one frame memcpy: the
//                              process's CPU time less that of the panel's
//                              thread, the benchmark's thread and the load
//   cpu_per_frame_over_memcpy  process CPU time per frame / one frame memcpy
//                              (the panel building its frames included)
//   memcpy_ms                  the memcpy of one frame
//   allocs_per_frame, minor_faults_per_frame  heap allocations (operator
//                              new) and minor page faults per frame of the
//                              whole process less the benchmark's thread
// Each run is one acquisition after an unmeasured one like it (the steady
// state: memory the stream keeps reusing made and touched): "idle", and with `--load` also "loaded", in
// which two busy threads per core (started here, at the benchmark's own
// priority) run through the sequence.
// `--frames=N` sets the sequence length (default and most: 255, the
// command's limit); `--interval=MS` the panel's sequence interval (default 0:
// only the acknowledgements pace the frames; 33 asks for 30 frames a second);
// `--keep-workdir` leaves the work directory (with Detector.log) and prints
// its path.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "benchmarks/BackgroundLoad.h"
#include "benchmarks/ImagePathRun.h"
#include "benchmarks/MemcpyBaseline.h"
#include "benchmarks/SteadyStateCounters.h"
#include "catalogue/CatalogueIds.h"
#include "fpd/IDetector.h"
#include "framework/attributes/AttrValue.h"
#include "framework/plugins/SysDll.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "sim/connection/SimConnectionControl.h"
#include "sim/q2panel/SimQ2PanelControl.h"

using namespace simq2;
using namespace imagepath;

namespace {

constexpr int32_t kProduct = 48;
constexpr size_t kFrameBytes = 3072u * 3072u * 2u;
constexpr int32_t kEvtScanRequest = 8;
constexpr int32_t kEvtImage = 1001;
constexpr const char* kRemoteIp = "192.168.8.40";
// The panel blocks' sequence interval (uint16, little-endian, ms).
constexpr size_t kSequenceIntervalOffset = 55;

constexpr int32_t kMostFrames = 255;
/// The unmeasured sequence before the measure: as long as the measured
/// one, so that the backlog reaches the same depth.
constexpr int32_t kWarmUpFrames = 255;
int32_t g_frames = kMostFrames;
uint16_t g_intervalMs = 0;
bool g_withLoad = false;
bool g_keepWorkDir = false;

// Written by the driver's threads, read by the benchmark thread.
std::atomic<int64_t> g_images{0};
std::atomic<bool> g_scanRequested{false};
std::atomic<int32_t> g_connectEnd{0};
std::atomic<int32_t> g_sequenceEnd{0};
// When the last image and the sequence's end arrived (steady clock, ns): a
// run that lost frames waits for them in vain, and that wait is no part of
// its frame rate.
std::atomic<int64_t> g_lastImageNs{0};
std::atomic<int64_t> g_sequenceEndNs{0};

int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// Set when a run could not be measured; the program then fails.
bool g_failed = false;

void Fail(benchmark::State& state, const char* why)
{
    g_failed = true;
    state.SkipWithError(why);
}

void OnEvent(int32_t, int32_t eventId, int32_t, const char*, int32_t param1, int32_t, int32_t, void*)
{
    if (eventId == kEvtImage) {
        NoteDeliveryThread();
        g_lastImageNs = SteadyNs();
        g_images.fetch_add(1);
    } else if (eventId == kEvtScanRequest) {
        g_scanRequested = true;
    } else if (eventId >= 4 && eventId <= 6 && param1 == ids::Cmd_Connect) {
        g_connectEnd = eventId;
    } else if (eventId >= 4 && eventId <= 6 && param1 == ids::Cmd_ForceContinuousAcq) {
        g_sequenceEndNs = SteadyNs();
        g_sequenceEnd = eventId;
    }
}

std::string PanelConfigIni()
{
    return "[System]\r\nCfg_ProductNo=" + std::to_string(kProduct) +
           "\r\nCfg_ConnImp=SimConnection\r\nCfg_CaliImp=SimCalibration\r\nCfg_LogLevel=2\r\n"
           "[Connection]\r\nCfg_HostIP=192.168.8.100\r\nCfg_HostPort=4000\r\nCfg_RemoteIP=" +
           std::string(kRemoteIp) + "\r\nCfg_USBConnStr=" + kSimQ2PanelName + "\r\n[SDK]\r\nCfg_TimingOutput=0\r\n";
}

void BM_Q2ImagePath(benchmark::State& state, bool loaded)
{
    sysutil::sysdll sim;
    sysutil::sysdll calibration;
    sysutil::sysdll brisa;
    sim.Load("SimConnection.so");
    calibration.Load("SimCalibration.so");
    brisa.Load("Brisa.so");
    auto findPanel = reinterpret_cast<SimQ2PanelControlFn>(sim.Symbol(kSimQ2PanelControlExport));
    auto findCalibration = reinterpret_cast<SimCalibrationControlFn>(calibration.Symbol(kSimCalibrationControlExport));
    auto create = reinterpret_cast<CreateDetectorObjFn>(brisa.Symbol("CreateDetectorObj"));
    auto destroy = reinterpret_cast<DestroyDetectorObjFn>(brisa.Symbol("DestroyDetectorObj"));
    auto receiveCpu =
        reinterpret_cast<SimConnectionReceiveCpuSecondsFn>(sim.Symbol(kSimConnectionReceiveCpuSecondsExport));
    if (findPanel == nullptr || findCalibration == nullptr || create == nullptr || destroy == nullptr ||
        receiveCpu == nullptr) {
        Fail(state, "the plug-ins lack their exports");
        return;
    }
    ISimQ2PanelControl* panel = findPanel();
    panel->Reset();
    SimQ2Identity identity = panel->Identity();
    identity.productNo = kProduct;
    panel->SetIdentity(identity);
    SimQ2Settings settings = panel->Settings();
    settings.ackPaced = true;
    settings.sendPreview = false;
    settings.maxLogEntries = 1000;
    panel->SetSettings(settings);
    panel->SetBlockBytes(SimQ2Block::All, kSequenceIntervalOffset,
                         {static_cast<uint8_t>(g_intervalMs), static_cast<uint8_t>(g_intervalMs >> 8)});

    ScratchWorkDir dir("bench_q2", PanelConfigIni(), g_keepWorkDir);
    IDetector* detector = create(dir.Path().c_str(), &OnEvent, 1);
    if (detector == nullptr) {
        Fail(state, "Brisa could not be created");
        return;
    }
    g_images = 0;
    g_scanRequested = false;
    g_connectEnd = 0;
    g_sequenceEnd = 0;
    bool ready =
        detector->Invoke(ids::Cmd_Connect, nullptr, 0) == 1 && WaitUntil([] { return g_scanRequested.load(); }, std::chrono::seconds(10));
    if (ready) {
        FpdDeviceInfo found{};
        found.productNo = kProduct;
        std::copy(identity.serial.begin(), identity.serial.end(), found.serialNumber);
        std::copy(kRemoteIp, kRemoteIp + std::strlen(kRemoteIp), found.remoteIp);
        detector->OnDeviceFound(&found);
        ready = WaitUntil([] { return g_connectEnd.load() != 0; }, std::chrono::seconds(60)) && g_connectEnd == 4;
    }
    if (!ready) {
        destroy(detector);
        Fail(state, "the connect failed");
        return;
    }

    ISimCalibrationControl* cali = findCalibration(nullptr);
    if (cali == nullptr) {
        destroy(detector);
        Fail(state, "no calibration plug-in");
        return;
    }
    cali->SetFrameRecordLimit(0);
    // The stand-in's frame buffers are made before the stream, as a real
    // plug-in has its own ready: the measure is of the driver.
    cali->ReadyFrameBuffers(4);

    std::unique_ptr<BackgroundLoad> load;
    if (loaded) load = std::make_unique<BackgroundLoad>();
    const double loadThreads = load ? static_cast<double>(load->Threads()) : 0.0;
    const double memcpySeconds = MemcpySeconds(kFrameBytes);
    const double coldMemcpySeconds = MemcpyColdSeconds(kFrameBytes);
    CpuSplit cpu([panel] { return panel->ThreadCpuSeconds(); }, load.get());
    StageSplit stages({receiveCpu, [cali] { return cali->PlugInCpuSeconds(); }, [cali] { return cali->SinkCpuSeconds(); }});
    SteadyStateCounters steady;
    // The steady state: the same sequence first, unmeasured, so that the
    // memory a stream keeps reusing (composer slots, the backlog's frames,
    // spare images, the output list's images) has been made and touched.
    g_sequenceEnd = 0;
    FpdParam warmUp{};
    warmUp.kind = FpdParamKind_Value;
    warmUp.value = MakeIntValue(std::min(g_frames, kWarmUpFrames));
    if (detector->Invoke(ids::Cmd_ForceContinuousAcq, &warmUp, 1) != 1 ||
        !WaitUntil([] { return g_sequenceEnd.load() != 0; }, std::chrono::seconds(30 + kWarmUpFrames)) ||
        !WaitUntil([] { return g_images.load() >= std::min(g_frames, kWarmUpFrames); }, std::chrono::seconds(5))) {
        destroy(detector);
        Fail(state, "the warm-up sequence failed");
        return;
    }
    g_sequenceEnd = 0;
    const double idleMsPerSecond = IdleDriverCpuMsPerSecond(cpu, 2.0);
    panel->ClearLog();
    const size_t streamedBefore = panel->StreamedFrames().size();
    for (auto _ : state) {
        g_images = 0;
        g_lastImageNs = 0;
        g_sequenceEndNs = 0;
        steady.Start();
        cpu.Start();
        stages.Start();
        const auto start = std::chrono::steady_clock::now();
        FpdParam count{};
        count.kind = FpdParamKind_Value;
        count.value = MakeIntValue(g_frames);
        if (detector->Invoke(ids::Cmd_ForceContinuousAcq, &count, 1) != 1) {
            Fail(state, "the sequence was refused");
            break;
        }
        // The sequence ends with the panel's finish; the last images may
        // still be on the output thread then.
        WaitUntil([] { return g_sequenceEnd.load() != 0; }, std::chrono::seconds(30 + g_frames));
        WaitUntil([] { return g_images.load() >= g_frames; }, std::chrono::seconds(5));
        if (g_sequenceEnd.load() == 0) Fail(state, "the sequence did not end");
        const int64_t startNs = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
        const int64_t endNs = std::max(g_lastImageNs.load(), g_sequenceEndNs.load());
        const double seconds = endNs > startNs ? static_cast<double>(endNs - startNs) * 1e-9
                                               : std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stages.Stop();
        cpu.Stop();
        steady.Stop();
        state.SetIterationTime(seconds);

        const std::vector<SimQ2StreamedFrame> streamed = panel->StreamedFrames();
        int64_t sent = 0;
        for (size_t i = streamedBefore; i < streamed.size(); ++i)
            if (streamed[i].stream == SimQ2Stream::Main) ++sent;
        int64_t refused = 0;
        int64_t incomplete = 0;
        for (const SimQ2Ack& ack : panel->Acks()) {
            if (ack.controlType == 2 && ack.byte24 != 0) ++incomplete;
            if (ack.byte23 != 1) ++refused;
        }
        const int64_t delivered = g_images.load();
        const auto perFrame = [&](double value) { return PerFrameOverMemcpy(value, delivered, memcpySeconds); };
        state.counters["frames_per_second"] = static_cast<double>(delivered) / seconds;
        state.counters["frames_lost"] = static_cast<double>(std::max<int64_t>(sent, g_frames) - delivered);
        state.counters["refused_acks"] = static_cast<double>(refused);
        state.counters["incomplete_acks"] = static_cast<double>(incomplete);
        state.counters["driver_cpu_per_frame_over_memcpy"] = perFrame(cpu.DriverSeconds());
        state.counters["cpu_per_frame_over_memcpy"] = perFrame(cpu.ProcessSeconds());
        state.counters["memcpy_ms"] = memcpySeconds * 1e3;
        state.counters["memcpy_cold_ms"] = coldMemcpySeconds * 1e3;
        state.counters["driver_idle_cpu_ms_per_second"] = idleMsPerSecond;
        stages.Report(state, cpu.DriverSeconds(), 0.0, delivered, memcpySeconds,
                      coldMemcpySeconds);
        steady.Report(state, delivered);
        state.counters["sequence_end_event"] = g_sequenceEnd.load();
        state.counters["load_threads"] = loadThreads;
    }
    load.reset();
    state.SetBytesProcessed(static_cast<int64_t>(g_images.load()) * static_cast<int64_t>(kFrameBytes));
    destroy(detector);
    panel->Reset();
}

void BM_Memcpy(benchmark::State& state) { MemcpyFrame(state, kFrameBytes); }
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The driver is a plug-in: this program's code is the client's and the
    // simulators'.
    CountProgramAsOutside();
    g_withLoad = TakeLoadFlag(argc, argv);
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--frames=", 9) == 0) g_frames = std::clamp(std::atoi(argv[i] + 9), 1, kMostFrames);
        else if (std::strcmp(argv[i], "--keep-workdir") == 0) g_keepWorkDir = true;
        else if (std::strncmp(argv[i], "--interval=", 11) == 0)
            g_intervalMs = static_cast<uint16_t>(std::clamp(std::atoi(argv[i] + 11), 0, 0xFFFF));
        else rest.push_back(argv[i]);
    }
    benchmark::RegisterBenchmark("BM_Q2ImagePath/idle", BM_Q2ImagePath, false)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    if (g_withLoad)
        benchmark::RegisterBenchmark("BM_Q2ImagePath/loaded", BM_Q2ImagePath, true)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return g_failed ? 1 : 0;
}
