// The task conflict table of the Q2 driver: what happens to a command that
// arrives while a task runs, and, when a task on top of another succeeds,
// whether the one below is cancelled. Constant data; any thread.
#pragma once

#include <cstdint>
#include <span>

#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

/// How a new task joins a running one.
enum class Q2TaskMode : int32_t {
    kOnTop = 0,   ///< the new task goes on top of the running one
    kReplace = 1, ///< the running task ends (with the row's end kind) and the new one takes its place
    kBelow = 2,   ///< the new task goes below the running one, which stays the top task
};

/// Task result types: the Q2_FSM messages that carry them.
inline constexpr int32_t kTaskSucceeded = static_cast<int32_t>(q2msg::kMsgTaskSucceeded);
inline constexpr int32_t kTaskFailed = static_cast<int32_t>(q2msg::kMsgTaskFailed);
inline constexpr int32_t kTaskCanceled = static_cast<int32_t>(q2msg::kMsgTaskCanceled);

struct TaskConflictRow {
    static constexpr int32_t kAnyCommand = -1;
    static constexpr uint32_t kAnyState = q2state::kAnyState;

    int32_t runningCmd; ///< the running task's command, or kAnyCommand
    uint32_t fsmState;  ///< the state Q2_FSM must be in, or kAnyState
    int32_t newCmd;
    Q2TaskMode mode;
    int32_t endKind;    ///< kTaskSucceeded, kTaskFailed or kTaskCanceled
};

/// The rows in the order they are tried.
std::span<const TaskConflictRow> TaskConflictTable();

/// Whether `cmd` takes the place of whatever task runs, in any state (the
/// table's rows for any running command: Cmd_Reset, Cmd_Disconnect,
/// Cmd_PowerOff): a task of it never carries on another's work.
bool TakesAnyTasksPlace(int32_t cmd);

} // namespace q2
