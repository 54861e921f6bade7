/*
 * Runs one detector of a driver library for the command line: it loads the library, creates the
 * detector, and turns the driver's callbacks into results that a caller can wait for. Load must
 * come before Create, and a command's task must be armed before the command is invoked. Events
 * enter through the static OnEvent, which finds the session in s_current, prints or holds a line,
 * copies images into the m_images inbox and records task ends in m_armed. Waiting callers sleep on
 * m_changed until a task ends or Interrupt is called. m_mutex guards the task state, the interrupt
 * flag and the save failure; m_linesMutex guards the order of the printed lines.
 */
#include "tools/detctl/DetectorSession.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <string_view>

#include "catalogue/CatalogueIds.h"
#include "fpd/FpdImageDesc.h"
#include "fpd/FpdImageTag.h"
#include "framework/attributes/AttrValue.h"
#include "platform/log/LogEntries.h"
#include "tools/detctl/DriverList.h"

namespace {

/// The text a detector gives a failed save of its configuration, before
/// the reason.
constexpr std::string_view kSaveFailedText = "Save config file failed: ";
/// Bounds of what an image event may describe.
constexpr int32_t kMaxSide = 65535;
// A property count outside 1..4096 makes Capture leave the properties unread; the image itself is
// still kept.
constexpr int32_t kMaxProperties = 4096;
/// Bytes of unasked images kept for a later `acquire N` (older ones are
/// dropped and counted).
constexpr size_t kMaxWaitingBytes = size_t{128} << 20;

// Checks the form, not the size: "-5" passes, while "", "-" and "5-" do not. A number too big for
// an int passes too, so a caller that converts it must expect std::stoi to throw.
bool IsNumber(const std::string& text)
{
    if (text.empty()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(std::isdigit(static_cast<unsigned char>(text[i])) || (i == 0 && text[i] == '-' && text.size() > 1)))
            return false;
    return true;
}

/// The most log lines that a note on stderr quotes.
constexpr size_t kMaxQuotedLogLines = 8;

/// `text` with each decimal number as "#": the lines one message gives with
/// other counts read alike (codes in hex stay apart).
std::string TextShape(const std::string& text)
{
    std::string shape;
    for (size_t i = 0; i < text.size();) {
        size_t end = i;
        while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
        // Not at a letter or digit: the character is copied as it is, which also moves the loop
        // forward.
        if (end == i) {
            shape += text[i++];
            continue;
        }
        const std::string word = text.substr(i, end - i);
        // Only a word made of digits alone is replaced. "Frame 12 lost, code 0x1F" becomes "Frame
        // # lost, code 0x1F", so another frame number gives the same shape and another code does
        // not.
        shape += word.find_first_not_of("0123456789") == std::string::npos ? std::string("#") : word;
        i = end;
    }
    return shape;
}

/// The warning and alarm texts that the log `path` got after byte `from`,
/// each on a line of its own, or "" when there are none. A message repeated
/// with other numbers is quoted once with its count, and at most
/// kMaxQuotedLogLines are quoted (then how many more).
std::string LogProblems(const std::string& path, uint64_t from)
{
    struct Quoted {
        std::string text;
        size_t times = 0;
    };
    // Keeps the messages in the order of their first appearance; byShape maps a shape to its place
    // in this list, since a map alone would sort them.
    std::vector<Quoted> quoted;
    std::map<std::string, size_t> byShape;
    for (const LogEntryText& entry : ReadLogEntriesSince(path, from)) {
        if (entry.level != "ALARM" && entry.level != "WARN") continue;
        // emplace inserts only a new shape, with the place the message is about to take. For a
        // known shape it yields the existing entry, so the count below goes up on the first
        // message quoted with that shape.
        const auto [at, added] = byShape.emplace(TextShape(entry.text), quoted.size());
        if (added) quoted.push_back(Quoted{entry.text, 0});
        ++quoted[at->second].times;
    }
    std::string problems;
    for (size_t i = 0; i < quoted.size() && i < kMaxQuotedLogLines; ++i) {
        problems += "\n  " + quoted[i].text;
        if (quoted[i].times > 1) problems += " (" + std::to_string(quoted[i].times) + " such lines)";
    }
    // Counts different messages, not log lines: with 10 shapes, 8 are quoted and the note says 2
    // more.
    if (quoted.size() > kMaxQuotedLogLines)
        problems += "\n  (and " + std::to_string(quoted.size() - kMaxQuotedLogLines) + " more in " + path + ")";
    return problems;
}

/// Why a create left no log lines: the work directory is not there or no
/// folder.
std::string WorkDirProblem(const std::string& workDir)
{
    struct stat st {};
    // stat follows links, so a link to a folder passes as a folder. An empty return means that the
    // folder itself is not the problem.
    if (::stat(workDir.c_str(), &st) != 0)
        return "the work directory '" + workDir + "' cannot be reached: " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "'" + workDir + "' is not a folder";
    return {};
}

} // namespace

// The callback's arguments carry no pointer to a session, so events find theirs through this
// static. Hence one session at a time: a second one would take over the first one's events.
DetectorSession::DetectorSession() : m_images(kMaxWaitingBytes) { s_current = this; }

// The detector is destroyed while s_current is still set, so events fired during its destruction
// still reach this session. After CloseReportingSaveFailure there is nothing left to destroy.
DetectorSession::~DetectorSession()
{
    if (m_detector != nullptr && m_destroy != nullptr) m_destroy(m_detector);
    m_detector = nullptr;
    s_current = nullptr;
}

// Destroys the detector first, because its last save may fail only then, and returns the reason or
// "" when no failure was noted. The null pointer left behind keeps the destructor from destroying
// it again.
std::string DetectorSession::CloseReportingSaveFailure()
{
    // Called without m_mutex: events fired meanwhile take that lock in NoteTaskEnd and
    // NoteGeneralError, and holding it here would block them.
    if (m_detector != nullptr && m_destroy != nullptr) m_destroy(m_detector);
    m_detector = nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_saveFailure;
}

bool DetectorSession::Load(const std::string& driver, std::string& error)
{
    const std::string file = driver + sysutil::kLibrarySuffix;
    m_driver = driver;
    try {
        m_library.Load(file);
    } catch (const std::exception& e) {
        error = "cannot load driver '" + driver + "': ";
        struct stat st {};
        // Tells a missing file from one that is there but does not load; the second case keeps the
        // loader's own text, which names the cause.
        if (sysutil::sysdll::IsBareName(file) && ::stat((DriverFolder() + file).c_str(), &st) != 0 && errno == ENOENT)
            error += "there is no " + file + " beside detctl (in " + DriverFolder() + ")";
        else
            error += e.what();
        error += "; the drivers there: " + NameList(DriversFound());
        return false;
    }
    // Both entry points are required before the driver is accepted, so that a detector is not made
    // without a way to destroy it.
    if (m_library.Symbol("CreateDetectorObj") == nullptr || m_library.Symbol("DestroyDetectorObj") == nullptr) {
        m_library.Free();
        error = "'" + driver + "' is not a detector driver; the drivers beside detctl: " + NameList(DriversFound());
        return false;
    }
    return true;
}

bool DetectorSession::Create(const std::string& workDir, int32_t detectorId, bool printEvents, std::string& error)
{
    // Set before the create call, since the driver may already fire events from inside it.
    m_printEvents = printEvents;
    auto create = reinterpret_cast<CreateDetectorObjFn>(m_library.Symbol("CreateDetectorObj"));
    m_destroy = reinterpret_cast<DestroyDetectorObjFn>(m_library.Symbol("DestroyDetectorObj"));
    if (create == nullptr || m_destroy == nullptr) {
        error = "no driver loaded";
        return false;
    }
    const std::string logPath = workDir + "/Detector.log";
    // The log may hold lines of earlier runs. Its size before the create marks where this run's
    // lines begin, both for the error below and for LogProblemsSinceCreate.
    const uint64_t logSize = LogFileSize(logPath);
    m_logPath = logPath;
    m_logStart = logSize;
    m_detector = create(workDir.c_str(), &DetectorSession::OnEvent, detectorId);
    if (m_detector == nullptr) {
        error = "the detector could not be created";
        // Looks for the most telling reason first: a bad work directory, then warnings and alarms
        // in the new part of the log, then any growth of the log, then an unreadable config.ini.
        if (const std::string problem = WorkDirProblem(workDir); !problem.empty()) {
            error += ": " + problem;
        } else if (const std::string lines = LogProblems(logPath, logSize); !lines.empty()) {
            error += "; its Detector.log says:" + lines;
        } else if (LogFileSize(logPath) > logSize) {
            error += "; see Detector.log in the work directory";
        } else if (::access((workDir + "/config.ini").c_str(), R_OK) != 0) {
            // The create's own reason, which a log that could not be written
            // lost.
            error += ": its config.ini cannot be read: " + std::string(std::strerror(errno));
        } else {
            // A log that could not be written holds no reason to point at.
            error += ", and its Detector.log in the work directory got no line about it";
        }
        return false;
    }
    LoadCatalogues();
    return true;
}

std::string DetectorSession::LogProblemsSinceCreate() const
{
    return m_logPath.empty() ? std::string() : LogProblems(m_logPath, m_logStart);
}

// Reads what the detector offers, once, after the creation. A query that fails is not an error
// here: the entries concerned are missing and their names are not found later.
void DetectorSession::LoadCatalogues()
{
    int32_t count = 0;
    if (m_detector->GetAttrCount(&count) == 0 && count > 0) {
        std::vector<int32_t> ids(static_cast<size_t>(count));
        if (m_detector->GetAttrIDList(ids.data(), count) == 0) {
            for (int32_t id : ids) {
                FpdAttrInfo info{};
                if (m_detector->GetAttrInfo(id, &info) == 0) m_attrs[ReadTextField(info.key)] = info;
            }
        }
    }
    count = 0;
    if (m_detector->GetCmdCount(&count) == 0 && count > 0) {
        std::vector<FpdCmdInfo> list(static_cast<size_t>(count));
        if (m_detector->GetCmdList(list.data(), count) == 0)
            for (const FpdCmdInfo& command : list) m_cmds[ReadTextField(command.key)] = command.id;
    }
    // m_cmdKeys is the reverse map that CmdKey reads from event callbacks, which may run on the
    // driver's threads; hence the lock. A task event before this point prints an empty key.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [key, id] : m_cmds) m_cmdKeys[id] = key;
}

// A number is put to the detector itself, while a key is looked up in the copies made by
// LoadCatalogues.
bool DetectorSession::FindAttr(const std::string& name, FpdAttrInfo& info)
{
    if (IsNumber(name)) {
        try {
            return m_detector->GetAttrInfo(std::stoi(name), &info) == 0;
        } catch (const std::exception&) {
            // std::stoi throws for a number that does not fit an int; such an id counts as not
            // found.
            return false;
        }
    }
    const auto found = m_attrs.find(name);
    if (found == m_attrs.end()) return false;
    info = found->second;
    return true;
}

bool DetectorSession::FindCmd(const std::string& name, int32_t& cmdId, std::string& key)
{
    for (const auto& [cmdKey, id] : m_cmds) {
        // Ids are compared as text, so nothing is converted and nothing can overflow; it also
        // means that "007" does not find the command 7.
        if (cmdKey == name || (IsNumber(name) && name == std::to_string(id))) {
            cmdId = id;
            key = cmdKey;
            return true;
        }
    }
    return false;
}

// Takes m_mutex itself, so it must not be called with that lock held. An unknown id gives "".
std::string DetectorSession::CmdKey(int32_t cmdId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_cmdKeys.find(cmdId);
    return found != m_cmdKeys.end() ? found->second : std::string();
}

// Call it before the command is invoked: an end that arrives for a task that is not armed is
// dropped. It forgets all tasks armed before and makes this one the main task, which WaitTaskEnd,
// PeekTaskEnd and AwaitAbortedTask refer to.
void DetectorSession::ArmTaskEnd(int32_t cmdId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_armed.clear();
    m_taskCmd = cmdId;
    m_armed[cmdId] = ArmedTask{};
}

// Adds a second task to watch without making it the main one; its end is fetched with
// WaitTaskEndOf. Arming an id again discards an end already recorded for it.
void DetectorSession::ArmAlsoTaskEnd(int32_t cmdId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_armed[cmdId] = ArmedTask{};
}

WaitResult DetectorSession::WaitTaskEnd(uint32_t timeoutMs, TaskEnd& out)
{
    int32_t cmdId = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        cmdId = m_taskCmd;
    }
    return WaitTaskEndOf(cmdId, timeoutMs, out);
}

WaitResult DetectorSession::WaitTaskEndOf(int32_t cmdId, uint32_t timeoutMs, TaskEnd& out)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Uses find rather than [], so that asking for a task that is not armed does not arm it.
    const auto ended = [&] {
        const auto found = m_armed.find(cmdId);
        return found != m_armed.end() && found->second.ended;
    };
    // The condition is tested before sleeping, so an end that came before this call is found at
    // once, and a timeout of 0 is a plain check.
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return ended() || m_interrupted; });
    // Returns before the erase below, so the task stays armed and AwaitAbortedTask can still
    // receive its end. An interrupt wins even over an end that has already arrived.
    if (m_interrupted) return WaitResult::Interrupted;
    const bool done = ended();
    if (done) out = m_armed[cmdId].end;
    // Disarmed after a timeout too: an end that comes later is ignored by NoteTaskEnd.
    m_armed.erase(cmdId);
    if (cmdId == m_taskCmd) m_taskCmd = 0;
    return done ? WaitResult::Done : WaitResult::TimedOut;
}

// Neither waits nor disarms, so a later WaitTaskEnd still gets the same end.
bool DetectorSession::PeekTaskEnd(TaskEnd& out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_armed.find(m_taskCmd);
    if (m_taskCmd == 0 || found == m_armed.end() || !found->second.ended) return false;
    out = found->second.end;
    return true;
}

std::string DetectorSession::AwaitAbortedTask(uint32_t timeoutMs, TaskEnd& out)
{
    int32_t cmdId = 0;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_taskCmd == 0) return {};
        cmdId = m_taskCmd;
        // Does not test m_interrupted, unlike WaitTaskEndOf: after an interrupt the flag is
        // already set and would end this wait at once.
        m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_armed[cmdId].ended; });
        out = m_armed[cmdId].ended ? m_armed[cmdId].end : TaskEnd{};
        m_armed.clear();
        m_taskCmd = 0;
    }
    // Outside the block, because CmdKey locks m_mutex again.
    return CmdKey(cmdId);
}

void DetectorSession::Interrupt()
{
    // The session's flag first: a wait the inbox ends at once returns to a
    // caller that asks Interrupted() and must find it set.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_interrupted = true;
        m_changed.notify_all();
    }
    m_images.Interrupt();
}

bool DetectorSession::Interrupted()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_interrupted;
}

void DetectorSession::NoteTaskEnd(int32_t eventId, int32_t cmdId, int32_t code)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_armed.find(cmdId);
        // The first end stands: a second report for the same task is ignored, as are id 0 and
        // tasks nobody armed.
        if (cmdId == 0 || found == m_armed.end() || found->second.ended) return;
        found->second = ArmedTask{true, TaskEnd{eventId, code}};
        m_changed.notify_all();
        // Only the main task may stop the wait for images; the end of one added by ArmAlsoTaskEnd
        // must not cut an acquire short.
        if (cmdId != m_taskCmd) return;
    }
    // An acquisition's task that failed or was canceled gives no more images:
    // an `acquire` waiting for them stops waiting.
    if (eventId != ids::Evt_TaskSucceed) m_images.NoteTaskEnded();
}

void DetectorSession::OnEvent(int32_t detectorId, int32_t eventId, int32_t level, const char* text, int32_t param1,
                              int32_t param2, int32_t dataLength, void* data)
{
    DetectorSession* self = s_current;
    if (self == nullptr) return;
    try {
        // A range test, which relies on the three task events having consecutive ids (4, 5 and 6).
        const bool taskEnd = eventId >= ids::Evt_TaskSucceed && eventId <= ids::Evt_TaskCanceled;
        if (self->m_printEvents) {
            std::string line = "event\t" + std::to_string(eventId) + "\t" + std::to_string(level) + "\t" +
                               std::to_string(param1) + "\t" + std::to_string(param2) + "\t" +
                               std::to_string(dataLength) + "\t" + (text != nullptr ? text : "");
            // A task's end names its command (param1) by key as well.
            if (taskEnd) line += "\t" + self->CmdKey(param1);
            self->PrintEventLine(line);
        }
        if (eventId == ids::Evt_Image) self->Capture(data, dataLength);
        // The configuration could not be written (a general error of no task).
        if (eventId == ids::Evt_GeneralError && text != nullptr) self->NoteGeneralError(text);
        // Last, because it can wake a waiting caller: the event's line is printed or held before
        // the caller goes on to print its own.
        if (taskEnd) self->NoteTaskEnd(eventId, param1, param2);
    } catch (...) {
        // Nothing may unwind into the driver.
    }
}

void DetectorSession::PrintEventLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_linesMutex);
    if (m_holdingLines) m_heldLines.push_back(line);
    else PrintLine(line);
}

// Opens a stretch that PrintHeldEventsAfter must close; until then event lines pile up in memory
// and none is printed.
void DetectorSession::HoldEventLines()
{
    std::lock_guard<std::mutex> lock(m_linesMutex);
    m_holdingLines = true;
}

void DetectorSession::PrintHeldEventsAfter(const std::vector<std::string>& lines)
{
    // Under the lock: an event that comes meanwhile waits until the held
    // ones are queued, so that the events keep their order.
    std::lock_guard<std::mutex> lock(m_linesMutex);
    for (const std::string& line : lines) PrintLine(line);
    for (const std::string& line : m_heldLines) PrintLine(line);
    m_heldLines.clear();
    m_holdingLines = false;
}

void DetectorSession::NoteAcquireStarted(long wanted) { m_acquire = AcquireProgress{wanted, 0, {}, {}}; }

void DetectorSession::NoteImageSaved(const std::string& file)
{
    // 0 wanted means that no acquire was announced, so there is no progress to keep.
    if (m_acquire.wanted == 0) return;
    ++m_acquire.saved;
    if (m_acquire.first.empty()) m_acquire.first = file;
    m_acquire.last = file;
}

std::string DetectorSession::AcquireProgressText() const
{
    if (m_acquire.wanted == 0) return {};
    std::string text = "saved " + std::to_string(m_acquire.saved) + " of " + std::to_string(m_acquire.wanted) +
                       " image(s)";
    if (m_acquire.saved == 1) text += ": " + m_acquire.first;
    else if (m_acquire.saved > 1) text += ": " + m_acquire.first + " to " + m_acquire.last;
    return text;
}

void DetectorSession::NoteGeneralError(std::string_view text)
{
    const size_t at = text.find(kSaveFailedText);
    if (at == std::string_view::npos) return;
    std::string reason(text.substr(at + kSaveFailedText.size()));
    // An empty m_saveFailure stands for no failure, so a failure without a reason needs a text of
    // its own to be noticed.
    if (reason.empty()) reason = "the detector gave no reason";
    std::lock_guard<std::mutex> lock(m_mutex);
    m_saveFailure = std::move(reason);
}

// Copies an image event into an image of the session's own and hands it to the inbox. Data that
// does not fit the expected description is ignored without a message.
void DetectorSession::Capture(const void* data, int32_t dataLength)
{
    // The length must match the structure exactly, or the copy below could read past the driver's
    // data.
    if (data == nullptr || dataLength != static_cast<int32_t>(sizeof(FpdImageDesc))) return;
    FpdImageDesc desc;
    std::memcpy(&desc, data, sizeof(desc));
    if (desc.pixels == nullptr || desc.width <= 0 || desc.height <= 0 || desc.width > kMaxSide ||
        desc.height > kMaxSide || desc.bytesPerPixel != 2)
        return;

    CapturedImage image;
    image.width = desc.width;
    image.height = desc.height;
    image.arrivedAt = static_cast<int64_t>(std::time(nullptr));
    if (desc.properties != nullptr && desc.propertyCount > 0 && desc.propertyCount <= kMaxProperties) {
        for (int32_t i = 0; i < desc.propertyCount; ++i) {
            const FpdAttrEntry& entry = desc.properties[i];
            // The type is checked before the value is read, so a frame number sent as another type
            // leaves hasFrameNo unset.
            if (entry.id == fpd::kImageTagFrameNo && entry.value.type == FpdValueType_Int) {
                image.hasFrameNo = true;
                image.frameNo = entry.value.intValue;
            }
            if (entry.value.type != FpdValueType_Text) continue;
            if (entry.id == fpd::kImageTagMaker) image.make = ReadTextField(entry.value.text);
            if (entry.id == fpd::kImageTagModel) image.model = ReadTextField(entry.value.text);
            if (entry.id == fpd::kImageTagSoftware) image.software = ReadTextField(entry.value.text);
        }
    }
    // Widened to size_t before multiplying: at the largest sides, 65535 x 65535 is 4294836225,
    // which a 32-bit int cannot hold.
    image.pixels.assign(desc.pixels, desc.pixels + static_cast<size_t>(desc.width) * desc.height);

    m_images.Deliver(std::move(image));
}
