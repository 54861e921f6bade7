// Catalogue ids and items that the Q2 driver's code reads or writes by
// number (the framework's own are in DetectorBase.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace q2id {
// Configuration items.
inline constexpr int32_t kCfgRemotePort = 104;
inline constexpr int32_t kCfgFtpDownloadHostPort = 202;
inline constexpr int32_t kCfgFtpUploadHostPort = 207;
inline constexpr int32_t kCfgDefaultSubset = 306;
inline constexpr int32_t kCfgFwUpdTimeOut = 504;
inline constexpr int32_t kCfgOfflineInspectTimeout = 505;
inline constexpr int32_t kCfgResetTimeout = 507;
inline constexpr int32_t kCfgSubjoinDelayTime = 528;
inline constexpr int32_t kCfgPostOffsetStartDelayTime = 516;
inline constexpr int32_t kCfgAcq2SubFlow = 521;

// Product attributes.
inline constexpr int32_t kAttrProdFullWidth = 1003;
inline constexpr int32_t kAttrProdFullHeight = 1004;

// Run-time attributes.
inline constexpr int32_t kAttrCurrentTask = 5004;
inline constexpr int32_t kAttrCurrentTransaction = 5005;
inline constexpr int32_t kAttrFsmState = 5006;
inline constexpr int32_t kAttrPrevImgWidth = 5009;
inline constexpr int32_t kAttrPrevImgHeight = 5010;
inline constexpr int32_t kAttrRdResultT1 = 5017;
inline constexpr int32_t kAttrRdResultT2 = 5018;
inline constexpr int32_t kAttrRdResultHumidity = 5019;
inline constexpr int32_t kAttrRdResultShockThreshold = 5020;
inline constexpr int32_t kAttrConnStateCmdCh = 5012;
inline constexpr int32_t kAttrConnStateImgCh = 5013;
inline constexpr int32_t kAttrFwUpdateProgress = 5015;
inline constexpr int32_t kAttrImageTransProgress = 5016;
inline constexpr int32_t kAttrCurrentSubset = 5021;
inline constexpr int32_t kAttrCurrentCorrectOption = 5022;
inline constexpr int32_t kAttrOffsetTotalFrames = 5028;
inline constexpr int32_t kAttrOffsetValidFrames = 5029;
inline constexpr int32_t kAttrHwTmplGainEnable = 5049;
inline constexpr int32_t kAttrHwTmplGainValidIndex = 5050;
inline constexpr int32_t kAttrHwTmplGainFileCount = 5051;
inline constexpr int32_t kAttrHwTmplDefectEnable = 5055;
inline constexpr int32_t kAttrHwTmplDefectValidIndex = 5056;
inline constexpr int32_t kAttrHwTmplDefectFileCount = 5057;
inline constexpr int32_t kAttrRdResultOutExpState = 5062;
inline constexpr int32_t kAttrRdResultAutoSleepState = 5063;
inline constexpr int32_t kAttrGcuOnlineState = 5065;
inline constexpr int32_t kAttrHallSensorValue = 5077;
inline constexpr int32_t kAttrFdLifeTime = 5078;
inline constexpr int32_t kAttrFdPowerOnCount = 5079;
inline constexpr int32_t kAttrFdPowerOffCount = 5080;
inline constexpr int32_t kAttrRdResultRiskAShockThreshold = 5084;
inline constexpr int32_t kAttrRdResultRiskBShockThreshold = 5085;
inline constexpr int32_t kAttrRdResultRiskCShockThreshold = 5086;
inline constexpr int32_t kAttrRdResultRiskB2AShockThreshold = 5087;
inline constexpr int32_t kAttrRdResultRiskC2BShockThreshold = 5088;
inline constexpr int32_t kAttrRdResultRiskD2CShockThreshold = 5089;

// Battery attributes (bound to the link status record).
inline constexpr int32_t kAttrBatteryExist = 5036;
inline constexpr int32_t kAttrBatteryRemaining = 5037;
inline constexpr int32_t kAttrBatteryChargingStatus = 5038;
inline constexpr int32_t kAttrBatteryPowerWarnStatus = 5039;
inline constexpr int32_t kAttrBatteryExternalPower = 5064;

// User ROM attributes.
inline constexpr int32_t kAttrUromProductNo = 2001;
inline constexpr int32_t kAttrUromTriggerMode = 2019;
inline constexpr int32_t kAttrUromSetDelayTime = 2023;
inline constexpr int32_t kAttrUromExpWindowTime = 2025;
inline constexpr int32_t kAttrUromExpMode = 2050;
inline constexpr int32_t kAttrUromInnerSubFlow = 2078;
inline constexpr int32_t kAttrUromPrepCapMode = 2032;
inline constexpr int32_t kAttrUromSerialNo = 2062;
inline constexpr int32_t kAttrUromFreesyncSubFlow = 2070;

// Commands.
inline constexpr int32_t kCmdSleep = 4;
inline constexpr int32_t kCmdWakeup = 5;
inline constexpr int32_t kCmdStartAcq = 1004;
inline constexpr int32_t kCmdSyncAcq = 1015;
inline constexpr int32_t kCmdStitchingAcqOnce = 1018;
inline constexpr int32_t kCmdRetrieveFreshStitchingImages = 1020;
inline constexpr int32_t kCmdRetrieveFreshImages = 1022;
inline constexpr int32_t kCmdUpdateFirmware = 2008;
inline constexpr int32_t kCmdQueryLivingTime = 2020;
inline constexpr int32_t kCmdUploadHistoricalImages = 2028;
inline constexpr int32_t kCmdGetImageByImageID = 2034;
inline constexpr int32_t kCmdHwGeneratePreOffsetTemplate = 3020;

// Enumeration items.
inline constexpr int32_t kTransactionNull = 0;
inline constexpr int32_t kTransactionStitching = 5;
inline constexpr int32_t kTriggerModeInner = 1;
inline constexpr int32_t kTriggerModeSoft = 2;
inline constexpr int32_t kTriggerModePrep = 3;
inline constexpr int32_t kTriggerModeFreeSync = 5;
inline constexpr int32_t kFreesyncSubFlowFfnr = 2;
inline constexpr int32_t kFreesyncSubFlow4 = 4;
inline constexpr int32_t kFileTypeGain = 2;
inline constexpr int32_t kFileTypeDefect = 4;
inline constexpr int32_t kFileTypeArmLog = 160;
inline constexpr int32_t kFileTypeFirmware = 161;
inline constexpr int32_t kInnerSubFlowCycleAcq = 1;
inline constexpr int32_t kExpModeContinuous = 129;
inline constexpr int32_t kPrepCapModeAcq2 = 1;

// Correction option bits (Enm_CorrectOption) and groups.
inline constexpr int32_t kOptionHwPreOffset = 0x1;
inline constexpr int32_t kOptionHwPostOffset = 0x2;
inline constexpr int32_t kOptionHwGain = 0x4;
inline constexpr int32_t kOptionHwDefect = 0x10;
inline constexpr int32_t kOptionSwPreOffset = 0x10000;
inline constexpr int32_t kOptionSwPostOffset = 0x20000;
inline constexpr int32_t kOptionSwGain = 0x40000;
inline constexpr int32_t kOptionSwDefect = 0x100000;
inline constexpr int32_t kOptionOffsetGroup = 0x30003;
inline constexpr int32_t kOptionHardwareBits = 0xFFFF;

// Read by the command gate, the task tracker and the state changes.
inline constexpr int32_t kCfgClearAcqParamDelayTime = 501;
inline constexpr int32_t kCfgDefaultCorrectOption = 307;
inline constexpr int32_t kCfgDetectorSleepMode = 522;
inline constexpr int32_t kAttrUromSelfCapEnable = 2033;
inline constexpr int32_t kAttrTransactionProgress = 5700;

// Bytes of the read results that attributes show.
inline constexpr size_t kReadResultOutExpState = 2;
inline constexpr size_t kReadResultAutoSleepState = 3;
} // namespace q2id
