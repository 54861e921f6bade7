// The Corvo command gate's table: one row per command the driver knows,
// with the states it is admitted in besides Ready. Constant data.
#include <algorithm>

#include "catalogue/CatalogueIds.h"
#include "drivers/shared/gate/GateLookup.h"
#include "drivers/corvo/detector/CorvoGate.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"

namespace corvo {

namespace corvogaterows {

using namespace corvomsg;
using namespace corvostate;

// Short names for the enumerators, so that each command fits on one line of the table. A kOwn row
// names no message: its message column is 0, because CCorvoGate carries out the command itself and
// chooses there what to post, if anything.
constexpr CorvoGateKind kOwn = CorvoGateKind::kOwnHandling;
// A kTask row is complete as it stands: the gate records the command as the task and posts the
// row's message, so the message column must be filled in. Two commands may share a message.
// Cmd_ReadUserROM and Cmd_ReadUserRAM both post kMsgReadUserConfig, so the message alone does not
// tell which of them was asked for; the recorded command does.
constexpr CorvoGateKind kTask = CorvoGateKind::kTask;
// A kNone row still matters although its command ends in answer 7, because the row widens where
// that answer is given. Cmd_LagGeneration reaches it in Ready and in kLagGeneration; without its
// row the command would be admitted in Ready only, and in kLagGeneration the state gate would turn
// it away instead.
constexpr CorvoGateKind kNone = CorvoGateKind::kNotHandled;
// Ready is implied and not written in the list. A kListed row with an empty list, such as
// Cmd_Sleep, is therefore admitted in Ready alone, while Cmd_StopUploadingHistoricalImages is
// admitted in Ready and in kUploadingHistorical.
constexpr CorvoAdmit kListed = CorvoAdmit::kListed;
// With kAny the state plays no part, so these rows leave their list empty. Cmd_StopAcq, for
// example, has its message posted whatever state the machine is in, and the machine must be ready
// to meet that message anywhere.
constexpr CorvoAdmit kAny = CorvoAdmit::kAny;
// Used by Cmd_Wakeup alone. The extra admission hangs on Attr_State reading Sleeping, not on a
// state of the machine, which is why the row lists no states.
constexpr CorvoAdmit kAsleep = CorvoAdmit::kAnyWhileSleeping;

// To add a command, put its row where the numeric value of its id belongs, not where its name
// would sort. The last column holds at most four states, and a fifth does not compile. Shorter
// lists are filled up with 0, which ends them: {kGainGeneration} is stored as that state and three
// zeros. A full list, as for Cmd_Acq2 or Cmd_SyncCancel, has no closing 0, so a reader must also
// stop after the fourth entry. Since 0 is the end mark, a state of value 0 could not be listed.
constexpr CorvoGateRow kRows[] = {
    // command                               kind   admitted   message                          also in
    {ids::Cmd_SetLogLevel,                   kOwn,  kAny,      0,                               {}},
    {ids::Cmd_Connect,                       kOwn,  kListed,   0,                               {kDisconnected}},
    {ids::Cmd_Disconnect,                    kOwn,  kAny,      0,                               {}},
    {ids::Cmd_Sleep,                         kTask, kListed,   kMsgSleep,                       {}},
    {ids::Cmd_Wakeup,                        kOwn,  kAsleep,   0,                               {}},
    {ids::Cmd_SetCorrectOption,              kOwn,  kListed,   0,                               {}},
    {ids::Cmd_SetCaliSubset,                 kOwn,  kListed,   0,                               {}},
    {ids::Cmd_Reset,                         kOwn,  kAny,      0,                               {}},
    {ids::Cmd_Clear,                         kOwn,  kListed,   0,                               {kGainGeneration, kDefectGeneration, kLagGeneration}},
    {ids::Cmd_ClearAcq,                      kOwn,  kListed,   0,                               {kGainGeneration, kDefectGeneration, kLagGeneration}},
    {ids::Cmd_Acq2,                          kOwn,  kListed,   0,                               {kGainGeneration, kDefectGeneration, kLagGeneration, kEnablingOutExp}},
    {ids::Cmd_StartAcq,                      kOwn,  kListed,   0,                               {kGainGeneration, kDefectGeneration, kLagGeneration}},
    {ids::Cmd_StopAcq,                       kTask, kAny,      kMsgStopAcq,                     {}},
    {ids::Cmd_ForceSingleAcq,                kOwn,  kListed,   0,                               {kGainGeneration, kDefectGeneration, kLagGeneration}},
    {ids::Cmd_ForceContinuousAcq,            kOwn,  kListed,   0,                               {kEnablingOutExp}},
    {ids::Cmd_ProhibOutExp,                  kOwn,  kListed,   0,                               {kGainGeneration, kDefectGeneration, kEnablingOutExp}},
    {ids::Cmd_EnableOutExp,                  kOwn,  kListed,   0,                               {kBusyInReady, kGainGeneration, kDefectGeneration, kEnablingOutExp}},
    {ids::Cmd_SyncStart,                     kOwn,  kListed,   0,                               {kGainGeneration, kDefectGeneration, kEnablingOutExp}},
    {ids::Cmd_SyncCancel,                    kOwn,  kListed,   0,                               {kGainGeneration, kDefectGeneration, kEnablingOutExp, kSyncLocked}},
    {ids::Cmd_SyncAcq,                       kOwn,  kListed,   0,                               {kGainGeneration, kDefectGeneration, kEnablingOutExp, kSyncLocked}},
    {ids::Cmd_AecPreExp,                     kOwn,  kListed,   0,                               {kEnablingOutExp}},
    {ids::Cmd_ReadUserROM,                   kTask, kListed,   kMsgReadUserConfig,              {}},
    {ids::Cmd_WriteUserROM,                  kOwn,  kListed,   0,                               {}},
    {ids::Cmd_ReadFactoryROM,                kTask, kAny,      kMsgReadFactoryConfig,           {}},
    {ids::Cmd_WriteFactoryROM,               kOwn,  kAny,      0,                               {}},
    {ids::Cmd_Recover,                       kTask, kListed,   kMsgRecover,                     {}},
    {ids::Cmd_UpdateFirmware,                kOwn,  kListed,   0,                               {}},
    {ids::Cmd_ReadTemperature,               kTask, kListed,   kMsgReadTemperature,             {}},
    {ids::Cmd_ReadHumidity,                  kTask, kListed,   kMsgReadHumidity,                {}},
    {ids::Cmd_UploadDetectorLog,             kOwn,  kListed,   0,                               {}},
    {ids::Cmd_UploadShockLog,                kTask, kListed,   kMsgUploadShockLog,              {}},
    {ids::Cmd_ClearShockLog,                 kTask, kListed,   kMsgClearShockLog,               {}},
    {ids::Cmd_WriteShockThreshold,           kOwn,  kListed,   0,                               {}},
    {ids::Cmd_ReadShockThreshold,            kTask, kListed,   kMsgReadShockThreshold,          {}},
    {ids::Cmd_ReadBatteryStatus,             kTask, kListed,   kMsgReadBatteryStatus,           {}},
    {ids::Cmd_SetTimeByDiff,                 kOwn,  kListed,   0,                               {}},
    {ids::Cmd_QueryTimeDiff,                 kTask, kListed,   kMsgQueryTimeDiff,               {}},
    {ids::Cmd_QueryLivingTime,               kTask, kListed,   kMsgQueryLivingTime,             {}},
    {ids::Cmd_ReadWifiStatus,                kTask, kListed,   kMsgReadWifiStatus,              {}},
    {ids::Cmd_QueryWifiScanList,             kTask, kListed,   kMsgQueryWifiScanList,           {}},
    {ids::Cmd_WriteWifiSettings,             kOwn,  kListed,   0,                               {}},
    {ids::Cmd_ReadWifiSettings,              kTask, kListed,   kMsgReadWifiSettings,            {}},
    {ids::Cmd_QueryHistoricalImageList,      kTask, kListed,   kMsgQueryHistoricalImageList,    {}},
    {ids::Cmd_UploadHistoricalImages,        kOwn,  kListed,   0,                               {}},
    {ids::Cmd_StopUploadingHistoricalImages, kOwn,  kListed,   0,                               {kUploadingHistorical}},
    {ids::Cmd_ReadUserRAM,                   kTask, kListed,   kMsgReadUserConfig,              {}},
    {ids::Cmd_WriteUserRAM,                  kOwn,  kListed,   0,                               {}},
    {ids::Cmd_OffsetGeneration,              kOwn,  kListed,   0,                               {}},
    {ids::Cmd_GainInit,                      kOwn,  kListed,   0,                               {}},
    {ids::Cmd_GainSelectCurrent,             kOwn,  kListed,   0,                               {kGainGeneration}},
    {ids::Cmd_GainSelectAll,                 kNone, kListed,   0,                               {kGainGeneration}},
    {ids::Cmd_GainGeneration,                kOwn,  kListed,   0,                               {kGainGeneration}},
    {ids::Cmd_DefectInit,                    kOwn,  kListed,   0,                               {}},
    {ids::Cmd_LoadTemporaryDefectFile,       kOwn,  kListed,   0,                               {kDefectGeneration}},
    {ids::Cmd_DefectSelectCurrent,           kOwn,  kListed,   0,                               {kDefectGeneration}},
    {ids::Cmd_DefectGeneration,              kOwn,  kListed,   0,                               {kDefectGeneration}},
    {ids::Cmd_LagSelectCurrent,              kNone, kListed,   0,                               {kLagGeneration}},
    {ids::Cmd_LagGeneration,                 kNone, kListed,   0,                               {kLagGeneration}},
    {ids::Cmd_FinishGenerationProcess,       kOwn,  kListed,   0,                               {kGainGeneration, kDefectGeneration, kLagGeneration}},
    {ids::Cmd_DeleteGenerationTempFile,      kNone, kListed,   0,                               {kGainGeneration, kDefectGeneration, kLagGeneration}},
    {ids::Cmd_DownloadCaliFile,              kOwn,  kListed,   0,                               {}},
    {ids::Cmd_UploadCaliFile,                kOwn,  kListed,   0,                               {}},
    {ids::Cmd_SelectCaliFile,                kOwn,  kListed,   0,                               {}},
    {ids::Cmd_HwGeneratePreOffsetTemplate,   kTask, kListed,   kMsgHwGeneratePreOffsetTemplate, {}},
    {ids::Cmd_QueryHwCaliTemplateList,       kOwn,  kListed,   0,                               {}},
    {ids::Cmd_ApplyDefectCorrection,         kOwn,  kListed,   0,                               {}},
    {ids::Cmd_RequestSyncboxControl,         kTask, kListed,   kMsgRequestSyncboxControl,       {kBusyInReady}},
    {ids::Cmd_ReleaseSyncboxControl,         kTask, kListed,   kMsgReleaseSyncboxControl,       {}},
    {ids::Cmd_ReadOutExpEnableState,         kNone, kListed,   0,                               {kGainGeneration, kDefectGeneration, kEnablingOutExp}},
    {ids::Cmd_EnableAutoSleep,               kTask, kListed,   kMsgEnableAutoSleep,             {}},
    {ids::Cmd_DisableAutoSleep,              kTask, kListed,   kMsgDisableAutoSleep,            {}},
    {ids::Cmd_ReadAutoSleepEnableState,      kTask, kListed,   kMsgReadAutoSleepState,          {}},
    {ids::Cmd_PowerOff,                      kOwn,  kAny,      0,                               {}},
    {ids::Cmd_StartAutoCleanup,              kOwn,  kListed,   0,                               {kBusyInReady, kGainGeneration, kDefectGeneration, kEnablingOutExp}},
    {ids::Cmd_StopAutoCleanup,               kOwn,  kListed,   0,                               {kGainGeneration, kDefectGeneration, kEnablingOutExp}},
};

// Checked while compiling, so a row in the wrong place stops the build instead of upsetting a
// lookup at run time. Only neighbours whose ids descend are rejected: ids 5, 7, 6 fail, but 5, 6,
// 6 pass. Giving each command a single row is therefore left to whoever edits the table.
static_assert(std::is_sorted(std::begin(kRows), std::end(kRows),
                             [](const CorvoGateRow& a, const CorvoGateRow& b) { return a.cmd < b.cmd; }));

} // namespace corvogaterows

// The span takes its length from the array, so a new row is included without a count to maintain.
// It refers to the constant table itself, not a copy, and stays valid as long as the program runs.
std::span<const CorvoGateRow> CorvoGateRows() { return corvogaterows::kRows; }

// Null means the driver has no row for the command, which is not yet a refusal: the gate still
// admits such a command in Ready and answers 7. Callers must therefore test the pointer before
// reading the row. The row belongs to the table; nobody frees or changes it.
const CorvoGateRow* FindCorvoGateRow(int32_t cmd)
{
    using corvogaterows::kRows;
    return drv::FindGateRowOf(kRows, cmd);
}

} // namespace corvo
