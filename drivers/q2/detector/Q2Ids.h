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
inline constexpr int32_t kAttrConnStateCmdCh = 5012;
inline constexpr int32_t kAttrConnStateImgCh = 5013;
inline constexpr int32_t kAttrFwUpdateProgress = 5015;
inline constexpr int32_t kAttrImageTransProgress = 5016;
inline constexpr int32_t kAttrCurrentSubset = 5021;
inline constexpr int32_t kAttrCurrentCorrectOption = 5022;
inline constexpr int32_t kAttrOffsetTotalFrames = 5028;
inline constexpr int32_t kAttrOffsetValidFrames = 5029;
inline constexpr int32_t kAttrRdResultOutExpState = 5062;
inline constexpr int32_t kAttrRdResultAutoSleepState = 5063;
inline constexpr int32_t kAttrHallSensorValue = 5077;
inline constexpr int32_t kAttrFdLifeTime = 5078;
inline constexpr int32_t kAttrFdPowerOnCount = 5079;
inline constexpr int32_t kAttrFdPowerOffCount = 5080;

// User ROM attributes.
inline constexpr int32_t kAttrUromProductNo = 2001;
inline constexpr int32_t kAttrUromTriggerMode = 2019;
inline constexpr int32_t kAttrUromExpMode = 2050;
inline constexpr int32_t kAttrUromInnerSubFlow = 2078;
inline constexpr int32_t kAttrUromPrepCapMode = 2032;
inline constexpr int32_t kAttrUromSerialNo = 2062;
inline constexpr int32_t kAttrUromFreesyncSubFlow = 2070;

// Commands.
inline constexpr int32_t kCmdHwGeneratePreOffsetTemplate = 3020;

// Enumeration items.
inline constexpr int32_t kTransactionNull = 0;
inline constexpr int32_t kTransactionStitching = 5;
inline constexpr int32_t kTriggerModeInner = 1;
inline constexpr int32_t kInnerSubFlowCycleAcq = 1;
inline constexpr int32_t kExpModeContinuous = 129;
inline constexpr int32_t kTriggerModeSoft = 2;
inline constexpr int32_t kTriggerModePrep = 3;
inline constexpr int32_t kTriggerModeFreeSync = 5;
inline constexpr int32_t kFreesyncSubFlowFfnr = 2;
inline constexpr int32_t kFreesyncSubFlow4 = 4;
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

// Bytes of the read results that attributes show.
inline constexpr size_t kReadResultOutExpState = 2;
inline constexpr size_t kReadResultAutoSleepState = 3;
} // namespace q2id
