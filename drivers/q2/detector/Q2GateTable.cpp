// The command gate's table: one row per command of the catalogue that
// reaches CDetectorQ2::DoInvoke (Cmd_ReadVtMap and Cmd_WriteVtMap are served
// by the framework). Constant data.
#include <algorithm>

#include "drivers/q2/detector/Q2CommandGate.h"
#include "drivers/q2/detector/Q2CommandIds.h"
#include "drivers/q2/fsm/Q2Events.h"

namespace {

using namespace q2cmd;
using namespace q2main;

constexpr Q2GateKind kOwn = Q2GateKind::kOwnHandling;
constexpr Q2GateKind kStart = Q2GateKind::kStartOnly;
constexpr Q2GateKind kNone = Q2GateKind::kNotImplemented;
constexpr Q2StateRule kListed = Q2StateRule::kListed;
constexpr Q2StateRule kAny = Q2StateRule::kAny;
constexpr Q2StateRule k45 = Q2StateRule::kListedForProduct45;
constexpr Q2StateRule kCont = Q2StateRule::kListedOrAnyInContinuous;
constexpr Q2StateRule kSleeping = Q2StateRule::kListedOrAnyWhileSleeping;
constexpr bool kImg = true;

constexpr Q2GateRow kRows[] = {
    // command                         kind    states     also in                   img    event
    {kSetLogLevel,                     kOwn,   kAny,      {},                       false, 0},
    {kConnect,                         kOwn,   kListed,   {7},                      false, 0},
    {kDisconnect,                      kStart, kAny,      {},                       false, kEvDisconnect},
    {kSleep,                           kOwn,   kListed,   {},                       false, 0},
    {kWakeup,                          kOwn,   kSleeping, {},                       false, 0},
    {kSetCorrectOption,                kOwn,   kListed,   {},                       false, 0},
    {kSetCaliSubset,                   kOwn,   kListed,   {},                       false, 0},
    {kReset,                           kOwn,   kAny,      {},                       false, 0},
    {kClear,                           kOwn,   kListed,   {43, 44, 98, 99, 112, 126}, kImg, 0},
    {kClearAcq,                        kOwn,   kListed,   {43, 44, 98, 99, 126},    kImg,  0},
    {kAcq2,                            kOwn,   kListed,   {43, 44, 87, 126},        kImg,  0},
    {kStartAcq,                        kOwn,   kListed,   {43, 44, 98, 99, 126},    kImg,  0},
    {kStopAcq,                         kOwn,   kAny,      {},                       false, 0},
    {kForceSingleAcq,                  kOwn,   kListed,   {43, 44, 98, 99, 126},    kImg,  0},
    {kForceContinuousAcq,              kOwn,   kListed,   {87},                     kImg,  0},
    {kForceDarkSingleAcq,              kNone,  kListed,   {},                       false, 0},
    {kForceDarkClearAcq,               kNone,  kListed,   {},                       false, 0},
    {kForceDarkContinuousAcq,          kOwn,   kListed,   {23, 35, 98, 99},         false, 0},
    {kProhibOutExp,                    kOwn,   k45,       {43, 44, 87},             kImg,  0},
    {kEnableOutExp,                    kOwn,   k45,       {38, 43, 44, 87},         kImg,  0},
    {kSyncStart,                       kOwn,   kListed,   {43, 44, 87, 112, 126},   kImg,  0},
    {kSyncCancel,                      kOwn,   kListed,   {43, 44, 87, 92, 112, 126}, false, 0},
    {kSyncAcq,                         kOwn,   kListed,   {43, 44, 87, 92, 112, 126}, kImg, 0},
    {kAecPreExp,                       kOwn,   kListed,   {87},                     kImg,  0},
    {kEnterStitchingFlow,              kOwn,   kListed,   {},                       false, 0},
    {kStitchingAcqOnce,                kOwn,   kListed,   {112},                    false, 0},
    {kQuitStitchingFlow,               kOwn,   kListed,   {112},                    false, 0},
    {kRetrieveFreshStitchingImages,    kOwn,   kListed,   {},                       false, 0},
    {kClearStitchingImages,            kStart, kListed,   {},                       false, kEvClearStitchingImages},
    {kRetrieveFreshImages,             kOwn,   kListed,   {},                       false, 0},
    {kAbortBackstageImageTransfer,     kStart, kListed,   {},                       false, kEvClearStitchingImages},
    {kReadUserROM,                     kStart, kListed,   {},                       false, kEvReadUserRom},
    {kWriteUserROM,                    kOwn,   kListed,   {},                       false, 0},
    {kReadFactoryROM,                  kStart, kAny,      {},                       false, kEvReadFactoryRom},
    {kWriteFactoryROM,                 kOwn,   kListed,   {103},                    false, 0},
    {kRecover,                         kOwn,   kListed,   {},                       false, 0},
    {kUpdateFirmware,                  kOwn,   kListed,   {},                       false, 0},
    {kSetImgChannel,                   kNone,  kListed,   {},                       false, 0},
    {kReadTemperature,                 kStart, kListed,   {},                       false, kEvReadTemperature},
    {kReadHumidity,                    kStart, kListed,   {},                       false, kEvReadHumidity},
    {kUploadDetectorLog,               kOwn,   kListed,   {},                       false, 0},
    {kUploadShockLog,                  kStart, kListed,   {},                       false, kEvUploadShockLog},
    {kClearShockLog,                   kStart, kListed,   {},                       false, kEvClearShockLog},
    {kWriteShockThreshold,             kOwn,   kListed,   {},                       false, 0},
    {kReadShockThreshold,              kStart, kListed,   {},                       false, kEvReadShockThreshold},
    {kReadBatteryStatus,               kStart, kListed,   {},                       false, kEvReadBatteryStatus},
    {kSetTimeByDiff,                   kOwn,   kListed,   {},                       false, 0},
    {kQueryTimeDiff,                   kStart, kListed,   {},                       false, kEvQueryTimeDiff},
    {kQueryLivingTime,                 kStart, kListed,   {},                       false, kEvQueryLivingTime},
    {kReadWifiStatus,                  kStart, kListed,   {},                       false, kEvReadWifiStatus},
    {kQueryWifiScanList,               kStart, kListed,   {},                       false, kEvQueryWifiScanList},
    {kWriteWifiSettings,               kOwn,   kListed,   {},                       false, 0},
    {kReadWifiSettings,                kStart, kListed,   {},                       false, kEvReadWifiSettings},
    {kDownloadWorkList,                kNone,  kListed,   {},                       false, 0},
    {kQueryHistoricalImageList,        kStart, kListed,   {},                       false, kEvQueryImageList},
    {kSelectWorkItem,                  kNone,  kListed,   {},                       false, 0},
    {kUploadHistoricalImages,          kOwn,   kListed,   {},                       false, 0},
    {kStopUploadingHistoricalImages,   kOwn,   kListed,   {117, 120},               false, 0},
    {kReadUserRAM,                     kStart, kListed,   {},                       false, kEvReadUserRom},
    {kWriteUserRAM,                    kOwn,   kListed,   {},                       false, 0},
    {kChangeParamsOfCurrentAppMode,    kNone,  kListed,   {},                       false, 0},
    {kQueryLastImageID,                kStart, kListed,   {},                       false, kEvQueryLastImageId},
    {kGetImageByImageID,               kOwn,   kListed,   {},                       false, 0},
    {kWriteCustomROM,                  kOwn,   kListed,   {},                       false, 0},
    {kReadCustomROM,                   kStart, kListed,   {},                       false, kEvReadCustomRom},
    {kReadHallSensor,                  kStart, kListed,   {},                       false, kEvReadHallSensor},
    {kClearHistoricalImages,           kStart, kListed,   {},                       false, kEvClearHistoricalImages},
    {kOffsetGeneration,                kOwn,   kListed,   {},                       false, 0},
    {kGainInit,                        kOwn,   kListed,   {},                       false, 0},
    {kGainSelectCurrent,               kOwn,   kListed,   {35, 43},                 false, 0},
    {kGainSelectAll,                   kOwn,   kListed,   {32},                     false, 0},
    {kGainGeneration,                  kOwn,   kCont,     {43},                     kImg,  0},
    {kDefectInit,                      kOwn,   kListed,   {},                       false, 0},
    {kLoadTemporaryDefectFile,         kOwn,   kListed,   {35, 44, 98},             kImg,  0},
    {kDefectSelectCurrent,             kOwn,   kListed,   {35, 44, 98},             false, 0},
    {kDefectGeneration,                kOwn,   kCont,     {44},                     kImg,  0},
    {kLagInit,                         kNone,  kListed,   {},                       false, 0},
    {kLagSelectCurrent,                kNone,  kListed,   {45},                     false, 0},
    {kLagGeneration,                   kNone,  kListed,   {45},                     kImg,  0},
    {kFinishGenerationProcess,         kOwn,   kListed,   {43, 44, 98, 99, 126},    false, 0},
    {kDeleteGenerationTempFile,        kNone,  kListed,   {43, 44, 98, 99, 126},    false, 0},
    {kDownloadCaliFile,                kOwn,   kListed,   {},                       false, 0},
    {kUploadCaliFile,                  kOwn,   kListed,   {},                       false, 0},
    {kSelectCaliFile,                  kOwn,   kListed,   {},                       false, 0},
    {kHwGeneratePreOffsetTemplate,     kStart, kListed,   {},                       false, kEvHwPreOffsetTemplate},
    {kQueryHwCaliTemplateList,         kOwn,   kListed,   {},                       false, 0},
    {kApplyDefectCorrection,           kOwn,   kListed,   {},                       false, 0},
    {kRequestSyncboxControl,           kStart, kListed,   {38, 43, 44},             kImg,  kEvRequestSyncbox},
    {kReleaseSyncboxControl,           kStart, kListed,   {},                       false, kEvReleaseSyncbox},
    {kReadOutExpEnableState,           kNone,  kListed,   {43, 44, 87},             false, 0},
    {kEnableAutoSleep,                 kStart, kListed,   {},                       false, kEvEnableAutoSleep},
    {kDisableAutoSleep,                kStart, kListed,   {},                       false, kEvDisableAutoSleep},
    {kReadAutoSleepEnableState,        kStart, kListed,   {},                       false, kEvReadAutoSleepState},
    {kPowerOff,                        kStart, kAny,      {},                       false, kEvPowerOff},
    {kStartAutoCleanup,                kOwn,   kListed,   {38, 43, 44, 87},         kImg,  0},
    {kStopAutoCleanup,                 kOwn,   kListed,   {43, 44, 87},             false, 0},
    {kUpdateFreqCompositeCoeff,        kNone,  kListed,   {},                       false, 0},
    {kDefectSelectAll,                 kOwn,   kListed,   {32},                     false, 0},
    {kPanelRecover,                    kNone,  kListed,   {},                       false, 0},
    {kCalibrationInit,                 kNone,  kListed,   {},                       false, 0},
    {kGridInit,                        kOwn,   kListed,   {},                       false, 0},
    {kLagPrepareDarkImages,            kNone,  kListed,   {},                       false, 0},
    {kGridGeneration,                  kOwn,   kListed,   {126},                    false, 0},
    {kReadCustomFile,                  kNone,  kListed,   {},                       false, 0},
    {kWriteCustomFile,                 kNone,  kListed,   {},                       false, 0},
    {kActivePanel,                     kStart, kListed,   {},                       false, kEvActivePanel},
    {kDeactivePanel,                   kStart, kListed,   {},                       false, kEvDeactivePanel},
    {kReadCustomData,                  kNone,  kListed,   {},                       false, 0},
    {kWriteCustomData,                 kNone,  kListed,   {},                       false, 0},
    {kDebugReadCRC,                    kNone,  kListed,   {},                       false, 0},
};

static_assert(std::is_sorted(std::begin(kRows), std::end(kRows),
                             [](const Q2GateRow& a, const Q2GateRow& b) { return a.cmd < b.cmd; }));

} // namespace

std::span<const Q2GateRow> Q2GateRows() { return kRows; }

const Q2GateRow* FindGateRow(int32_t cmd)
{
    const auto it = std::lower_bound(std::begin(kRows), std::end(kRows), cmd,
                                     [](const Q2GateRow& row, int32_t id) { return row.cmd < id; });
    return it != std::end(kRows) && it->cmd == cmd ? &*it : nullptr;
}
