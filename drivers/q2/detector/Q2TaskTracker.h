// CQ2TaskTracker: the tasks of a Q2 detector that are running, at most two,
// and their results. A client command registers its task here before its
// flow starts on Q2_FSM; the flow reports the task's result here, which
// posts the result event (2 succeeded, 3 failed, 4 cancelled) to Q2_FSM; the
// machine's any-state actions then fire the client event and end the task.
//
// Ownership: one per detector object (m_taskTracker), made by its
// constructor and deleted by its destructor after both machines have stopped.
//
// Threads and locks: any thread. The tracker's lock guards the slots and the
// count. Lock order: the detector's command lock, then this lock, then an
// attribute's own lock. Under this lock the tracker only writes attributes,
// logs and posts to Q2_FSM: the client events that registering a task causes
// (4, 5, 6 for a task it replaces, 7 for a task the driver starts itself) are
// collected under it and fired, in the same order, after it is released; from
// inside IDetector::Invoke that is once the command lock is released, before
// Invoke returns. The event that starts the new task's flow is posted after
// those events.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "drivers/q2/detector/Q2TaskConflicts.h"
#include "framework/util/Lock.h"

class CDetectorQ2;

/// The event that starts a task's flow on Q2_FSM. Event 0 posts nothing:
/// the task's flow is started by what the registering code posts itself
/// (an acquisition mode that enters), all of which is then counted as its
/// start.
struct Q2TaskStart {
    static constexpr uint32_t kNoEvent = 0;

    uint32_t event = kNoEvent;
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

    /// Whether the flow's start event has reached Q2_FSM.
    enum class Start : int32_t {
        kNone,    ///< the task was registered without a start event
        kPending, ///< registered; its start event is not posted yet
        kPosted,  ///< posted; the machine had been posted startSeq messages just after it
    };

    int32_t cmd = 0;
    int32_t fsmState = 0;   ///< Q2_FSM's state when the task was registered
    int32_t status = kEnded;
    int32_t result = 0;     ///< the reported result type, 0 before a report
    uint32_t startTick = 0; ///< tick of the registration
    uint64_t id = 0;        ///< registration number, from 1
    Start start = Start::kNone;
    /// With kPosted: the machine's posted count just after the start event
    /// went in; the event has been handled once its taken count reaches it.
    uint64_t startSeq = 0;
};

class CQ2TaskTracker {
public:
    explicit CQ2TaskTracker(CDetectorQ2& owner);
    CQ2TaskTracker(const CQ2TaskTracker&) = delete;
    CQ2TaskTracker& operator=(const CQ2TaskTracker&) = delete;

    /// Registers a task: 1 registered, 5 refused, 0 (autoStart only) a
    /// Cmd_Connect asked while a Cmd_Connect task runs. autoStart marks a task
    /// that the driver starts by itself (announced with client event 7).
    int32_t StartTask(int32_t cmd, bool autoStart);
    /// The same, and once registered posts `start` to Q2_FSM (after the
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
    /// Removes the top task once its result has been handled: the number of
    /// tasks left.
    int32_t EndTask();
    /// The top task's command, 0 when none.
    int32_t CurrentTask();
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
    /// The start event of a task registered a moment ago has been handled by
    /// the machine (or the task has none).
    bool StartEventHandled(const TaskSlot& slot) const;
    void SetCurrentTask(int32_t cmd);
    void FireEvents(const std::vector<ClientEvent>& events);
    void PostStart(uint64_t id, const Q2TaskStart& start);
    static const TaskConflictRow* FindConflictRow(int32_t running, uint32_t state, int32_t cmd);

    CDetectorQ2& m_owner;
    CLock m_lock;
    std::array<TaskSlot, 2> m_slots{}; ///< the top task is m_slots[m_count - 1]
    int32_t m_count = 0;
    uint64_t m_lastId = 0;
};
