// CDetService: creation, the heartbeat, termination and destruction.
#include "host/DetService.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <exception>

#include <boost/interprocess/errors.hpp>

#include "fpd/DetServiceWake.h"
#include "fpd/FpdResult.h"
#include "framework/attributes/IniParser.h"
#include "framework/util/FileSystem.h"
#include "framework/util/Format.h"
#include "framework/util/PathText.h"
#include "framework/util/TextConvert.h"
#include "host/MappingName.h"
#include "platform/clock/TickClock.h"

namespace {

size_t CharacterCount(const std::string& text)
{
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

} // namespace

std::atomic<CDetService*> CDetService::s_instance{nullptr};

CDetService::CDetService()
{
    m_fastLane.Bind(this, &CDetService::FastLaneProc, 0);
    m_mainLane.Bind(this, &CDetService::MainLaneProc, 0);
    s_instance.store(this, std::memory_order_release);
}

CDetService::~CDetService()
{
    Terminate();
    // The driver's events during its destruction find the service stopped
    // and are dropped.
    if (m_destroyDetector != nullptr) m_destroyDetector(m_detector);
    m_destroyDetector = nullptr;
    m_detector = nullptr;
    m_mailbox = nullptr;
    m_block.Release();
    CDetService* self = this;
    s_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    m_library.Free();
    // The lanes, the name and the logger go with the members.
}

int CDetService::Create(const std::string& workDir, int32_t detectorId)
{
    CAutoLock lock(m_mainLock);
    m_startFailure.clear();
    m_noFolder = false;
    const std::string normalised = EnsureTrailingSlash(workDir);
    m_mappingName = MakeMappingName(normalised);
    // Before anything in the work directory is touched, its log included:
    // the block's name tells one spelling of the folder's path from another,
    // the lock on the folder does not.
    const int guard = m_workDirLock.Take(normalised);
    // No folder there: no "config.ini" either, and no Service.Log to write;
    // the reason says what is missing.
    if (guard == ENOENT || guard == ENOTDIR) {
        m_noFolder = true;
        Fail(LogLevel::Alarm, "%s", MissingWorkDirReason(workDir).c_str());
        return fpd::kConfigFileNotExist;
    }
    // A host serves the folder: its Service.Log is that host's, and this
    // start, refused, writes nothing into it (the reasons go to stderr).
    if (guard == EWOULDBLOCK && !m_workDirLock.HeldSharedOnly()) return RefuseServedWorkDir(normalised);

    CLog* log = CreateLogger(normalised + "Service.Log");
    m_fastLane.SetWarnLog(log);
    m_mainLane.SetWarnLog(log);
    log->always("Start to create detector service, work_dir = %s", normalised.c_str());

    // Held shared only: detctl works on the folder, and writes no Service.Log.
    if (guard == EWOULDBLOCK) return RefuseUsedWorkDir(normalised);
    if (guard != 0)
        log->warn("Work directory '%s' cannot be locked (%s): a second host on it is not refused",
                  normalised.c_str(), m_workDirLock.Error().c_str());

    if (const int result = CreateBlock(normalised); result != 0) return result;

    const std::string configPath = normalised + "config.ini";
    if (!PathExists(configPath)) {
        Fail(LogLevel::Alarm, "Create detector service failed, can not find config file at '%s'", configPath.c_str());
        return fpd::kConfigFileNotExist;
    }
    const std::string driverName = ReadDriverName(configPath);
    if (driverName.empty()) {
        Fail(LogLevel::Alarm, "Create detector service failed, can not find DLL definition in config file '%s'",
             configPath.c_str());
        return fpd::kLoadLibraryFailed;
    }
    try {
        m_library.Load(driverName + sysutil::kLibrarySuffix);
    } catch (const std::exception& e) {
        Fail(LogLevel::Alarm, "Create detector object failed, load DLL module '%s' failed, SystemError: %s",
             driverName.c_str(), e.what());
        return fpd::kLoadLibraryFailed;
    }
    const auto create = reinterpret_cast<CreateDetectorObjFn>(m_library.Symbol("CreateDetectorObj"));
    m_destroyDetector = reinterpret_cast<DestroyDetectorObjFn>(m_library.Symbol("DestroyDetectorObj"));
    if (create == nullptr || m_destroyDetector == nullptr) {
        Fail(LogLevel::Alarm,
             "Create detector object failed, load function 'CreateDetectorObj' | 'DestroyDetectorObj' failed");
        return fpd::kCreateInstanceFailed;
    }
    m_detector = create(WideToNarrow(normalised).c_str(), &CDetService::OnDetectorEvent, detectorId);
    if (m_detector == nullptr) {
        Fail(LogLevel::Alarm, "Create detector object failed, create function with %s return NULL",
             driverName.c_str());
        return fpd::kCreateInstanceFailed;
    }
    log->always("Create detector object succeed, detector ID = %d", detectorId);
    m_workDir = normalised;
    m_driverName = driverName;

    BeginServing(m_mailbox, m_detector);
    StartLanes();
    return fpd::kOk;
}

void CDetService::Fail(LogLevel level, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string text = VFormatWide(fmt, args);
    va_end(args);
    if (CLog* log = Logger()) log->Write(level, text);
    // As the log writes it: one line.
    std::replace(text.begin(), text.end(), '\n', ' ');
    m_startFailure.push_back(std::move(text));
}

void CDetService::ExplainLastFailure(const std::string& words)
{
    if (!m_startFailure.empty()) m_startFailure.back() += " (" + words + ")";
}

std::string CDetService::MissingWorkDirReason(const std::string& workDir)
{
    struct stat info {};
    if (::stat(workDir.c_str(), &info) == 0)
        return "Work directory '" + workDir + "' is not a folder";
    if (errno == ENOTDIR) return "Work directory '" + workDir + "' does not exist: a part of its path is not a folder";
    return "Work directory '" + workDir + "' does not exist";
}

void CDetService::FailOnNameInUse(const std::string& normalised)
{
    const std::string name = WideToNarrow(m_mappingName);
    Fail(LogLevel::Always, "Create shared memory failed: %d",
         static_cast<int>(boost::interprocess::already_exists_error));
    ExplainLastFailure(CMailboxBlock::CodeMeaning(boost::interprocess::already_exists_error));
    // The name is made of the path's text: another folder given by the
    // same text (a relative path from another current folder) or a text
    // that differs only in ':', '/' and '\' makes the same name, and so may
    // the client that made the block first.
    std::string reason = "Shared memory '" + name + "' exists already: its name comes from the work directory as " +
                         "given, '" + normalised + "', and another host or its client holds a block of that name";
    const std::string resolved = EnsureTrailingSlash(ResolvedFolder(normalised));
    const std::string other = WideToNarrow(MakeMappingName(resolved));
    if (!other.empty() && other != name && !CMailboxBlock::Exists(other))
        reason += "; given as '" + resolved + "', this work directory names the free block '" + other + "'";
    Fail(LogLevel::Always, "%s", reason.c_str());
}

int CDetService::RefuseServedWorkDir(const std::string& normalised)
{
    // Only a host takes the folder's lock exclusively (detctl shares it).
    Fail(LogLevel::Always, "Work directory '%s' is locked: another host serves this work directory",
         ResolvedFolder(normalised).c_str());
    // Under the same spelling the block is there too, and its name is taken
    // as well; under another spelling no block of this name is made.
    if (CMailboxBlock::Exists(WideToNarrow(m_mappingName))) FailOnNameInUse(normalised);
    return fpd::kAlreadyExists;
}

int CDetService::CreateBlock(const std::string& normalised)
{
    const std::string name = WideToNarrow(m_mappingName);
    int code = m_block.Create(name, sizeof(DetServiceMailbox));
    if (code == boost::interprocess::already_exists_error) {
        FailOnNameInUse(normalised);
        return fpd::kAlreadyExists;
    }
    if (code != 0) {
        Fail(LogLevel::Always, "Create shared memory failed: %d", code);
        ExplainLastFailure(CMailboxBlock::CodeMeaning(code));
        Fail(LogLevel::Always, "Shared memory '%s' cannot be created (%s)", name.c_str(), m_block.Error().c_str());
        return fpd::kAlreadyExists;
    }
    code = m_block.Map();
    if (code != 0) {
        Fail(LogLevel::Always, "Map shared memory failed: %d", code);
        ExplainLastFailure(CMailboxBlock::CodeMeaning(code));
        Fail(LogLevel::Always, "Shared memory '%s' cannot be mapped (%s)", name.c_str(), m_block.Error().c_str());
        return fpd::kAlreadyExists;
    }
    CLog* log = Logger();
    m_mailbox = static_cast<DetServiceMailbox*>(m_block.Address());
    if (m_block.TookOver())
        log->always("Shared memory '%s' was left by a host that is gone (no live host held it): taken over",
                    name.c_str());
    log->debug("Share memory create finished.");
    std::memset(static_cast<void*>(m_mailbox), 0, sizeof(DetServiceMailbox));
    return 0;
}

std::string CDetService::ReadDriverName(const std::string& configPath)
{
    // A path or a name too long for the fields they were read into is a
    // failed read, never a cut one: a cut name could load another library.
    if (configPath.size() > kMaxConfigPathBytes) return {};
    CIniParser config;
    config.SetLog(Logger());
    if (!config.Load(configPath)) return {};
    std::string name;
    if (!config.GetString("System", "Cfg_DetectorImp", name)) return {};
    if (CharacterCount(name) > kMaxDriverNameChars) return {};
    return name;
}

void CDetService::BeginServing(DetServiceMailbox* mailbox, IDetector* detector)
{
    m_mailbox = mailbox;
    m_detector = detector;
    m_stopping.store(false);
    m_running.store(true);
    MailboxStore(mailbox->serviceHeartbeat, 0);
    m_lastClientValue = 0;
    MailboxStore(mailbox->clientHeartbeat, 1);
    const uint32_t now = platform::GetTickCount();
    m_lastIncrementTick = now;
    m_lastClientChangeTick = now;
    m_lastFastServiceTick = now;
}

void CDetService::StartLanes()
{
    m_fastLane.Start();
    m_mainLane.Start();
}

int CDetService::HeartbeatLoop()
{
    if (CLog* log = Logger()) log->always("Heart beating.");
    while (m_running.load()) {
        if (HeartbeatPass() != Beat::Continue) break;
        platform::Sleep(kBeatPassMs);
    }
    Terminate();
    return 0;
}

CDetService::Beat CDetService::HeartbeatPass()
{
    DetServiceMailbox* box = m_mailbox;
    CLog* log = Logger();
    const uint32_t now = platform::GetTickCount();
    const uint32_t gap = now - m_lastIncrementTick;
    if (gap > kBeatIncrementMs) {
        // A 32-bit counter that wraps; the client can write the field, so
        // its value may stand anywhere.
        const uint32_t beat = static_cast<uint32_t>(MailboxLoad(box->serviceHeartbeat)) + 1u;
        MailboxStore(box->serviceHeartbeat, static_cast<int32_t>(beat));
        m_lastIncrementTick = now;
    }
    const int32_t client = MailboxLoad(box->clientHeartbeat);
    if (client != m_lastClientValue) {
        m_lastClientValue = client;
        m_lastClientChangeTick = now;
    }
    // A client value of 0, or a stall of this loop, restarts the client's time.
    if (m_lastClientValue == 0 || gap > kLoopStallMs) m_lastClientChangeTick = now;
    if (now - m_lastClientChangeTick > kClientTimeoutMs) {
        if (log != nullptr) log->always("Heartbeat stopped, schedule to close service process");
        return Beat::ClientLost;
    }
    if (MailboxLoad(box->destroyRequest) == 1) {
        if (log != nullptr) log->always("Destroy called, schedule to close service process");
        return Beat::DestroyRequested;
    }
    if (m_endProbe != nullptr) {
        if (const int signal = m_endProbe(); signal != 0) {
            if (log != nullptr) log->always("Signal %d received, schedule to close service process", signal);
            return Beat::EndRequested;
        }
    }
    return Beat::Continue;
}

void CDetService::Terminate()
{
    if (!m_running.load()) return;
    CLog* log = Logger();
    if (log != nullptr) log->debug("Terminate begin");
    // Before any lock: a lane or an event forwarding that waits for the
    // client gives up and frees its lock; the wake ends an event's sleep now
    // rather than at its next re-check.
    m_stopping.store(true);
    MailboxWake(m_mailbox->event.pending);
    m_fastLane.Stop();
    m_mainLane.Stop();
    {
        CAutoLock main(m_mainLock);
        CAutoLock fast(m_fastLock);
        CAutoLock event(m_eventLock);
        m_running.store(false);
    }
    m_fastLane.Join();
    m_mainLane.Join();
    MailboxStore(m_mailbox->destroyRequest, 1);
    if (log != nullptr) log->debug("Terminate end");
}

int CDetService::RefuseUsedWorkDir(const std::string& normalised)
{
    Fail(LogLevel::Always,
         "Work directory '%s' is in use by another program (detctl holds it while it runs): "
         "the host does not serve it meanwhile",
         ResolvedFolder(normalised).c_str());
    return fpd::kAlreadyExists;
}
