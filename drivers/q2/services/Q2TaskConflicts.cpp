/*
 * Holds the constant table that decides how a new command joins a running task, and the two ways
 * to read it. The task tracker walks the rows in order, both when it registers a command and when
 * a task on top of another ends. TakesAnyTasksPlace reads the same rows, so its answer follows a
 * change of the table.
 */
#include "drivers/q2/services/Q2TaskConflicts.h"

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace task_conflict_rows {

using namespace q2state;

constexpr int32_t kAny = TaskConflictRow::kAnyCommand;
constexpr Q2TaskMode kOnTop = Q2TaskMode::kOnTop;
constexpr Q2TaskMode kReplace = Q2TaskMode::kReplace;
constexpr Q2TaskMode kBelow = Q2TaskMode::kBelow;

// The first fitting row wins, so an exception for Cmd_Reset, Cmd_Disconnect or Cmd_PowerOff would
// have to stand above the kAny rows. In a kOnTop row the end kind acts late: kTaskCanceled cancels
// the task below once the top one succeeds.
constexpr TaskConflictRow kRows[] = {
    // running                        state            new                                     mode      end kind
    {kAny,                            kAnyState,       ids::Cmd_Reset,                         kReplace, kTaskCanceled},
    {kAny,                            kAnyState,       ids::Cmd_Disconnect,                    kReplace, kTaskCanceled},
    {kAny,                            kAnyState,       ids::Cmd_PowerOff,                      kReplace, kTaskCanceled},
    {ids::Cmd_Clear,                  kAnyState,       ids::Cmd_StopAcq,                       kOnTop,   kTaskCanceled},
    {ids::Cmd_StartAcq,               kAnyState,       ids::Cmd_StopAcq,                       kOnTop,   kTaskCanceled},
    {ids::Cmd_ForceContinuousAcq,     kAnyState,       ids::Cmd_StopAcq,                       kOnTop,   kTaskCanceled},
    {ids::Cmd_UploadHistoricalImages, kInBandTransfer, ids::Cmd_StopUploadingHistoricalImages, kOnTop,   kTaskCanceled},
    {ids::Cmd_Connect,                kAnyState,       ids::Cmd_StartAcq,                      kBelow,   kTaskSucceeded},
    {ids::Cmd_SyncStart,              kReady,          ids::Cmd_SyncCancel,                    kOnTop,   kTaskCanceled},
    {ids::Cmd_Sleep,                  kEnteringSleep,  ids::Cmd_StartAcq,                      kReplace, kTaskFailed},
};

} // namespace task_conflict_rows

std::span<const TaskConflictRow> TaskConflictTable() { return task_conflict_rows::kRows; }

// Cmd_StopAcq gives false: its rows each name one running command.
bool TakesAnyTasksPlace(int32_t cmd)
{
    for (const TaskConflictRow& row : TaskConflictTable())
        if (row.newCmd == cmd && row.runningCmd == TaskConflictRow::kAnyCommand &&
            row.fsmState == TaskConflictRow::kAnyState && row.mode == Q2TaskMode::kReplace)
            return true;
    return false;
}

} // namespace q2
