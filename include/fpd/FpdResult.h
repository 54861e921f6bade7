// The result codes every operation of the kit returns, by name. The numbers
// and their texts are the error catalogue's; a client compares against these.
// Plain constants: any thread, any module.
#pragma once

#include <cstdint>

namespace fpd {

// General results.
inline constexpr int32_t kOk = 0;
// Nonzero but not a failure: a test for result != kOk would treat an accepted task as failed.
// Through the mailbox the host still stores 1 as the slot's result and clears the flag, so a
// cleared flag means the call has returned, not that the task is done; the outcome follows through
// the event area.
inline constexpr int32_t kPending = 1;                 ///< task accepted; its outcome comes as an event
// The values are compiled into each client and plug-in that includes this header and cross the
// process boundary as plain int32 results. Renumbering one would make binaries built earlier
// misread it, so give a new code an unused number.
inline constexpr int32_t kUnknownError = 2;
inline constexpr int32_t kAlreadyExists = 3;
// The id meant is the one the client chose, which the event callback also passes as its first
// argument.
inline constexpr int32_t kDetectorIdNotFound = 4;
inline constexpr int32_t kStateError = 5;              ///< refused in the current state
inline constexpr int32_t kNotInitialized = 6;
// One code covers several causes, so a caller cannot tell a missing item from an operation that is
// not implemented by the number alone.
inline constexpr int32_t kNotFound = 7;                ///< attribute, command or event not found; not implemented
// A client can find out beforehand by reading FpdAttrInfo::isWritable, which is 1 for an attribute
// it may write.
inline constexpr int32_t kNotPermitted = 8;            ///< not writable
inline constexpr int32_t kLoadLibraryFailed = 9;
inline constexpr int32_t kCreateInstanceFailed = 10;
inline constexpr int32_t kOpenFileFailed = 11;
inline constexpr int32_t kFileNotExist = 12;
inline constexpr int32_t kConfigFileNotExist = 13;
inline constexpr int32_t kTemplateNotExist = 14;
inline constexpr int32_t kTemplateMismatch = 15;
inline constexpr int32_t kInvalidFileFormat = 16;
inline constexpr int32_t kOpenLogFailed = 17;
// Count, type and value have separate codes (18, 19, 20). GetCmdParamCount and GetCmdParamInfo
// describe what a command expects, so a client can check its FpdParam list before it calls Invoke.
inline constexpr int32_t kInvalidParamCount = 18;
inline constexpr int32_t kInvalidParamType = 19;
inline constexpr int32_t kInvalidParamValue = 20;      ///< invalid or null parameter
inline constexpr int32_t kPreconditionFailed = 21;
inline constexpr int32_t kTaskTimeout = 22;            ///< no acknowledgement in time
inline constexpr int32_t kProductMismatch = 23;
// Keep this apart from kTaskTimeout (22) and from kDetExecuteTimeout (1011), which stands among
// the codes the detector reports.
inline constexpr int32_t kResponseTimeout = 24;
inline constexpr int32_t kInvalidPacketNumber = 25;
inline constexpr int32_t kInvalidPacketFormat = 26;
inline constexpr int32_t kPacketCheckFailed = 27;
inline constexpr int32_t kPacketLost = 28;
inline constexpr int32_t kFrameLost = 29;
inline constexpr int32_t kImageChannelBreak = 30;
inline constexpr int32_t kBadImageQuality = 31;
inline constexpr int32_t kConnectionFailed = 32;
inline constexpr int32_t kSerialMismatch = 33;
inline constexpr int32_t kDeviceNotFound = 34;
inline constexpr int32_t kDeviceOccupied = 35;
inline constexpr int32_t kSettingMismatch = 36;
inline constexpr int32_t kNoDiskSpace = 37;
inline constexpr int32_t kNoMemory = 38;
inline constexpr int32_t kApplyFirmwareFailed = 39;
// Events of one detector object are delivered one at a time on the thread that fired them, so a
// callback that does not return holds back the events after it.
inline constexpr int32_t kCallbackBlocked = 40;
inline constexpr int32_t kFirmwareUpdated = 41;
inline constexpr int32_t kDefectPointsLimited = 42;
inline constexpr int32_t kPathTooLong = 43;
inline constexpr int32_t kClientNotInNetwork = 44;
inline constexpr int32_t kAddressInUse = 45;
inline constexpr int32_t kNotSameSegment = 46;

// Errors the detector reports.
inline constexpr int32_t kDetGeneralError = 1001;
// Result codes and event ids are separate number spaces that overlap here. As a result 1002 is
// this error, as an event id it is a preview image; 1001 and 1012 are likewise image events. Never
// look up an event id in this list.
inline constexpr int32_t kDetControlBoxError = 1002;
inline constexpr int32_t kDetUpgradeError = 1003;
inline constexpr int32_t kDetGSensorError = 1004;
inline constexpr int32_t kDetUnknownCommand = 1005;
inline constexpr int32_t kDetSeqOutOfSync = 1006;
inline constexpr int32_t kDetBusy = 1007;
// Distinct from kDeviceOccupied (35) in the general group; code that reacts to an occupied panel
// has to compare with both.
inline constexpr int32_t kDetOccupied = 1008;
inline constexpr int32_t kDetSleepWakeupFailed = 1009;
inline constexpr int32_t kDetSleepCaptureError = 1010;
inline constexpr int32_t kDetExecuteTimeout = 1011;
inline constexpr int32_t kDetFirmwareFallback = 1012;
inline constexpr int32_t kDetNotSupportedInMode = 1013;
inline constexpr int32_t kDetNoStorage = 1014;
inline constexpr int32_t kDetCannotOpenFile = 1015;
inline constexpr int32_t kDetFtpServerError = 1016;
inline constexpr int32_t kDetTemplateNotReady = 1017;
inline constexpr int32_t kDetInitNotCompleted = 1018;
// The busy codes are not one run: 1019 to 1023 follow each other, but kDetBusy is 1007. A test for
// 1019 to 1023 alone misses it.
inline constexpr int32_t kDetBusyLastCommand = 1019;
inline constexpr int32_t kDetBusyModeNotSupported = 1020;
inline constexpr int32_t kDetBusyMcu = 1021;
inline constexpr int32_t kDetBusyFpga = 1022;
inline constexpr int32_t kDetBusyFpgaTimeout = 1023;
inline constexpr int32_t kDetUpdatingGTemplate = 1024;
inline constexpr int32_t kDetUpdatingOTemplate = 1025;
inline constexpr int32_t kDetTransferringFiles = 1026;
inline constexpr int32_t kDetRecoveringCapture = 1027;
inline constexpr int32_t kDetFatalSystemError = 1028;
inline constexpr int32_t kDetBatteryLow = 1029;
// Numbers 1030 to 1039 are unassigned, and so are 1057 to 1099 further down; compare with names
// instead of counting on a dense table.
inline constexpr int32_t kDetLastImageNotSent = 1040;
inline constexpr int32_t kDetSelfTestFailed = 1041;
inline constexpr int32_t kDetTemperatureHigh = 1042;
inline constexpr int32_t kDetTransferNotReady = 1043;
inline constexpr int32_t kDetOpenLocalFileError = 1044;
inline constexpr int32_t kDetNetworkError = 1045;
inline constexpr int32_t kDetTransferStartTimeout = 1046;
inline constexpr int32_t kDetTransferStartError = 1047;
inline constexpr int32_t kDetTransferFinishTimeout = 1048;
inline constexpr int32_t kDetTransferAborted = 1049;
inline constexpr int32_t kDetDownloadTimeout = 1050;
inline constexpr int32_t kDetDownloadIncomplete = 1051;
inline constexpr int32_t kDetUploadTimeout = 1052;
inline constexpr int32_t kDetTcpBreak = 1053;
inline constexpr int32_t kDetFileEmpty = 1054;
inline constexpr int32_t kDetTransferParamError = 1055;
inline constexpr int32_t kDetTransferFlowFailed = 1056;
inline constexpr int32_t kDetFileSystemReadOnly = 1100;
inline constexpr int32_t kDetSpaceAlmostFull = 1101;
inline constexpr int32_t kDetNoFpgaParameter = 1102;
// The detector's counterpart of kInvalidParamValue (20); the two differ in who reports the error,
// so keep both when mapping codes to messages.
inline constexpr int32_t kDetParameterInvalid = 1103;
inline constexpr int32_t kDetOffsetCheckFailed = 1104;
inline constexpr int32_t kDetDefectDownloadFailed = 1105;
inline constexpr int32_t kDetGainDownloadFailed = 1106;
// Highest number of the detector group. A range test from 1001 to 1199 finds the group but also
// admits unassigned numbers such as 1060.
inline constexpr int32_t kDetSelfTestReserved = 1199;

// Errors of the file-transfer server the detector uses.
inline constexpr int32_t kFtpLoginFailed = 2001;
// The thousands digit gives the source: 35 / 1000 is 0 for general, 1053 / 1000 is 1 for the
// detector, 2002 / 1000 is 2 for the file-transfer server and 3005 / 1000 is 3 for calibration. A
// new code has to stay inside its group to keep this true.
inline constexpr int32_t kFtpPathError = 2002;
inline constexpr int32_t kFtpOpenFileError = 2003;
inline constexpr int32_t kFtpPushFailed = 2004;
inline constexpr int32_t kFtpGetFailed = 2005;
inline constexpr int32_t kFtpVerifyFailed = 2006;
inline constexpr int32_t kFtpFileTypeError = 2007;

// Errors of the calibration plug-in.
inline constexpr int32_t kCaliGeneralError = 3001;
// The calibration codes run from 3001 to 3010 without a gap, so the next free number is 3011.
inline constexpr int32_t kCaliHighOrResidualDose = 3002;
inline constexpr int32_t kCaliExposureTime = 3003;
inline constexpr int32_t kCaliUnexpectedTrigger = 3004;
inline constexpr int32_t kCaliNeedMoreImages = 3005;
inline constexpr int32_t kCaliNeedIdleTime = 3006;
inline constexpr int32_t kCaliHigherDose = 3007;
inline constexpr int32_t kCaliLowerDose = 3008;
inline constexpr int32_t kCaliObjectDetected = 3009;
inline constexpr int32_t kCaliPartialExposure = 3010;

} // namespace fpd
