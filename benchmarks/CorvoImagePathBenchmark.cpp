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
//   allocs_per_frame, minor_faults_per_frame  heap allocations (operator
//                              new) and minor page faults per frame of the
//                              whole process less the benchmark's thread
// Runs: loss 0 and loss 1 %. Each measure follows as many frames (at most
// 255) streamed the same way, unmeasured: the steady state, in which the
// memory the stream keeps reusing has been made and touched.
//
// End to end (BM_CorvoEndToEnd): Corvo_V1.so loaded as a client loads it,
// created through its exports on such a work directory, connected through
// Cmd_Connect and the scan answer, and SimCalibration recording nothing:
// each frame goes through the packet path, the composer, the frame slot, the
// acquisition mode, the calibration plug-in, the image return and the
// client's callback (event 1001). Loss 0: one long continuous acquisition
// (Cmd_ForceContinuousAcq) of ack-paced frames 33 ms apart (30 frames a
// second); loss 1 %: a soft acquisition
// (Cmd_StartAcq) of as many frames, as fast as the driver acknowledges them,
// whose lost packets are asked for again (a sequence asks for nothing). Its counters: frames_per_second (images to
// the client per second, from the command to the last image),
// frames_recovered_ratio (images / frames streamed), frames_reported_lost
// (complete frames the driver could not keep and reported to the client,
// event 1011), and the two CPU ratios above, the driver's and the plug-ins'
// threads apart from the whole process.
//
// Each run is "idle"; with `--load` each runs once more as "loaded", two
// busy threads per core (BackgroundLoad.h, started here at the benchmark's
// own priority) running through it, their CPU time left out of the ratios.
// `--frames=N` sets the frames of each run (default 100); `--keep-workdir`
// leaves the work directory (with Detector.log) and prints its path.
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

#include "benchmarks/BackgroundLoad.h"
#include "benchmarks/ImagePathRun.h"
#include "benchmarks/MemcpyBaseline.h"
#include "benchmarks/SteadyStateCounters.h"
#include "catalogue/CatalogueIds.h"
#include "detector/DetectorExports.h"
#include "fpd/FpdDeviceInfo.h"
#include "fpd/IDetector.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/q2/common/AcquireImgMode.h"
#include "fpd/IFpdConnection.h"
#include "framework/attributes/AttrValue.h"
#include "framework/plugins/SysDll.h"
#include "platform/clock/TickClock.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "sim/connection/SimConnectionControl.h"
#include "sim/corvopanel/SimCorvoPanelControl.h"

using namespace simcorvo;
using namespace imagepath;

namespace {

constexpr int32_t kProduct = 45;
constexpr size_t kFrameBytes = 3072u * 3072u * 2u;
constexpr uint32_t kAckTimeoutMs = 3000;
constexpr int32_t kMostFrames = 10000;
/// The most unmeasured frames before each measure (the steady state).
constexpr int32_t kWarmUpFrames = 255;
int32_t g_frames = 100;
bool g_keepWorkDir = false;
bool g_withLoad = false;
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
        NoteDeliveryThread();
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

/// The panel as product 45 on the soft trigger, its frames ack-paced and
/// losing packets at `lossRate`; its user block's fields.
SimCorvoFields SetUpPanel(ISimCorvoPanelControl& panel, double lossRate)
{
    panel.Reset();
    SimCorvoFields fields = panel.Fields(SimCorvoBlock::User);
    fields.productNo = kProduct;
    fields.triggerMode = 2;
    panel.SetFields(SimCorvoBlock::Both, fields);
    SimCorvoSettings settings = panel.Settings();
    settings.ackPaced = true;
    settings.ackTimeoutMs = kAckTimeoutMs;
    settings.lossRate = lossRate;
    settings.lossSeed = 45;
    settings.maxLogEntries = 1000;
    panel.SetSettings(settings);
    return fields;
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

void BM_CorvoImagePath(benchmark::State& state, double lossRate, bool loaded)
{
    sysutil::sysdll sim;
    sim.Load("SimConnection.so");
    auto findPanel = reinterpret_cast<SimCorvoPanelControlFn>(sim.Symbol(kSimCorvoPanelControlExport));
    ISimCorvoPanelControl* panel = findPanel != nullptr ? findPanel() : nullptr;
    auto receiveCpu =
        reinterpret_cast<SimConnectionReceiveCpuSecondsFn>(sim.Symbol(kSimConnectionReceiveCpuSecondsExport));
    if (panel == nullptr || receiveCpu == nullptr) {
        Fail(state, "SimConnection lacks the Corvo panel's control");
        return;
    }
    SetUpPanel(*panel, lossRate);

    ScratchWorkDir dir("bench_corvo", ConfigIni(), g_keepWorkDir);
    CountingMode* mode = nullptr;
    BenchCorvo* detector = Attach(dir.Path(), mode);
    if (detector == nullptr) {
        Fail(state, "the Corvo object could not be made or attached");
        return;
    }

    std::unique_ptr<BackgroundLoad> load;
    if (loaded) load = std::make_unique<BackgroundLoad>();
    const double memcpySeconds = MemcpySeconds(kFrameBytes);
    const double coldMemcpySeconds = MemcpyColdSeconds(kFrameBytes);
    CpuSplit cpu([panel] { return panel->ThreadCpuSeconds(); }, load.get());
    // No calibration here: the acquisition mode takes the assembled frames.
    StageSplit stages({receiveCpu, nullptr, nullptr});
    SteadyStateCounters steady;
    {
        // The steady state: frames first, unmeasured.
        SimCorvoFrameJob job;
        job.imageKind = 0x22;
        const int32_t warmUp = std::min(g_frames, kWarmUpFrames);
        panel->StreamFrames(job, static_cast<uint32_t>(warmUp), 0);
        WaitUntil([&] { return mode->frames.load() >= warmUp; }, std::chrono::seconds(30 + warmUp));
        WaitUntil([&] { return !panel->HeldFrame().held; }, std::chrono::seconds(5));
    }
    const double idleMsPerSecond = IdleDriverCpuMsPerSecond(cpu, 2.0);
    for (auto _ : state) {
        panel->ClearLog();
        mode->frames = 0;
        steady.Start();
        cpu.Start();
        stages.Start();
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
        stages.Stop();
        cpu.Stop();
        steady.Stop();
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
        state.counters["memcpy_cold_ms"] = coldMemcpySeconds * 1e3;
        state.counters["driver_idle_cpu_ms_per_second"] = idleMsPerSecond;
        stages.Report(state, cpu.DriverSeconds(), 0.0, delivered, memcpySeconds,
                      coldMemcpySeconds);
        steady.Report(state, delivered);
        const std::vector<std::string> violations = panel->Violations();
        state.counters["violations"] = static_cast<double>(violations.size());
        if (!violations.empty()) state.SetLabel(violations.front());
        state.counters["load_threads"] = load ? static_cast<double>(load->Threads()) : 0.0;
        if (delivered == 0) Fail(state, "no frame reached the mode");
    }
    load.reset();
    state.SetBytesProcessed(mode->frames.load() * static_cast<int64_t>(kFrameBytes));
    DestroyDetectorT<BenchCorvo>(detector);
    panel->Reset();
}

// --- End to end -------------------------------------------------------------

/// The continuous run's frame interval: 30 frames a second.
constexpr uint32_t kSequenceIntervalMs = 33;
constexpr int32_t kEvtScanRequest = 8;
constexpr int32_t kEvtImage = 1001;
constexpr int32_t kEvtImageAbandoned = 1011;
constexpr const char* kRemoteIp = "192.168.8.40";

/// What the client's callback saw (the driver's threads write, the
/// benchmark's thread reads).
struct ClientView {
    std::atomic<int64_t> images{0};
    std::atomic<int64_t> abandoned{0};
    std::atomic<int64_t> lastImageNs{0};
    std::atomic<bool> scanRequested{false};
    std::atomic<int32_t> connectEnd{0};
    std::atomic<int32_t> acquisitionEnds{0}; ///< end events of Cmd_StartAcq and Cmd_ForceContinuousAcq
};
ClientView g_client;

void OnClientEvent(int32_t, int32_t eventId, int32_t, const char*, int32_t param1, int32_t, int32_t, void*)
{
    if (eventId == kEvtImage) {
        NoteDeliveryThread();
        g_client.lastImageNs.store(SteadyNs());
        g_client.images.fetch_add(1);
    } else if (eventId == kEvtImageAbandoned) {
        g_client.abandoned.fetch_add(1);
    } else if (eventId == kEvtScanRequest) {
        g_client.scanRequested = true;
    } else if (eventId >= 4 && eventId <= 6 && param1 == ids::Cmd_Connect) {
        g_client.connectEnd = eventId;
    } else if (eventId >= 4 && eventId <= 6 && (param1 == ids::Cmd_StartAcq || param1 == ids::Cmd_ForceContinuousAcq)) {
        g_client.acquisitionEnds.fetch_add(1);
    }
}

/// Cmd_Connect with the client's scan answer; true once it succeeded.
bool ConnectAsAClient(IDetector& detector, const std::string& serial)
{
    g_client.scanRequested = false;
    g_client.connectEnd = 0;
    if (detector.Invoke(ids::Cmd_Connect, nullptr, 0) != 1 ||
        !WaitUntil([] { return g_client.scanRequested.load(); }, std::chrono::seconds(10)))
        return false;
    FpdDeviceInfo found{};
    found.productNo = kProduct;
    std::copy(serial.begin(), serial.end(), found.serialNumber);
    std::copy(kRemoteIp, kRemoteIp + std::strlen(kRemoteIp), found.remoteIp);
    detector.OnDeviceFound(&found);
    return WaitUntil([] { return g_client.connectEnd.load() != 0; }, std::chrono::seconds(60)) &&
           g_client.connectEnd.load() == 4;
}

void BM_CorvoEndToEnd(benchmark::State& state, double lossRate, bool loaded)
{
    sysutil::sysdll sim;
    sysutil::sysdll calibration;
    sysutil::sysdll corvo;
    sim.Load("SimConnection.so");
    calibration.Load("SimCalibration.so");
    corvo.Load("Corvo_V1.so");
    auto findPanel = reinterpret_cast<SimCorvoPanelControlFn>(sim.Symbol(kSimCorvoPanelControlExport));
    auto findCalibration = reinterpret_cast<SimCalibrationControlFn>(calibration.Symbol(kSimCalibrationControlExport));
    auto create = reinterpret_cast<CreateDetectorObjFn>(corvo.Symbol("CreateDetectorObj"));
    auto destroy = reinterpret_cast<DestroyDetectorObjFn>(corvo.Symbol("DestroyDetectorObj"));
    ISimCorvoPanelControl* panel = findPanel != nullptr ? findPanel() : nullptr;
    auto receiveCpu =
        reinterpret_cast<SimConnectionReceiveCpuSecondsFn>(sim.Symbol(kSimConnectionReceiveCpuSecondsExport));
    if (panel == nullptr || findCalibration == nullptr || create == nullptr || destroy == nullptr ||
        receiveCpu == nullptr) {
        Fail(state, "the plug-ins lack their exports");
        return;
    }
    const SimCorvoFields fields = SetUpPanel(*panel, lossRate);
    SimCorvoAcquisition plan = panel->Acquisition();
    plan.frames = static_cast<uint32_t>(g_frames); // of the soft acquisition
    plan.frameGapMs = 0;
    plan.sequenceIntervalMs = kSequenceIntervalMs;
    panel->SetAcquisition(plan);

    ScratchWorkDir dir("bench_corvo_e2e", ConfigIni(), g_keepWorkDir);
    IDetector* detector = create(dir.Path().c_str(), &OnClientEvent, 1);
    if (detector == nullptr) {
        Fail(state, "Corvo_V1 could not be created");
        return;
    }
    // SimCalibration records nothing and has its frame buffers made before
    // the stream, as a real plug-in has its own: the measure is of the driver.
    ISimCalibrationControl* cali = nullptr;
    if (ConnectAsAClient(*detector, fields.serial) && (cali = findCalibration(nullptr)) != nullptr) {
        cali->SetFrameRecordLimit(0);
        cali->ReadyFrameBuffers(4);
    } else {
        destroy(detector);
        Fail(state, "the connect failed, or no calibration plug-in");
        return;
    }

    const bool sequence = lossRate == 0.0;
    std::unique_ptr<BackgroundLoad> load;
    if (loaded) load = std::make_unique<BackgroundLoad>();
    const double memcpySeconds = MemcpySeconds(kFrameBytes);
    const double coldMemcpySeconds = MemcpyColdSeconds(kFrameBytes);
    CpuSplit cpu([panel] { return panel->ThreadCpuSeconds(); }, load.get());
    StageSplit stages({receiveCpu, [cali] { return cali->PlugInCpuSeconds(); }, [cali] { return cali->SinkCpuSeconds(); }});
    SteadyStateCounters steady;
    {
        // The steady state: an acquisition of the same kind first,
        // unmeasured.
        const int32_t warmUp = std::min(g_frames, kWarmUpFrames);
        g_client.images = 0;
        FpdParam count{};
        count.kind = FpdParamKind_Value;
        count.value = MakeIntValue(warmUp);
        SimCorvoAcquisition shortPlan = plan;
        shortPlan.frames = static_cast<uint32_t>(warmUp);
        panel->SetAcquisition(shortPlan);
        const int32_t taken = sequence ? detector->Invoke(ids::Cmd_ForceContinuousAcq, &count, 1)
                                       : detector->Invoke(ids::Cmd_StartAcq, nullptr, 0);
        const int32_t endsBefore = g_client.acquisitionEnds.load();
        if (taken == 1) WaitUntil([&] { return g_client.images.load() >= warmUp; }, std::chrono::seconds(30 + warmUp));
        if (sequence) detector->Invoke(ids::Cmd_StopAcq, nullptr, 0);
        if (taken == 1)
            WaitUntil([&] { return g_client.acquisitionEnds.load() > endsBefore; }, std::chrono::seconds(10));
        WaitUntil([&] { return !panel->HeldFrame().held; }, std::chrono::seconds(5));
        panel->SetAcquisition(plan);
    }
    const double idleMsPerSecond = IdleDriverCpuMsPerSecond(cpu, 2.0);
    for (auto _ : state) {
        panel->ClearLog();
        g_client.images = 0;
        g_client.abandoned = 0;
        g_client.lastImageNs = 0;
        steady.Start();
        cpu.Start();
        stages.Start();
        const int64_t startNs = SteadyNs();
        FpdParam count{};
        count.kind = FpdParamKind_Value;
        count.value = MakeIntValue(g_frames);
        const int32_t taken = sequence ? detector->Invoke(ids::Cmd_ForceContinuousAcq, &count, 1)
                                       : detector->Invoke(ids::Cmd_StartAcq, nullptr, 0);
        if (taken != 1) {
            stages.Stop();
            cpu.Stop();
            steady.Stop();
            Fail(state, "the acquisition was refused");
            break;
        }
        // Every image at the client, or the last frame streamed and settled.
        int polls = 0;
        const auto done = [&] {
            if (g_client.images.load() >= g_frames) return true;
            if (++polls % 50 != 0) return false;
            std::set<uint16_t> numbers;
            for (const SimCorvoStreamedFrame& f : panel->StreamedFrames())
                if (f.stream == SimCorvoStream::Main) numbers.insert(f.frameNo);
            return static_cast<int32_t>(numbers.size()) >= g_frames && !panel->HeldFrame().held;
        };
        WaitUntil(done, std::chrono::seconds(30 + g_frames));
        WaitUntil([] { return g_client.images.load() >= g_frames; }, std::chrono::seconds(5));
        const int64_t endNs = std::max(g_client.lastImageNs.load(), startNs + 1);
        stages.Stop();
        cpu.Stop();
        steady.Stop();
        const double seconds = static_cast<double>(endNs - startNs) * 1e-9;
        state.SetIterationTime(seconds);

        std::set<uint16_t> streamed;
        for (const SimCorvoStreamedFrame& f : panel->StreamedFrames())
            if (f.stream == SimCorvoStream::Main) streamed.insert(f.frameNo);
        const int64_t delivered = g_client.images.load();
        const auto perFrame = [&](double value) { return PerFrameOverMemcpy(value, delivered, memcpySeconds); };
        state.counters["frames_per_second"] = static_cast<double>(delivered) / seconds;
        state.counters["frames_recovered_ratio"] =
            static_cast<double>(delivered) / static_cast<double>(std::max<size_t>(streamed.size(), 1));
        state.counters["frames_reported_lost"] = static_cast<double>(g_client.abandoned.load());
        state.counters["rerequests_per_frame"] =
            static_cast<double>(panel->ReRequests().size()) / static_cast<double>(std::max<int64_t>(delivered, 1));
        state.counters["driver_cpu_per_frame_over_memcpy"] = perFrame(cpu.DriverSeconds());
        state.counters["cpu_per_frame_over_memcpy"] = perFrame(cpu.ProcessSeconds());
        state.counters["memcpy_ms"] = memcpySeconds * 1e3;
        state.counters["memcpy_cold_ms"] = coldMemcpySeconds * 1e3;
        state.counters["driver_idle_cpu_ms_per_second"] = idleMsPerSecond;
        stages.Report(state, cpu.DriverSeconds(), 0.0, delivered, memcpySeconds,
                      coldMemcpySeconds);
        steady.Report(state, delivered);
        const std::vector<std::string> violations = panel->Violations();
        state.counters["violations"] = static_cast<double>(violations.size());
        if (!violations.empty()) state.SetLabel(violations.front());
        state.counters["load_threads"] = load ? static_cast<double>(load->Threads()) : 0.0;
        if (delivered == 0) Fail(state, "no image reached the client");
        // The sequence runs on until the panel's end or a stop.
        if (sequence) detector->Invoke(ids::Cmd_StopAcq, nullptr, 0);
    }
    load.reset();
    state.SetBytesProcessed(g_client.images.load() * static_cast<int64_t>(kFrameBytes));
    destroy(detector);
    panel->Reset();
}

void BM_Memcpy(benchmark::State& state) { MemcpyFrame(state, kFrameBytes); }
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

} // namespace

void Register(const std::string& name, void (*run)(benchmark::State&, double, bool), double loss, bool loaded)
{
    benchmark::RegisterBenchmark((name + (loaded ? "/loaded" : "/idle")).c_str(), run, loss, loaded)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
    g_withLoad = TakeLoadFlag(argc, argv);
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--frames=", 9) == 0) g_frames = std::clamp(std::atoi(argv[i] + 9), 1, kMostFrames);
        else if (std::strcmp(argv[i], "--keep-workdir") == 0) g_keepWorkDir = true;
        else rest.push_back(argv[i]);
    }
    for (const bool loaded : {false, true}) {
        if (loaded && !g_withLoad) break;
        Register("BM_CorvoImagePath/loss0", BM_CorvoImagePath, 0.0, loaded);
        Register("BM_CorvoImagePath/loss1", BM_CorvoImagePath, 0.01, loaded);
        Register("BM_CorvoEndToEnd/continuous_loss0", BM_CorvoEndToEnd, 0.0, loaded);
        Register("BM_CorvoEndToEnd/soft_loss1", BM_CorvoEndToEnd, 0.01, loaded);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return g_failed ? 1 : 0;
}
