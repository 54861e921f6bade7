// Q2_FSM (the Corvo machine): the rows of Ready, the dispatch of every command. Ready belongs to no flow: each
// row names the action of the flow whose task or event it is.
#include "drivers/corvo/fsm/CorvoRowParts.h"

namespace corvo {

namespace ready_rows {

using namespace corvomsg;
using namespace corvorows;
using namespace corvostate;

// An acquisition can start in two ways: kMsgStartAcq goes through kChoosingAcquisition, while
// kMsgClear, kMsgForceSingleAcq, kMsgClearAcq and kMsgAcq2 go straight to the state that waits for
// that command. The same four messages have rows in kChoosingAcquisition with the same next
// states, so a change to one set usually belongs in the other. Image data can also begin with no
// command sent from here, and MarkBusy then runs on the way to kReceivingImage. Reset, power-off
// and disconnect have no rows here, since the any-state rows, tried first, already cover them.
constexpr FsmTransitionRow kRows[] = {
    // state, message, action, next
    {kReady, kMsgLeftOverImages,              Act<&CCorvoConnectFlow::RequestOrphanImage>, kFetchingLeftOverFrames},
    {kReady, kTick,                           Act<&CCorvoConnectFlow::KeepAlive>,   kFsmStay},
    {kReady, kMsgSleep,                       Act<&CCorvoSleepFlow::StartSleep>,    kEnteringSleep},
    {kReady, kMsgPanelSleeping,               nullptr,                              kSleeping},
    {kReady, kMsgReadUserConfig,              Act<&CCorvoConfigFlow::StartReadDConfig>, kReadingUserConfig},
    {kReady, kMsgWriteUserRam,                Act<&CCorvoConfigFlow::StartWriteDConfig>, kWritingUserConfig},
    {kReady, kMsgReadFactoryConfig,           Act<&CCorvoConfigFlow::StartReadFactoryRom>, kReadingFactoryConfig},
    {kReady, kMsgWriteFactoryConfig,          Act<&CCorvoConfigFlow::StartWriteFactoryRom>, kWritingFactoryConfig},
    {kReady, kMsgWriteUserRom,                Act<&CCorvoConfigFlow::StartWriteRomTDConfig>, kWritingUserConfigToRom},
    {kReady, kMsgStartAcq,                    Act<&CCorvoAcquisitionFlow::DispatchStartAcq>, kChoosingAcquisition},
    {kReady, kMsgForceContinuousAcq,          Act<&CCorvoAcquisitionFlow::StartForceContinuousAcq>, kSequenceSent},
    {kReady, kMsgImageDataBegins,             Act<&CCorvoMachineFlow::MarkBusy>,    kReceivingImage},
    {kReady, kMsgFrameComplete,               Act<&CCorvoImageChannelFlow::CompleteFrame>, kReceivingImage},
    {kReady, kMsgPanelBusy,                   nullptr,                              kBusyInReady},
    {kReady, kMsgClear,                       Act<&CCorvoAcquisitionFlow::StartClear>, kClearSent},
    {kReady, kMsgForceSingleAcq,              Act<&CCorvoAcquisitionFlow::StartForceSingleAcq>, kSingleAcquisitionSent},
    {kReady, kMsgClearAcq,                    Act<&CCorvoAcquisitionFlow::StartClearAcq>, kClearAcqSent},
    {kReady, kMsgExposureRequest,             nullptr,                              kClearedWaitingExposure},
    {kReady, kMsgAcq2,                        Act<&CCorvoAcquisitionFlow::StartAcq2>, kAcq2Sent},
    {kReady, kMsgAecPreExp,                   Act<&CCorvoAcquisitionFlow::StartAecPreExp>, kAecPreExpSent},
    {kReady, kMsgSetCorrectOption,            Act<&CCorvoCorrectionFlow::StartSetCorrectOption>, kSwitchingCorrection},
    {kReady, kMsgSwitchHwOffset,              Act<&CCorvoCorrectionFlow::StartSetHWOffset>, kSettingHwOffset},
    {kReady, kMsgSwitchHwGain,                Act<&CCorvoCorrectionFlow::StartSetHWGain>, kSettingHwGain},
    {kReady, kMsgSwitchHwDefect,              Act<&CCorvoCorrectionFlow::StartSetHWDefect>, kSettingHwDefect},
    {kReady, kMsgSetCaliSubset,               Act<&CCorvoCorrectionFlow::StartSetCaliSubset>, kReady},
    {kReady, kMsgRecover,                     Act<&CCorvoStatusFlow::StartRecover>, kSingleRequest},
    {kReady, kMsgReadHumidity,                Act<&CCorvoStatusFlow::ReadHumidity>, kSingleRequest},
    {kReady, kMsgReadTemperature,             Act<&CCorvoStatusFlow::ReadTemperature>, kSingleRequest},
    {kReady, kMsgUpdateFirmware,              Act<&CCorvoTransferFlow::StartUpdateFirmware>, kDownloading},
    {kReady, kMsgDownloadCaliFile,            Act<&CCorvoTransferFlow::StartDownloadCaliFile>, kDownloading},
    {kReady, kMsgUploadCaliFile,              Act<&CCorvoTransferFlow::StartUploadCaliFile>, kUploadingCaliFile},
    {kReady, kMsgSelectCaliFile,              Act<&CCorvoStatusFlow::StartSelectCaliFile>, kSingleRequest},
    {kReady, kMsgUploadDetectorLog,           Act<&CCorvoTransferFlow::StartUploadDetectorLog>, kUploadingDetectorLog},
    {kReady, kMsgReadBatteryStatus,           Act<&CCorvoStatusFlow::ReadBatteryStatus>, kSingleRequest},
    {kReady, kMsgQueryLivingTime,             Act<&CCorvoStatusFlow::QueryLivingTime>, kSingleRequest},
    {kReady, kMsgReadWifiStatus,              Act<&CCorvoStatusFlow::ReadWifiStatus>, kSingleRequest},
    {kReady, kMsgQueryWifiScanList,           Act<&CCorvoStatusFlow::ReadWifiScanList>, kReadingWifiScanList},
    {kReady, kMsgWriteWifiSettings,           Act<&CCorvoStatusFlow::WriteWifiConfig>, kWritingWifiSettings},
    {kReady, kMsgReadWifiSettings,            Act<&CCorvoStatusFlow::ReadWifiConfig>, kSingleRequest},
    {kReady, kMsgUploadShockLog,              Act<&CCorvoStatusFlow::ReadShockLog>, kSingleRequest},
    {kReady, kMsgClearShockLog,               Act<&CCorvoStatusFlow::ClearShockLog>, kSingleRequest},
    {kReady, kMsgWriteShockThreshold,         Act<&CCorvoStatusFlow::WriteShockThreshold>, kSingleRequest},
    {kReady, kMsgReadShockThreshold,          Act<&CCorvoStatusFlow::ReadShockThreshold>, kSingleRequest},
    {kReady, kMsgSetTimeByDiff,               Act<&CCorvoStatusFlow::SetTimeByDiff>, kSingleRequest},
    {kReady, kMsgQueryTimeDiff,               Act<&CCorvoServiceFlow::ReadRtcTime>, kSingleRequest},
    {kReady, kMsgQueryHistoricalImageList,    Act<&CCorvoOfflineImagesFlow::QueryHistoricalImageList>, kQueryingHistoricalList},
    {kReady, kMsgUploadHistoricalImages,      Act<&CCorvoOfflineImagesFlow::StartUploadOfflineImages>, kHistoricalUploadStarting},
    {kReady, kMsgQueryHwCaliTemplateList,     Act<&CCorvoServiceFlow::ReadTemplateFileList>, kReadingTemplateList},
    {kReady, kMsgHwGeneratePreOffsetTemplate, Act<&CCorvoServiceFlow::StartHwGenPreOffsetTemplate>, kPreOffsetTemplateRequested},
    {kReady, kMsgStartOffsetGeneration,       Act<&CCorvoTemplateFlow::StartOffsetGeneration>, kOffsetStarting},
    {kReady, kMsgBackToGain,                  Act<&CCorvoTemplateFlow::EnterGenerateGain>, kGainGeneration},
    {kReady, kMsgBackToDefect,                Act<&CCorvoTemplateFlow::EnterGenerateDefect>, kDefectGeneration},
    {kReady, kMsgBackToLag,                   Act<&CCorvoTemplateFlow::EnterGenerateLag>, kLagGeneration},
    {kReady, kMsgRequestSyncboxControl,       Act<&CCorvoServiceFlow::RequestSyncboxControl>, kSingleRequest},
    {kReady, kMsgReleaseSyncboxControl,       Act<&CCorvoServiceFlow::ReleaseSyncboxControl>, kSingleRequest},
    {kReady, kMsgReadAutoSleepState,          Act<&CCorvoServiceFlow::ReadHwFuncCondition>, kSingleRequest},
    {kReady, kMsgEnableOutExp,                Act<&CCorvoOutExposureFlow::EnableOutExp>, kEnablingOutExp},
    {kReady, kMsgDisableOutExp,               Act<&CCorvoOutExposureFlow::DisableOutExp>, kDisablingOutExp},
    {kReady, kMsgEnableAutoSleep,             Act<&CCorvoServiceFlow::EnableAutoSleep>, kSingleRequest},
    {kReady, kMsgDisableAutoSleep,            Act<&CCorvoServiceFlow::DisableAutoSleep>, kSingleRequest},
    {kReady, kMsgStartOffsetCycle,            Act<&CCorvoTemplateFlow::PrepareOffsetCycle>, kOffsetWaitingDark},
    {kReady, kMsgSyncStartInAcq2,             Act<&CCorvoOutExposureFlow::EnableOutExp>, kEnablingOutExp},
    {kReady, kMsgSyncStart,                   Act<&CCorvoOutExposureFlow::SendPreemptionLock>, kSyncLocked},
};

// Tasks come back to kReady along many paths: a finished read, a failed configuration write,
// kMsgCalibrationFinished, the end of a busy period. Work that has to follow all of them belongs
// in OnEnterReady, because several of those rows have no action of their own, such as
// kMsgBusyEnded in kBusyInReady. The method therefore cannot take for granted that the task before
// it succeeded. No message is posted on entry, so the machine rests here until a command, a tick
// or a panel event arrives.
constexpr FsmStateRow kEnters[] = {
    // state, enter action, message after, exit
    {kReady, Enter<&CCorvoConnectFlow::OnEnterReady>, kFsmNoMessage,  nullptr},
};

} // namespace ready_rows

// A new command needs its row in kRows above to be accepted in kReady. If it must also work
// elsewhere, that state's own source needs a row too, as kMsgEnableOutExp has for kBusyInReady and
// kGainGeneration.
FlowRows CorvoReadyRows() { return {"ready", ready_rows::kRows, ready_rows::kEnters}; }

} // namespace corvo
