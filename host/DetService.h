// CDetService: the service host's one object. It creates the work
// directory's shared-memory block DetServiceMailbox, loads the driver library
// that "config.ini" names, creates the detector object and then serves the
// client through the block: FastLane answers attribute reads and attribute
// information, MainLane every other IDetector operation, the event callback
// copies each detector event into the block and sleeps until the client has
// taken it, and the heartbeat loop on the main thread ends the service when
// the client's heartbeat stops or the client asks for the end.
//
// The client is not trusted: every count and length it writes is read once
// and checked against its area before use, and a request that fails the
// check gets 20 without a call to the detector.
//
// Threads: the constructor, Create, HeartbeatLoop, Terminate and the
// destructor run on the main thread; FastLaneProc and MainLaneProc on the two
// lane threads; ForwardEvent on whatever driver thread fires an event. Locks
// are taken in the order main, fast, event. One object per process: the
// static event callback finds it through a process-wide pointer.
//
// Ownership: the object owns the block, the driver library and the detector
// object (destroyed through the library's DestroyDetectorObj).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "fpd/DetServiceMailbox.h"
#include "fpd/IDetector.h"
#include "framework/plugins/SysDll.h"
#include "framework/util/Lock.h"
#include "framework/util/WorkDirLock.h"
#include "framework/workers/SimpleJob.h"
#include "host/MailboxBlock.h"
#include "platform/log/Log.h"

class CDetService : public CLogAble {
public:
    /// Heartbeat timing, in ticks (ms).
    static constexpr uint32_t kBeatPassMs = 31;
    static constexpr uint32_t kBeatIncrementMs = 100;
    static constexpr uint32_t kClientTimeoutMs = 3000;
    static constexpr uint32_t kLoopStallMs = 1500;
    /// Re-check of an event's pending flag when the client does not wake it.
    static constexpr uint32_t kTakeRecheckUs = 1000;
    /// Longest configuration path (bytes) and driver name (characters) read.
    static constexpr size_t kMaxConfigPathBytes = 259;
    static constexpr size_t kMaxDriverNameChars = 259;

    /// A source of outside end requests (the process's end signals): answers
    /// a nonzero number (logged) when the service is to end.
    using EndProbe = int (*)();

    CDetService();
    ~CDetService() override;
    CDetService(const CDetService&) = delete;
    CDetService& operator=(const CDetService&) = delete;

    /// Takes the work directory's guard, creates the block, loads the driver
    /// and creates the detector object on `workDir` for `detectorId`, then
    /// starts serving: 0, or 3 (another program works on the folder, under
    /// this spelling of its path or another, or the block's name is taken,
    /// or the block cannot be made), 13 (no "config.ini", or no folder at
    /// all), 9 (no driver name, or the library does not load) or 10 (no
    /// driver exports, or no detector object). What a failed Create made is
    /// left to the destructor; the guard is held until then.
    int Create(const std::string& workDir, int32_t detectorId);
    /// Why the last Create failed, one reason per line, in order: the lines
    /// that Service.Log got (also when the log could not be written), each
    /// code in them followed by its meaning in parentheses, which the log
    /// does not have. Two failures write no log, and their lines are here
    /// only: a work directory that is no folder (one line that says so),
    /// and a folder another host serves (its log is that host's: first the
    /// line that says so, then, under the spelling that host was given, the
    /// lines of its block's name in use). Empty after a success.
    const std::vector<std::string>& StartFailure() const { return m_startFailure; }
    /// After a Create that failed with 13: true when no folder was at the
    /// work directory's path, false when the folder holds no "config.ini".
    bool NoFolder() const { return m_noFolder; }
    /// The work directory served (normalised) and the driver's name, once
    /// Create succeeded; "" before.
    const std::string& WorkDir() const { return m_workDir; }
    const std::string& DriverName() const { return m_driverName; }
    /// Runs the heartbeat passes until the service is to end, then
    /// Terminate; returns 0.
    int HeartbeatLoop();
    /// Stops serving: stopping flag, lanes stopped and joined, running flag
    /// cleared, `destroyRequest` 1. Does nothing unless the service runs.
    void Terminate();

    /// Polled by every heartbeat pass; set before HeartbeatLoop.
    void SetEndProbe(EndProbe probe) { m_endProbe = probe; }

    /// The FpdEventCallback handed to the driver: forwards to the one object.
    static void OnDetectorEvent(int32_t detectorId, int32_t eventId, int32_t level, const char* text, int32_t param1,
                                int32_t param2, int32_t dataLength, void* data);

    const std::string& MappingName() const { return m_mappingName; }

protected:
    /// What one heartbeat pass decided.
    enum class Beat { Continue, ClientLost, DestroyRequested, EndRequested };

    /// Serving state on `mailbox` with `detector` (both stay the caller's
    /// while the service runs): running set, stopping clear, heartbeats
    /// preset (`clientHeartbeat` 1), the times set to now. Lanes not started.
    void BeginServing(DetServiceMailbox* mailbox, IDetector* detector);
    /// Starts FastLane, then MainLane.
    void StartLanes();

    /// One pass of the heartbeat loop, without its pause.
    Beat HeartbeatPass();

    /// The lanes' job bodies and the Invoke service of MainLane. Once the
    /// service stops, a lane body ends its thread (boost::thread_interrupted).
    void FastLaneProc();
    void MainLaneProc();
    void ServeInvoke();

    /// Copies one event into the block and waits until the client has taken
    /// it or the service stops; drops it when the service is not serving.
    void ForwardEvent(int32_t detectorId, int32_t eventId, int32_t level, const char* text, int32_t param1,
                      int32_t param2, int32_t dataLength, const void* data);

    DetServiceMailbox* Mailbox() const { return m_mailbox; }

    /// How long the event wait sleeps before it reads the pending flag again
    /// when nobody wakes it. Set while no event is forwarded.
    void SetTakeRecheck(uint32_t microseconds) { m_takeRecheckUs = microseconds; }

private:
    /// Logs `fmt` at `level` as a reason of a failed start (when the log is
    /// made), and keeps its text for StartFailure.
    void Fail(LogLevel level, const char* fmt, ...) FPD_PRINTF_FORMAT(3, 4);
    /// Appends " (words)" to the last reason of StartFailure, not to the log.
    void ExplainLastFailure(const std::string& words);
    /// The reason for a work directory `workDir` that the guard found
    /// missing or not a folder.
    static std::string MissingWorkDirReason(const std::string& workDir);
    /// The block's name is taken: says so, with where the name comes from.
    void FailOnNameInUse(const std::string& normalised);
    /// The work directory `normalised` is locked by another host: says so,
    /// without a log, and returns 3.
    int RefuseServedWorkDir(const std::string& normalised);
    int CreateBlock(const std::string& normalised);
    /// Sleeps until `pending` is 0 or the service stops.
    void WaitForTake(const int32_t& pending) const;
    void EndLaneWhenStopping();
    std::string ReadDriverName(const std::string& configPath);
    /// The work directory `normalised` is held shared only, by programs that
    /// make their detector on it themselves (detctl): says so and returns 3.
    int RefuseUsedWorkDir(const std::string& normalised);
    /// Points the data parameters of `count` records at their blocks; false
    /// when the records or blocks do not fit in the parameter area.
    bool PrepareInvokeParams(uint8_t* area, int32_t count);
    void Refuse(int32_t& result, int32_t& flag, const char* slot, const char* reason);

    // Members in the order they are built and, reversed, torn down: the
    // guard goes last, after the block and the driver.
    CWorkDirLock m_workDirLock;
    std::vector<std::string> m_startFailure;
    bool m_noFolder = false;
    CMailboxBlock m_block;
    std::string m_mappingName;
    std::string m_workDir;
    std::string m_driverName;
    DetServiceMailbox* m_mailbox = nullptr;
    CSimpleJobT<CDetService> m_fastLane;
    CSimpleJobT<CDetService> m_mainLane;
    DestroyDetectorObjFn m_destroyDetector = nullptr;
    sysutil::sysdll m_library;
    IDetector* m_detector = nullptr;
    CLock m_mainLock;
    CLock m_fastLock;
    CLock m_eventLock;
    // Ticks: the heartbeat values belong to the main thread, the fast-lane
    // time to FastLane (set before it starts).
    uint32_t m_lastIncrementTick = 0;
    uint32_t m_lastClientChangeTick = 0;
    int32_t m_lastClientValue = 0;
    uint32_t m_lastFastServiceTick = 0;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopping{false};
    EndProbe m_endProbe = nullptr;
    /// A client that clears the pending flag without waking it is seen
    /// within this time, as when the host polled it every millisecond.
    uint32_t m_takeRecheckUs = kTakeRecheckUs;

    static std::atomic<CDetService*> s_instance;
};
