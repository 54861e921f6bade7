// CQ2TaskTracker: the tasks of a Q2 detector that are running, at most two,
// and their results. A client command registers its task here before its
// flow starts on the main state machine; the flow reports the task's result
// here, which posts the result message (kMsgTaskSucceeded, kMsgTaskFailed,
// kMsgTaskCanceled) to that machine; the machine's any-state actions then fire the client event
// and end the task. The conflict table (Q2TaskConflicts.h) decides what a
// command that arrives while a task runs does to it.
//
// Ownership: one per detector object, made by it after its host and
// deleted by it after both machines have stopped and before its host.
//
// Threads and locks: any thread. The tracker's lock guards the slots and the
// count. Lock order: the detector's command lock, then this lock, then an
// attribute's own lock. Under this lock the tracker only writes attributes,
// logs and posts to the main machine: the client events that registering a
// task causes (Evt_TaskSucceed, Evt_TaskFailed, Evt_TaskCanceled for a task
// it replaces, Evt_TaskStartedByDetector for a task the driver starts
// itself) are collected under it and fired, in the same order, after it is
// released; from inside IDetector::Invoke that is once the command lock is
// released, before Invoke returns. The message that starts the new task's flow
// is posted after those events.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <functional>
#include <string>

#include "drivers/q2/services/Q2TaskConflicts.h"
#include "framework/util/Lock.h"

class CFpdEventManager;
class CLog;

namespace q2 {

/// What the tracker asks of its detector. Any thread; none of it may wait
/// for the tracker.
class IQ2TaskHost {
public:
    virtual CLog* TaskLog() = 0;
    /// The main machine: its current state (0 when it does not run), its
    /// posted and taken message counts, and posting to it (dropped while it
    /// does not run).
    virtual int32_t MachineState() = 0;
    virtual uint64_t MainPostedCount() = 0;
    virtual uint64_t MainTakenCount() = 0;
    virtual void Post(uint32_t message) = 0;
    virtual void PostWithData(uint32_t message, uint32_t data, uint32_t dataEx) = 0;
    /// An attribute's value (0 for an id without attribute), and its change.
    virtual int32_t ReadAttrInt(int32_t attrId) = 0;
    virtual void WriteAttrInt(int32_t attrId, int32_t value) = 0;
    /// A command's catalogue key, or its id in decimal.
    virtual std::string CommandName(int32_t cmd) = 0;
    /// The client's events, or null before they are set up.
    virtual CFpdEventManager* TaskEvents() = 0;
    /// Runs `action` once the command lock of an Invoke on this thread is
    /// released (at once on a thread that does not hold it).
    virtual void RunOutsideCommandLock(std::function<void()> action) = 0;
    /// A template generation's abort is (no longer) pending.
    virtual void SetCalibAbortPending(bool pending) = 0;
    /// A task was registered, by a client's command or by the driver itself
    /// (it may have taken another task's place): what waits on the tasks
    /// held looks at them again. Called outside the tracker's lock.
    virtual void TaskRegistered() = 0;
    /// `cutter` took the place of a running task, whose end is fired next,
    /// on this thread: what of that task is still on its way to the client
    /// is settled or closed off first, so that nothing of it comes after
    /// its end. Called outside the tracker's lock and the command lock.
    virtual void CloseToCutTask(int32_t cutter) = 0;

protected:
    ~IQ2TaskHost() = default;
};

/// The message that starts a task's flow on the main machine. kNoMessage posts nothing:
/// the task's flow is started by what the registering code posts itself
/// (an acquisition mode that enters), all of which is then counted as its
/// start.
struct Q2TaskStart {
    static constexpr uint32_t kNoMessage = 0;

    uint32_t message = kNoMessage;
    bool withData = false;
    uint32_t data = 0;
    uint32_t dataEx = 0;
};

struct TaskSlot {
    /// Status values.
    static constexpr int32_t kEnded = 0;
    static constexpr int32_t kRunning = 1;
    static constexpr int32_t kStopping = 2; ///< tested alongside kRunning; nothing sets it
    static constexpr int32_t kReported = 3;

    /// Whether the flow's start message has reached the main machine.
    enum class Start : int32_t {
        kNone,    ///< the task was registered without a start message
        kPending, ///< registered; its start message is not posted yet
        kPosted,  ///< posted; the machine had been posted startSeq messages just after it
    };

    int32_t cmd = 0;
    int32_t fsmState = 0;   ///< the main machine's state when the task was registered
    int32_t status = kEnded;
    int32_t result = 0;     ///< the reported result type, 0 before a report
    uint32_t startTick = 0; ///< tick of the registration
    uint64_t id = 0;        ///< registration number, from 1
    Start start = Start::kNone;
    /// With kPosted: the machine's posted count just after the start message
    /// went in; the message has been handled once its taken count reaches it.
    uint64_t startSeq = 0;
};

class CQ2TaskTracker {
public:
    explicit CQ2TaskTracker(IQ2TaskHost& host);
    CQ2TaskTracker(const CQ2TaskTracker&) = delete;
    CQ2TaskTracker& operator=(const CQ2TaskTracker&) = delete;

    /// Registers a task: 1 registered, 5 refused, 0 (autoStart only) a
    /// Cmd_Connect asked while a Cmd_Connect task runs. autoStart marks a task
    /// that the driver starts by itself (announced with Evt_TaskStartedByDetector).
    int32_t StartTask(int32_t cmd, bool autoStart);
    /// The same, and once registered posts `start` to the main machine (after the
    /// registration's client events). Flows that start a task and its flow
    /// together use this one: until the machine has handled the start
    /// event, a later command does not take the task for one that lost its
    /// result.
    int32_t StartTask(int32_t cmd, bool autoStart, const Q2TaskStart& start);
    /// Reports the top task's result (type kTaskSucceeded, kTaskFailed or
    /// kTaskCanceled, with a result code): 0 when posted or when a second
    /// report for the same task was ignored, 5 when no task is held. A
    /// cancellation while no task is held also ends a calibration
    /// transaction that outlived its tasks (and answers 0).
    int32_t TaskResult(int32_t type, int32_t code);
    /// The same for the task registered as `id` only: reported while it is
    /// the top task, else nothing is posted and the result is 5. A flow
    /// whose task another command may have ended meanwhile (replaced it, or
    /// put a stop on it) reports through this one, so that its result never
    /// lands on the task that took its place.
    int32_t TaskResultOf(uint64_t id, int32_t type, int32_t code);
    /// Whether the task registered as `id` is still held (top or below).
    bool Holds(uint64_t id);
    /// Removes the top task once its result has been handled: the number of
    /// tasks left.
    int32_t EndTask();
    /// The top task's command, 0 when none.
    int32_t CurrentTask();
    /// The top task's registration number, 0 when none: tells one task from
    /// a later one of the same command.
    uint64_t CurrentTaskId();
    /// Milliseconds since the top task was registered, 0 when none.
    uint32_t CurrentTaskElapsed();
    /// The number of tasks held, 0 to 2.
    int32_t Count();
    /// Forgets every task (the detector's teardown).
    void Clear();
    /// A copy of the held slots, bottom first.
    std::vector<TaskSlot> Slots();

private:
    struct ClientEvent {
        int32_t event;
        int32_t cmd;
        const char* logFormat;
    };

    int32_t Register(int32_t cmd, bool autoStart, const Q2TaskStart* start);
    int32_t RegisterLocked(int32_t cmd, bool autoStart, bool withStart, std::vector<ClientEvent>& events,
                           uint64_t& id);
    TaskSlot NewSlot(int32_t cmd, int32_t state, bool withStart, uint64_t& id);
    /// The start message of a task registered a moment ago has been handled by
    /// the machine (or the task has none).
    bool StartMessageHandled(const TaskSlot& slot) const;
    void SetCurrentTask(int32_t cmd);
    /// Under the lock: the result of the top task (there is one).
    void ReportTopLocked(int32_t type, int32_t code);
    void FireEvents(const std::vector<ClientEvent>& events);
    void PostStart(uint64_t id, const Q2TaskStart& start);
    static const TaskConflictRow* FindConflictRow(int32_t running, uint32_t state, int32_t cmd);

    IQ2TaskHost& m_host;
    CLock m_lock;
    std::array<TaskSlot, 2> m_slots{}; ///< the top task is m_slots[m_count - 1]
    int32_t m_count = 0;
    uint64_t m_lastId = 0;
};

} // namespace q2
