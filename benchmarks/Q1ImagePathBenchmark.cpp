// The whole Q1 image path, end to end: Q1.so on the simulated Q1 panel as
// product 48 (3072 x 3072, 16-bit, 18432 packets of 1024 bytes),
// SimConnection and a SimCalibration that records no frame. Each frame goes
// through the packet path, the composer, the retransfer of lost packets, the
// calibration plug-in and the client callback. Three runs:
//   continuous   one continuous acquisition without loss, the panel sending
//                its frames back to back (or every `--interval=MS`)
//   single_loss  single acquisitions one after another, each packet lost at
//                random (1 %, seeded) on every sending, resends included;
//                Cfg_RetransferCount 3
//   cxp_continuous  one continuous acquisition of product 12 (1024 x 1024)
//                behind the frame grabber: Q1.so on FennlinkCXP.so, the
//                frame-grabber library stand-in with the simulated Q1 panel
//                of this program behind it sending whole frames every
//                `--cxp-interval=MS` (33 by default). FennlinkCXP hands the
//                grabber's buffer on without a copy; the driver copies it
//                once. Its counters: frames_per_second, frames_dropped (the
//                panel's frames that became no image: the camera stopped, or
//                the driver not waiting for one) and the two cpu ratios, on
//                a memcpy of its own frame (and BM_Memcpy/1024x1024)
// Reported beside a memcpy of one frame measured in the same run and the
// same conditions (thread CPU time, the best of ten), and BM_Memcpy:
//   frames_per_second          images delivered (event 1001) per second
//   frames_recovered_ratio     images delivered complete / frames asked for:
//                              complete when the first and the last pixel of
//                              every packet are the panel's for that frame
//   frames_lost                frames asked for (continuous: the span of
//                              panel frame numbers delivered) not delivered
//   retransfer_requests_per_frame  0x24 requests the panel took, per frame
//   packets_resent_per_frame   packets the panel sent again, per frame
//   driver_cpu_per_frame_over_memcpy  CPU time per frame of the driver's and
//                              the plug-ins' threads / one frame memcpy
//                              (ImagePathRun.h: the process less the panel's
//                              thread, the benchmark's thread, the load and
//                              the client's pixel check)
//   cpu_per_frame_over_memcpy  process CPU time per frame / one frame memcpy
//                              (the panel building its frames included)
//   memcpy_ms                  the memcpy of one frame
//   allocs_per_frame, minor_faults_per_frame  heap allocations (operator
//                              new) and minor page faults per frame of the
//                              whole process less the benchmark's thread
// Each measure follows as many frames (at most 255) taken the same way,
// unmeasured: the steady state, in which the memory the stream keeps reusing
// has been made and touched. `--frames=N` sets the frames of each run (default 100 continuous, 1000
// single); `--load` adds both runs under two busy threads per core;
// `--keep-workdir` leaves the work directory (with Detector.log).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/BackgroundLoad.h"
#include "benchmarks/ImagePathRun.h"
#include "benchmarks/MemcpyBaseline.h"
#include "benchmarks/SteadyStateCounters.h"
#include "catalogue/CatalogueIds.h"
#include "fpd/FpdDeviceInfo.h"
#include "fpd/FpdImageDesc.h"
#include "fpd/IDetector.h"
#include "framework/attributes/AttrValue.h"
#include "framework/plugins/SysDll.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "sim/connection/SimConnectionControl.h"
#include "sim/connection/SimPanelRegistry.h"
#include "sim/kyfg/KyfgSimControl.h"
#include "sim/q1panel/SimQ1PanelControl.h"

using namespace simq1;
using namespace imagepath;

namespace {

constexpr int32_t kProduct = 48;
constexpr uint32_t kWidth = 3072;
constexpr uint32_t kHeight = 3072;
constexpr uint32_t kPixelsPerPacket = 512;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 2u;
constexpr int32_t kEvtScanRequest = 8;
constexpr int32_t kEvtImage = 1001;
constexpr double kLossRate = 0.01;
/// The user block's trigger mode byte: software trigger.
constexpr size_t kTriggerByte = 58;
constexpr uint8_t kTriggerSoft = 2;

int32_t g_frames = 0; // 0: each run's default
/// The most unmeasured frames before each measure (the steady state).
constexpr int32_t kWarmUpFrames = 255;
uint32_t g_intervalMs = 1;
uint32_t g_cxpIntervalMs = 33;
constexpr int32_t kCxpProduct = 12;
constexpr size_t kCxpFrameBytes = size_t{1024} * 1024 * 2u;
bool g_withLoad = false;
bool g_keepWorkDir = false;
bool g_failed = false;

// Written by the driver's threads, read by the benchmark thread.
std::atomic<int64_t> g_images{0};
std::atomic<int64_t> g_complete{0};
std::atomic<int32_t> g_firstFrameNo{-1};
std::atomic<int32_t> g_lastFrameNo{-1};
std::atomic<int64_t> g_checkNanos{0};
std::atomic<bool> g_scanRequested{false};
std::atomic<int32_t> g_taskEnd{0};
std::atomic<int32_t> g_taskEndCmd{0};

void Fail(benchmark::State& state, const char* why)
{
    g_failed = true;
    state.SkipWithError(why);
}

int32_t FrameNoOf(const FpdImageDesc& desc)
{
    for (int32_t i = 0; desc.properties != nullptr && i < desc.propertyCount; ++i)
        if (desc.properties[i].id == ids::Enm_ImageTag_FrameNo) return desc.properties[i].value.intValue;
    return -1;
}

/// Whether the image is frame `frameNo` of the panel in every packet: the
/// first and the last pixel of each packet (a packet never received leaves
/// an older frame's pixels there).
bool IsWholePanelFrame(const FpdImageDesc& desc, int32_t frameNo)
{
    if (desc.pixels == nullptr || desc.width != static_cast<int32_t>(kWidth) ||
        desc.height != static_cast<int32_t>(kHeight) || frameNo < 0)
        return false;
    const auto frame = static_cast<uint32_t>(frameNo);
    for (uint32_t first = 0; first < kWidth * kHeight; first += kPixelsPerPacket) {
        const uint32_t last = first + kPixelsPerPacket - 1;
        if (desc.pixels[first] != SimQ1ExpectedPixel(first % kWidth, first / kWidth, frame) ||
            desc.pixels[last] != SimQ1ExpectedPixel(last % kWidth, last / kWidth, frame))
            return false;
    }
    return true;
}

void OnImage(const FpdImageDesc& desc)
{
    NoteDeliveryThread();
    const double start = ThreadCpuSeconds();
    const int32_t frameNo = FrameNoOf(desc);
    if (IsWholePanelFrame(desc, frameNo)) g_complete.fetch_add(1);
    int32_t expected = -1;
    g_firstFrameNo.compare_exchange_strong(expected, frameNo);
    g_lastFrameNo = frameNo;
    g_checkNanos.fetch_add(static_cast<int64_t>((ThreadCpuSeconds() - start) * 1e9));
    g_images.fetch_add(1);
}

void OnEvent(int32_t, int32_t eventId, int32_t, const char*, int32_t param1, int32_t, int32_t dataLength, void* data)
{
    if (eventId == kEvtImage) {
        if (data != nullptr && dataLength == static_cast<int32_t>(sizeof(FpdImageDesc))) {
            FpdImageDesc desc;
            std::memcpy(&desc, data, sizeof desc);
            OnImage(desc);
        }
    } else if (eventId == kEvtScanRequest) {
        g_scanRequested = true;
    } else if (eventId >= 4 && eventId <= 6) {
        g_taskEndCmd = param1;
        g_taskEnd = eventId;
    }
}

void ResetCounts()
{
    g_images = 0;
    g_complete = 0;
    g_firstFrameNo = -1;
    g_lastFrameNo = -1;
    g_checkNanos = 0;
}

std::string PanelConfigIni()
{
    return "[System]\r\nCfg_ProductNo=" + std::to_string(kProduct) +
           "\r\nCfg_ConnImp=SimConnection\r\nCfg_CaliImp=SimCalibration\r\nCfg_LogLevel=2\r\n"
           "[Connection]\r\nCfg_HostIP=192.168.8.100\r\nCfg_HostPort=4000\r\nCfg_RemoteIP=192.168.8.40\r\n"
           "Cfg_USBConnStr=" +
           std::string(kSimQ1PanelName) +
           "\r\n[SDK]\r\nCfg_TimingOutput=0\r\nCfg_RetransferCount=3\r\nCfg_ImagePacketGapTimeout=500\r\n";
}

/// The panel as a broadcast scan finds it.
FpdDeviceInfo FoundPanel(const ISimQ1PanelControl& panel)
{
    FpdDeviceInfo found{};
    const SimQ1Identity identity = panel.Identity();
    const std::vector<uint8_t> block = panel.Block(SimQ1Block::User);
    found.productNo = identity.productNo;
    std::copy_n(identity.serial.begin(), std::min(identity.serial.size(), sizeof found.serialNumber - 1),
                found.serialNumber);
    const std::string ip = std::to_string(block[98]) + "." + std::to_string(block[97]) + "." +
                           std::to_string(block[96]) + "." + std::to_string(block[95]);
    std::copy_n(ip.begin(), std::min(ip.size(), sizeof found.remoteIp - 1), found.remoteIp);
    std::copy_n(block.begin(), std::min(block.size(), sizeof found.config), found.config);
    return found;
}

bool WaitTaskEnd(int32_t cmd, std::chrono::seconds limit)
{
    return WaitUntil([cmd] { return g_taskEnd.load() != 0 && g_taskEndCmd.load() == cmd; }, limit);
}

/// Invokes `cmd` (retrying while the machine still finishes the last
/// task): whether it was taken.
bool Start(IDetector* detector, int32_t cmd, FpdParam* params = nullptr, int32_t count = 0)
{
    g_taskEnd = 0;
    g_taskEndCmd = 0;
    return WaitUntil([&] { return detector->Invoke(cmd, params, count) == 1; }, std::chrono::seconds(5));
}

/// Connects `detector` (scan answered from `panel`); whether it became ready.
bool ConnectTo(IDetector* detector, const ISimQ1PanelControl& panel)
{
    g_scanRequested = false;
    if (!Start(detector, ids::Cmd_Connect) || !WaitUntil([] { return g_scanRequested.load(); }, std::chrono::seconds(10)))
        return false;
    const FpdDeviceInfo found = FoundPanel(panel);
    detector->OnDeviceFound(&found);
    return WaitTaskEnd(ids::Cmd_Connect, std::chrono::seconds(60)) && g_taskEnd == 4;
}

enum class RunKind { kContinuous, kSingleWithLoss };

/// The CPU counters of one measured stretch that delivered `delivered` images.
void SetCpuCounters(benchmark::State& state, const CpuSplit& cpu, const StageSplit& stages,
                    const SteadyStateCounters& steady, double checkSeconds, int64_t delivered, double memcpySeconds,
                    double coldMemcpySeconds, double idleMsPerSecond)
{
    state.counters["driver_idle_cpu_ms_per_second"] = idleMsPerSecond;
    steady.Report(state, delivered);
    stages.Report(state, cpu.DriverSeconds(checkSeconds), checkSeconds, delivered, memcpySeconds,
                  coldMemcpySeconds);
    state.counters["memcpy_cold_ms"] = coldMemcpySeconds * 1e3;
    state.counters["driver_cpu_per_frame_over_memcpy"] =
        PerFrameOverMemcpy(cpu.DriverSeconds(checkSeconds), delivered, memcpySeconds);
    state.counters["cpu_per_frame_over_memcpy"] =
        PerFrameOverMemcpy(cpu.ProcessSeconds() - checkSeconds, delivered, memcpySeconds);
    state.counters["memcpy_ms"] = memcpySeconds * 1e3;
}

/// Runs the frames of one measurement: the frames asked for.
int64_t RunFrames(benchmark::State& state, IDetector* detector, RunKind kind, int32_t frames)
{
    if (kind == RunKind::kContinuous) {
        // A count of N gives N images; 0 would run until stopped.
        const int32_t images = std::max(1, frames);
        FpdParam count{};
        count.kind = FpdParamKind_Value;
        count.value = MakeIntValue(images);
        if (!Start(detector, ids::Cmd_ForceContinuousAcq, &count, 1)) {
            Fail(state, "the continuous acquisition was refused");
            return 0;
        }
        if (!WaitTaskEnd(ids::Cmd_ForceContinuousAcq, std::chrono::seconds(30 + images)))
            Fail(state, "the continuous acquisition did not end");
        WaitUntil([images] { return g_images.load() >= images; }, std::chrono::seconds(5));
        return images;
    }
    for (int32_t i = 0; i < frames; ++i) {
        if (!Start(detector, ids::Cmd_ForceSingleAcq)) {
            Fail(state, "a single acquisition was refused");
            return i;
        }
        if (!WaitTaskEnd(ids::Cmd_ForceSingleAcq, std::chrono::seconds(60))) {
            Fail(state, "a single acquisition did not end");
            return i + 1;
        }
        // The image goes out on the output thread, perhaps after the end.
        WaitUntil([i] { return g_images.load() > i; }, std::chrono::seconds(2));
    }
    return frames;
}

void BM_Q1ImagePath(benchmark::State& state, RunKind kind, bool loaded)
{
    sysutil::sysdll sim;
    sysutil::sysdll calibration;
    sysutil::sysdll q1;
    sim.Load("SimConnection.so");
    calibration.Load("SimCalibration.so");
    q1.Load("Q1.so");
    auto findPanel = reinterpret_cast<SimQ1PanelControlFn>(sim.Symbol(kSimQ1PanelControlExport));
    auto findCalibration = reinterpret_cast<SimCalibrationControlFn>(calibration.Symbol(kSimCalibrationControlExport));
    auto create = reinterpret_cast<CreateDetectorObjFn>(q1.Symbol("CreateDetectorObj"));
    auto destroy = reinterpret_cast<DestroyDetectorObjFn>(q1.Symbol("DestroyDetectorObj"));
    auto receiveCpu =
        reinterpret_cast<SimConnectionReceiveCpuSecondsFn>(sim.Symbol(kSimConnectionReceiveCpuSecondsExport));
    if (findPanel == nullptr || findCalibration == nullptr || create == nullptr || destroy == nullptr ||
        receiveCpu == nullptr) {
        Fail(state, "the plug-ins lack their exports");
        return;
    }
    ISimQ1PanelControl* panel = findPanel();
    panel->Reset();
    SimQ1Identity identity = panel->Identity();
    identity.productNo = kProduct;
    panel->SetIdentity(identity);
    panel->SetBlockBytes(SimQ1Block::User, kTriggerByte, {kTriggerSoft});
    SimQ1Settings settings = panel->Settings();
    settings.maxLogEntries = 1000;
    panel->SetSettings(settings);

    ScratchWorkDir dir("bench_q1", PanelConfigIni(), g_keepWorkDir);
    IDetector* detector = create(dir.Path().c_str(), &OnEvent, 1);
    if (detector == nullptr) {
        Fail(state, "Q1 could not be created");
        return;
    }
    ISimCalibrationControl* cali = ConnectTo(detector, *panel) ? findCalibration(nullptr) : nullptr;
    if (cali == nullptr) {
        destroy(detector);
        Fail(state, "the connect failed");
        return;
    }
    cali->SetFrameRecordLimit(0);
    // The stand-in's frame buffers are made before the run, as a real
    // plug-in has its own ready: the measure is of the driver.
    cali->ReadyFrameBuffers(4);

    SimQ1ImagePlan plan;
    plan.imageAfterMs = 1;
    plan.sequenceIntervalMs = g_intervalMs;
    if (kind == RunKind::kSingleWithLoss) plan.lossRate = kLossRate;
    panel->SetImagePlan(plan);
    const int32_t frames = g_frames > 0 ? g_frames : (kind == RunKind::kContinuous ? 100 : 1000);

    std::unique_ptr<BackgroundLoad> load;
    if (loaded) load = std::make_unique<BackgroundLoad>();
    const double memcpySeconds = MemcpySeconds(kFrameBytes);
    const double coldMemcpySeconds = MemcpyColdSeconds(kFrameBytes);
    CpuSplit cpu([panel] { return panel->ThreadCpuSeconds(); }, load.get());
    StageSplit stages({receiveCpu, [cali] { return cali->PlugInCpuSeconds(); }, [cali] { return cali->SinkCpuSeconds(); }});
    SteadyStateCounters steady;
    // The steady state: frames taken the same way first, unmeasured.
    ResetCounts();
    RunFrames(state, detector, kind, std::min(frames, kWarmUpFrames));
    const double idleMsPerSecond = IdleDriverCpuMsPerSecond(cpu, 2.0);
    for (auto _ : state) {
        ResetCounts();
        const SimQ1ImageCounts before = panel->ImageCounts();
        steady.Start();
        cpu.Start();
        stages.Start();
        const auto start = std::chrono::steady_clock::now();
        const int64_t asked = RunFrames(state, detector, kind, frames);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stages.Stop();
        cpu.Stop();
        steady.Stop();
        state.SetIterationTime(seconds);

        const SimQ1ImageCounts after = panel->ImageCounts();
        const int64_t delivered = g_images.load();
        int64_t span = asked;
        if (kind == RunKind::kContinuous && g_firstFrameNo.load() >= 0)
            span = std::max<int64_t>(asked, g_lastFrameNo.load() - g_firstFrameNo.load() + 1);
        const double checkSeconds = static_cast<double>(g_checkNanos.load()) * 1e-9;
        const auto perAsked = [asked](double value) { return asked > 0 ? value / static_cast<double>(asked) : 0.0; };
        state.counters["frames_per_second"] = static_cast<double>(delivered) / seconds;
        state.counters["frames_recovered_ratio"] = perAsked(static_cast<double>(g_complete.load()));
        state.counters["frames_lost"] = static_cast<double>(std::max<int64_t>(0, span - delivered));
        state.counters["retransfer_requests_per_frame"] =
            perAsked(static_cast<double>(after.retransferRequests - before.retransferRequests));
        state.counters["packets_resent_per_frame"] =
            perAsked(static_cast<double>(after.packetsResent - before.packetsResent));
        SetCpuCounters(state, cpu, stages, steady, checkSeconds, delivered, memcpySeconds, coldMemcpySeconds, idleMsPerSecond);
    }
    load.reset();
    state.SetBytesProcessed(g_images.load() * static_cast<int64_t>(kFrameBytes));
    destroy(detector);
    panel->Reset();
}

std::string CxpConfigIni()
{
    // The host address is the one the panel's user block names: no write.
    return "[System]\r\nCfg_ProductNo=" + std::to_string(kCxpProduct) +
           "\r\nCfg_ConnImp=FennlinkCXP\r\nCfg_CaliImp=SimCalibration\r\nCfg_LogLevel=2\r\n"
           "[Connection]\r\nCfg_HostIP=192.168.8.100\r\nCfg_HostPort=32896\r\nCfg_RemoteIP=192.168.8.40\r\n"
           "[SDK]\r\nCfg_TimingOutput=0\r\n";
}

void BM_Q1CxpImagePath(benchmark::State& state, bool loaded)
{
    IKyfgSimControl* grabber = KyfgSimControl();
    grabber->Reset();
    // This program's own simulated panel, behind the grabber's mailbox.
    const std::shared_ptr<ISimPanel> device = ReachSimPanel(kSimQ1PanelName);
    auto* panel = dynamic_cast<ISimQ1PanelControl*>(device.get());
    if (panel == nullptr) {
        Fail(state, "no simulated Q1 panel in the program");
        return;
    }
    panel->Reset();
    panel->SetBlockBytes(SimQ1Block::User, kTriggerByte, {kTriggerSoft});
    SimQ1Settings settings = panel->Settings();
    settings.maxLogEntries = 1000;
    panel->SetSettings(settings);
    SimQ1ImagePlan plan;
    plan.frameGrabber = true;
    panel->SetImagePlan(plan);
    grabber->AttachPanel(device);

    sysutil::sysdll calibration;
    sysutil::sysdll q1;
    calibration.Load("SimCalibration.so");
    q1.Load("Q1.so");
    auto findCalibration = reinterpret_cast<SimCalibrationControlFn>(calibration.Symbol(kSimCalibrationControlExport));
    auto create = reinterpret_cast<CreateDetectorObjFn>(q1.Symbol("CreateDetectorObj"));
    auto destroy = reinterpret_cast<DestroyDetectorObjFn>(q1.Symbol("DestroyDetectorObj"));
    if (findCalibration == nullptr || create == nullptr || destroy == nullptr) {
        Fail(state, "the plug-ins lack their exports");
        grabber->Reset();
        return;
    }
    ScratchWorkDir dir("bench_q1_cxp", CxpConfigIni(), g_keepWorkDir);
    IDetector* detector = create(dir.Path().c_str(), &OnEvent, 1);
    ISimCalibrationControl* cali = detector != nullptr && ConnectTo(detector, *panel) ? findCalibration(nullptr) : nullptr;
    if (cali == nullptr) {
        if (detector != nullptr) destroy(detector);
        grabber->Reset();
        Fail(state, "the connect over FennlinkCXP failed");
        return;
    }
    cali->SetFrameRecordLimit(0);
    cali->ReadyFrameBuffers(4);
    plan.imageAfterMs = 1;
    plan.sequenceIntervalMs = g_cxpIntervalMs;
    panel->SetImagePlan(plan);
    const int32_t frames = g_frames > 0 ? g_frames : 100;

    std::unique_ptr<BackgroundLoad> load;
    if (loaded) load = std::make_unique<BackgroundLoad>();
    const double memcpySeconds = MemcpySeconds(kCxpFrameBytes);
    const double coldMemcpySeconds = MemcpyColdSeconds(kCxpFrameBytes);
    CpuSplit cpu([panel] { return panel->ThreadCpuSeconds(); }, load.get());
    // The frames come in on the grabber's callback thread.
    StageSplit stages({[grabber] { return grabber->FrameCallbackCpuSeconds(); },
                       [cali] { return cali->PlugInCpuSeconds(); }, [cali] { return cali->SinkCpuSeconds(); }});
    SteadyStateCounters steady;
    ResetCounts();
    RunFrames(state, detector, RunKind::kContinuous, std::min(frames, kWarmUpFrames));
    const double idleMsPerSecond = IdleDriverCpuMsPerSecond(cpu, 2.0);
    for (auto _ : state) {
        ResetCounts();
        const size_t offeredBefore = grabber->PanelFrames().offered;
        steady.Start();
        cpu.Start();
        stages.Start();
        const auto start = std::chrono::steady_clock::now();
        RunFrames(state, detector, RunKind::kContinuous, frames);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stages.Stop();
        cpu.Stop();
        steady.Stop();
        state.SetIterationTime(seconds);
        // The stop went out before the task ended: what the panel offered
        // up to here and did not become an image was dropped.
        const int64_t offered = static_cast<int64_t>(grabber->PanelFrames().offered - offeredBefore);
        const int64_t delivered = g_images.load();
        const double checkSeconds = static_cast<double>(g_checkNanos.load()) * 1e-9;
        state.counters["frames_per_second"] = static_cast<double>(delivered) / seconds;
        state.counters["frames_dropped"] = static_cast<double>(std::max<int64_t>(0, offered - delivered));
        SetCpuCounters(state, cpu, stages, steady, checkSeconds, delivered, memcpySeconds, coldMemcpySeconds, idleMsPerSecond);
    }
    load.reset();
    state.SetBytesProcessed(g_images.load() * static_cast<int64_t>(kCxpFrameBytes));
    destroy(detector);
    grabber->Reset();
    panel->Reset();
}

void BM_Memcpy(benchmark::State& state) { MemcpyFrame(state, kFrameBytes); }
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
void BM_MemcpyCxpFrame(benchmark::State& state) { MemcpyFrame(state, kCxpFrameBytes); }
BENCHMARK(BM_MemcpyCxpFrame)->Name("BM_Memcpy/1024x1024")->Unit(benchmark::kMillisecond);

void Register(const char* name, RunKind kind, bool loaded)
{
    benchmark::RegisterBenchmark(name, BM_Q1ImagePath, kind, loaded)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

void RegisterCxp(const char* name, bool loaded)
{
    benchmark::RegisterBenchmark(name, BM_Q1CxpImagePath, loaded)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv)
{
    // The driver is a plug-in: this program's code is the client's and the
    // simulators'.
    CountProgramAsOutside();
    g_withLoad = TakeLoadFlag(argc, argv);
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--frames=", 9) == 0) g_frames = std::clamp(std::atoi(argv[i] + 9), 1, 100000);
        else if (std::strcmp(argv[i], "--keep-workdir") == 0) g_keepWorkDir = true;
        else if (std::strncmp(argv[i], "--cxp-interval=", 15) == 0)
            g_cxpIntervalMs = static_cast<uint32_t>(std::clamp(std::atoi(argv[i] + 15), 1, 0xFFFF));
        else if (std::strncmp(argv[i], "--interval=", 11) == 0)
            g_intervalMs = static_cast<uint32_t>(std::clamp(std::atoi(argv[i] + 11), 1, 0xFFFF));
        else rest.push_back(argv[i]);
    }
    Register("BM_Q1ImagePath/continuous/idle", RunKind::kContinuous, false);
    Register("BM_Q1ImagePath/single_loss/idle", RunKind::kSingleWithLoss, false);
    RegisterCxp("BM_Q1ImagePath/cxp_continuous/idle", false);
    if (g_withLoad) {
        Register("BM_Q1ImagePath/continuous/loaded", RunKind::kContinuous, true);
        Register("BM_Q1ImagePath/single_loss/loaded", RunKind::kSingleWithLoss, true);
        RegisterCxp("BM_Q1ImagePath/cxp_continuous/loaded", true);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return g_failed ? 1 : 0;
}
