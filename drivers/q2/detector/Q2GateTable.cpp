// The command gate's table: one row per command of the catalogue that
// reaches CDetectorQ2::DoInvoke (Cmd_ReadVtMap and Cmd_WriteVtMap are served
// by the framework). Constant data.
#include <algorithm>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/Q2CommandGate.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2States.h"
#include "drivers/shared/gate/GateLookup.h"

namespace q2 {

namespace {

using namespace q2msg;
using namespace q2state;

// Goes with a message column of 0 in every row that uses it. Cmd_WriteUserROM, for instance, is
// kOwn with 0, while Cmd_ReadUserROM is kTask with kMsgReadUserRom. Kind and message therefore
// belong together: moving a command from one kind to the other means changing both columns.
constexpr Q2GateKind kOwn = Q2GateKind::kOwnHandling;
// Every row of this kind names a message. Two commands may share one: Cmd_ClearStitchingImages and
// Cmd_AbortBackstageImageTransfer both carry kMsgClearStitchingImages, and Cmd_ReadUserROM and
// Cmd_ReadUserRAM both carry kMsgReadUserRom. The message alone therefore does not tell which
// command was invoked.
constexpr Q2GateKind kTask = Q2GateKind::kTask;
// A command of this kind still has its row, so it differs from an id that the table does not know.
// Its message is 0 throughout, but the other columns can be filled: Cmd_LagGeneration lists
// kLagTemplate and sets kImg.
constexpr Q2GateKind kNone = Q2GateKind::kNotHandled;
// The usual admission, where the states in the last column count. Empty braces add no state, as
// for Cmd_Sleep, while Cmd_Connect adds kDisconnected and Cmd_WriteFactoryROM adds kFactoryAccess.
// A new state in which a command has to work must be added to that command's list.
constexpr Q2Admit kListed = Q2Admit::kListed;
// Needs no states, so the rows that use it leave the list empty. They are Cmd_SetLogLevel,
// Cmd_Disconnect, Cmd_Reset, Cmd_StopAcq, Cmd_ReadFactoryROM and Cmd_PowerOff. Narrowing one of
// them to kListed means naming its states as well, or the row admits nothing beyond what an empty
// list does.
constexpr Q2Admit kAny = Q2Admit::kAny;
// Used by the pair Cmd_ProhibOutExp and Cmd_EnableOutExp. Product 45 is also the single member of
// the family kOutExposureControl in Q2ProductFamilies.cpp, so a change to that family calls for a
// look at these two rows. Their lists differ in one state: kPanelBusy stands with Cmd_EnableOutExp
// alone.
constexpr Q2Admit k45 = Q2Admit::kListedForProduct45;
// Used by Cmd_GainGeneration and Cmd_DefectGeneration, whose lists name just their own template
// state. The continuous case rests on this value and not on the list, so switching either row to
// kListed would drop it. Cmd_GridGeneration has no such case and uses kListed with kGridTemplate.
constexpr Q2Admit kCont = Q2Admit::kListedOrAnyInContinuous;
// Cmd_Wakeup is the one row with this value. Its list is empty, so the sleeping case rests on the
// value alone: with kListed, nothing in the row would let a wake-up through while the panel
// sleeps.
constexpr Q2Admit kAsleep = Q2Admit::kListedOrAnyWhileSleeping;
// Gives the bare bool of the img column a readable name; the other rows write false. The flag does
// not follow from the kind: Cmd_RequestSyncboxControl has it as kTask and Cmd_LagGeneration as
// kNone. It can also differ within a group of commands: Cmd_SyncStart and Cmd_SyncAcq set it and
// Cmd_SyncCancel does not, just as Cmd_StartAutoCleanup does and Cmd_StopAutoCleanup does not.
constexpr bool kImg = true;

// A new row goes where its id falls in ascending order, not beside related commands. Rows that
// look alike can differ in one state, so compare them before copying a list. Cmd_Clear lists
// kStitching and Cmd_ClearAcq does not. Cmd_SyncCancel and Cmd_SyncAcq list kSyncStartArmed but
// Cmd_SyncStart does not, so its list does not admit a second start while one is armed.
// Cmd_GainSelectCurrent lists kAcqStopped and kGainTemplate, whereas Cmd_GainSelectAll lists
// kSequenceRunning alone.
constexpr Q2GateRow kRows[] = {
    // command                               kind    admitted   img    message                   also in
    {ids::Cmd_SetLogLevel,                   kOwn,   kAny,      false, 0,                        {}},
    {ids::Cmd_Connect,                       kOwn,   kListed,   false, 0,                        {kDisconnected}},
    {ids::Cmd_Disconnect,                    kTask,  kAny,      false, kMsgDisconnect,           {}},
    {ids::Cmd_Sleep,                         kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_Wakeup,                        kOwn,   kAsleep,   false, 0,                        {}},
    {ids::Cmd_SetCorrectOption,              kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_SetCaliSubset,                 kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_Reset,                         kOwn,   kAny,      false, 0,                        {}},
    {ids::Cmd_Clear,                         kOwn,   kListed,   kImg,  0,                        {kGainTemplate, kDefectTemplate, kDynamicNextStepWait, kDynamicLightsTaken, kStitching, kGridTemplate}},
    {ids::Cmd_ClearAcq,                      kOwn,   kListed,   kImg,  0,                        {kGainTemplate, kDefectTemplate, kDynamicNextStepWait, kDynamicLightsTaken, kGridTemplate}},
    {ids::Cmd_Acq2,                          kOwn,   kListed,   kImg,  0,                        {kGainTemplate, kDefectTemplate, kOutExpWaiting, kGridTemplate}},
    {ids::Cmd_StartAcq,                      kOwn,   kListed,   kImg,  0,                        {kGainTemplate, kDefectTemplate, kDynamicNextStepWait, kDynamicLightsTaken, kGridTemplate}},
    {ids::Cmd_StopAcq,                       kOwn,   kAny,      false, 0,                        {}},
    {ids::Cmd_ForceSingleAcq,                kOwn,   kListed,   kImg,  0,                        {kGainTemplate, kDefectTemplate, kDynamicNextStepWait, kDynamicLightsTaken, kGridTemplate}},
    {ids::Cmd_ForceContinuousAcq,            kOwn,   kListed,   kImg,  0,                        {kOutExpWaiting}},
    {ids::Cmd_ForceDarkSingleAcq,            kNone,  kListed,   false, 0,                        {}},
    {ids::Cmd_ForceDarkClearAcq,             kNone,  kListed,   false, 0,                        {}},
    {ids::Cmd_ForceDarkContinuousAcq,        kOwn,   kListed,   false, 0,                        {kReceivingImages, kAcqStopped, kDynamicNextStepWait, kDynamicLightsTaken}},
    {ids::Cmd_ProhibOutExp,                  kOwn,   k45,       kImg,  0,                        {kGainTemplate, kDefectTemplate, kOutExpWaiting}},
    {ids::Cmd_EnableOutExp,                  kOwn,   k45,       kImg,  0,                        {kPanelBusy, kGainTemplate, kDefectTemplate, kOutExpWaiting}},
    {ids::Cmd_SyncStart,                     kOwn,   kListed,   kImg,  0,                        {kGainTemplate, kDefectTemplate, kOutExpWaiting, kStitching, kGridTemplate}},
    {ids::Cmd_SyncCancel,                    kOwn,   kListed,   false, 0,                        {kGainTemplate, kDefectTemplate, kOutExpWaiting, kSyncStartArmed, kStitching, kGridTemplate}},
    {ids::Cmd_SyncAcq,                       kOwn,   kListed,   kImg,  0,                        {kGainTemplate, kDefectTemplate, kOutExpWaiting, kSyncStartArmed, kStitching, kGridTemplate}},
    {ids::Cmd_AecPreExp,                     kOwn,   kListed,   kImg,  0,                        {kOutExpWaiting}},
    {ids::Cmd_EnterStitchingFlow,            kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_StitchingAcqOnce,              kOwn,   kListed,   false, 0,                        {kStitching}},
    {ids::Cmd_QuitStitchingFlow,             kOwn,   kListed,   false, 0,                        {kStitching}},
    {ids::Cmd_RetrieveFreshStitchingImages,  kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_ClearStitchingImages,          kTask,  kListed,   false, kMsgClearStitchingImages, {}},
    {ids::Cmd_RetrieveFreshImages,           kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_AbortBackstageImageTransfer,   kTask,  kListed,   false, kMsgClearStitchingImages, {}},
    {ids::Cmd_ReadUserROM,                   kTask,  kListed,   false, kMsgReadUserRom,          {}},
    {ids::Cmd_WriteUserROM,                  kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_ReadFactoryROM,                kTask,  kAny,      false, kMsgReadFactoryRom,       {}},
    {ids::Cmd_WriteFactoryROM,               kOwn,   kListed,   false, 0,                        {kFactoryAccess}},
    {ids::Cmd_Recover,                       kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_UpdateFirmware,                kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_SetImgChannel,                 kNone,  kListed,   false, 0,                        {}},
    {ids::Cmd_ReadTemperature,               kTask,  kListed,   false, kMsgReadTemperature,      {}},
    {ids::Cmd_ReadHumidity,                  kTask,  kListed,   false, kMsgReadHumidity,         {}},
    {ids::Cmd_UploadDetectorLog,             kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_UploadShockLog,                kTask,  kListed,   false, kMsgUploadShockLog,       {}},
    {ids::Cmd_ClearShockLog,                 kTask,  kListed,   false, kMsgClearShockLog,        {}},
    {ids::Cmd_WriteShockThreshold,           kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_ReadShockThreshold,            kTask,  kListed,   false, kMsgReadShockThreshold,   {}},
    {ids::Cmd_ReadBatteryStatus,             kTask,  kListed,   false, kMsgReadBatteryStatus,    {}},
    {ids::Cmd_SetTimeByDiff,                 kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_QueryTimeDiff,                 kTask,  kListed,   false, kMsgQueryTimeDiff,        {}},
    {ids::Cmd_QueryLivingTime,               kTask,  kListed,   false, kMsgQueryLivingTime,      {}},
    {ids::Cmd_ReadWifiStatus,                kTask,  kListed,   false, kMsgReadWifiStatus,       {}},
    {ids::Cmd_QueryWifiScanList,             kTask,  kListed,   false, kMsgQueryWifiScanList,    {}},
    {ids::Cmd_WriteWifiSettings,             kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_ReadWifiSettings,              kTask,  kListed,   false, kMsgReadWifiSettings,     {}},
    {ids::Cmd_DownloadWorkList,              kNone,  kListed,   false, 0,                        {}},
    {ids::Cmd_QueryHistoricalImageList,      kTask,  kListed,   false, kMsgQueryImageList,       {}},
    {ids::Cmd_SelectWorkItem,                kNone,  kListed,   false, 0,                        {}},
    {ids::Cmd_UploadHistoricalImages,        kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_StopUploadingHistoricalImages, kOwn,   kListed,   false, 0,                        {kInBandTransfer, kInBandUploadResult}},
    {ids::Cmd_ReadUserRAM,                   kTask,  kListed,   false, kMsgReadUserRom,          {}},
    {ids::Cmd_WriteUserRAM,                  kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_ChangeParamsOfCurrentAppMode,  kNone,  kListed,   false, 0,                        {}},
    {ids::Cmd_QueryLastImageID,              kTask,  kListed,   false, kMsgQueryLastImageId,     {}},
    {ids::Cmd_GetImageByImageID,             kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_WriteCustomROM,                kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_ReadCustomROM,                 kTask,  kListed,   false, kMsgReadCustomRom,        {}},
    {ids::Cmd_ReadHallSensor,                kTask,  kListed,   false, kMsgReadHallSensor,       {}},
    {ids::Cmd_ClearHistoricalImages,         kTask,  kListed,   false, kMsgClearHistoricalImages, {}},
    {ids::Cmd_OffsetGeneration,              kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_GainInit,                      kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_GainSelectCurrent,             kOwn,   kListed,   false, 0,                        {kAcqStopped, kGainTemplate}},
    {ids::Cmd_GainSelectAll,                 kOwn,   kListed,   false, 0,                        {kSequenceRunning}},
    {ids::Cmd_GainGeneration,                kOwn,   kCont,     kImg,  0,                        {kGainTemplate}},
    {ids::Cmd_DefectInit,                    kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_LoadTemporaryDefectFile,       kOwn,   kListed,   kImg,  0,                        {kAcqStopped, kDefectTemplate, kDynamicNextStepWait}},
    {ids::Cmd_DefectSelectCurrent,           kOwn,   kListed,   false, 0,                        {kAcqStopped, kDefectTemplate, kDynamicNextStepWait}},
    {ids::Cmd_DefectGeneration,              kOwn,   kCont,     kImg,  0,                        {kDefectTemplate}},
    {ids::Cmd_LagInit,                       kNone,  kListed,   false, 0,                        {}},
    {ids::Cmd_LagSelectCurrent,              kNone,  kListed,   false, 0,                        {kLagTemplate}},
    {ids::Cmd_LagGeneration,                 kNone,  kListed,   kImg,  0,                        {kLagTemplate}},
    {ids::Cmd_FinishGenerationProcess,       kOwn,   kListed,   false, 0,                        {kGainTemplate, kDefectTemplate, kDynamicNextStepWait, kDynamicLightsTaken, kGridTemplate}},
    {ids::Cmd_DeleteGenerationTempFile,      kNone,  kListed,   false, 0,                        {kGainTemplate, kDefectTemplate, kDynamicNextStepWait, kDynamicLightsTaken, kGridTemplate}},
    {ids::Cmd_DownloadCaliFile,              kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_UploadCaliFile,                kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_SelectCaliFile,                kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_HwGeneratePreOffsetTemplate,   kTask,  kListed,   false, kMsgHwPreOffsetTemplate,  {}},
    {ids::Cmd_QueryHwCaliTemplateList,       kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_ApplyDefectCorrection,         kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_RequestSyncboxControl,         kTask,  kListed,   kImg,  kMsgRequestSyncbox,       {kPanelBusy, kGainTemplate, kDefectTemplate}},
    {ids::Cmd_ReleaseSyncboxControl,         kTask,  kListed,   false, kMsgReleaseSyncbox,       {}},
    {ids::Cmd_ReadOutExpEnableState,         kNone,  kListed,   false, 0,                        {kGainTemplate, kDefectTemplate, kOutExpWaiting}},
    {ids::Cmd_EnableAutoSleep,               kTask,  kListed,   false, kMsgEnableAutoSleep,      {}},
    {ids::Cmd_DisableAutoSleep,              kTask,  kListed,   false, kMsgDisableAutoSleep,     {}},
    {ids::Cmd_ReadAutoSleepEnableState,      kTask,  kListed,   false, kMsgReadAutoSleepState,   {}},
    {ids::Cmd_PowerOff,                      kTask,  kAny,      false, kMsgPowerOff,             {}},
    {ids::Cmd_StartAutoCleanup,              kOwn,   kListed,   kImg,  0,                        {kPanelBusy, kGainTemplate, kDefectTemplate, kOutExpWaiting}},
    {ids::Cmd_StopAutoCleanup,               kOwn,   kListed,   false, 0,                        {kGainTemplate, kDefectTemplate, kOutExpWaiting}},
    {ids::Cmd_UpdateFreqCompositeCoeff,      kNone,  kListed,   false, 0,                        {}},
    {ids::Cmd_DefectSelectAll,               kOwn,   kListed,   false, 0,                        {kSequenceRunning}},
    {ids::Cmd_PanelRecover,                  kNone,  kListed,   false, 0,                        {}},
    {ids::Cmd_CalibrationInit,               kNone,  kListed,   false, 0,                        {}},
    {ids::Cmd_GridInit,                      kOwn,   kListed,   false, 0,                        {}},
    {ids::Cmd_LagPrepareDarkImages,          kNone,  kListed,   false, 0,                        {}},
    {ids::Cmd_GridGeneration,                kOwn,   kListed,   false, 0,                        {kGridTemplate}},
    {ids::Cmd_ReadCustomFile,                kNone,  kListed,   false, 0,                        {}},
    {ids::Cmd_WriteCustomFile,               kNone,  kListed,   false, 0,                        {}},
    {ids::Cmd_ActivePanel,                   kTask,  kListed,   false, kMsgActivePanel,          {}},
    {ids::Cmd_DeactivePanel,                 kTask,  kListed,   false, kMsgDeactivePanel,        {}},
    {ids::Cmd_ReadCustomData,                kNone,  kListed,   false, 0,                        {}},
    {ids::Cmd_WriteCustomData,               kNone,  kListed,   false, 0,                        {}},
    {ids::Cmd_Debug_ReadCRC,                 kNone,  kListed,   false, 0,                        {}},
};

// Compares neighbouring rows at compile time, so a misplaced row stops the build. Ids in the order
// 5, 9, 7 would fail because 7 is less than 9. The test is about order and lets equal ids pass, so
// keep to one row per command. The table and the short names it uses must stay constexpr for this
// to be a constant expression.
static_assert(std::is_sorted(std::begin(kRows), std::end(kRows),
                             [](const Q2GateRow& a, const Q2GateRow& b) { return a.cmd < b.cmd; }));

} // namespace

// Hands out the whole table in ascending order of cmd, kNone rows included. The span copies no
// row: it views static storage, so it stays valid while the program runs. Its length comes from
// the array, so adding a row needs no count to be updated.
std::span<const Q2GateRow> Q2GateRows() { return kRows; }

// Gets the row of one command by passing the table to the lookup in drivers/shared/gate, so this
// driver keeps no search of its own. The row is constant data that the caller reads and does not
// own.
const Q2GateRow* FindGateRow(int32_t cmd)
{
    // The table arrives here already in ascending order of cmd, as the static_assert above has
    // settled at compile time. An id can rightly have no row: Cmd_ReadVtMap and Cmd_WriteVtMap are
    // two such commands.
    return drv::FindGateRowOf(kRows, cmd);
}

} // namespace q2
