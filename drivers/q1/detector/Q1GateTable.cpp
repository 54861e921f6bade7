// The Q1 command gate's table. Constant data.
#include "drivers/q1/detector/Q1GateTable.h"

#include <algorithm>

#include "catalogue/CatalogueIds.h"
#include "drivers/shared/gate/GateLookup.h"
#include "drivers/q1/fsm/Q1Messages.h"

namespace q1 {

namespace q1gaterows {

using namespace q1msg;

// These short names keep each row of the table on one line. A kOwn row carries message 0, because
// the message column counts only for kTask rows, where it is what gets posted once the task is
// recorded.
constexpr Q1GateKind kOwn = Q1GateKind::kOwnHandling;
constexpr Q1GateKind kTask = Q1GateKind::kTask;
constexpr Q1Admit kAlways = Q1Admit::kAlways;
constexpr Q1Admit kReady = Q1Admit::kReady;
// Connecting and the two factory configuration commands use this admission, so they are refused
// once Attr_State has left Unknown.
constexpr Q1Admit kNotConnected = Q1Admit::kNotConnected;
// Clear, StartAcq and SyncStart use this one, so they stay usable inside a gain or defect flow,
// where plain kReady rows depend on Attr_State alone.
constexpr Q1Admit kReadyOrFlow = Q1Admit::kReadyOrTemplateFlow;
constexpr Q1Admit kStoppable = Q1Admit::kStoppable;
constexpr Q1Admit kGainFlow = Q1Admit::kGainFlow;
constexpr Q1Admit kDefectFlow = Q1Admit::kDefectFlow;
// Covers both flows, so the single row of Cmd_FinishGenerationProcess can end either one, while
// the select and generation commands are each tied to their own flow.
constexpr Q1Admit kTemplateFlow = Q1Admit::kTemplateFlow;

// A new row goes where its id value falls, not beside related commands. For example, Cmd_Connect
// with Attr_State Unknown is admitted by kNotConnected, and as a kTask row it has its task
// recorded and kMsgConnect posted without a method of its own.
constexpr Q1GateRow kRows[] = {
    // command                         kind   admitted       message
    {ids::Cmd_SetLogLevel,             kOwn,  kAlways,       0},
    {ids::Cmd_Connect,                 kTask, kNotConnected, kMsgConnect},
    {ids::Cmd_Disconnect,              kTask, kReady,        kMsgDisconnect},
    {ids::Cmd_SetCorrectOption,        kOwn,  kReady,        0},
    {ids::Cmd_SetCaliSubset,           kOwn,  kReady,        0},
    {ids::Cmd_Reset,                   kTask, kReady,        kMsgReset},
    {ids::Cmd_Clear,                   kOwn,  kReadyOrFlow,  0},
    {ids::Cmd_ClearAcq,                kOwn,  kReady,        0},
    {ids::Cmd_Acq2,                    kOwn,  kReady,        0},
    {ids::Cmd_StartAcq,                kOwn,  kReadyOrFlow,  0},
    {ids::Cmd_StopAcq,                 kOwn,  kStoppable,    0},
    {ids::Cmd_ForceSingleAcq,          kOwn,  kReady,        0},
    {ids::Cmd_ForceContinuousAcq,      kOwn,  kReady,        0},
    {ids::Cmd_ProhibOutExp,            kTask, kReady,        kMsgProhibitOutExp},
    {ids::Cmd_EnableOutExp,            kTask, kReady,        kMsgEnableOutExp},
    {ids::Cmd_SyncStart,               kOwn,  kReadyOrFlow,  0},
    {ids::Cmd_SyncCancel,              kTask, kAlways,       kMsgSyncCancel},
    {ids::Cmd_SyncAcq,                 kOwn,  kAlways,       0},
    {ids::Cmd_ReadUserROM,             kTask, kReady,        kMsgReadUserConfig},
    {ids::Cmd_WriteUserROM,            kOwn,  kReady,        0},
    {ids::Cmd_ReadFactoryROM,          kTask, kNotConnected, kMsgReadFactoryConfig},
    {ids::Cmd_WriteFactoryROM,         kOwn,  kNotConnected, 0},
    {ids::Cmd_Recover,                 kTask, kReady,        kMsgRecover},
    {ids::Cmd_UpdateFirmware,          kOwn,  kReady,        0},
    {ids::Cmd_ReadTemperature,         kTask, kReady,        kMsgReadTemperature},
    {ids::Cmd_ReadHumidity,            kTask, kReady,        kMsgReadHumidity},
    {ids::Cmd_WriteUserRAM,            kOwn,  kReady,        0},
    {ids::Cmd_OffsetGeneration,        kOwn,  kReady,        0},
    {ids::Cmd_GainInit,                kOwn,  kReady,        0},
    {ids::Cmd_GainSelectCurrent,       kOwn,  kGainFlow,     0},
    {ids::Cmd_GainGeneration,          kOwn,  kGainFlow,     0},
    {ids::Cmd_DefectInit,              kOwn,  kReady,        0},
    {ids::Cmd_LoadTemporaryDefectFile, kOwn,  kDefectFlow,   0},
    {ids::Cmd_DefectSelectCurrent,     kOwn,  kDefectFlow,   0},
    {ids::Cmd_DefectGeneration,        kOwn,  kDefectFlow,   0},
    {ids::Cmd_FinishGenerationProcess, kTask, kTemplateFlow, kMsgFinishTemplateFlow},
    {ids::Cmd_ApplyDefectCorrection,   kOwn,  kAlways,       0},
};

// The id values are not visible in the rows, so a misplaced one stops the build here. The
// comparison is a strict less-than: two neighbouring rows with the same id still pass.
static_assert(std::is_sorted(std::begin(kRows), std::end(kRows),
                             [](const Q1GateRow& a, const Q1GateRow& b) { return a.cmd < b.cmd; }));

} // namespace q1gaterows

// The span views the static array without copying it, so it stays valid for the whole run.
std::span<const Q1GateRow> Q1GateRows() { return q1gaterows::kRows; }

// Callers have to test for null before reading the row's kind or admission, since null is the
// normal result for a command the gate does not handle.
const Q1GateRow* FindQ1GateRow(int32_t cmd)
{
    using q1gaterows::kRows;
    return drv::FindGateRowOf(kRows, cmd);
}

} // namespace q1
