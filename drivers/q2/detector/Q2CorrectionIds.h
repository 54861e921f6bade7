// Catalogue ids, option bits and limits that the correction options, the
// panel's correction templates, reset and recovery name. Plain constants.
#pragma once

#include <cstdint>

namespace q2corr {
// Attributes and configuration items.
inline constexpr int32_t kCfgProductNo = 2;
inline constexpr int32_t kCfgDefaultCorrectOption = 307;
inline constexpr int32_t kCfgResetTimeout = 507;
inline constexpr int32_t kCfgAcq2SubFlow = 521;
inline constexpr int32_t kAttrWorkDir = 5001;
inline constexpr int32_t kAttrConnStateCmdCh = 5012;
inline constexpr int32_t kAttrCurrentSubset = 5021;
inline constexpr int32_t kAttrCurrentCorrectOption = 5022;
inline constexpr int32_t kAttrOffsetValidityState = 5023;
inline constexpr int32_t kAttrGainValidityState = 5024;
inline constexpr int32_t kAttrDefectValidityState = 5025;
inline constexpr int32_t kAttrHwTmplGainEnable = 5049;
inline constexpr int32_t kAttrHwTmplDefectEnable = 5055;
inline constexpr int32_t kAttrUromTriggerMode = 2019;
inline constexpr int32_t kAttrUromPrepCapMode = 2032;

// Enm_TriggerMode, the sub-flows and the capture mode.
inline constexpr int32_t kTriggerInner = 1;
inline constexpr int32_t kTriggerPrep = 3;
inline constexpr int32_t kTriggerFreeSync = 5;
inline constexpr int32_t kInnerSubFlowCycleAcq = 1;
inline constexpr int32_t kPrepCapModeAcq2 = 1;

// Enm_CorrectOption bits and groups.
inline constexpr int32_t kHwPreOffset = 0x1;
inline constexpr int32_t kHwPostOffset = 0x2;
inline constexpr int32_t kHwGain = 0x4;
inline constexpr int32_t kHwDefect = 0x10;
inline constexpr int32_t kHwGridRemoval = 0x100;
inline constexpr int32_t kHwVirtualGrid = 0x200;
inline constexpr int32_t kSwPreOffset = 0x10000;
inline constexpr int32_t kSwPostOffset = 0x20000;
inline constexpr int32_t kSwGain = 0x40000;
inline constexpr int32_t kSwDefect = 0x100000;
inline constexpr int32_t kSwGridRemoval = 0x1000000;
inline constexpr int32_t kSwVirtualGrid = 0x2000000;
inline constexpr int32_t kHwOffsetBits = 0x3;
inline constexpr int32_t kSwOffsetBits = 0x30000;
inline constexpr int32_t kOffsetGroup = 0x30003;
inline constexpr int32_t kGainGroup = 0x40004;
inline constexpr int32_t kDefectGroup = 0x100010;
inline constexpr int32_t kHwCorrectionSet = 0x17;
inline constexpr int32_t kHardwareHalf = 0xFFFF;

// Enm_HWOffsetType.
inline constexpr int32_t kOffsetTypeNull = 0;
inline constexpr int32_t kOffsetTypePost = 1;
inline constexpr int32_t kOffsetTypePre = 2;

// Client events.
inline constexpr int32_t kEvTemplateMismatch = 2007;

// The panel's template kinds.
inline constexpr uint8_t kKindGain = 2;
inline constexpr uint8_t kKindDefect = 4;
} // namespace q2corr
