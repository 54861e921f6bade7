// One detector made in this process from a driver library of the program's
// folder, its events printed as lines and its images caught for saving.
//
// Threads: the session is used by the main thread; the event callback runs on
// the driver's threads and only copies and queues (its lines for the printer
// thread, its images for the main thread, which saves them);
// Interrupt may come from any thread (detctl's signal thread).
// One session per process (the callback is a plain function).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fpd/FpdAttrInfo.h"
#include "fpd/IDetector.h"
#include "framework/plugins/SysDll.h"
#include "tools/detctl/ImageInbox.h"
#include "tools/detctl/LinePrinter.h"

/// How a task that a command started ended (events 4, 5 and 6).
struct TaskEnd {
    int32_t eventId = 0; ///< 4 succeeded, 5 failed, 6 canceled
    int32_t code = 0;    ///< the failure's code
};

/// A continuous acquisition that an invoke started for the `acquire N` that
/// follows it.
struct FeedingAcquisition {
    int32_t cmdId = 0;   ///< 0: none
    std::string key;     ///< the command's key
    bool hasTask = false; ///< the command answered 1: its task's end is armed
    int32_t frames = 0;  ///< the frame count it was given (0: until stopped)
};

class DetectorSession {
public:
    DetectorSession();
    /// Destroys the detector, then unloads its library.
    ~DetectorSession();
    DetectorSession(const DetectorSession&) = delete;
    DetectorSession& operator=(const DetectorSession&) = delete;

    /// Loads `driver`.so from detctl's folder; false with `error` set when it
    /// cannot be loaded or is no detector driver (with the drivers found
    /// there).
    bool Load(const std::string& driver, std::string& error);
    /// Creates the detector of the loaded driver on `workDir`; false with
    /// `error` set when it fails (the warnings and alarms that it wrote into
    /// the work directory's Detector.log, or why there is no such log).
    bool Create(const std::string& workDir, int32_t detectorId, bool printEvents, std::string& error);
    /// The warnings and alarms that the work directory's Detector.log got
    /// since the detector was created, each on a line of its own after
    /// "\n  " (at most a few, then how many more), or "".
    std::string LogProblemsSinceCreate() const;
    /// The work directory's Detector.log, where the driver says what it did.
    const std::string& LogPath() const { return m_logPath; }
    IDetector& Detector() { return *m_detector; }
    bool HasDetector() const { return m_detector != nullptr; }

    /// The attribute or command named by key or by its number; false when
    /// the detector has none.
    bool FindAttr(const std::string& name, FpdAttrInfo& info);
    bool FindCmd(const std::string& name, int32_t& cmdId, std::string& key);
    /// The key of command `cmdId`, or "" when the detector has none.
    std::string CmdKey(int32_t cmdId);

    /// The images of the run: acquisition actions arm it and take theirs.
    ImageInbox& Images() { return m_images; }

    /// Notes that an action asked for the connection (Cmd_Connect accepted):
    /// from then on a detector that says it is not connected may be on its
    /// way there.
    void NoteConnectAsked() { m_connectAsked = true; }
    bool ConnectAsked() const { return m_connectAsked; }
    /// Notes that an action started a continuous acquisition whose frames
    /// may still come; Take... answers it once and forgets it.
    void NoteContinuousStarted() { m_continuousStarted = true; }
    bool TakeContinuousStarted() { return std::exchange(m_continuousStarted, false); }
    /// Notes the continuous acquisition that an invoke started for the
    /// `acquire N` right after it (the inbox is armed for its frames and its
    /// task's end stays armed); Take... answers it once and forgets it.
    void NoteFeedingAcquisition(const FeedingAcquisition& feed) { m_feed = feed; }
    FeedingAcquisition TakeFeedingAcquisition() { return std::exchange(m_feed, FeedingAcquisition{}); }
    /// From now on the end of a task of command `cmdId` is kept, and no other
    /// armed one; arm before the command is invoked, since its end may come
    /// before the answer. Its task is the one that gives the awaited images.
    void ArmTaskEnd(int32_t cmdId);
    /// Keeps the end of a task of command `cmdId` as well, beside the task
    /// armed before (the stop of an acquisition whose own end is awaited).
    void ArmAlsoTaskEnd(int32_t cmdId);
    /// Waits up to `timeoutMs` of real time for the end of the task armed by
    /// ArmTaskEnd; a wait that ends (done or timed out) disarms it. An
    /// interrupted wait leaves the task armed (see AwaitAbortedTask).
    WaitResult WaitTaskEnd(uint32_t timeoutMs, TaskEnd& out);
    /// The same for the task of command `cmdId` armed by either call.
    WaitResult WaitTaskEndOf(int32_t cmdId, uint32_t timeoutMs, TaskEnd& out);
    /// Whether the task armed by ArmTaskEnd has ended (`out` then says how);
    /// it stays armed either way.
    bool PeekTaskEnd(TaskEnd& out);
    /// After an interrupted run: the key of the armed task that has not
    /// ended yet ("" when none), and how it ended within `timeoutMs` of real
    /// time, interrupted or not (eventId 0: no end came).
    std::string AwaitAbortedTask(uint32_t timeoutMs, TaskEnd& out);

    /// From now on the detector's event lines wait, in their order, until
    /// PrintHeldEventsAfter: the events that a command causes while it is
    /// being invoked print after its answer line. Main thread.
    void HoldEventLines();
    /// Prints `lines` (a command's answer and what belongs to it), then the
    /// event lines held since HoldEventLines in the order they came; later
    /// event lines print as they come. Main thread.
    void PrintHeldEventsAfter(const std::vector<std::string>& lines);

    /// The acquire that runs, for what an interrupt says was saved: it
    /// wants `wanted` images, and each one saved is noted. Main thread.
    void NoteAcquireStarted(long wanted);
    void NoteImageSaved(const std::string& file);
    /// Ends the note of the running acquire.
    void NoteAcquireEnded() { m_acquire = AcquireProgress{}; }
    /// What the running acquire saved so far ("" when none runs): "saved N
    /// of M image(s)", then the first and the last file.
    std::string AcquireProgressText() const;

    /// Ends every wait of the session at once with Interrupted, now and from
    /// now on. Any thread.
    void Interrupt();
    bool Interrupted();

    /// Destroys the detector now (its final configuration save included);
    /// the reason of the last failed save of the configuration while it
    /// lived ("cannot create /w/config.ini.bak: Permission denied"), or "".
    std::string CloseReportingSaveFailure();

private:
    static void OnEvent(int32_t detectorId, int32_t eventId, int32_t level, const char* text, int32_t param1,
                        int32_t param2, int32_t dataLength, void* data);
    void Capture(const void* data, int32_t dataLength);
    void NoteTaskEnd(int32_t eventId, int32_t cmdId, int32_t code);
    /// Keeps the reason of a failed configuration save that `text` gives.
    void NoteGeneralError(std::string_view text);
    void LoadCatalogues();
    /// An event line: printed now, or held while a command is being invoked.
    void PrintEventLine(const std::string& line);

    sysutil::sysdll m_library;
    std::string m_driver;
    std::string m_logPath;   ///< the work directory's Detector.log
    uint64_t m_logStart = 0; ///< its size before the detector was created
    DestroyDetectorObjFn m_destroy = nullptr;
    IDetector* m_detector = nullptr;
    bool m_printEvents = true;
    bool m_continuousStarted = false; ///< main thread only
    bool m_connectAsked = false;      ///< main thread only

    std::map<std::string, FpdAttrInfo> m_attrs; ///< by key
    std::map<std::string, int32_t> m_cmds;      ///< by key; filled once after create
    std::map<int32_t, std::string> m_cmdKeys;   ///< by id, under m_mutex (the callback reads it)

    ImageInbox m_images;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_interrupted = false;
    /// A task whose end is kept: ended, and how.
    struct ArmedTask {
        bool ended = false;
        TaskEnd end;
    };
    int32_t m_taskCmd = 0;                 ///< the command armed by ArmTaskEnd, 0: none
    std::map<int32_t, ArmedTask> m_armed;  ///< by command: every task whose end is kept
    std::string m_saveFailure; ///< under m_mutex
    FeedingAcquisition m_feed; ///< main thread only

    std::mutex m_linesMutex;             ///< orders held event lines against new ones
    bool m_holdingLines = false;         ///< under m_linesMutex
    std::vector<std::string> m_heldLines; ///< under m_linesMutex

    /// The acquire that runs and what it saved; main thread only.
    struct AcquireProgress {
        long wanted = 0; ///< 0: no acquire runs
        long saved = 0;
        std::string first; ///< the first file saved
        std::string last;  ///< the last file saved
    };
    AcquireProgress m_acquire;

    static inline DetectorSession* s_current = nullptr;
};
