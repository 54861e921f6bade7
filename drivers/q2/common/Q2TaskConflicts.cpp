/*
 * Holds the constant rules for a new command that arrives while another task runs: where the new
 * task goes relative to the running one, and the end kind that goes with it.
 */
#include "drivers/q2/common/Q2TaskConflicts.h"

#include "catalogue/CatalogueIds.h"

namespace q2 {

namespace {

constexpr int32_t kAny = TaskConflictRow::kAnyCommand;
constexpr uint32_t kAnyState = TaskConflictRow::kAnyState;
constexpr Q2TaskMode kOnTop = Q2TaskMode::kOnTop;
constexpr Q2TaskMode kReplace = Q2TaskMode::kReplace;
constexpr Q2TaskMode kBelow = Q2TaskMode::kBelow;

// No two rows fit the same running command, state and new command, so their order decides nothing;
// a new row should keep that. For example, StartAcq goes below a running Connect in any state with
// kTaskSucceeded, but replaces a running Sleep only in state 63, with kTaskFailed.
constexpr TaskConflictRow kRows[] = {
    // running                        state      new                                     mode      end kind
    {kAny,                            kAnyState, ids::Cmd_Reset,                         kReplace, kTaskCanceled},
    {kAny,                            kAnyState, ids::Cmd_Disconnect,                    kReplace, kTaskCanceled},
    {kAny,                            kAnyState, ids::Cmd_PowerOff,                      kReplace, kTaskCanceled},
    {ids::Cmd_Clear,                  kAnyState, ids::Cmd_StopAcq,                       kOnTop,   kTaskCanceled},
    {ids::Cmd_StartAcq,               kAnyState, ids::Cmd_StopAcq,                       kOnTop,   kTaskCanceled},
    {ids::Cmd_ForceContinuousAcq,     kAnyState, ids::Cmd_StopAcq,                       kOnTop,   kTaskCanceled},
    {ids::Cmd_UploadHistoricalImages, 117,       ids::Cmd_StopUploadingHistoricalImages, kOnTop,   kTaskCanceled},
    {ids::Cmd_Connect,                kAnyState, ids::Cmd_StartAcq,                      kBelow,   kTaskSucceeded},
    {ids::Cmd_SyncStart,              2,         ids::Cmd_SyncCancel,                    kOnTop,   kTaskCanceled},
    {ids::Cmd_Sleep,                  63,        ids::Cmd_StartAcq,                      kReplace, kTaskFailed},
};

} // namespace

// The span views static storage, so callers may keep it.
std::span<const TaskConflictRow> TaskConflictTable() { return kRows; }

} // namespace q2
