// soak_reconnect: does reconnecting grow memory? Each driver plug-in
// (Brisa, Corvo_V1, Q1) is loaded by name on a copy of its sample work
// directory (samples/), on its simulated panel with SimCalibration, and runs
// N cycles of Cmd_Connect, one exposure (Cmd_StartAcq, until its image came)
// and Cmd_Disconnect, one detector object throughout. It prints the
// process's resident memory (/proc/self/statm) after cycle 10 and after the
// last, the difference and the seconds the cycles took; a driver whose
// frame memory stays with the process after each connection grows by a few
// frames' worth per cycle.
//
// SimCalibration keeps no frames (its record of the first frames it
// corrects, for tests, is set to none after each connect), so that the
// figures are the driver's. The connect's scan request (event 8) is answered
// at once with the panel the sample names, so that a connect does not wait
// out the scan. The disconnect follows the image without waiting for the
// exposure's end: a Corvo exposure ends about 3 s after its image, which the
// disconnect cuts.
//
// A plain program, not a test: `--cycles=N` (default 200, at least 11),
// `--only=TEXT` runs the drivers whose name holds TEXT ("brisa", "corvo",
// "q1"). It returns 1 when a cycle failed.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "benchmarks/ImagePathRun.h"
#include "catalogue/CatalogueIds.h"
#include "fpd/FpdDeviceInfo.h"
#include "fpd/IDetector.h"
#include "framework/plugins/SysDll.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "sim/corvopanel/SimCorvoPanelControl.h"
#include "sim/q1panel/SimQ1PanelControl.h"
#include "sim/q2panel/SimQ2PanelControl.h"

using imagepath::ScratchWorkDir;
using imagepath::WaitUntil;

namespace {

constexpr int32_t kEvtScanRequest = 8;
constexpr int32_t kEvtImage = 1001;
constexpr int32_t kFirstMeasuredCycle = 10;

/// What the client's callback saw (written by the driver's threads).
struct ClientView {
    std::atomic<int64_t> images{0};
    std::atomic<int64_t> scanRequests{0};
    std::mutex mutex;
    std::vector<int32_t> endsOfCommand; ///< command id of each end (events 4, 5, 6)
    std::vector<int32_t> endEvents;

    /// The last end of `command` after the first `skip` ends: its event, or 0.
    int32_t EndOf(int32_t command, size_t skip)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = skip; i < endsOfCommand.size(); ++i)
            if (endsOfCommand[i] == command) return endEvents[i];
        return 0;
    }
    size_t Ends()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return endsOfCommand.size();
    }
};
ClientView g_client;

void OnEvent(int32_t, int32_t eventId, int32_t, const char*, int32_t param1, int32_t, int32_t, void*)
{
    if (eventId == kEvtImage) {
        g_client.images.fetch_add(1);
    } else if (eventId == kEvtScanRequest) {
        g_client.scanRequests.fetch_add(1);
    } else if (eventId >= 4 && eventId <= 6) {
        std::lock_guard<std::mutex> lock(g_client.mutex);
        g_client.endsOfCommand.push_back(param1);
        g_client.endEvents.push_back(eventId);
    }
}

double ResidentMb()
{
    std::ifstream statm("/proc/self/statm");
    long long size = 0;
    long long resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void CopyText(const char* text, size_t capacity, char* into)
{
    std::memset(into, 0, capacity);
    std::memcpy(into, text, std::min(std::strlen(text), capacity - 1));
}

struct Driver {
    const char* name;
    const char* sample; ///< folder under samples/
    /// The device a scan finds now: the simulated panel the sample names,
    /// first back to a new panel when `reset`.
    FpdDeviceInfo (*panel)(sysutil::sysdll& sim, bool reset);
};

FpdDeviceInfo Q2Panel(sysutil::sysdll& sim, bool reset)
{
    FpdDeviceInfo found{};
    auto find = reinterpret_cast<simq2::SimQ2PanelControlFn>(sim.Symbol(simq2::kSimQ2PanelControlExport));
    if (simq2::ISimQ2PanelControl* panel = find != nullptr ? find() : nullptr) {
        if (reset) panel->Reset();
        const simq2::SimQ2Identity identity = panel->Identity();
        found.productNo = identity.productNo;
        CopyText(identity.serial.c_str(), sizeof found.serialNumber, found.serialNumber);
        CopyText("192.168.8.40", sizeof found.remoteIp, found.remoteIp);
    }
    return found;
}

FpdDeviceInfo CorvoPanel(sysutil::sysdll& sim, bool reset)
{
    FpdDeviceInfo found{};
    auto find =
        reinterpret_cast<simcorvo::SimCorvoPanelControlFn>(sim.Symbol(simcorvo::kSimCorvoPanelControlExport));
    if (simcorvo::ISimCorvoPanelControl* panel = find != nullptr ? find() : nullptr) {
        if (reset) panel->Reset();
        const simcorvo::SimCorvoFields fields = panel->Fields(simcorvo::SimCorvoBlock::User);
        found.productNo = fields.productNo;
        CopyText(fields.serial.c_str(), sizeof found.serialNumber, found.serialNumber);
        CopyText("192.168.8.40", sizeof found.remoteIp, found.remoteIp);
    }
    return found;
}

FpdDeviceInfo Q1Panel(sysutil::sysdll& sim, bool reset)
{
    FpdDeviceInfo found{};
    auto find = reinterpret_cast<simq1::SimQ1PanelControlFn>(sim.Symbol(simq1::kSimQ1PanelControlExport));
    if (simq1::ISimQ1PanelControl* panel = find != nullptr ? find() : nullptr) {
        if (reset) panel->Reset();
        const simq1::SimQ1Identity identity = panel->Identity();
        const std::vector<uint8_t> block = panel->Block(simq1::SimQ1Block::User);
        found.productNo = identity.productNo;
        CopyText(identity.serial.c_str(), sizeof found.serialNumber, found.serialNumber);
        if (block.size() >= 99) {
            const std::string ip = std::to_string(block[98]) + "." + std::to_string(block[97]) + "." +
                                   std::to_string(block[96]) + "." + std::to_string(block[95]);
            CopyText(ip.c_str(), sizeof found.remoteIp, found.remoteIp);
        }
        std::copy_n(block.begin(), std::min(block.size(), sizeof found.config), found.config);
    }
    return found;
}

constexpr Driver kDrivers[] = {
    {"Brisa", "q2-workdir", &Q2Panel},
    {"Corvo_V1", "corvo-workdir", &CorvoPanel},
    {"Q1", "q1-workdir", &Q1Panel},
};

/// Invokes `cmd` until the machine takes it; whether it was taken.
bool Start(IDetector& detector, int32_t cmd)
{
    return WaitUntil([&] { return detector.Invoke(cmd, nullptr, 0) == 1; }, std::chrono::seconds(10));
}

/// One cycle; empty when it went through, else what failed.
std::string Cycle(IDetector& detector, const Driver& driver, sysutil::sysdll& sim,
                  SimCalibrationControlFn findCalibration)
{
    const int64_t scans = g_client.scanRequests.load();
    size_t ends = g_client.Ends();
    if (!Start(detector, ids::Cmd_Connect)) return "the connect was refused";
    if (WaitUntil([&] { return g_client.scanRequests.load() > scans || g_client.EndOf(ids::Cmd_Connect, ends) != 0; },
                  std::chrono::seconds(10)) &&
        g_client.scanRequests.load() > scans) {
        const FpdDeviceInfo found = driver.panel(sim, false);
        detector.OnDeviceFound(&found);
    }
    if (!WaitUntil([&] { return g_client.EndOf(ids::Cmd_Connect, ends) != 0; }, std::chrono::seconds(60)) ||
        g_client.EndOf(ids::Cmd_Connect, ends) != 4)
        return "the connect failed";
    if (ISimCalibrationControl* calibration = findCalibration(nullptr)) calibration->SetFrameRecordLimit(0);

    const int64_t images = g_client.images.load();
    if (!Start(detector, ids::Cmd_StartAcq)) return "the exposure was refused";
    if (!WaitUntil([&] { return g_client.images.load() > images; }, std::chrono::seconds(30)))
        return "the exposure brought no image";

    ends = g_client.Ends();
    if (!Start(detector, ids::Cmd_Disconnect)) return "the disconnect was refused";
    if (!WaitUntil([&] { return g_client.EndOf(ids::Cmd_Disconnect, ends) != 0; }, std::chrono::seconds(60)) ||
        g_client.EndOf(ids::Cmd_Disconnect, ends) != 4)
        return "the disconnect failed";
    return {};
}

bool Soak(const Driver& driver, int32_t cycles)
{
    sysutil::sysdll sim;
    sysutil::sysdll calibration;
    sysutil::sysdll plugin;
    sim.Load("SimConnection.so");
    calibration.Load("SimCalibration.so");
    plugin.Load((std::string(driver.name) + ".so").c_str());
    auto create = reinterpret_cast<CreateDetectorObjFn>(plugin.Symbol("CreateDetectorObj"));
    auto destroy = reinterpret_cast<DestroyDetectorObjFn>(plugin.Symbol("DestroyDetectorObj"));
    auto findCalibration =
        reinterpret_cast<SimCalibrationControlFn>(calibration.Symbol(kSimCalibrationControlExport));
    if (create == nullptr || destroy == nullptr || findCalibration == nullptr) {
        std::printf("%-9s could not load its plug-ins\n", driver.name);
        return false;
    }
    driver.panel(sim, true);
    ScratchWorkDir dir("soak_reconnect",
                       ReadText(std::string(FPD_SOURCE_DIR "/samples/") + driver.sample + "/config.ini"), false);
    IDetector* detector = create(dir.Path().c_str(), &OnEvent, 1);
    if (detector == nullptr) {
        std::printf("%-9s could not be created\n", driver.name);
        return false;
    }
    const double before = ResidentMb();
    double atFirst = 0.0;
    std::string failure;
    int32_t done = 0;
    const auto start = std::chrono::steady_clock::now();
    auto firstMeasured = start;
    for (; done < cycles && failure.empty(); ++done) {
        failure = Cycle(*detector, driver, sim, findCalibration);
        if (done + 1 == kFirstMeasuredCycle) {
            atFirst = ResidentMb();
            firstMeasured = std::chrono::steady_clock::now();
        }
    }
    const auto end = std::chrono::steady_clock::now();
    const double atLast = ResidentMb();
    destroy(detector);
    const double seconds = std::chrono::duration<double>(end - start).count();
    const double measuredSeconds = std::chrono::duration<double>(end - firstMeasured).count();
    if (!failure.empty()) {
        std::printf("%-9s cycle %d: %s (resident %.1f MB)\n", driver.name, done, failure.c_str(), atLast);
        return false;
    }
    std::printf("%-9s %7d %12.1f %12.1f %12.1f %+10.1f %10.1f %12.3f\n", driver.name, cycles, before, atFirst, atLast,
                atLast - atFirst, seconds, measuredSeconds / (cycles - kFirstMeasuredCycle));
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int32_t cycles = 200;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--cycles=", 9) == 0) cycles = std::atoi(argv[i] + 9);
        else if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
        else cycles = 0;
        if (cycles <= kFirstMeasuredCycle) {
            std::fprintf(stderr, "usage: %s [--cycles=N (more than %d)] [--only=TEXT]\n", argv[0],
                         kFirstMeasuredCycle);
            return 2;
        }
    }
    std::transform(only.begin(), only.end(), only.begin(), [](unsigned char c) { return std::tolower(c); });
    std::printf("soak_reconnect: %d cycles of connect, one exposure, disconnect; resident memory in MB\n", cycles);
    std::printf("%-9s %7s %12s %12s %12s %10s %10s %12s\n", "driver", "cycles", "before", "after_10", "after_all",
                "growth", "seconds", "s_per_cycle");
    bool allGood = true;
    for (const Driver& driver : kDrivers) {
        std::string name = driver.name;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (!only.empty() && name.find(only) == std::string::npos) continue;
        allGood = Soak(driver, cycles) && allGood;
    }
    return allGood ? 0 : 1;
}
