// soak_image_paths: is every frame accounted for? One short acquisition per
// protocol and fault, each driver plug-in loaded by name on its simulated
// panel with SimCalibration, and for each line the frames the panel sent,
// the images the client got, the frames recovered by a re-request, the
// frames the driver reported lost and the events that said so (1011 for each
// frame it could not keep; an acquisition that broke off, ending with event
// 5 or 6 and a code other than 29, for the frames it did not deliver; 1003,
// the no-image time-out, is shown beside them) and
//   frames_silently_lost = sent - delivered - reported lost
// which must be 0 (below 0: the driver reported more than it lost). The
// acquisition's end must match: a run that lost frames does not end as plain
// success (event 4). Sent: the frames the panel
// began (a re-send is not a frame); behind the frame grabber, the frames the
// grabber offered from the start up to the last one the driver handed to the
// calibration plug-in (told by its pixels): a counted stream ends there, and
// the frames after it came past the count before the stop reached the panel
// (shown as "past the count", not part of the stream).
//
// Protocols: Brisa (Q2, one sequence, Cmd_ForceContinuousAcq, ack-paced),
// Q1 (single acquisitions one after another, lost packets asked for again),
// Q1 over FennlinkCXP (a continuous acquisition of whole frames behind the
// frame-grabber stand-in; packet faults do not apply) and Corvo_V1 (one
// soft acquisition of all the frames, Cmd_StartAcq, ack-paced, lost packets
// asked for again). All on product 12 (1024 x 1024).
//
// Faults: none (the line the others are read against), 1 % and 5 % packet loss, packets swapped on the way, doubled, cut
// short, the link broken in the middle of a frame (and restored 300 ms
// later), every answer to the acquisition and re-request commands 800 ms
// late, a client callback that stalls 200 ms on each image, a calibration
// plug-in that keeps its frames for a second after the first image, and a
// busy thread per core (with 1 % loss).
//
// A plain program, not a test: it prints a table and returns 1 when a line
// lost a frame silently or ended with the wrong code. `--frames=N` (default
// 20) frames per line; `--only=TEXT` runs the lines whose name holds TEXT
// ("corvo", "loss5"); `--keep-workdir` leaves the work directories.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/BackgroundLoad.h"
#include "benchmarks/ImagePathRun.h"
#include "catalogue/CatalogueIds.h"
#include "fpd/FpdDeviceInfo.h"
#include "fpd/FpdImageDesc.h"
#include "fpd/FpdResult.h"
#include "fpd/IDetector.h"
#include "framework/attributes/AttrValue.h"
#include "framework/plugins/SysDll.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "sim/connection/SimPanelRegistry.h"
#include "sim/corvopanel/SimCorvoPanelControl.h"
#include "sim/kyfg/KyfgSimControl.h"
#include "sim/common/SimPixels.h"
#include "sim/q1panel/SimQ1Images.h"
#include "sim/q1panel/SimQ1PanelControl.h"
#include "sim/q2panel/SimQ2PanelControl.h"

using namespace imagepath;

namespace {

constexpr int32_t kProduct = 12;
constexpr const char* kRemoteIp = "192.168.8.40";
constexpr int32_t kEvtScanRequest = 8;
constexpr int32_t kEvtImage = 1001;
constexpr int32_t kEvtImageRetransferred = 1012;
constexpr int32_t kEvtAcquireTimeout = 1003;
constexpr int32_t kEvtImageAbandoned = 1011;
constexpr uint32_t kLateMs = 800;
constexpr uint32_t kStallMs = 200;
constexpr auto kLinkDownFor = std::chrono::milliseconds(300);
constexpr auto kCalibrationHeldFor = std::chrono::seconds(1);

int32_t g_frames = 20;
bool g_keepWorkDir = false;

enum class Fault { None, Loss1, Loss5, Reorder, Duplicate, Truncate, LinkDrop, Late, CallbackStall, CalibrationBehind, Load };

struct FaultRow {
    Fault fault;
    const char* name;
    bool packets; // a fault of image packets (not for whole frames)
};
constexpr FaultRow kFaults[] = {
    {Fault::None, "none", false},
    {Fault::Loss1, "loss1", true},
    {Fault::Loss5, "loss5", true},
    {Fault::Reorder, "reorder", true},
    {Fault::Duplicate, "duplicate", true},
    {Fault::Truncate, "truncate", true},
    {Fault::LinkDrop, "link_drop", false},
    {Fault::Late, "late_answers", false},
    {Fault::CallbackStall, "callback_stall", false},
    {Fault::CalibrationBehind, "calibration_behind", false},
    {Fault::Load, "load_loss1", false},
};

double LossOf(Fault fault)
{
    switch (fault) {
    case Fault::Loss1:
    case Fault::Load: return 0.01;
    case Fault::Loss5: return 0.05;
    default: return 0.0;
    }
}

// --- The client -------------------------------------------------------------

struct TaskEnd {
    int32_t event = 0;
    int32_t command = 0;
    int32_t code = 0;
};

/// What the client's callback saw (written by the driver's threads).
struct ClientView {
    std::atomic<int64_t> images{0};
    std::atomic<int64_t> abandoned{0};
    std::atomic<int64_t> timeouts{0};
    std::atomic<uint32_t> stallMs{0};
    std::atomic<bool> scanRequested{false};
    std::mutex mutex;
    std::vector<TaskEnd> ends;
    std::multiset<int32_t> frameNos;

    void Clear()
    {
        images = 0;
        abandoned = 0;
        timeouts = 0;
        stallMs = 0;
        scanRequested = false;
        std::lock_guard<std::mutex> lock(mutex);
        ends.clear();
        frameNos.clear();
    }
    std::vector<TaskEnd> Ends()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ends;
    }
    std::multiset<int32_t> FrameNos()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frameNos;
    }
    /// The last end of `command`, or none (event 0).
    TaskEnd LastEndOf(int32_t command)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = ends.rbegin(); it != ends.rend(); ++it)
            if (it->command == command) return *it;
        return {};
    }
    size_t EndsOf(int32_t command)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(
            std::count_if(ends.begin(), ends.end(), [command](const TaskEnd& e) { return e.command == command; }));
    }
};
ClientView g_client;
/// Behind the frame grabber: the frames it offered when the acquisition ended.
std::atomic<IKyfgSimControl*> g_grabberAtEnd{nullptr};
std::atomic<int64_t> g_offeredAtEnd{-1};

void OnEvent(int32_t, int32_t eventId, int32_t, const char*, int32_t param1, int32_t param2, int32_t dataLength,
             void* data)
{
    if (eventId == kEvtImage || eventId == kEvtImageRetransferred) {
        int32_t frameNo = -1;
        if (data != nullptr && dataLength == static_cast<int32_t>(sizeof(FpdImageDesc))) {
            FpdImageDesc desc;
            std::memcpy(&desc, data, sizeof desc);
            for (int32_t i = 0; desc.properties != nullptr && i < desc.propertyCount; ++i)
                if (desc.properties[i].id == ids::Enm_ImageTag_FrameNo) frameNo = desc.properties[i].value.intValue;
        }
        {
            std::lock_guard<std::mutex> lock(g_client.mutex);
            g_client.frameNos.insert(frameNo);
        }
        g_client.images.fetch_add(1);
        if (const uint32_t stall = g_client.stallMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(stall));
    } else if (eventId == kEvtImageAbandoned) {
        g_client.abandoned.fetch_add(1);
    } else if (eventId == kEvtAcquireTimeout) {
        g_client.timeouts.fetch_add(1);
    } else if (eventId == kEvtScanRequest) {
        g_client.scanRequested = true;
    } else if (eventId >= 4 && eventId <= 6) {
        if (IKyfgSimControl* grabber = g_grabberAtEnd.load(); grabber != nullptr && param1 == ids::Cmd_ForceContinuousAcq)
            g_offeredAtEnd = static_cast<int64_t>(grabber->PanelFrames().offered);
        std::lock_guard<std::mutex> lock(g_client.mutex);
        g_client.ends.push_back({eventId, param1, param2});
    }
}

/// Invokes `cmd` until the machine takes it (it may still finish the last
/// task); whether it was taken.
bool Start(IDetector& detector, int32_t cmd, FpdParam* params = nullptr, int32_t count = 0)
{
    return WaitUntil([&] { return detector.Invoke(cmd, params, count) == 1; }, std::chrono::seconds(5));
}

/// Waits until no image has come for a second (the output thread may still
/// hand images on after the task's end), at most 30 s.
void WaitImagesSettled()
{
    int64_t seen = -1;
    auto since = std::chrono::steady_clock::now();
    WaitUntil(
        [&] {
            const int64_t now = g_client.images.load();
            if (now != seen) {
                seen = now;
                since = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - since > std::chrono::seconds(1);
        },
        std::chrono::seconds(30));
}

bool WaitEnds(int32_t cmd, size_t count, std::chrono::seconds limit)
{
    return WaitUntil([&] { return g_client.EndsOf(cmd) >= count; }, limit);
}

/// Cmd_Connect with `found` as the scan's answer; whether it succeeded.
bool Connect(IDetector& detector, const FpdDeviceInfo& found)
{
    if (!Start(detector, ids::Cmd_Connect) ||
        !WaitUntil([] { return g_client.scanRequested.load(); }, std::chrono::seconds(10)))
        return false;
    detector.OnDeviceFound(&found);
    return WaitEnds(ids::Cmd_Connect, 1, std::chrono::seconds(60)) &&
           g_client.LastEndOf(ids::Cmd_Connect).event == 4;
}

FpdDeviceInfo Found(const std::string& serial)
{
    FpdDeviceInfo found{};
    found.productNo = kProduct;
    std::copy_n(serial.begin(), std::min(serial.size(), sizeof found.serialNumber - 1), found.serialNumber);
    std::copy_n(kRemoteIp, std::strlen(kRemoteIp), found.remoteIp);
    return found;
}

std::string ConfigIni(const char* connection, const std::string& address, const std::string& sdk)
{
    std::string ini = "[System]\r\nCfg_ProductNo=" + std::to_string(kProduct) + "\r\nCfg_ConnImp=" + connection +
                      "\r\nCfg_CaliImp=SimCalibration\r\nCfg_LogLevel=2\r\n[Connection]\r\nCfg_HostIP=192.168.8.100\r\n";
    ini += address.empty() ? "Cfg_HostPort=32896\r\n" : "Cfg_HostPort=4000\r\n";
    ini += std::string("Cfg_RemoteIP=") + kRemoteIp + "\r\n";
    if (!address.empty()) ini += "Cfg_USBConnStr=" + address + "\r\n";
    return ini + "[SDK]\r\nCfg_TimingOutput=0\r\n" + sdk;
}

// --- One line ----------------------------------------------------------------

struct LineResult {
    bool ran = false;
    std::string why;          ///< set when the line could not run
    int64_t sent = 0;
    int64_t delivered = 0;
    int64_t recovered = 0;
    int64_t abandoned = 0;    ///< event 1011
    int64_t timeouts = 0;     ///< event 1003
    int64_t failedEnds = 0;   ///< frames of acquisitions that broke off without them (see the top)
    std::vector<TaskEnd> ends; ///< of the acquisition command
    double seconds = 0.0;
    std::string note;
};

/// The plug-ins one line loads, and its scratch work directory.
struct Plugins {
    sysutil::sysdll sim;
    sysutil::sysdll calibration;
    sysutil::sysdll driver;
    CreateDetectorObjFn create = nullptr;
    DestroyDetectorObjFn destroy = nullptr;
    SimCalibrationControlFn findCalibration = nullptr;

    bool Load(const char* driverName, bool withSim)
    {
        if (withSim) sim.Load("SimConnection.so");
        calibration.Load("SimCalibration.so");
        driver.Load((std::string(driverName) + ".so").c_str());
        create = reinterpret_cast<CreateDetectorObjFn>(driver.Symbol("CreateDetectorObj"));
        destroy = reinterpret_cast<DestroyDetectorObjFn>(driver.Symbol("DestroyDetectorObj"));
        findCalibration = reinterpret_cast<SimCalibrationControlFn>(calibration.Symbol(kSimCalibrationControlExport));
        return create != nullptr && destroy != nullptr && findCalibration != nullptr;
    }
};

/// The things a line does beside the acquisition: the callback's stall, the
/// calibration's hold, the link's break and restore, the load.
class LineSideShow {
public:
    LineSideShow(Fault fault, ISimCalibrationControl* cali, std::function<bool()> linkLost,
                 std::function<void()> restoreLink)
        : m_fault(fault), m_cali(cali), m_linkLost(std::move(linkLost)), m_restore(std::move(restoreLink))
    {
        if (fault == Fault::CallbackStall) g_client.stallMs = kStallMs;
        if (fault == Fault::Load) m_load = std::make_unique<BackgroundLoad>(1);
        if (fault == Fault::CalibrationBehind || fault == Fault::LinkDrop)
            m_thread = std::thread([this] { Run(); });
    }
    ~LineSideShow() { Stop(); }
    LineSideShow(const LineSideShow&) = delete;
    LineSideShow& operator=(const LineSideShow&) = delete;

    /// Waits until a held calibration has let go (the images it held then
    /// come): a settle that began meanwhile would take the hold for the
    /// end of the images.
    void AwaitHoldEnd()
    {
        if (m_fault == Fault::CalibrationBehind && m_thread.joinable()) m_thread.join();
    }

    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        g_client.stallMs = 0;
        m_load.reset();
        if (m_cali != nullptr && m_held) m_cali->HoldCorrections(false);
        m_held = false;
    }

private:
    void Run()
    {
        const auto stopped = [this] { return m_stop.load(); };
        if (m_fault == Fault::CalibrationBehind) {
            if (!WaitUntil([&] { return stopped() || g_client.images.load() > 0; }, std::chrono::seconds(60)) ||
                stopped())
                return;
            m_cali->HoldCorrections(true);
            m_held = true;
            const auto until = std::chrono::steady_clock::now() + kCalibrationHeldFor;
            WaitUntil([&] { return stopped() || std::chrono::steady_clock::now() > until; }, std::chrono::seconds(5));
            m_cali->HoldCorrections(false);
            m_held = false;
            return;
        }
        // The link: back once it broke.
        if (!WaitUntil([&] { return stopped() || m_linkLost(); }, std::chrono::seconds(120)) || stopped()) return;
        std::this_thread::sleep_for(kLinkDownFor);
        m_restore();
    }

    Fault m_fault;
    ISimCalibrationControl* m_cali;
    std::function<bool()> m_linkLost;
    std::function<void()> m_restore;
    std::unique_ptr<BackgroundLoad> m_load;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_held{false};
};

void TakeClientView(LineResult& r, int32_t command)
{
    r.delivered = g_client.images.load();
    r.abandoned = g_client.abandoned.load();
    r.timeouts = g_client.timeouts.load();
    for (const TaskEnd& end : g_client.Ends())
        if (end.command == command) r.ends.push_back(end);
}

/// One acquisition of many frames: when it broke off (an end other than
/// success, and not the "frames lost" of frames each reported already), its
/// end reports the frames it did not deliver.
void CountBrokenOff(LineResult& r)
{
    bool brokeOff = false;
    for (const TaskEnd& end : r.ends) brokeOff = brokeOff || (end.event != 4 && end.code != fpd::kFrameLost);
    if (brokeOff) r.failedEnds = std::max<int64_t>(0, r.sent - r.delivered - r.abandoned);
}

/// The frames of `frameNos` delivered to the client (by their number).
int64_t DeliveredAmong(const std::set<int32_t>& frameNos)
{
    const std::multiset<int32_t> got = g_client.FrameNos();
    int64_t n = 0;
    for (int32_t f : frameNos) n += got.count(f) > 0 ? 1 : 0;
    return n;
}

/// Shared by Brisa and Corvo: the Q2 core's image faults in its settings.
template <class Settings> void ApplyQ2Faults(Settings& settings, Fault fault)
{
    settings.ackPaced = true;
    settings.ackTimeoutMs = 3000;
    settings.lossRate = LossOf(fault);
    settings.lossSeed = 68;
    if (fault == Fault::Reorder) settings.reorderRate = 0.01;
    if (fault == Fault::Duplicate) settings.duplicateRate = 0.01;
    if (fault == Fault::Truncate) settings.truncateRate = 0.001;
    if (fault == Fault::LinkDrop) settings.loseLinkMidFrame = true;
}

/// Sent, recovered and the note from the Q2 core's streamed frames (main
/// stream): a number seen again is a re-send.
template <class Panel> void CountStreamed(Panel& panel, LineResult& r)
{
    std::map<uint16_t, int32_t> sends;
    for (const auto& f : panel.StreamedFrames())
        if (f.stream == simq2::SimQ2Stream::Main) ++sends[f.frameNo];
    std::set<int32_t> resent;
    for (const auto& [frameNo, count] : sends)
        if (count > 1) resent.insert(frameNo);
    r.sent = static_cast<int64_t>(sends.size());
    r.recovered = DeliveredAmong(resent);
    const std::vector<std::string> violations = panel.Violations();
    if (!violations.empty()) r.note = std::to_string(violations.size()) + " panel violation(s): " + violations.front();
}

// --- Brisa --------------------------------------------------------------------

LineResult RunBrisa(Fault fault)
{
    LineResult r;
    Plugins p;
    if (!p.Load("Brisa", true)) return r.why = "the plug-ins lack their exports", r;
    auto findPanel = reinterpret_cast<simq2::SimQ2PanelControlFn>(p.sim.Symbol(simq2::kSimQ2PanelControlExport));
    simq2::ISimQ2PanelControl* panel = findPanel != nullptr ? findPanel() : nullptr;
    if (panel == nullptr) return r.why = "no Q2 panel", r;
    panel->Reset();
    simq2::SimQ2Settings settings = panel->Settings();
    settings.sendPreview = false;
    panel->SetSettings(settings);
    // The sequence interval of the blocks: 0, only the acknowledgements pace it.
    panel->SetBlockBytes(simq2::SimQ2Block::All, 55, {0, 0});

    g_client.Clear();
    ScratchWorkDir dir("soak_brisa", ConfigIni("SimConnection", simq2::kSimQ2PanelName, ""), g_keepWorkDir);
    IDetector* detector = p.create(dir.Path().c_str(), &OnEvent, 1);
    if (detector == nullptr) return r.why = "Brisa could not be created", r;
    ISimCalibrationControl* cali =
        Connect(*detector, Found(panel->Identity().serial)) ? p.findCalibration(nullptr) : nullptr;
    if (cali == nullptr) {
        p.destroy(detector);
        return r.why = "the connect failed", r;
    }
    cali->SetFrameRecordLimit(0);
    settings = panel->Settings();
    ApplyQ2Faults(settings, fault);
    panel->SetSettings(settings);
    if (fault == Fault::Late) panel->AddFault([] {
        simq2::SimQ2Fault late = simq2::SimQ2Fault::Late(0x03, kLateMs);
        late.requests = -1;
        return late;
    }());
    panel->ClearLog();
    g_client.Clear();

    const auto start = std::chrono::steady_clock::now();
    {
        LineSideShow side(fault, cali, [panel] { return panel->Status().linkLost; }, [panel] { panel->RestoreLink(); });
        FpdParam count{};
        count.kind = FpdParamKind_Value;
        count.value = MakeIntValue(g_frames);
        if (Start(*detector, ids::Cmd_ForceContinuousAcq, &count, 1)) {
            if (!WaitEnds(ids::Cmd_ForceContinuousAcq, 1, std::chrono::seconds(60 + 2 * g_frames)))
                r.note = "the sequence did not end";
            side.AwaitHoldEnd();
            WaitImagesSettled();
        } else {
            r.note = "the sequence was refused";
        }
        side.Stop();
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    TakeClientView(r, ids::Cmd_ForceContinuousAcq);
    const std::string note = r.note;
    CountStreamed(*panel, r);
    CountBrokenOff(r);
    if (!note.empty()) r.note = note + (r.note.empty() ? "" : "; " + r.note);
    r.ran = true;
    p.destroy(detector);
    panel->Reset();
    return r;
}

// --- Corvo_V1 -----------------------------------------------------------------

LineResult RunCorvo(Fault fault)
{
    LineResult r;
    Plugins p;
    if (!p.Load("Corvo_V1", true)) return r.why = "the plug-ins lack their exports", r;
    auto findPanel =
        reinterpret_cast<simcorvo::SimCorvoPanelControlFn>(p.sim.Symbol(simcorvo::kSimCorvoPanelControlExport));
    simcorvo::ISimCorvoPanelControl* panel = findPanel != nullptr ? findPanel() : nullptr;
    if (panel == nullptr) return r.why = "no Corvo panel", r;
    panel->Reset();
    simcorvo::SimCorvoFields fields = panel->Fields(simcorvo::SimCorvoBlock::User);
    fields.productNo = kProduct;
    fields.triggerMode = 2; // soft
    panel->SetFields(simcorvo::SimCorvoBlock::Both, fields);
    simcorvo::SimCorvoAcquisition plan = panel->Acquisition();
    plan.frames = static_cast<uint32_t>(g_frames);
    plan.frameGapMs = 0;
    panel->SetAcquisition(plan);

    g_client.Clear();
    ScratchWorkDir dir("soak_corvo", ConfigIni("SimConnection", simcorvo::kSimCorvoPanelName, ""), g_keepWorkDir);
    IDetector* detector = p.create(dir.Path().c_str(), &OnEvent, 1);
    if (detector == nullptr) return r.why = "Corvo_V1 could not be created", r;
    ISimCalibrationControl* cali = Connect(*detector, Found(fields.serial)) ? p.findCalibration(nullptr) : nullptr;
    if (cali == nullptr) {
        p.destroy(detector);
        return r.why = "the connect failed", r;
    }
    cali->SetFrameRecordLimit(0);
    simcorvo::SimCorvoSettings settings = panel->Settings();
    ApplyQ2Faults(settings, fault);
    panel->SetSettings(settings);
    if (fault == Fault::Late)
        for (uint8_t command : {uint8_t{0x02}, uint8_t{0x07}}) {
            simcorvo::SimCorvoFault late = simcorvo::SimCorvoFault::Late(command, kLateMs);
            late.requests = -1;
            panel->AddFault(late);
        }
    panel->ClearLog();
    g_client.Clear();

    const auto start = std::chrono::steady_clock::now();
    {
        LineSideShow side(fault, cali, [panel] { return panel->Status().linkLost; }, [panel] { panel->RestoreLink(); });
        if (Start(*detector, ids::Cmd_StartAcq)) {
            if (!WaitEnds(ids::Cmd_StartAcq, 1, std::chrono::seconds(60 + 2 * g_frames)))
                r.note = "the acquisition did not end";
            side.AwaitHoldEnd();
            WaitImagesSettled();
        } else {
            r.note = "the acquisition was refused";
        }
        side.Stop();
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    TakeClientView(r, ids::Cmd_StartAcq);
    const std::string note = r.note;
    CountStreamed(*panel, r);
    CountBrokenOff(r);
    if (!note.empty()) r.note = note + (r.note.empty() ? "" : "; " + r.note);
    r.ran = true;
    p.destroy(detector);
    panel->Reset();
    return r;
}

// --- Q1 -----------------------------------------------------------------------

/// The user block's trigger mode byte: software trigger.
constexpr size_t kQ1TriggerByte = 58;
constexpr uint8_t kQ1TriggerSoft = 2;

FpdDeviceInfo FoundQ1(const simq1::ISimQ1PanelControl& panel)
{
    FpdDeviceInfo found = Found(panel.Identity().serial);
    const std::vector<uint8_t> block = panel.Block(simq1::SimQ1Block::User);
    const std::string ip = std::to_string(block[98]) + "." + std::to_string(block[97]) + "." +
                           std::to_string(block[96]) + "." + std::to_string(block[95]);
    std::fill(std::begin(found.remoteIp), std::end(found.remoteIp), '\0');
    std::copy_n(ip.begin(), std::min(ip.size(), sizeof found.remoteIp - 1), found.remoteIp);
    std::copy_n(block.begin(), std::min(block.size(), sizeof found.config), found.config);
    return found;
}

void SetUpQ1Panel(simq1::ISimQ1PanelControl& panel)
{
    panel.Reset();
    simq1::SimQ1Identity identity = panel.Identity();
    identity.productNo = kProduct;
    panel.SetIdentity(identity);
    panel.SetBlockBytes(simq1::SimQ1Block::User, kQ1TriggerByte, {kQ1TriggerSoft});
}

void ApplyQ1Faults(simq1::SimQ1ImagePlan& plan, Fault fault, int32_t packetCount)
{
    plan.lossRate = LossOf(fault);
    plan.seed = 68;
    if (fault == Fault::Reorder) plan.reorder = true;
    if (fault == Fault::Duplicate)
        for (int32_t packet = 5; packet < packetCount; packet += 97) plan.duplicate.push_back(packet);
    if (fault == Fault::Truncate) plan.truncateRate = 0.001;
}

LineResult RunQ1(Fault fault)
{
    LineResult r;
    Plugins p;
    if (!p.Load("Q1", true)) return r.why = "the plug-ins lack their exports", r;
    auto findPanel = reinterpret_cast<simq1::SimQ1PanelControlFn>(p.sim.Symbol(simq1::kSimQ1PanelControlExport));
    simq1::ISimQ1PanelControl* panel = findPanel != nullptr ? findPanel() : nullptr;
    if (panel == nullptr) return r.why = "no Q1 panel", r;
    SetUpQ1Panel(*panel);

    g_client.Clear();
    ScratchWorkDir dir("soak_q1",
                       ConfigIni("SimConnection", simq1::kSimQ1PanelName,
                                 "Cfg_RetransferCount=3\r\nCfg_ImagePacketGapTimeout=500\r\n"),
                       g_keepWorkDir);
    IDetector* detector = p.create(dir.Path().c_str(), &OnEvent, 1);
    if (detector == nullptr) return r.why = "Q1 could not be created", r;
    ISimCalibrationControl* cali = Connect(*detector, FoundQ1(*panel)) ? p.findCalibration(nullptr) : nullptr;
    if (cali == nullptr) {
        p.destroy(detector);
        return r.why = "the connect failed", r;
    }
    cali->SetFrameRecordLimit(0);
    simq1::SimQ1ImagePlan plan;
    plan.imageAfterMs = 1;
    ApplyQ1Faults(plan, fault, 4096);
    // The link breaks once, in the first frame: the soak takes the break
    // out of the plan once it happened.
    if (fault == Fault::LinkDrop) plan.loseLinkAt = 1000;
    panel->SetImagePlan(plan);
    if (fault == Fault::Late)
        for (uint8_t command : {uint8_t{0x02}, uint8_t{0x06}, uint8_t{0x24}}) {
            simq1::SimQ1Fault late = simq1::SimQ1Fault::Late(command, kLateMs);
            late.requests = -1;
            panel->AddFault(late);
        }
    panel->ClearLog();
    g_client.Clear();
    const simq1::SimQ1ImageCounts before = panel->ImageCounts();

    const auto start = std::chrono::steady_clock::now();
    {
        LineSideShow side(
            fault, cali, [panel] { return panel->Status().linkLost; },
            [panel, plan]() mutable {
                plan.loseLinkAt = -1;
                panel->SetImagePlan(plan);
                panel->RestoreLink();
            });
        for (int32_t i = 0; i < g_frames; ++i) {
            const int64_t imagesBefore = g_client.images.load();
            const int64_t reportsBefore = g_client.abandoned.load();
            if (!Start(*detector, ids::Cmd_ForceSingleAcq)) {
                r.note = "single acquisition " + std::to_string(i + 1) + " was refused";
                break;
            }
            if (!WaitEnds(ids::Cmd_ForceSingleAcq, static_cast<size_t>(i + 1), std::chrono::seconds(60))) {
                r.note = "single acquisition " + std::to_string(i + 1) + " did not end";
                break;
            }
            // The image goes out on the output thread, perhaps after the end.
            const bool imaged =
                WaitUntil([&] { return g_client.images.load() > imagesBefore; }, std::chrono::seconds(2));
            // One frame an acquisition: an end other than success says its
            // frame did not come (unless an event said so already).
            if (!imaged && g_client.LastEndOf(ids::Cmd_ForceSingleAcq).event != 4 &&
                g_client.abandoned.load() == reportsBefore)
                ++r.failedEnds;
        }
        side.Stop();
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    TakeClientView(r, ids::Cmd_ForceSingleAcq);
    const simq1::SimQ1ImageCounts after = panel->ImageCounts();
    r.sent = after.frames - before.frames;
    // Recovered: the frames asked for again (0x24, frame number in payload
    // bytes 2-3) that reached the client.
    std::set<int32_t> asked;
    for (const simq1::SimQ1LogEntry& e : panel->Log())
        if (e.direction == simq1::SimQ1Direction::FromDriver && e.command == 0x24 && e.payload.size() >= 4)
            asked.insert(e.payload[2] << 8 | e.payload[3]);
    r.recovered = DeliveredAmong(asked);
    const std::vector<std::string> violations = panel->Violations();
    if (!violations.empty())
        r.note += (r.note.empty() ? "" : "; ") + std::to_string(violations.size()) +
                  " panel violation(s): " + violations.front();
    r.ran = true;
    p.destroy(detector);
    panel->Reset();
    return r;
}

// --- Q1 over FennlinkCXP ------------------------------------------------------

/// The panel frame, after `base` and at most `last`, whose pixels `frame`
/// begins with; 0 when none.
uint16_t PanelFrameOf(const SimCaliFrame& frame, const simq1::SimQ1Geometry& geometry, uint16_t base, uint16_t last)
{
    if (frame.bytes.size() < 4) return 0;
    const auto pixel = [&](size_t i) { return static_cast<uint16_t>(frame.bytes[2 * i] | frame.bytes[2 * i + 1] << 8); };
    for (uint16_t no = static_cast<uint16_t>(base + 1); no != static_cast<uint16_t>(last + 1); ++no)
        if (pixel(0) == simcore::SimFullPixel(0, 0, no, geometry.bitDepth) &&
            pixel(1) == simcore::SimFullPixel(1, 0, no, geometry.bitDepth))
            return no;
    return 0;
}

LineResult RunQ1Cxp(Fault fault)
{
    LineResult r;
    IKyfgSimControl* grabber = KyfgSimControl();
    grabber->Reset();
    const std::shared_ptr<ISimPanel> device = ReachSimPanel(simq1::kSimQ1PanelName);
    auto* panel = dynamic_cast<simq1::ISimQ1PanelControl*>(device.get());
    if (panel == nullptr) return r.why = "no simulated Q1 panel in the program", r;
    SetUpQ1Panel(*panel);
    simq1::SimQ1ImagePlan plan;
    plan.frameGrabber = true;
    panel->SetImagePlan(plan);
    grabber->AttachPanel(device);

    Plugins p;
    if (!p.Load("Q1", false)) {
        grabber->Reset();
        return r.why = "the plug-ins lack their exports", r;
    }
    g_client.Clear();
    ScratchWorkDir dir("soak_q1_cxp", ConfigIni("FennlinkCXP", "", ""), g_keepWorkDir);
    IDetector* detector = p.create(dir.Path().c_str(), &OnEvent, 1);
    ISimCalibrationControl* cali =
        detector != nullptr && Connect(*detector, FoundQ1(*panel)) ? p.findCalibration(nullptr) : nullptr;
    if (cali == nullptr) {
        if (detector != nullptr) p.destroy(detector);
        grabber->Reset();
        return r.why = "the connect over FennlinkCXP failed", r;
    }
    // The frames the driver hands on are kept, to tell which panel frames
    // they were: a stream hands on its count's frames only.
    cali->SetFrameRecordLimit(static_cast<size_t>(g_frames));
    plan.imageAfterMs = 1;
    plan.sequenceIntervalMs = 33;
    panel->SetImagePlan(plan);
    if (fault == Fault::Late) {
        simq1::SimQ1Fault late = simq1::SimQ1Fault::Late(0x03, kLateMs);
        late.requests = -1;
        panel->AddFault(late);
    }
    panel->ClearLog();
    g_client.Clear();
    const size_t offeredBefore = grabber->PanelFrames().offered;
    const uint16_t frameNoBefore = panel->ImageCounts().lastFrameNo;
    g_offeredAtEnd = -1;
    g_grabberAtEnd = grabber;

    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> broke{false};
    {
        LineSideShow side(
            fault, cali, [&broke] { return broke.load(); }, [panel] { panel->RestoreLink(); });
        // A count of N gives N images.
        FpdParam count{};
        count.kind = FpdParamKind_Value;
        count.value = MakeIntValue(g_frames);
        if (Start(*detector, ids::Cmd_ForceContinuousAcq, &count, 1)) {
            if (fault == Fault::LinkDrop &&
                WaitUntil([] { return g_client.images.load() >= 3; }, std::chrono::seconds(30))) {
                panel->LoseLink();
                broke = true;
            }
            if (!WaitEnds(ids::Cmd_ForceContinuousAcq, 1, std::chrono::seconds(60 + 2 * g_frames)))
                r.note = "the continuous acquisition did not end";
            side.AwaitHoldEnd();
            WaitImagesSettled();
        } else {
            r.note = "the continuous acquisition was refused";
        }
        side.Stop();
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    TakeClientView(r, ids::Cmd_ForceContinuousAcq);
    g_grabberAtEnd = nullptr;
    const int64_t offeredAtEnd = g_offeredAtEnd.load();
    const int64_t offered = (offeredAtEnd >= 0 ? offeredAtEnd : static_cast<int64_t>(grabber->PanelFrames().offered)) -
                            static_cast<int64_t>(offeredBefore);
    // A stream that got all its frames: the panel's frames (numbered one by
    // one) up to the last one the driver handed on. One that broke off
    // first: every frame offered up to its end.
    r.sent = offered;
    simq1::SimQ1Geometry geometry;
    const std::vector<SimCaliFrame> handedOn = cali->Frames();
    if (handedOn.size() >= static_cast<size_t>(g_frames) && simq1::SimQ1GeometryOf(kProduct, geometry)) {
        uint16_t last = frameNoBefore;
        const uint16_t lastSent = panel->ImageCounts().lastFrameNo;
        for (const SimCaliFrame& frame : handedOn)
            if (const uint16_t no = PanelFrameOf(frame, geometry, frameNoBefore, lastSent)) last = std::max(last, no);
        r.sent = std::min<int64_t>(offered, static_cast<uint16_t>(last - frameNoBefore));
        if (offered > r.sent) r.note = std::to_string(offered - r.sent) + " past the count";
    }
    CountBrokenOff(r);
    if (fault == Fault::LinkDrop) r.note += std::string(r.note.empty() ? "" : "; ") + "link broken between frames";
    r.ran = true;
    p.destroy(detector);
    grabber->Reset();
    panel->Reset();
    return r;
}

// --- The table ------------------------------------------------------------------

struct Protocol {
    const char* name;
    LineResult (*run)(Fault);
    bool packets; // its frames come as packets
};
constexpr Protocol kProtocols[] = {
    {"brisa", &RunBrisa, true},
    {"q1", &RunQ1, true},
    {"q1_cxp", &RunQ1Cxp, false},
    {"corvo_v1", &RunCorvo, true},
};

std::string EndsText(const std::vector<TaskEnd>& ends)
{
    if (ends.empty()) return "none";
    std::map<std::string, int> counts;
    for (const TaskEnd& e : ends)
        ++counts[e.event == 4 ? std::string("4") : std::to_string(e.event) + "/" + std::to_string(e.code)];
    std::string text;
    for (const auto& [end, n] : counts) text += (text.empty() ? "" : ",") + end + (n > 1 ? "x" + std::to_string(n) : "");
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--frames=", 9) == 0) g_frames = std::clamp(std::atoi(argv[i] + 9), 2, 255);
        else if (std::strcmp(argv[i], "--keep-workdir") == 0) g_keepWorkDir = true;
        else if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
        else {
            std::fprintf(stderr, "usage: %s [--frames=N] [--only=TEXT] [--keep-workdir]\n", argv[0]);
            return 2;
        }
    }
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("soak_image_paths: %d frames a line, %u usable cores, load average %.2f %.2f %.2f\n", g_frames,
                BackgroundLoad::UsableCores(), load[0], load[1], load[2]);
    std::printf("%-9s %-19s %5s %9s %9s %13s %-22s %20s %-12s %6s  %s\n", "protocol", "fault", "sent", "delivered",
                "recovered", "reported_lost", "(events)", "frames_silently_lost", "end", "secs", "verdict");
    bool allGood = true;
    for (const Protocol& protocol : kProtocols)
        for (const FaultRow& row : kFaults) {
            const std::string name = std::string(protocol.name) + "/" + row.name;
            if (!only.empty() && name.find(only) == std::string::npos) continue;
            if (row.packets && !protocol.packets) {
                std::printf("%-9s %-19s %s\n", protocol.name, row.name, "n/a (whole frames, no packets)");
                continue;
            }
            const LineResult r = protocol.run(row.fault);
            if (!r.ran) {
                allGood = false;
                std::printf("%-9s %-19s could not run: %s\n", protocol.name, row.name, r.why.c_str());
                std::fflush(stdout);
                continue;
            }
            const int64_t reported = r.abandoned + r.failedEnds;
            const int64_t silent = r.sent - r.delivered - reported;
            const bool lostSome = r.delivered < r.sent;
            bool anyFailure = false;
            for (const TaskEnd& e : r.ends) anyFailure = anyFailure || e.event != 4;
            const bool endOk = !r.ends.empty() && (!lostSome || anyFailure);
            const bool good = silent <= 0 && endOk;
            allGood = allGood && good;
            std::string events = "1011x" + std::to_string(r.abandoned) + " 1003x" + std::to_string(r.timeouts);
            if (r.failedEnds > 0) events += " endx" + std::to_string(r.failedEnds);
            std::printf("%-9s %-19s %5lld %9lld %9lld %13lld %-22s %20lld %-12s %6.1f  %s%s%s\n", protocol.name, row.name,
                        static_cast<long long>(r.sent), static_cast<long long>(r.delivered),
                        static_cast<long long>(r.recovered), static_cast<long long>(reported), events.c_str(),
                        static_cast<long long>(silent), EndsText(r.ends).c_str(), r.seconds,
                        good ? "ok" : (silent > 0 ? "SILENT LOSS" : "WRONG END"), r.note.empty() ? "" : " - ",
                        r.note.c_str());
            std::fflush(stdout);
        }
    return allGood ? 0 : 1;
}
