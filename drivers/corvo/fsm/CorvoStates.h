// The states of Q2_FSM (the Corvo driver's machine) by name. Every state
// number is below kStateLimit, the size of the machine's row index.
#pragma once

#include <cstdint>

namespace corvo {

namespace corvostate {
// The state commands are dispatched from, and the one that tasks such as the configuration reads
// and the power-off come back to.
inline constexpr uint32_t kReady                      = 2;
inline constexpr uint32_t kAnyState                   = 4;  ///< rows tried before the current state's
// Its enter row posts kMsgStart, and the row for that message runs OnFsmInit and moves to
// kDisconnected, so the machine starts itself.
inline constexpr uint32_t kInitial                    = 5;
inline constexpr uint32_t kSearching                  = 6;
// Reached at start-up and, from any state, on kMsgDisconnect or kMsgConnectionBroken.
inline constexpr uint32_t kDisconnected               = 7;
inline constexpr uint32_t kConnecting                 = 8;
inline constexpr uint32_t kConnectingByBroadcast      = 9;
inline constexpr uint32_t kCheckingLeftOverImages     = 10;
inline constexpr uint32_t kInitialisingDevice         = 11;
// Shared by many requests, for example humidity, temperature and battery status. The state alone
// does not tell which request is pending.
inline constexpr uint32_t kSingleRequest              = 12;
inline constexpr uint32_t kReadingUserConfig          = 13;
inline constexpr uint32_t kWritingUserConfig          = 14;
// Both user configuration writes, to RAM and to ROM, pass through here. kMsgReadBack then starts
// the ordinary read in kReadingUserConfig.
inline constexpr uint32_t kReadingBack                = 15;
inline constexpr uint32_t kReadingFactoryConfig       = 16;
inline constexpr uint32_t kWritingFactoryConfig       = 17;
inline constexpr uint32_t kWritingUserConfigToRom     = 18;
// Holds no command of its own: DispatchStartAcq leads here, and the next message (clear, forced
// single, clear-acquire or acq2) picks the state that follows.
inline constexpr uint32_t kChoosingAcquisition        = 19;
inline constexpr uint32_t kClearSent                  = 20;
// Entered after a clear has been prepared, or straight from kReady on kMsgExposureRequest.
inline constexpr uint32_t kClearedWaitingExposure     = 21;
inline constexpr uint32_t kSingleAcquisitionSent      = 22;
inline constexpr uint32_t kReceivingImage             = 23;
inline constexpr uint32_t kClearAcqSent               = 24;
inline constexpr uint32_t kAcq2Sent                   = 25;
inline constexpr uint32_t kHardwarePostSent           = 26;
// Image data may still begin while the window closes. That row leads to kReceivingImage, where the
// plain wait leads to kReady.
inline constexpr uint32_t kClosingExposureWindow      = 29;
inline constexpr uint32_t kSequenceRunning            = 30;
inline constexpr uint32_t kSequenceSent               = 31;
// The hub of a multi-image cycle: the next image, the offset captures and the return to a gain,
// defect or lag template all branch off here.
inline constexpr uint32_t kBetweenCycleImages         = 33;
// Also the next state after kMsgOutExpImageEnded, so being here does not by itself mean that an
// image was lost.
inline constexpr uint32_t kAcquisitionFailed          = 34;
// Differs from kBusyInReady in how it ends: kMsgBusyEnded runs EndAcquisition here, while
// kBusyInReady returns to kReady with no action.
inline constexpr uint32_t kBusyInCycle                = 35;
inline constexpr uint32_t kBusyInReady                = 36;
inline constexpr uint32_t kOffsetStarting             = 37;
inline constexpr uint32_t kOffsetCapture              = 38;
// Shared by the offset template, the pre-offset capture and the offset cycle. The message that
// reports the dark image decides which capture state follows.
inline constexpr uint32_t kOffsetWaitingDark          = 39;
inline constexpr uint32_t kPreOffsetCapture           = 40;
inline constexpr uint32_t kGainGeneration             = 41;
inline constexpr uint32_t kDefectGeneration           = 42;
inline constexpr uint32_t kLagGeneration              = 43;
inline constexpr uint32_t kResetWaitingStart          = 44;
inline constexpr uint32_t kResetDecodingConfig        = 45;
inline constexpr uint32_t kResetReadingConfig         = 46;
inline constexpr uint32_t kUploadingDetectorLog       = 47;
inline constexpr uint32_t kUploadingCaliFile          = 48;
inline constexpr uint32_t kDownloading                = 51;
inline constexpr uint32_t kDownloadAcknowledged       = 52;
inline constexpr uint32_t kEnteringSleep              = 57;
inline constexpr uint32_t kSleeping                   = 58;
inline constexpr uint32_t kWakingUp                   = 59;
inline constexpr uint32_t kSwitchingCorrection        = 60;
inline constexpr uint32_t kSettingHwOffset            = 61;
inline constexpr uint32_t kHwOffsetReadingBack        = 62;
inline constexpr uint32_t kReadingConfigAfterHwOffset = 63;
inline constexpr uint32_t kSettingHwGain              = 64;
inline constexpr uint32_t kSettingHwDefect            = 65;
inline constexpr uint32_t kQueryingHistoricalList     = 66;
inline constexpr uint32_t kHistoricalUploadStarting   = 67;
inline constexpr uint32_t kUploadingHistorical        = 68;
inline constexpr uint32_t kReadingWifiScanList        = 69;
inline constexpr uint32_t kReadingTemplateList        = 70;
inline constexpr uint32_t kPreOffsetTemplateRequested = 71;
inline constexpr uint32_t kPanelBuildingPreOffset     = 72;
// Offset, gain, defect and lag generation all finish here. A hardware correction switch can start
// from here, and kMsgCalibrationFinished leads back to kReady.
inline constexpr uint32_t kTemplateEnded              = 74;
inline constexpr uint32_t kCalibrationAborted         = 75;
inline constexpr uint32_t kFetchingLeftOverFrames     = 76;
inline constexpr uint32_t kWritingWifiSettings        = 77;
inline constexpr uint32_t kOffsetCycleCapture         = 78;
// Alternates with kOffsetCycleCapture: kMsgOffsetCycleNextImage starts the next capture, whose
// image passes through kReceivingImage.
inline constexpr uint32_t kOffsetCycleWaiting         = 79;
inline constexpr uint32_t kEnablingOutExp             = 80;
inline constexpr uint32_t kOutExpArmed                = 81;
inline constexpr uint32_t kDisablingOutExp            = 82;
inline constexpr uint32_t kPoweringOff                = 83;
inline constexpr uint32_t kOutExpEnableSent           = 84;
inline constexpr uint32_t kSyncLocked                 = 85;
inline constexpr uint32_t kSyncUnlocking              = 86;
// One more than the highest state, 87 + 1 = 88. A state numbered 88 or above needs this raised
// first. Gaps in the numbering, such as 27 and 28, still take a place in the index.
inline constexpr uint32_t kAecPreExpSent              = 87;

/// The row index covers states 0 to 87.
inline constexpr uint32_t kStateLimit = 88;
} // namespace corvostate

} // namespace corvo
