// The task conflict table of the Q2 driver: what happens to a command that
// arrives while a task runs, and, when a task on top of another succeeds,
// whether the one below is cancelled. Constant data; any thread.
#pragma once

#include <cstdint>
#include <span>

namespace q2 {

/// How a new task joins a running one.
enum class Q2TaskMode : int32_t {
    kOnTop = 0,   ///< the new task goes on top of the running one
    kReplace = 1, ///< the running task ends (with the row's end kind) and the new one takes its place
    kBelow = 2,   ///< the new task goes below the running one, which stays the top task
};

/// Task result types, also the Q2_FSM events that carry them.
inline constexpr int32_t kTaskSucceeded = 2;
inline constexpr int32_t kTaskFailed = 3;
inline constexpr int32_t kTaskCanceled = 4;

struct TaskConflictRow {
    static constexpr int32_t kAnyCommand = -1;
    static constexpr uint32_t kAnyState = 4;

    int32_t runningCmd; ///< the running task's command, or kAnyCommand
    uint32_t fsmState;  ///< the state Q2_FSM must be in, or kAnyState
    int32_t newCmd;
    Q2TaskMode mode;
    int32_t endKind;    ///< kTaskSucceeded, kTaskFailed or kTaskCanceled
};

/// The rows in the order they are tried.
std::span<const TaskConflictRow> TaskConflictTable();

} // namespace q2
