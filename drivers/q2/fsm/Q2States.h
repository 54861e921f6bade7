// The states of Q2_FSM and Q2_FSM_II, each named once. The rows sources of
// the flows and the driver's code name a state only through these.
#pragma once

#include <cstdint>

namespace q2 {

namespace q2state {
// --- Q2_FSM ----------------------------------------------------------------
inline constexpr uint32_t kReady = 2;                  ///< connected and idle
inline constexpr uint32_t kAnyState = 4;               ///< rows tried before the current state's
inline constexpr uint32_t kInitial = 5;                ///< both machines start here
inline constexpr uint32_t kFindingDevice = 6;          ///< broadcast scan for the device
inline constexpr uint32_t kDisconnected = 7;           ///< waiting for Cmd_Connect
inline constexpr uint32_t kConnectSyncWait = 8;        ///< sync acknowledgement of a connect
inline constexpr uint32_t kBroadcastSyncWait = 9;      ///< sync acknowledgement of a broadcast connect
inline constexpr uint32_t kPostConnect = 10;           ///< images left on the panel, a calibration to resume
inline constexpr uint32_t kInitialising = 11;          ///< initialising the panel after connecting
inline constexpr uint32_t kAckWait = 12;               ///< generic acknowledgement wait of one-request tasks

// The configuration.
inline constexpr uint32_t kReadingUserConfig = 13;
inline constexpr uint32_t kWritingUserRam = 14;
inline constexpr uint32_t kSelfInitWait = 15;          ///< the panel's self-initialisation after a write
inline constexpr uint32_t kReadingFactoryConfig = 16;
inline constexpr uint32_t kWritingFactoryConfig = 17;
inline constexpr uint32_t kWritingUserRom = 18;

// The acquisitions.
inline constexpr uint32_t kAcqStartDispatched = 19;
inline constexpr uint32_t kPrepSent = 20;
inline constexpr uint32_t kExposureWait = 21;          ///< end of a single or prep, or an announced exposure
inline constexpr uint32_t kSingleAcqSent = 22;
inline constexpr uint32_t kReceivingImages = 23;
inline constexpr uint32_t kPrepSingleTimeSent = 24;
inline constexpr uint32_t kPrepSingleTimeAccepted = 25;
inline constexpr uint32_t kAcq2Sent = 26;
inline constexpr uint32_t kAcq2Accepted = 27;
inline constexpr uint32_t kAcqReserved = 28;           ///< an acquisition state to a channel break; no row enters it
inline constexpr uint32_t kWindowCloseSent = 31;       ///< exposure-window close sent
inline constexpr uint32_t kSequenceRunning = 32;
inline constexpr uint32_t kSequenceSent = 33;
inline constexpr uint32_t kAcqStopped = 35;            ///< acquisition stopped, waiting for the panel
inline constexpr uint32_t kAcqFailed = 36;             ///< acquisition failed or timed out
inline constexpr uint32_t kBusyInAcquisition = 37;     ///< panel busy during an acquisition
inline constexpr uint32_t kPanelBusy = 38;             ///< panel busy, also with its pre-offset template

// The calibration template runs.
inline constexpr uint32_t kOffsetRunStarted = 39;      ///< first dark capture on the next tick
inline constexpr uint32_t kOffsetCapture = 40;         ///< answers to a dark capture
inline constexpr uint32_t kOffsetGenerating = 41;      ///< generation running in the calibration plug-in
inline constexpr uint32_t kDarkCaptureRequested = 42;  ///< answer to a requested dark capture
inline constexpr uint32_t kGainTemplate = 43;
inline constexpr uint32_t kDefectTemplate = 44;
inline constexpr uint32_t kLagTemplate = 45;          ///< admits the lag commands; no row enters it
inline constexpr uint32_t kEnteringTemplateFlow = 46;  ///< entering the panel's template-making flow
inline constexpr uint32_t kLeavingTemplateFlow = 47;
inline constexpr uint32_t kTemplateFlowEntered = 48;   ///< in the make flow, waiting for the run to open
inline constexpr uint32_t kTemplateFlowLeft = 49;      ///< out of the make flow, waiting for the run to finish

// Reset and transfer.
inline constexpr uint32_t kResetting = 50;             ///< reset sent; the panel restarts
inline constexpr uint32_t kResetReadBackEnded = 51;    ///< waiting for the read-back's result message
inline constexpr uint32_t kResetReadingBack = 52;      ///< configuration read-back after a reset
inline constexpr uint32_t kUploadingLog = 53;
inline constexpr uint32_t kUploadingCaliFile = 54;
inline constexpr uint32_t kDownloadAnnounced = 57;     ///< waiting for the acknowledgements
inline constexpr uint32_t kDownloadAcknowledged = 58;
inline constexpr uint32_t kFirmwareReloadWait = 60;

// Sleep.
inline constexpr uint32_t kEnteringSleep = 63;
inline constexpr uint32_t kSleeping = 64;
inline constexpr uint32_t kWakingUp = 65;

// The correction option and the panel's correction chain.
inline constexpr uint32_t kCorrectionSwitching = 66;   ///< an option change under way
inline constexpr uint32_t kWritingHwOffset = 67;       ///< the offset type written to ROM
inline constexpr uint32_t kHwCorrectionSelfInit = 68;  ///< the panel's self-initialisation in the chain
inline constexpr uint32_t kReadingBackHwOffset = 69;
inline constexpr uint32_t kSwitchingHwGain = 70;
inline constexpr uint32_t kSwitchingHwDefect = 71;

// The panel's stored images and lists.
inline constexpr uint32_t kImageListQuery = 72;
inline constexpr uint32_t kImageUploadStart = 73;
inline constexpr uint32_t kImagesUploading = 74;
inline constexpr uint32_t kClearingImages = 75;
inline constexpr uint32_t kWifiScanListQuery = 76;
inline constexpr uint32_t kReadingHwTemplateList = 77;
inline constexpr uint32_t kHwPreOffsetRequested = 78;  ///< the panel's pre-offset generation asked for
inline constexpr uint32_t kHwPreOffsetRunning = 79;
inline constexpr uint32_t kCalibrationEnded = 81;      ///< the option to be restored after a run
inline constexpr uint32_t kCalibrationAborted = 82;    ///< the option to be restored after an abort
inline constexpr uint32_t kConnectReserved = 83;       ///< a connecting state to heartbeats and device reports; no row enters it
inline constexpr uint32_t kWritingNetworkConfig = 84;
inline constexpr uint32_t kCycleDarkCapture = 85;      ///< answers to an ACQ2 dark capture
inline constexpr uint32_t kCycleDarkSlotWait = 86;     ///< the moment to take an ACQ2 dark frame

// Exposure and power control.
inline constexpr uint32_t kOutExpWaiting = 87;         ///< out-exposure enabled, waiting for the exposure
inline constexpr uint32_t kOutExpAcquiring = 88;       ///< the out-exposure acquisition's answer
inline constexpr uint32_t kOutExpDisabling = 89;
inline constexpr uint32_t kPowerOffWait = 90;          ///< the panel going after power off
inline constexpr uint32_t kOutExpReenabling = 91;
inline constexpr uint32_t kSyncStartArmed = 92;
inline constexpr uint32_t kSyncCancelled = 93;
inline constexpr uint32_t kPreExposureSent = 94;       ///< ACQ2 pre-exposure sent
inline constexpr uint32_t kSyncboxWait = 95;           ///< sync box request in a gain or defect run

// The dynamic templates.
inline constexpr uint32_t kDynamicOptionWait = 96;     ///< mode installed, waiting for its option
inline constexpr uint32_t kDynamicReady = 97;          ///< plug-in prepared, ready for a sequence
inline constexpr uint32_t kDynamicNextStepWait = 98;   ///< waiting for the client's next step
inline constexpr uint32_t kDynamicLightsTaken = 99;    ///< light images taken, waiting for the next sequence

inline constexpr uint32_t kDeepSleepRequested = 100;
inline constexpr uint32_t kDeepSleep = 101;
inline constexpr uint32_t kWakingOnLan = 102;          ///< waking by Wake-on-LAN and reconnecting
inline constexpr uint32_t kFactoryAccess = 103;        ///< the panel reached by broadcast
inline constexpr uint32_t kRecovering = 104;           ///< resetting the user ROM
inline constexpr uint32_t kCustomRomWriting = 105;
inline constexpr uint32_t kCustomRomReading = 106;
inline constexpr uint32_t kImageById = 107;            ///< getting a stored image by its id
inline constexpr uint32_t kLongImageList = 108;        ///< stored-image list, long list packets
inline constexpr uint32_t kBatteryRead = 109;          ///< battery information, then power status

// The stitching flow.
inline constexpr uint32_t kStitchingEntering = 111;
inline constexpr uint32_t kStitching = 112;            ///< in the flow, idle between exposures
inline constexpr uint32_t kStitchingLeaving = 113;
inline constexpr uint32_t kStitchingQuery = 114;       ///< querying the fresh stitching images
inline constexpr uint32_t kStitchingPrep = 115;

// The in-band transfer.
inline constexpr uint32_t kInBandStartSent = 116;      ///< download start sent, waiting for its response
inline constexpr uint32_t kInBandTransfer = 117;       ///< packets or responses in progress
inline constexpr uint32_t kFirmwareApplying = 118;
inline constexpr uint32_t kCaliFileReportWait = 119;   ///< the panel's completion report of a correction file
inline constexpr uint32_t kInBandUploadResult = 120;   ///< upload end answered, waiting for the report

inline constexpr uint32_t kAddressReconnect = 121;     ///< reconnecting after an address change
inline constexpr uint32_t kDarkReadyWait = 122;        ///< the panel to be ready for a dark frame
inline constexpr uint32_t kTemplateInfoRequested = 123;
inline constexpr uint32_t kTemplateInfoWait = 124;
inline constexpr uint32_t kGridTemplate = 126;
inline constexpr uint32_t kSelectingCaliFile = 127;    ///< acknowledgement of a correction-file selection
inline constexpr uint32_t kReadingShockLog = 128;
inline constexpr uint32_t kReadingClock = 129;         ///< the panel's clock, then GMT

// --- Q2_FSM_II (kAnyState and kInitial as above) ---------------------------
inline constexpr uint32_t kImageIdle = 2;
inline constexpr uint32_t kImageStartup = 7;           ///< waiting to become idle after start-up
inline constexpr uint32_t kImageAwaitingPackets = 10;  ///< takes image packets as messages; no row enters it
inline constexpr uint32_t kImageReceiving = 23;
} // namespace q2state

} // namespace q2
