// Catalogue ids, enumeration items and product numbers that the connection
// flow, the configuration reads and writes and their checks name. Plain
// constants: any thread.
#pragma once

#include <cstdint>

namespace q2conn {
// Configuration items.
inline constexpr int32_t kCfgSN = 3;
inline constexpr int32_t kCfgHostIP = 101;
inline constexpr int32_t kCfgRemoteIP = 103;
inline constexpr int32_t kCfgDefaultCorrectOption = 307;
inline constexpr int32_t kCfgAllowMismatchSN = 513;
inline constexpr int32_t kCfgAcq2SubFlow = 521;
inline constexpr int32_t kCfgRetransferImageEnable = 525;

// Product attributes.
inline constexpr int32_t kAttrProdFullWidth = 1003;
inline constexpr int32_t kAttrProdFullHeight = 1004;

// Run-time attributes.
inline constexpr int32_t kAttrConnStateCmdCh = 5012;
inline constexpr int32_t kAttrConnStateImgCh = 5013;
inline constexpr int32_t kAttrPrevImgWidth = 5009;
inline constexpr int32_t kAttrPrevImgHeight = 5010;
inline constexpr int32_t kAttrCurrentSubset = 5021;
inline constexpr int32_t kAttrCurrentCorrectOption = 5022;
inline constexpr int32_t kAttrHwTmplGainEnable = 5049;
inline constexpr int32_t kAttrHwTmplDefectEnable = 5055;

// User ROM as read.
inline constexpr int32_t kAttrUromProductNo = 2001;
inline constexpr int32_t kAttrUromTriggerMode = 2019;
inline constexpr int32_t kAttrUromPrepCapMode = 2032;
inline constexpr int32_t kAttrUromHWOffsetType = 2045;
inline constexpr int32_t kAttrUromExpMode = 2050;
inline constexpr int32_t kAttrUromSerialNo = 2062;
inline constexpr int32_t kAttrUromInnerSubFlow = 2078;

// User ROM write twins.
inline constexpr int32_t kAttrUromSelfClearEnableW = 2503;
inline constexpr int32_t kAttrUromTriggerModeW = 2506;
inline constexpr int32_t kAttrUromSetDelayTimeW = 2510;
inline constexpr int32_t kAttrUromExpWindowTimeW = 2512;
inline constexpr int32_t kAttrUromPrepCapModeW = 2514;
inline constexpr int32_t kAttrUromSelfCapEnableW = 2515;
inline constexpr int32_t kAttrUromInnerSubFlowW = 2552;

// Factory ROM as read, and its write twins.
inline constexpr int32_t kAttrFromProductNo = 3001;
inline constexpr int32_t kAttrFromSelfClearEnableW = 3516;
inline constexpr int32_t kAttrFromDestIPW = 3539;
inline constexpr int32_t kAttrFromTriggerModeW = 3519;
inline constexpr int32_t kAttrFromSetDelayTimeW = 3523;
inline constexpr int32_t kAttrFromExpWindowTimeW = 3525;
inline constexpr int32_t kAttrFromPrepCapModeW = 3532;
inline constexpr int32_t kAttrFromSelfCapEnableW = 3533;
inline constexpr int32_t kAttrFromSubProductNoW = 3561;
inline constexpr int32_t kAttrFromSerialNoW = 3562;
inline constexpr int32_t kAttrFromInnerSubFlowW = 3586;
inline constexpr int32_t kAttrFromProductConfigCodeW = 3748;

// Commands.
inline constexpr int32_t kCmdConnect = 2;
inline constexpr int32_t kCmdDisconnect = 3;
inline constexpr int32_t kCmdReset = 8;
inline constexpr int32_t kCmdStopAcq = 1005;
inline constexpr int32_t kCmdPowerOff = 3029;

// Enumeration items.
inline constexpr int32_t kTriggerOuter = 0;
inline constexpr int32_t kTriggerInner = 1;
inline constexpr int32_t kTriggerSoft = 2;
inline constexpr int32_t kTriggerPrep = 3;
inline constexpr int32_t kTriggerFreeSync = 5;
inline constexpr int32_t kPrepCapAcq2 = 1;
inline constexpr int32_t kInnerClearAcq = 0;
inline constexpr int32_t kInnerCycleAcq = 1;
inline constexpr int32_t kExpModeNull = 0;
inline constexpr int32_t kExpModeContinuous = 129;
inline constexpr int32_t kConnStateUnknown = 0;
inline constexpr int32_t kConnStateNotConnected = 2;
inline constexpr int32_t kConnStateOk = 4;
inline constexpr int32_t kSubProductWithConfigCode = 10;

// Kinds of acquisition mode (AcquireImgMode::GetMode) the flows act on.
inline constexpr int32_t kModeOffsetTemplate = 4;
inline constexpr int32_t kModeGainTemplate = 5;
inline constexpr int32_t kModeDefectTemplate = 6;
inline constexpr int32_t kModeDynamicOffset = 10;
inline constexpr int32_t kModeDynamicGain = 11;
inline constexpr int32_t kModeDynamicDefect = 12;
inline constexpr int32_t kModeGridTemplate = 14;

// Correction option bits and groups.
inline constexpr int32_t kOptHwPostOffset = 0x2;
} // namespace q2conn
