/*
 * Keeps up to two running tasks in slots and carries each from registration to its end.
 * Registration settles the slots under the lock, then fires client events and posts the flow's
 * start message after releasing it. A result report posts a message to the main machine and marks
 * the slot reported; EndTask, called once that message is handled, removes the slot. Registration
 * numbers tie delayed steps to their own task, because a slot may be moved or overwritten between
 * those steps.
 */
#include "drivers/q2/services/Q2TaskTracker.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/fsm/Q2States.h"
#include "fpd/FpdResult.h"
#include "framework/events/FpdEventManager.h"
#include "framework/util/OneOf.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

// Enm_Transaction_Null means that the command opens no calibration transaction, and registration
// then leaves the attribute as it stands.
int32_t TransactionOf(int32_t cmd)
{
    switch (cmd) {
    case ids::Cmd_GainInit: return ids::Enm_Transaction_GainGen;
    case ids::Cmd_DefectInit: return ids::Enm_Transaction_DefectGen;
    case ids::Cmd_GridInit: return ids::Enm_Transaction_GridGen;
    default: return ids::Enm_Transaction_Null;
    }
}

// Guards the posts and end events: a task that has already reported gets no second one.
bool IsActive(const TaskSlot& slot)
{
    return slot.status == TaskSlot::kRunning || slot.status == TaskSlot::kStopping;
}

} // namespace

CQ2TaskTracker::CQ2TaskTracker(IQ2TaskHost& host) : m_host(host) {}

// Without a start message the slot counts as started at once, so a later command that finds the
// machine at rest may already take this task's result for lost.
int32_t CQ2TaskTracker::StartTask(int32_t cmd, bool autoStart) { return Register(cmd, autoStart, nullptr); }

int32_t CQ2TaskTracker::StartTask(int32_t cmd, bool autoStart, const Q2TaskStart& start)
{
    return Register(cmd, autoStart, &start);
}

int32_t CQ2TaskTracker::Register(int32_t cmd, bool autoStart, const Q2TaskStart* start)
{
    std::vector<ClientEvent> events;
    uint64_t id = 0;
    int32_t result = 0;
    {
        std::lock_guard<CLock> lock(m_lock);
        result = RegisterLocked(cmd, autoStart, start != nullptr, events, id);
    }
    // Done before the deferred part below, which inside an Invoke runs only once the command lock
    // is free.
    if (result == fpd::kPending) m_host.TaskRegistered();
    const bool postStart = result == fpd::kPending && start != nullptr;
    if (events.empty() && !postStart) return result;
    // Client events never leave under this lock, nor under the command lock
    // of an Invoke on this thread: a callback may invoke, or wait for a
    // thread that does.
    // A task end among the events is the end of the task this one replaced.
    const bool cut = std::any_of(events.begin(), events.end(), [](const ClientEvent& event) {
        // The range test relies on the ids of the three task end events lying together, with
        // Evt_TaskStartedByDetector outside them. It must run before the events are moved into the
        // action.
        return event.event >= ids::Evt_TaskSucceed && event.event <= ids::Evt_TaskCanceled;
    });
    // The start is copied because the action may run after this call has returned and the caller's
    // object is gone. Until then the slot stays kPending. Inside the action the order matters:
    // leftovers of the replaced task are settled, its end is fired, and only then does the new
    // flow start.
    m_host.RunOutsideCommandLock([this, cmd, cut, events = std::move(events), postStart, id,
                                   start = start != nullptr ? *start : Q2TaskStart{}] {
        if (cut) m_host.CloseToCutTask(cmd);
        FireEvents(events);
        if (postStart) PostStart(id, start);
    });
    return result;
}

int32_t CQ2TaskTracker::RegisterLocked(int32_t cmd, bool autoStart, bool withStart, std::vector<ClientEvent>& events,
                                       uint64_t& id)
{
    CLog* log = m_host.TaskLog();
    if (log != nullptr) log->debug("CDetectorQ2::Current Task(s): %d", m_count);
    const int32_t state = m_host.MachineState();

    if (m_count == 0) {
        m_slots[0] = NewSlot(cmd, state, withStart, id);
        m_count = 1;
        SetCurrentTask(cmd);
        // Written only for the three init commands, so another first task, started while a
        // calibration transaction is open, does not close it.
        if (const int32_t transaction = TransactionOf(cmd); transaction != ids::Enm_Transaction_Null)
            m_host.WriteAttrInt(ids::Attr_CurrentTransaction, transaction);
        if (autoStart) events.push_back({ids::Evt_TaskStartedByDetector, cmd, "CDetectorQ2::FireAutoTaskStart: %s"});
        return fpd::kPending;
    }
    // The table is not consulted with two tasks held, so even Cmd_Reset is refused then.
    if (m_count >= 2) return fpd::kStateError;

    TaskSlot& running = m_slots[0];
    bool decided = false;
    Q2TaskMode mode = Q2TaskMode::kOnTop;
    int32_t endKind = kTaskCanceled;
    if (autoStart) {
        // Nothing is registered and no event is fired; the Cmd_Connect task already running serves
        // this request too.
        if (cmd == ids::Cmd_Connect && running.cmd == ids::Cmd_Connect) return fpd::kOk;
        mode = cmd == ids::Cmd_StartAcq && running.cmd == ids::Cmd_Connect ? Q2TaskMode::kBelow : Q2TaskMode::kReplace;
        decided = true;
    }
    // A fitting row overrides the choice made for autoStart. For example, a Cmd_StartAcq by the
    // driver during Cmd_Sleep in kEnteringSleep still replaces it, but the end kind becomes
    // kTaskFailed instead of kTaskCanceled.
    if (const TaskConflictRow* row = FindConflictRow(running.cmd, static_cast<uint32_t>(state), cmd)) {
        mode = row->mode;
        endKind = row->endKind;
        decided = true;
    }

    if (!decided) {
        // A task without a result in the machine's resting states has lost
        // it, unless its flow has not even been handed its start message yet.
        const bool resting =
            IsOneOf(static_cast<uint32_t>(state), {q2state::kReady, q2state::kGainTemplate, q2state::kDefectTemplate});
        if (resting && StartMessageHandled(running)) {
            if (log != nullptr)
                log->info("CDetectorQ2::Task No Result Error on %s", m_host.CommandName(running.cmd).c_str());
            // The new command is refused even so. The failed task keeps its slot until EndTask
            // removes it, and a further command arriving before that posts no second failure.
            if (IsActive(running)) {
                m_host.PostWithData(kTaskFailed, static_cast<uint32_t>(running.cmd), fpd::kUnknownError);
                running.status = TaskSlot::kReported;
                running.result = kTaskFailed;
            }
        }
        return fpd::kStateError;
    }

    switch (mode) {
    case Q2TaskMode::kReplace:
        // A task that has already reported gets no end event here, since its result message is
        // already posted to the machine.
        if (IsActive(running)) {
            switch (endKind) {
            case kTaskSucceeded:
                events.push_back({ids::Evt_TaskSucceed, running.cmd, "CDetectorQ2::FireTaskSucceed: %s"});
                break;
            case kTaskFailed:
                events.push_back({ids::Evt_TaskFailed, running.cmd, "CDetectorQ2::FireTaskFailed: %s"});
                break;
            default:
                events.push_back({ids::Evt_TaskCanceled, running.cmd, "CDetectorQ2::FireTaskCanceled: %s"});
                break;
            }
        }
        m_slots[0] = NewSlot(cmd, state, withStart, id);
        SetCurrentTask(cmd);
        break;
    case Q2TaskMode::kBelow:
        // The running task moves up with its id and status, so it stays the top one.
        // Attr_CurrentTask therefore keeps its command, and EndTask switches the attribute when
        // the top task goes.
        m_slots[1] = m_slots[0];
        m_slots[0] = NewSlot(cmd, state, withStart, id);
        m_count = 2;
        break;
    case Q2TaskMode::kOnTop:
        m_slots[1] = NewSlot(cmd, state, withStart, id);
        m_count = 2;
        SetCurrentTask(cmd);
        break;
    }
    // Pushed last, so that the client sees the end of a replaced task before the start of the new
    // one.
    if (autoStart) events.push_back({ids::Evt_TaskStartedByDetector, cmd, "CDetectorQ2::FireAutoTaskStart: %s"});
    return fpd::kPending;
}

TaskSlot CQ2TaskTracker::NewSlot(int32_t cmd, int32_t state, bool withStart, uint64_t& id)
{
    TaskSlot slot;
    slot.cmd = cmd;
    slot.fsmState = state;
    slot.status = TaskSlot::kRunning;
    slot.result = 0;
    slot.startTick = platform::GetTickCount();
    // Numbers start at 1, which leaves 0 to mean no task, and Clear does not reset the counter, so
    // an old id never fits a later task.
    slot.id = ++m_lastId;
    slot.start = withStart ? TaskSlot::Start::kPending : TaskSlot::Start::kNone;
    id = slot.id;
    return slot;
}

bool CQ2TaskTracker::StartMessageHandled(const TaskSlot& slot) const
{
    switch (slot.start) {
    case TaskSlot::Start::kPending: return false;
    // If the machine had been posted 42 messages just after the start went in, the start counts as
    // handled once 42 are taken. A post from elsewhere slipping in before the count is read gives
    // 43, which only delays the answer.
    case TaskSlot::Start::kPosted: return m_host.MainTakenCount() >= slot.startSeq;
    case TaskSlot::Start::kNone: break;
    }
    return true;
}

// Looks the task up by id, because a client callback fired just before may have replaced it or
// moved its slot. The lock is held over the post and the slot's update, so a registration sees
// both or neither.
void CQ2TaskTracker::PostStart(uint64_t id, const Q2TaskStart& start)
{
    std::lock_guard<CLock> lock(m_lock);
    for (int32_t i = 0; i < m_count; ++i) {
        TaskSlot& slot = m_slots[static_cast<size_t>(i)];
        if (slot.id != id) continue;
        // A task that ended before its flow was started keeps it unstarted.
        if (start.message == Q2TaskStart::kNoMessage) {
            // Started by the registering code's own posts, made by now.
        } else if (start.withData) {
            m_host.PostWithData(start.message, start.data, start.dataEx);
        } else {
            m_host.Post(start.message);
        }
        slot.start = TaskSlot::Start::kPosted;
        slot.startSeq = m_host.MainPostedCount();
        return;
    }
}

void CQ2TaskTracker::FireEvents(const std::vector<ClientEvent>& events)
{
    CFpdEventManager* manager = m_host.TaskEvents();
    CLog* log = m_host.TaskLog();
    for (const ClientEvent& event : events) {
        if (log != nullptr) log->info(event.logFormat, m_host.CommandName(event.cmd).c_str());
        // Without an event manager the events are still logged, but the client gets none of them.
        if (manager == nullptr) continue;
        switch (event.event) {
        case ids::Evt_TaskSucceed: manager->FireTaskSucceed(event.cmd); break;
        case ids::Evt_TaskFailed: manager->FireTaskFailed(event.cmd, 0); break;
        case ids::Evt_TaskCanceled: manager->FireTaskCanceled(event.cmd); break;
        default: manager->Fire(event.event, nullptr, event.cmd, 0, nullptr, 0); break;
        }
    }
}

int32_t CQ2TaskTracker::TaskResult(int32_t type, int32_t code)
{
    std::lock_guard<CLock> lock(m_lock);
    int32_t result = fpd::kStateError;
    if (m_count > 0) {
        ReportTopLocked(type, code);
        result = fpd::kOk;
    }
    // With Enm_Transaction_GainGen open and no task held, this posts a cancellation for
    // Cmd_GainInit and answers kOk. The transaction is then Null, so a repeated cancellation gets
    // kStateError.
    if (type == kTaskCanceled && m_count == 0) {
        int32_t initCmd = 0;
        switch (m_host.ReadAttrInt(ids::Attr_CurrentTransaction)) {
        case ids::Enm_Transaction_GainGen: initCmd = ids::Cmd_GainInit; break;
        case ids::Enm_Transaction_DefectGen: initCmd = ids::Cmd_DefectInit; break;
        case ids::Enm_Transaction_GridGen: initCmd = ids::Cmd_GridInit; break;
        default: break;
        }
        if (initCmd != 0) {
            m_host.PostWithData(kTaskCanceled, static_cast<uint32_t>(initCmd), 0);
            m_host.WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null);
            m_host.SetCalibAbortPending(false);
            result = fpd::kOk;
        }
    }
    return result;
}

int32_t CQ2TaskTracker::TaskResultOf(uint64_t id, int32_t type, int32_t code)
{
    std::lock_guard<CLock> lock(m_lock);
    // Only the top task can report. With Cmd_StartAcq as task 7 and Cmd_StopAcq on top as task 8,
    // a report for 7 is refused although Holds(7) is true.
    if (m_count == 0 || m_slots[static_cast<size_t>(m_count - 1)].id != id) return fpd::kStateError;
    ReportTopLocked(type, code);
    return fpd::kOk;
}

bool CQ2TaskTracker::Holds(uint64_t id)
{
    std::lock_guard<CLock> lock(m_lock);
    for (int32_t i = 0; i < m_count; ++i)
        if (m_slots[static_cast<size_t>(i)].id == id) return true;
    return false;
}

// Needs at least one held task, because the top index is m_count - 1.
void CQ2TaskTracker::ReportTopLocked(int32_t type, int32_t code)
{
    TaskSlot& top = m_slots[static_cast<size_t>(m_count - 1)];
    int32_t postedType = type;
    int32_t postedCode = code;
    // The panel drops the link on purpose once it has taken new Wi-Fi
    // settings.
    if (top.cmd == ids::Cmd_WriteWifiSettings && type == kTaskFailed && code == fpd::kImageChannelBreak) {
        postedType = kTaskSucceeded;
        postedCode = fpd::kOk;
    }
    if (IsActive(top))
        m_host.PostWithData(static_cast<uint32_t>(postedType), static_cast<uint32_t>(top.cmd),
                            static_cast<uint32_t>(postedCode));
    top.status = TaskSlot::kReported;
    // Stores the converted type, so a Wi-Fi write that ended in the expected link break counts as
    // succeeded in EndTask.
    top.result = postedType;
}

int32_t CQ2TaskTracker::EndTask()
{
    std::lock_guard<CLock> lock(m_lock);
    if (m_count == 0) {
        const int32_t transaction = m_host.ReadAttrInt(ids::Attr_CurrentTransaction);
        if (transaction == ids::Enm_Transaction_GainGen || transaction == ids::Enm_Transaction_DefectGen) {
            const int32_t initCmd = transaction == ids::Enm_Transaction_GainGen ? ids::Cmd_GainInit : ids::Cmd_DefectInit;
            m_host.PostWithData(kTaskCanceled, static_cast<uint32_t>(initCmd), 0);
            // The machine answers the posted cancellation by ending a task again; with the
            // transaction at Null that call posts nothing more.
            m_host.WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null);
            m_host.SetCalibAbortPending(false);
        }
        return 0;
    }
    TaskSlot& top = m_slots[static_cast<size_t>(m_count - 1)];
    // A top task that has not reported is left alone. This happens when the result message of a
    // replaced task is handled late: the call belongs to the old task, and the new one must
    // survive it.
    if (top.status == TaskSlot::kRunning) return m_count;

    top.status = TaskSlot::kEnded;
    if (m_count == 2 && top.result == kTaskSucceeded) {
        TaskSlot& below = m_slots[0];
        for (const TaskConflictRow& row : TaskConflictTable()) {
            // Compares commands only, as the machine's state may have changed since registration.
            // When Cmd_StopAcq succeeds on top of Cmd_StartAcq, the row cancels Cmd_StartAcq,
            // whose slot stays until its own EndTask. When Cmd_Connect succeeds above a waiting
            // Cmd_StartAcq, no row fits and the acquisition runs on.
            if (row.newCmd != top.cmd || row.runningCmd != below.cmd) continue;
            if (row.endKind == kTaskCanceled) {
                if (IsActive(below))
                    m_host.PostWithData(kTaskCanceled, static_cast<uint32_t>(below.cmd), 0);
                below.status = TaskSlot::kReported;
                below.result = kTaskCanceled;
            }
            break;
        }
    }
    --m_count;
    // At most one task is left here, and it is in slot 0.
    if (m_count > 0) SetCurrentTask(m_slots[0].cmd);
    return m_count;
}

int32_t CQ2TaskTracker::CurrentTask()
{
    std::lock_guard<CLock> lock(m_lock);
    return m_count > 0 ? m_slots[static_cast<size_t>(m_count - 1)].cmd : 0;
}

uint64_t CQ2TaskTracker::CurrentTaskId()
{
    std::lock_guard<CLock> lock(m_lock);
    return m_count > 0 ? m_slots[static_cast<size_t>(m_count - 1)].id : 0;
}

uint32_t CQ2TaskTracker::CurrentTaskElapsed()
{
    std::lock_guard<CLock> lock(m_lock);
    return m_count > 0 ? platform::TicksSince(m_slots[static_cast<size_t>(m_count - 1)].startTick) : 0;
}

int32_t CQ2TaskTracker::Count()
{
    std::lock_guard<CLock> lock(m_lock);
    return m_count;
}

// Posts no results and fires no events. A start still waiting in a deferred action finds no slot
// with its id and is dropped.
void CQ2TaskTracker::Clear()
{
    std::lock_guard<CLock> lock(m_lock);
    m_count = 0;
}

std::vector<TaskSlot> CQ2TaskTracker::Slots()
{
    std::lock_guard<CLock> lock(m_lock);
    return std::vector<TaskSlot>(m_slots.begin(), m_slots.begin() + m_count);
}

void CQ2TaskTracker::SetCurrentTask(int32_t cmd) { m_host.WriteAttrInt(ids::Attr_CurrentTask, cmd); }

// Returns the first row that fits, or null. Cmd_SyncCancel during Cmd_SyncStart fits only in
// kReady; in another state a client's command is refused.
const TaskConflictRow* CQ2TaskTracker::FindConflictRow(int32_t running, uint32_t state, int32_t cmd)
{
    for (const TaskConflictRow& row : TaskConflictTable()) {
        if (row.newCmd != cmd) continue;
        if (row.runningCmd != TaskConflictRow::kAnyCommand && row.runningCmd != running) continue;
        if (row.fsmState != TaskConflictRow::kAnyState && row.fsmState != state) continue;
        return &row;
    }
    return nullptr;
}

} // namespace q2
