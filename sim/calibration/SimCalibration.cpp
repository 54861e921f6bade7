/*
 * Stands in for a calibration plug-in under test: calls are recorded, answered with a code a test
 * can set, and backed by copied frames and blank template files. CorrectImage copies and measures
 * a frame on the caller's thread, then posts a task to m_worker, which reports to the sink given
 * to Init and makes the scripted requests. Generation steps write their template on the calling
 * thread, and the matching getters return its path. m_mutex guards the state both threads use and
 * is released before the sink is called, so the sink may call back in. Init has to come first, as
 * it supplies sink, size and work directory.
 */
#include "sim/calibration/SimCalibration.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "catalogue/CatalogueIds.h"
#include "fpd/FpdResult.h"
#include "framework/attributes/AttrValue.h"
#include "framework/files/CommonTemplateFile.h"
#include "framework/files/DefectTemplateFile.h"
#include "framework/files/GainTemplateFile.h"
#include "framework/util/FileSystem.h"
#include "framework/util/PathText.h"
#include "framework/util/ReplacingFile.h"
#include "sim/common/SimThreadCpu.h"

namespace {

// Guards g_live alone; the state of each object has its own m_mutex, and the two are not held
// together.
std::mutex g_liveMutex;
// Finished frame buffers kept for reuse.
constexpr size_t kSpareFrames = 4;
// The longest a caller waits for one of them (real time).
constexpr int64_t kFrameWaitMs = 1000;
/// The longest a held CorrectImage waits, in real time.
constexpr int64_t kHoldMostMs = 60000;
std::vector<CSimCalibration*> g_live; // in creation order

// The operations whose result a test can set.
const char* const kFailableOperations[] = {
    "Init", "SetCaliSubset", "SetCorrectOption", "CorrectImage", "PrepareOffsetGeneration",
    "OffsetGeneration", "GetOffsetTemplateFile", "GainInit", "GainSelectCurrent", "GainGeneration",
    "GetGainTemplateFile", "DefectInit", "LoadTemporaryDefectFile", "DefectSelectCurrent",
    "DefectGeneration", "GetDefectTemplateFile", "GetTemplateDir", "ExportDefectMap", "GridGeneration",
    "GetGridTemplateFile", "ApplyDefectCorrection",
};

// The attributes an offset generation reports its frame counts in.

int32_t OffsetRequestType(const SimCaliOffsetRun& run, int32_t index)
{
    // Besides choosing the default, this return keeps the index below from becoming -1 for an
    // empty list.
    if (run.types.empty()) return fpd::kDarkForPreOffset;
    // The last type repeats once the list runs out: with two types, index 5 becomes min(5, 1) = 1.
    return run.types[static_cast<size_t>(std::min<int32_t>(index, static_cast<int32_t>(run.types.size()) - 1))];
}

// A null pointer must not reach the std::string constructor, so it becomes empty text.
std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// Joins the values by commas for the call record: {3, -1} gives "3,-1".
std::string Ints(std::initializer_list<int32_t> values)
{
    std::string out;
    for (int32_t value : values) {
        if (!out.empty()) out += ',';
        out += std::to_string(value);
    }
    return out;
}

/// How a template write ended: the file's Save result, and why it failed
/// with the system's error number behind it.
struct TemplateWrite {
    int saved = 0;
    std::string error;
    // Kept apart from the text so that TemplateWriteCode can tell a full disk from other failures;
    // stays 0 when the failure came before Save.
    int errorNumber = 0;
};

// Writes a blank template of the kind in the work directory's data-file
// format: gain and defect templates in their own layouts, the others as a
// one-image template tagged with the kind. The file classes write beside the
// target and rename over it, reaching it from the subset's open folder
// `folder` down without following a link (or by its own name alone when no
// folder is open: a plug-in given no work directory).
TemplateWrite WriteBlankTemplate(const COpenFolder& folder, const std::string& path, const std::string& kind,
                                 int32_t width, int32_t height)
{
    // A size that is zero or negative becomes 1, so a negative value cannot turn into a huge
    // unsigned one and the template has at least one pixel.
    const uint32_t w = width > 0 ? static_cast<uint32_t>(width) : 1u;
    const uint32_t h = height > 0 ? static_cast<uint32_t>(height) : 1u;
    // Common end of the three branches: a failed Create or SetImage is passed on with its own code
    // and nothing is saved.
    const auto save = [&](CFpdFileBase& file, int created) {
        if (created != 0) return TemplateWrite{created, "cannot make the " + kind + " template for " + path, 0};
        if (folder.IsOpen()) file.SetSaveRoot(folder);
        const int saved = file.Save(path, true);
        return TemplateWrite{saved, file.SaveError(), file.SaveErrorNumber()};
    };
    if (kind == "gain") {
        CGainTemplateFile file;
        return save(file, file.Create(w, h, 0));
    }
    if (kind == "defect") {
        // The cast comes first so that the product is formed in size_t rather than in 32 bits.
        const std::vector<uint8_t> pixels(static_cast<size_t>(w) * h, 0), rows(h, 0), columns(w, 0);
        CDefectTemplateFile file;
        return save(file, file.Create(w, h, pixels.data(), rows.data(), columns.data(), nullptr));
    }
    // Two bytes a pixel: a 4 x 3 template takes 24 zero bytes.
    const std::vector<uint8_t> image(static_cast<size_t>(w) * h * 2u, 0);
    CCommonTemplateFile file;
    const int created =
        file.SetImage(static_cast<int>(w), static_cast<int>(h), image.data(), static_cast<uint32_t>(image.size()));
    file.SetFileType(kind);
    return save(file, created);
}

/// The code a generation step answers for a template it could not write: a
/// full disk is said as such (37), any other failure, a refused write above
/// all, is a file that could not be written (11).
int32_t TemplateWriteCode(const TemplateWrite& write)
{
    if (write.saved == fpd::kOk) return fpd::kOk;
    // A used-up disk quota counts as a full disk too.
    return write.errorNumber == ENOSPC || write.errorNumber == EDQUOT ? fpd::kNoDiskSpace : fpd::kOpenFileFailed;
}

} // namespace

CSimCalibration::CSimCalibration()
{
    {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        g_live.push_back(this);
    }
    m_worker.Start();
}

CSimCalibration::~CSimCalibration()
{
    {
        // Leaving the list comes first, so that Find no longer hands out this object while it is
        // torn down.
        std::lock_guard<std::mutex> lock(g_liveMutex);
        g_live.erase(std::remove(g_live.begin(), g_live.end(), this), g_live.end());
    }
    // Releasing the holds wakes the threads parked on m_holdReleased, among them a worker task in
    // AwaitAnswerRelease that could otherwise sit out kHoldMostMs.
    HoldCorrections(false);
    HoldOffsetGeneration(false);
    // Posted tasks capture this, so the worker has to end before the members are destroyed.
    m_worker.Stop();
}

// Null asks for the newest live object. The pointer is used after the lock is gone, so the caller
// has to see to it that the object stays alive.
CSimCalibration* CSimCalibration::Find(IFpdCalibration* calibration)
{
    std::lock_guard<std::mutex> lock(g_liveMutex);
    if (calibration == nullptr) return g_live.empty() ? nullptr : g_live.back();
    for (CSimCalibration* live : g_live)
        if (static_cast<IFpdCalibration*>(live) == calibration) return live;
    return nullptr;
}

// Records the call, failing ones included, and looks up the code set by FailOperation, 0 if there
// is none. It locks m_mutex itself, so the caller must not hold it.
int32_t CSimCalibration::Called(const char* operation, const std::string& args)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::string(operation) + "(" + args + ")");
    const auto found = m_failures.find(operation);
    return found != m_failures.end() ? found->second : 0;
}

// The caller must hold m_mutex. Work directory "/w" and subset "a\b" give "/w/a/b/".
std::string CSimCalibration::TemplateDirLocked() const
{
    std::string subset = m_subset;
    std::replace(subset.begin(), subset.end(), '\\', '/');
    return EnsureTrailingSlash(EnsureTrailingSlash(m_init.workDir) + subset);
}

// ---------------------------------------------------------------------------
// IFpdCalibration

int32_t CSimCalibration::Init(ICalibrationEventSink* sink, int32_t width, int32_t height, int32_t width2,
                              int32_t height2, const char* workDir, const char* subset, int32_t logLevel)
{
    const int32_t result =
        Called("Init", Ints({width, height, width2, height2}) + "," + Text(workDir) + "," + Text(subset) + "," +
                           std::to_string(logLevel));
    // Sink and arguments are stored even when a failure code is set for Init; the code is only
    // passed back.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink = sink;
    m_init = SimCaliInit{true, width, height, width2, height2, Text(workDir), Text(subset), logLevel};
    // m_init keeps what Init was given, while m_subset follows later SetCaliSubset calls.
    m_subset = Text(subset);
    // What the plug-in refuses is said beside the driver's own lines, which
    // give only the code.
    if (!m_init.workDir.empty()) {
        m_log = std::make_unique<CLog>(EnsureTrailingSlash(m_init.workDir) + "Detector.log");
        m_log->SetPriority(logLevel);
    }
    return result;
}

void CSimCalibration::SetLogLevel(int32_t level)
{
    Called("SetLogLevel", Ints({level}));
    std::lock_guard<std::mutex> lock(m_mutex);
    // Without a log the level is recorded as a call but not kept; Init sets the level of the log
    // it opens.
    if (m_log) m_log->SetPriority(level);
}

int32_t CSimCalibration::SetCaliSubset(const char* subset)
{
    const int32_t result = Called("SetCaliSubset", Text(subset));
    // With a failure code set, the previous subset stays in force, and templates go on using its
    // folder.
    if (result == 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_subset = Text(subset);
    }
    return result;
}

int32_t CSimCalibration::SetCorrectOption(int32_t option)
{
    const int32_t result = Called("SetCorrectOption", Ints({option}));
    if (result == 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Becomes the correctFlag of later frames whose script gives none.
        m_correctOption = option;
    }
    return result;
}

namespace {

// Copies `byteCount` bytes of a frame to `out` and measures them on the way:
// the average of the pixels, and the centre pixel (row height / 2, column
// width / 2 of a frame of the size `width` x `height`, else the middle one).
// One pass: each 8 pixels are stored and summed while in registers, so the
// frame is read once and the sum costs no second sweep (this runs once per
// frame on the caller's thread, which hands the driver's frames on). The
// pixels are biased to signed 16-bit so that pairs sum in 32-bit lanes; a
// block's lanes cannot overflow.
void CopyAndMeasure(const uint8_t* data, int32_t byteCount, uint16_t* out, int32_t width, int32_t height,
                    uint16_t& average, uint16_t& centre)
{
    // Set before any return, so an empty frame reports 0 for both.
    average = 0;
    centre = 0;
    if (byteCount <= 0) return;
    const size_t bytes = static_cast<size_t>(byteCount);
    // An odd last byte is no whole pixel: 5 bytes give 2 measured pixels and one byte that is only
    // copied.
    const size_t count = bytes / 2;
    // A full block makes 2048 rounds, and each adds at most 65536 in magnitude to a lane, so a
    // lane stays within 2^27 and fits 32 bits.
    constexpr size_t kBlock = 16384;
    uint64_t sum = 0;
    for (size_t start = 0; start < count; start += kBlock) {
        const size_t end = std::min(count, start + kBlock);
        size_t i = start;
#if defined(__SSE2__)
        const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
        const __m128i ones = _mm_set1_epi16(1);
        __m128i lanes = _mm_setzero_si128();
        for (; i + 8 <= end; i += 8) {
            // The unaligned load and store let either buffer start at any address.
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i * 2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
            // The XOR turns pixel p into p - 32768 as a signed value, and the multiply by ones
            // adds neighbouring pairs into the four lanes.
            lanes = _mm_add_epi32(lanes, _mm_madd_epi16(_mm_xor_si128(v, bias), ones));
        }
        int32_t lane[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), lanes);
        const int64_t biased = int64_t{lane[0]} + lane[1] + lane[2] + lane[3];
        // Takes the bias back out: eight pixels of 1000 sum to -254144, and 32768 * 8 = 262144
        // added to that gives 8000.
        sum += static_cast<uint64_t>(biased + int64_t{0x8000} * static_cast<int64_t>(i - start));
#endif
        // Handles what the 8-wide loop leaves over, or the whole block without SSE2; memcpy avoids
        // a misaligned 16-bit read.
        for (; i < end; ++i) {
            std::memcpy(out + i, data + i * 2, 2);
            sum += out[i];
        }
    }
    // The output therefore needs room for the count rounded up, (byteCount + 1) / 2 pixels.
    if (bytes % 2 != 0) reinterpret_cast<uint8_t*>(out)[bytes - 1] = data[bytes - 1];
    // A single byte holds no whole pixel; returning here avoids dividing by zero.
    if (count == 0) return;
    average = static_cast<uint16_t>(sum / count);
    const bool initSize = width > 0 && height > 0 && count == static_cast<size_t>(width) * static_cast<size_t>(height);
    // A 5 x 4 frame takes row 2, column 2, index 2 * 5 + 2 = 12; 20 pixels that do not match the
    // size take index 10.
    const size_t at = initSize ? static_cast<size_t>(height / 2) * static_cast<size_t>(width) + static_cast<size_t>(width / 2)
                               : count / 2;
    centre = out[at];
}

} // namespace

// Runs from the destructor of a Lease, on whichever thread drops the last reference. Buffers
// beyond kSpareFrames are not kept and are freed.
void CSimCalibration::ReturnFrame(std::shared_ptr<std::vector<uint16_t>> pixels)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_framesInFlight > 0) --m_framesInFlight;
        if (pixels && m_sparePixels.size() < kSpareFrames) m_sparePixels.push_back(std::move(pixels));
    }
    m_frameReturned.notify_all();
}

void CSimCalibration::HoldCorrections(bool hold)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holding = hold;
        // Either way an index armed by HoldCorrectionsFrom is dropped; a release also ends the
        // answer hold, whose waiters test m_answerHoldFrom.
        m_holdFrom = -1;
        if (!hold) m_answerHoldFrom = -1;
    }
    // Three kinds of waiters share this condition variable, each with its own predicate, so all of
    // them are woken to check.
    if (!hold) m_holdReleased.notify_all();
}

// Frames from this index on have their report to the sink held on the worker, while CorrectImage
// itself still returns. HoldCorrections(false) ends the hold.
void CSimCalibration::HoldAnswersFrom(int32_t frameIndex)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answerHoldFrom = frameIndex;
}

void CSimCalibration::AwaitAnswerRelease()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The hold may have been released between the posting of the frame and this task, and then
    // there is nothing to wait for.
    if (m_answerHoldFrom < 0) return;
    ++m_held;
    // Waiting here occupies the worker, so the tasks queued behind this one are held as well.
    // After the time limit the frame is reported anyway.
    m_holdReleased.wait_for(lock, std::chrono::milliseconds(kHoldMostMs), [this] { return m_answerHoldFrom < 0; });
    --m_held;
}

// Makes OffsetGeneration wait at its start, before it is recorded and before the run is ended.
void CSimCalibration::HoldOffsetGeneration(bool hold)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdingGeneration = hold;
    }
    if (!hold) m_holdReleased.notify_all();
}

// Arms a hold that starts by itself: index 3 lets frames 0, 1 and 2 through and stops the call
// that would take index 3.
void CSimCalibration::HoldCorrectionsFrom(int32_t frameIndex)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdFrom = frameIndex;
}

int32_t CSimCalibration::HeldCorrections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts the threads waiting at this moment in a correction, answer or offset generation hold,
    // so a test can tell that a hold has taken effect.
    return m_held;
}

void CSimCalibration::AwaitHoldRelease()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The index this call is about to take (the driver corrects on one thread).
    if (m_holdFrom >= 0 && m_frameCount >= m_holdFrom) {
        // The armed index becomes an ordinary hold, so one HoldCorrections(false) releases it;
        // clearing m_holdFrom keeps later calls from starting it again.
        m_holding = true;
        m_holdFrom = -1;
    }
    if (!m_holding) return;
    ++m_held;
    // The wait gives up m_mutex, so other calls go on. A release that never comes delays the call
    // by kHoldMostMs at most.
    m_holdReleased.wait_for(lock, std::chrono::milliseconds(kHoldMostMs), [this] { return !m_holding; });
    --m_held;
}

// Takes the frame's index and scripts under the lock, copies and measures the pixels without it,
// and leaves the report to the worker. The return value is the set failure code or a parameter
// error, not the outcome of the report.
int32_t CSimCalibration::CorrectImage(const uint8_t* data, int32_t byteCount, const FpdCaliFrameInfo* info)
{
    const simcore::ThreadCpuSpan span(m_correctNanos);
    // Waiting comes before Called, so a held frame is neither recorded nor numbered yet.
    AwaitHoldRelease();
    const int32_t result = Called("CorrectImage", Ints({byteCount}));
    // Such a call is in the call record but takes no frame index and reaches no sink.
    if ((data == nullptr && byteCount > 0) || byteCount < 0) return fpd::kInvalidParamValue;

    // Copied because the task may use it after this call has returned; a null info leaves it all
    // zero.
    FpdCaliFrameInfo frameInfo{};
    if (info != nullptr) frameInfo = *info;

    // The corrected frame is at least one full frame of the size given to
    // Init, zero after the given bytes, so that a driver that reads a whole
    // frame never reads past it.
    const size_t givenPixels = (static_cast<size_t>(byteCount) + 1) / 2;
    // Rounded up so that an odd last byte has a place: 5 bytes need 3 pixels.
    size_t pixelCount = givenPixels;
    int32_t frameIndex = 0;
    SimCaliFrameScript script;
    bool scripted = false;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<SimCaliRequest> requests;
    ICalibrationEventSink* countSink = nullptr;
    int32_t offsetValid = 0;
    int32_t offsetRequest = -1; // the offset run's next request after this frame
    SimCaliOffsetRun offsetRun;
    uint32_t offsetRunNumber = 0;
    bool answerHeld = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        frameIndex = m_frameCount++;
        // Settled as the frame is numbered, so a hold set later does not catch frames already
        // queued.
        answerHeld = m_answerHoldFrom >= 0 && frameIndex >= m_answerHoldFrom;
        if (m_offsetActive) {
            // With totalFrames 3, frames 1 and 2 ask for requests 1 and 2, and frame 3 ends the
            // run; request 0 came from PrepareOffsetGeneration. The last frame's count is still
            // reported, since countSink is set before the end is tested.
            offsetValid = ++m_offsetValid;
            offsetRun = m_activeRun;
            offsetRunNumber = m_runNumber;
            countSink = m_sink;
            if (offsetValid >= m_activeRun.totalFrames)
                m_offsetActive = false;
            else if (m_askingFrames)
                offsetRequest = offsetValid;
        }
        // Keeps the first frames up to the limit, not the latest ones.
        if (m_frames.size() < m_frameRecordLimit) {
            SimCaliFrame frame;
            frame.bytes.assign(data, data + byteCount);
            frame.info = frameInfo;
            m_frames.push_back(std::move(frame));
        }
        width = m_init.width;
        height = m_init.height;
        if (width > 0 && height > 0)
            pixelCount = std::max(pixelCount, static_cast<size_t>(width) * static_cast<size_t>(height));
        const auto found = m_frameScripts.find(frameIndex);
        if (found != m_frameScripts.end()) {
            script = found->second;
            scripted = true;
            // A script serves one frame and is then gone.
            m_frameScripts.erase(found);
        }
        // A negative flag means the script leaves it open, so the current correction option
        // applies, as it does for an unscripted frame.
        if (!scripted || script.correctFlag < 0) script.correctFlag = m_correctOption;
        // afterFrame counts from 1, so a request with afterFrame 1 follows the frame with index 0.
        // Matching requests leave the list here and keep their order.
        for (auto it = m_requests.begin(); it != m_requests.end();) {
            if (it->afterFrame == frameIndex + 1) {
                requests.push_back(*it);
                it = m_requests.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Sent on the caller's thread, before this frame is posted, so the count can reach the sink
    // ahead of the corrected image.
    if (countSink != nullptr) {
        const FpdAttrValue valid = MakeIntValue(offsetValid);
        countSink->RequestAttrWrite(ids::Attr_OffsetValidFrames, &valid);
    }
    std::shared_ptr<std::vector<uint16_t>> pixels;
    // Asked before the lock: a dropped task gives its buffer back under the
    // task thread's lock, so that lock is never taken under m_mutex.
    const bool onWorker = m_worker.IsWorkerThread();
    {
        // The worker does not wait here, because the tasks that give buffers back run on it and it
        // would only sit out the time limit.
        std::unique_lock<std::mutex> lock(m_mutex);
        // A caller that runs ahead of the correction thread waits (bounded,
        // in real time) for a buffer to come back rather than have a new one
        // made, and faulted in, for every frame it is ahead.
        if (!onWorker)
            m_frameReturned.wait_for(lock, std::chrono::milliseconds(kFrameWaitMs),
                                     [this] { return !m_sparePixels.empty() || m_framesInFlight < kSpareFrames; });
        // Counted after a timed-out wait too, so the number can pass kSpareFrames; the buffer is
        // then a new one.
        ++m_framesInFlight;
        if (!m_sparePixels.empty()) {
            pixels = std::move(m_sparePixels.back());
            m_sparePixels.pop_back();
        }
    }
    if (!pixels) pixels = std::make_shared<std::vector<uint16_t>>();
    // Returns the buffer when the task is done with it, also when the task
    // is dropped unrun.
    struct Lease {
        Lease(CSimCalibration* o, std::shared_ptr<std::vector<uint16_t>> p) : owner(o), pixels(std::move(p)) {}
        // Each copy would give the same buffer back again in its destructor.
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        // ReturnFrame locks m_mutex, so the last reference to a lease must not be dropped while
        // that mutex is held.
        ~Lease() { owner->ReturnFrame(std::move(pixels)); }
        CSimCalibration* owner;
        std::shared_ptr<std::vector<uint16_t>> pixels;
    };
    pixels->resize(pixelCount);
    uint16_t average = 0;
    uint16_t centre = 0;
    CopyAndMeasure(data, byteCount, pixels->data(), width, height, average, centre);
    // A reused buffer holds an older frame: zero after the given bytes.
    const size_t tailBytes = pixelCount * sizeof(uint16_t) - static_cast<size_t>(byteCount);
    // Five bytes in a 4 x 3 frame leave 24 - 5 = 19 bytes to clear. pixelCount covers the given
    // bytes, so the subtraction cannot go below zero.
    if (tailBytes > 0) std::memset(reinterpret_cast<uint8_t*>(pixels->data()) + byteCount, 0, tailBytes);
    // A set failure code reaches the driver twice, as the return value and as a failed report.
    const bool ok = result == 0 && (!scripted || script.ok);
    // Shared ownership keeps the task copyable although Lease is not; the buffer goes back when
    // the last copy is gone.
    auto lease = std::make_shared<Lease>(this, std::move(pixels));
    m_worker.Post([this, lease, frameInfo, byteCount, ok, script, average, centre, requests, offsetRequest,
                   offsetRun, offsetRunNumber, answerHeld]() mutable {
        if (answerHeld) AwaitAnswerRelease();
        const std::vector<uint16_t>& frame = *lease->pixels;
        // A scripted value of 0 or more replaces the measured one.
        frameInfo.averageValue = script.averageValue >= 0 ? static_cast<uint16_t>(script.averageValue) : average;
        frameInfo.centreValue = script.centreValue >= 0 ? static_cast<uint16_t>(script.centreValue) : centre;
        frameInfo.correctFlag = static_cast<uint32_t>(script.correctFlag);
        ICalibrationEventSink* sink = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Read when the task runs, so a frame queued before another Init goes to the new sink.
            sink = m_sink;
        }
        if (sink == nullptr) return;
        // Time from here on is booked as the sink's, which PlugInCpuSeconds takes off the worker's
        // total.
        const simcore::ThreadCpuSpan inSink(m_sinkNanos);
        // Passes the byte count as given, not the padded size of the buffer.
        sink->CorrectFinished(ok, frame.data(), byteCount, &frameInfo);
        for (SimCaliRequest& request : requests) {
            const bool answer = request.kind == SimCaliRequest::Kind::DarkImage
                                    ? sink->RequestDarkImage(request.value, request.type)
                                    : sink->RequestAttrWrite(request.attrId, &request.attrValue);
            // Locked only once the answer is there, since the sink may call back into this object.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requestResults.push_back(answer);
        }
        // Comes after CorrectFinished, so the next dark image is asked for once this frame has
        // been delivered.
        if (offsetRequest >= 0) MakeOffsetRequest(sink, offsetRun, offsetRunNumber, offsetRequest);
    });
    return result;
}

int32_t CSimCalibration::PrepareOffsetGeneration()
{
    const int32_t result = Called("PrepareOffsetGeneration");
    if (result != 0) return result;
    ICalibrationEventSink* sink = nullptr;
    SimCaliOffsetRun run;
    uint32_t number = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Without a sink there is nobody to ask for frames, so no run is started.
        if (m_sink == nullptr) return result;
        // A run no test scripted is the plain one.
        m_plainRun = !m_offsetScripted;
        if (m_plainRun) {
            m_activeRun = SimCaliOffsetRun{};
            m_activeRun.totalFrames = kSimCaliPlainOffsetFrames;
        } else {
            m_activeRun = m_offsetRun;
        }
        // A script serves one run; the next one is plain unless ScriptOffsetRun is called again.
        m_offsetScripted = false;
        m_offsetActive = true;
        m_offsetValid = 0;
        m_runEnded = false;
        m_askingFrames = m_activeRun.requestsFrames;
        // The new number makes requests still queued from an earlier run stale; MakeOffsetRequest
        // compares it before asking.
        number = ++m_runNumber;
        run = m_activeRun;
        sink = m_sink;
    }
    const FpdAttrValue valid = MakeIntValue(0);
    const FpdAttrValue total = MakeIntValue(run.totalFrames);
    // The count of 0 and the total go out on the caller's thread before the first request is
    // posted.
    sink->RequestAttrWrite(ids::Attr_OffsetValidFrames, &valid);
    sink->RequestAttrWrite(ids::Attr_OffsetTotalFrames, &total);
    if (run.requestsFrames)
        m_worker.Post([this, sink, run, number] { MakeOffsetRequest(sink, run, number, 0); });
    return result;
}

void CSimCalibration::MakeOffsetRequest(ICalibrationEventSink* sink, const SimCaliOffsetRun& run, uint32_t number,
                                        int32_t index)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Drops a request whose run was replaced by a newer one, or ended by OffsetGeneration or
        // AbortCalibration, while it was queued.
        if (number != m_runNumber || m_runEnded) return;
    }
    const bool answer = sink->RequestDarkImage(run.value, OffsetRequestType(run, index));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requestResults.push_back(answer);
    // A refusal stops a plain run from asking further, though its frames still count; a scripted
    // run goes on asking. The number is compared again because another run may have begun during
    // the sink call.
    if (!answer && m_plainRun && number == m_runNumber) m_askingFrames = false;
}

int32_t CSimCalibration::OffsetGeneration()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_holdingGeneration) {
            ++m_held;
            m_holdReleased.wait_for(lock, std::chrono::milliseconds(kHoldMostMs),
                                    [this] { return !m_holdingGeneration; });
            --m_held;
        }
        // Ended before the template is written: later frames no longer count and queued requests
        // are dropped, even if the generation then answers with a failure code.
        m_offsetActive = false;
        m_runEnded = true;
    }
    return Generate("OffsetGeneration", "offset");
}

int32_t CSimCalibration::GetOffsetTemplateFile(char* path)
{
    return GetTemplateFile("GetOffsetTemplateFile", "offset", path);
}

// Like the other steps that only pass on Called, this does no work beyond the record and the set
// code.
int32_t CSimCalibration::GainInit() { return Called("GainInit"); }

int32_t CSimCalibration::GainSelectCurrent(int32_t image, int32_t param)
{
    return Called("GainSelectCurrent", Ints({image, param}));
}

void CSimCalibration::SelectDynamicImage(int32_t index) { Called("SelectDynamicImage", Ints({index})); }

int32_t CSimCalibration::GainGeneration() { return Generate("GainGeneration", "gain"); }

int32_t CSimCalibration::GetGainTemplateFile(char* path) { return GetTemplateFile("GetGainTemplateFile", "gain", path); }

int32_t CSimCalibration::DefectInit() { return Called("DefectInit"); }

// Neither the pixels nor the frame info are read or changed; only index and byte count are
// recorded.
int32_t CSimCalibration::LoadTemporaryDefectFile(int32_t index, uint16_t* pixels, int32_t byteCount,
                                                 FpdCaliFrameInfo* info)
{
    return Called("LoadTemporaryDefectFile", Ints({index, byteCount}));
}

int32_t CSimCalibration::DefectSelectCurrent(int32_t image, int32_t param)
{
    return Called("DefectSelectCurrent", Ints({image, param}));
}

int32_t CSimCalibration::DefectGeneration() { return Generate("DefectGeneration", "defect"); }

int32_t CSimCalibration::GetDefectTemplateFile(char* path)
{
    return GetTemplateFile("GetDefectTemplateFile", "defect", path);
}

int32_t CSimCalibration::GetTemplateDir(char* path)
{
    const int32_t result = Called("GetTemplateDir");
    if (path == nullptr) return fpd::kInvalidParamValue;
    // The caller's buffer must hold kFpdCaliPathSize bytes. On a set failure it receives empty
    // text, so no old path is left in it.
    WriteTextFieldZ(path, kFpdCaliPathSize, result == 0 ? TemplateDir() : std::string());
    return result;
}

int32_t CSimCalibration::ExportDefectMap(char* path, int32_t* value)
{
    // The map is exported where it is: the path stays as given.
    return Called("ExportDefectMap", path != nullptr ? ReadTextField(path, kFpdCaliExportPathSize) : std::string());
}

void CSimCalibration::LagInit() { Called("LagInit"); }

void CSimCalibration::GridInit() { Called("GridInit"); }

int32_t CSimCalibration::GridGeneration() { return Generate("GridGeneration", "grid"); }

int32_t CSimCalibration::GetGridTemplateFile(char* path) { return GetTemplateFile("GetGridTemplateFile", "grid", path); }

void CSimCalibration::FinishGenerationProcess() { Called("FinishGenerationProcess"); }

// Leaves the pixels as they are and records only the value.
int32_t CSimCalibration::ApplyDefectCorrection(uint16_t* pixels, int32_t value)
{
    return Called("ApplyDefectCorrection", Ints({value}));
}

// Ends the offset run without writing a template. Frames already posted are still reported, but
// their follow-up offset requests are dropped.
void CSimCalibration::AbortCalibration()
{
    Called("AbortCalibration");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_offsetActive = false;
    m_runEnded = true;
}

int32_t CSimCalibration::Generate(const char* operation, const char* kind)
{
    const int32_t result = Called(operation);
    // A set failure returns before the disk is touched, so an earlier template stays as it was.
    if (result != 0) return result;
    int32_t width = 0;
    int32_t height = 0;
    std::string root;
    std::string dir;
    {
        // Copied under the lock so that the slow file work below runs without it and does not hold
        // up corrections.
        std::lock_guard<std::mutex> lock(m_mutex);
        width = m_init.width;
        height = m_init.height;
        root = m_init.workDir;
        dir = TemplateDirLocked();
    }
    // For work directory "/w", subset "s" and kind "gain" this is "/w/s/gain.tpl"; GetTemplateFile
    // builds the same name.
    const std::string path = dir + kind + ".tpl";
    // The subset's folder is resolved once to its real folder, which must
    // lie inside the work directory as opened (a subset may be a link that
    // stays inside); the folders it lacks are made on the way, and below it
    // no link is followed. A link that leads out, or is swapped to lead out
    // after the subset was taken, is refused, and no template goes through it.
    TemplateWrite write;
    COpenFolder folder;
    if (!root.empty()) folder = OpenFolderInside(root, dir, true, write.error);
    if (!root.empty() && !folder.IsOpen()) {
        write.saved = fpd::kOpenFileFailed;
        // Puts the path in front of the reason that OpenFolderInside left in write.error.
        write.error = "refused to write " + path + ": " + write.error;
    } else if (root.empty() && !CreateDirectories(dir.c_str())) {
        write.saved = fpd::kOpenFileFailed;
        write.error = "cannot make the folder " + dir;
    } else {
        write = WriteBlankTemplate(folder, path, kind, width, height);
    }
    const int32_t code = TemplateWriteCode(write);
    if (code != fpd::kOk) Log(LogLevel::Alarm, std::string("CSimCalibration::") + operation + ": the " + kind +
                                                   " template is not written, error code " + std::to_string(code) +
                                                   ": " + write.error);
    return code;
}

// Takes m_mutex, so it must be called without it. The text is dropped when Init was given no work
// directory.
void CSimCalibration::Log(LogLevel level, const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_log) m_log->Write(level, text);
}

int32_t CSimCalibration::GetTemplateFile(const char* operation, const char* kind, char* path)
{
    const int32_t result = Called(operation);
    if (path == nullptr) return fpd::kInvalidParamValue;
    const std::string file = TemplateDir() + kind + ".tpl";
    // A template that was not written gives an empty path although the result can still be
    // success, so callers have to look at the path too.
    WriteTextFieldZ(path, kFpdCaliPathSize, result == 0 && PathExists(file) ? file : std::string());
    return result;
}

// ---------------------------------------------------------------------------
// ISimCalibrationControl

bool CSimCalibration::FailOperation(const std::string& operation, int32_t code)
{
    const bool known = std::any_of(std::begin(kFailableOperations), std::end(kFailableOperations),
                                   [&](const char* name) { return operation == name; });
    // Refusing an unknown name lets a test notice a misspelt operation, which would otherwise
    // never fail.
    if (!known) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A code stays in force for each later call of the operation until it is cleared with 0.
    if (code == 0)
        m_failures.erase(operation);
    else
        m_failures[operation] = code;
    return true;
}

std::vector<std::string> CSimCalibration::Calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy made under the lock, since other threads may add calls while the test reads
    // it.
    return m_calls;
}

SimCaliInit CSimCalibration::InitArgs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_init;
}

std::vector<SimCaliFrame> CSimCalibration::Frames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

std::string CSimCalibration::TemplateDir() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return TemplateDirLocked();
}

bool CSimCalibration::RunOnCalibrationThread(std::function<void(ICalibrationEventSink&)> call, uint32_t realTimeoutMs)
{
    ICalibrationEventSink* sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sink = m_sink;
    }
    if (sink == nullptr || !call) return false;
    // On the calibration thread the call runs at once; waiting for a task queued behind itself
    // would last until the timeout.
    if (m_worker.IsWorkerThread()) {
        call(*sink);
        return true;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable cond;
        bool done = false;
    };
    // Shared with the task because this function may time out and return before the task has run.
    auto done = std::make_shared<Done>();
    m_worker.Post([sink, done, call = std::move(call)] {
        call(*sink);
        std::lock_guard<std::mutex> lock(done->mutex);
        done->done = true;
        done->cond.notify_all();
    });
    std::unique_lock<std::mutex> lock(done->mutex);
    // False means the call had not finished in time, yet it may still run later, so whatever it
    // refers to must outlive this wait.
    return done->cond.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] { return done->done; });
}

// A task parked by HoldAnswersFrom keeps the worker busy, so release the hold before waiting here.
bool CSimCalibration::WaitDelivered(uint32_t realTimeoutMs) { return m_worker.WaitIdle(realTimeoutMs); }

void CSimCalibration::ScriptFrame(const SimCaliFrameScript& script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second script for the same index replaces the first. A script for an index already taken
    // is not used.
    m_frameScripts[script.frameIndex] = script;
}

void CSimCalibration::ScriptRequest(const SimCaliRequest& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(request);
}

std::vector<bool> CSimCalibration::RequestResults() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Answers to scripted requests and to offset run requests share this one list, in the order
    // they were stored.
    return m_requestResults;
}

// Fills the spare list ahead of time, so that the first frames need not allocate.
void CSimCalibration::ReadyFrameBuffers(size_t count)
{
    size_t pixels = 0;
    size_t missing = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Without a size from Init, or with a side above 8192, pixels stays 0 and nothing is made.
        if (m_init.width > 0 && m_init.height > 0 && m_init.width <= 8192 && m_init.height <= 8192)
            pixels = static_cast<size_t>(m_init.width) * static_cast<size_t>(m_init.height);
        const size_t wanted = std::min(count, kSpareFrames);
        // A count of 10 with one spare gives min(10, 4) - 1 = 3 buffers to make.
        missing = wanted > m_sparePixels.size() ? wanted - m_sparePixels.size() : 0;
    }
    if (pixels == 0) return;
    std::vector<std::shared_ptr<std::vector<uint16_t>>> made;
    // Made outside the lock, as the vector writes zeros through the whole buffer, which takes time
    // but also brings its memory in.
    for (size_t i = 0; i < missing; ++i) made.push_back(std::make_shared<std::vector<uint16_t>>(pixels));
    std::lock_guard<std::mutex> lock(m_mutex);
    // Checked again because frames may have come back while the lock was free.
    for (auto& buffer : made)
        if (m_sparePixels.size() < kSpareFrames) m_sparePixels.push_back(std::move(buffer));
}

void CSimCalibration::SetFrameRecordLimit(size_t limit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frameRecordLimit = limit;
    // Lowering the limit drops the latest recorded frames; 0 clears them and stops recording.
    if (m_frames.size() > limit) m_frames.resize(limit);
}

double CSimCalibration::PlugInCpuSeconds() const
{
    const int64_t sink = m_sinkNanos.load();
    const double worker = m_worker.CpuSeconds() - static_cast<double>(sink) * 1e-9;
    // Correction 0.3 s, worker 2.0 s and sink 1.5 s give 0.3 + 0.5 = 0.8 s. The readings are taken
    // one after another, so the difference is kept from going below zero.
    return static_cast<double>(m_correctNanos.load()) * 1e-9 + std::max(0.0, worker);
}

// Covers the sink calls made in frame tasks; the first offset request and calls through
// RunOnCalibrationThread are not included.
double CSimCalibration::SinkCpuSeconds() const { return static_cast<double>(m_sinkNanos.load()) * 1e-9; }

int32_t CSimCalibration::FrameCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts frames past the record limit too, so it can exceed the size of Frames().
    return m_frameCount;
}

// Takes effect at the next PrepareOffsetGeneration; a run in progress keeps its own copy in
// m_activeRun.
void CSimCalibration::ScriptOffsetRun(const SimCaliOffsetRun& run)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_offsetRun = run;
    m_offsetScripted = true;
}
