/*
 * Holds, as constant data, how a newly asked command combines with the task already running. A row
 * is keyed by the running command, a machine state and the new command, and yields the placement
 * mode and the end kind.
 */
#include "drivers/q2/detector/Q2TaskConflicts.h"

#include "drivers/q2/detector/Q2CommandIds.h"

namespace {

using namespace q2cmd;
constexpr int32_t kAny = TaskConflictRow::kAnyCommand;
constexpr uint32_t kAnyState = TaskConflictRow::kAnyState;
constexpr Q2TaskMode kOnTop = Q2TaskMode::kOnTop;
constexpr Q2TaskMode kReplace = Q2TaskMode::kReplace;
constexpr Q2TaskMode kBelow = Q2TaskMode::kBelow;

// A numbered state narrows its row: kSyncCancel during kSyncStart matches in state 2, while in
// state 3 no row fits. No two rows fit the same case, so their order decides nothing.
constexpr TaskConflictRow kRows[] = {
    // running               state      new                             mode      end kind
    {kAny,                   kAnyState, kReset,                         kReplace, kTaskCanceled},
    {kAny,                   kAnyState, kDisconnect,                    kReplace, kTaskCanceled},
    {kAny,                   kAnyState, kPowerOff,                      kReplace, kTaskCanceled},
    {kClear,                 kAnyState, kStopAcq,                       kOnTop,   kTaskCanceled},
    {kStartAcq,              kAnyState, kStopAcq,                       kOnTop,   kTaskCanceled},
    {kForceContinuousAcq,    kAnyState, kStopAcq,                       kOnTop,   kTaskCanceled},
    {kUploadHistoricalImages, 117,      kStopUploadingHistoricalImages, kOnTop,   kTaskCanceled},
    {kConnect,               kAnyState, kStartAcq,                      kBelow,   kTaskSucceeded},
    {kSyncStart,             2,         kSyncCancel,                    kOnTop,   kTaskCanceled},
    {kSleep,                 63,        kStartAcq,                      kReplace, kTaskFailed},
};

} // namespace

std::span<const TaskConflictRow> TaskConflictTable() { return kRows; }
