#include "drivers/q2/detector/Q2CommandGate.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/Q2CommandIds.h"
#include "drivers/q2/detector/Q2Ids.h"
#include "drivers/q2/detector/Q2TaskTracker.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/modes/AcquireImgMode.h"
#include "fpd/IFpdCalibration.h"
#include "fpd/IFpdConnection.h"
#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrValue.h"
#include "framework/util/OneOf.h"
#include "platform/log/Log.h"

namespace {

using namespace q2cmd;
using namespace q2main;

constexpr int32_t kReady = 2;
constexpr int32_t kDisconnected = 7;
constexpr int32_t kSleepingState = 64;
constexpr int32_t kDeepSleepState = 101;
constexpr int32_t kStitchingIdle = 112;
/// Attr_ConnState_ImgCh from which the image channel counts as up.
constexpr int32_t kImageChannelUp = 3;
constexpr int32_t kLogLevelMax = 4;
constexpr int32_t kProductWithOutExpControl = 45;
constexpr int32_t kProductWithSyncbox = 60;

// Acquisition mode kinds.
constexpr int32_t kOffsetTemplateMode = 4;
constexpr int32_t kGainTemplateMode = 5;
constexpr int32_t kDefectTemplateMode = 6;
constexpr int32_t kDynamicGainMode = 11;
constexpr int32_t kDynamicDefectMode = 12;
constexpr int32_t kGridTemplateMode = 14;

// Items of the enumerations the gate compares with.
constexpr int32_t kTriggerOuter = 0;
constexpr int32_t kTriggerInner = 1;
constexpr int32_t kTriggerSoft = 2;
constexpr int32_t kTriggerPrep = 3;
constexpr int32_t kTriggerService = 4;
constexpr int32_t kTriggerFreeSync = 5;
constexpr int32_t kPrepCapAcq2 = 1;
constexpr int32_t kFreesyncSubFlow3 = 3;
constexpr int32_t kFreesyncSubFlow4 = 4;
constexpr int32_t kFileFirmware = 161;
constexpr int32_t kFileDefect = 4;

// Correction option bits.
constexpr uint32_t kOptionHwPanelTemplates = 0x1000000; ///< bit 24
constexpr uint32_t kOptionGridRemoval = 0x100;          ///< bit 8
constexpr uint32_t kOptionHwPostOffsetBit = 0x2;        ///< bit 1 of Attr_CurrentCorrectOption

// Free host resources that a continuous-mode template run needs, in MiB.
constexpr uint32_t kGainDiskMB = 500;
constexpr uint32_t kDefectDiskMB = 2000;
constexpr uint64_t kTemplateMemoryMB = 500;

constexpr size_t kCustomRomBlock = 512;

} // namespace

// ---------------------------------------------------------------------------
// The gates

int32_t CQ2CommandGate::Invoke(int32_t cmdId, FpdParam* params, int32_t count)
{
    const int32_t state = d.MainState();
    if (CLog* log = d.Log.Get()) log->debug("CDetectorQ2::Invoke(%d, %dParameters), FSMState:%d", cmdId, count, state);

    const Q2GateRow* row = FindGateRow(cmdId);
    if (!PassesStateGate(row, cmdId, state)) return fpd::kStateError;
    if (row != nullptr && row->needsImageChannel && Attr(q2id::kAttrConnStateImgCh) < kImageChannelUp)
        return fpd::kImageChannelBreak;
    if (row == nullptr || row->kind == Q2GateKind::kNotImplemented) return fpd::kNotFound;
    if (row->kind == Q2GateKind::kStartOnly) return Start(cmdId, row->event);
    return Handle(cmdId, params, count, state);
}

bool CQ2CommandGate::PassesStateGate(const Q2GateRow* row, int32_t cmdId, int32_t state)
{
    if (state == kReady) return true;
    if (cmdId == kWakeup && Attr(kAttrState) == kDetectorStateSleeping) return true;
    if (row == nullptr) return false;
    switch (row->rule) {
    case Q2StateRule::kAny: return true;
    case Q2StateRule::kListedForProduct45:
        if (!IsProduct45()) return false;
        break;
    case Q2StateRule::kListedOrAnyInContinuous:
        if (d.IsExpModeContinuous()) return true;
        break;
    case Q2StateRule::kListed:
    case Q2StateRule::kListedOrAnyWhileSleeping: break;
    }
    for (uint8_t also : row->alsoIn)
        if (also != 0 && also == state) return true;
    return false;
}

int32_t CQ2CommandGate::Handle(int32_t cmd, FpdParam* params, int32_t count, int32_t state)
{
    switch (cmd) {
    case kSetLogLevel: return SetLogLevel(params);
    case kConnect:
        if (state != kDisconnected) return fpd::kStateError;
        return Start(cmd, kEvConnect);
    case kSleep: {
        // Registered first; its start event leaves once the command lock is
        // released, so the line comes between the two.
        const int32_t mode = Attr(q2id::kCfgDetectorSleepMode);
        const int32_t registered = Start(cmd, mode == 1 ? kEvDeepSleep : kEvSleep);
        if (CLog* log = d.Log.Get()) log->debug("CDetectorQ2::Sleep Mode Selection: %d", mode);
        return registered;
    }
    case kWakeup:
        if (state != kSleepingState && state != kDeepSleepState) return fpd::kStateError;
        return Start(cmd, d.m_gate.deepSleep && d.m_gate.deepSleep() ? kEvDeepWakeup : kEvWakeup);
    case kSetCorrectOption: return SetCorrectOption(params);
    case kSetCaliSubset: return SetCaliSubset(params);
    case kReset:
        d.m_flowCmd.store(cmd);
        return Start(cmd, kEvReset);
    case kClear:
    case kClearAcq:
    case kAcq2:
    case kStartAcq:
    case kStopAcq:
    case kForceSingleAcq:
    case kForceContinuousAcq:
    case kForceDarkContinuousAcq:
    case kSyncStart:
    case kSyncCancel:
    case kSyncAcq:
    case kAecPreExp: return Acquisition(cmd, params, state);
    case kProhibOutExp:
    case kEnableOutExp:
    case kStartAutoCleanup:
    case kStopAutoCleanup: return OutExposure(cmd, state);
    case kEnterStitchingFlow:
    case kStitchingAcqOnce:
    case kQuitStitchingFlow:
    case kRetrieveFreshStitchingImages:
    case kRetrieveFreshImages: return Stitching(cmd, params, state);
    case kWriteUserROM:
    case kWriteUserRAM:
    case kWriteFactoryROM:
    case kRecover:
    case kWriteWifiSettings: return Configuration(cmd);
    case kUpdateFirmware:
    case kUploadDetectorLog:
    case kDownloadCaliFile:
    case kUploadCaliFile:
    case kSelectCaliFile:
    case kQueryHwCaliTemplateList: return Transfer(cmd, params);
    case kWriteShockThreshold:
    case kSetTimeByDiff:
    case kUploadHistoricalImages:
    case kStopUploadingHistoricalImages:
    case kGetImageByImageID: return Service(cmd, params, count, state);
    case kWriteCustomROM: return WriteCustomRom(params, count);
    case kOffsetGeneration:
    case kGainInit:
    case kDefectInit:
    case kGridInit: return TemplateInit(cmd);
    case kApplyDefectCorrection: return ApplyDefectCorrection(params, count);
    default: return Calibration(cmd, params, count);
    }
}

// ---------------------------------------------------------------------------
// Shared steps

int32_t CQ2CommandGate::Start(int32_t cmd, uint32_t event)
{
    return d.m_taskTracker->StartTask(cmd, false, Q2TaskStart{event, false, 0, 0});
}

int32_t CQ2CommandGate::StartWithData(int32_t cmd, uint32_t event, uint32_t data)
{
    return d.m_taskTracker->StartTask(cmd, false, Q2TaskStart{event, true, data, 0});
}

int32_t CQ2CommandGate::Register(int32_t cmd)
{
    // The run starts with what its acquisition mode posts when it enters.
    return d.m_taskTracker->StartTask(cmd, false, Q2TaskStart{});
}

void CQ2CommandGate::MarkBusy() { d.ChangeState(kDetectorStateBusy, false); }

bool CQ2CommandGate::ComposerBusy() { return d.m_gate.composerIdle && !d.m_gate.composerIdle(); }

bool CQ2CommandGate::IsAcq2Capture()
{
    const int32_t trigger = Attr(q2id::kAttrUromTriggerMode);
    if (Attr(q2id::kAttrUromPrepCapMode) == kPrepCapAcq2 && trigger == kTriggerPrep) return true;
    return trigger == kTriggerInner && Attr(q2id::kAttrUromInnerSubFlow) == 0 &&
           IsOneOf(Attr(q2id::kAttrUromProductNo), {51, 52});
}

bool CQ2CommandGate::IsProduct45() { return Attr(kCfgProductNo) == kProductWithOutExpControl; }

int32_t CQ2CommandGate::ModeKind()
{
    const std::shared_ptr<AcquireImgMode> mode = d.AcqMode();
    return mode != nullptr ? mode->GetMode() : 0;
}

int32_t CQ2CommandGate::Attr(int32_t id) { return d.ReadAttrInt(id); }

void CQ2CommandGate::WarnAcq2PrepCap()
{
    if (CLog* log = d.Log.Get()) log->warn("Task can not be execute while capture PrepCapMode is 'Acq2'");
}

int32_t CQ2CommandGate::IntParam(const FpdParam* params, int32_t index) { return params[index].value.intValue; }

std::string CQ2CommandGate::TextParam(const FpdParam* params, int32_t index)
{
    return ReadTextField(params[index].value.text, kFpdAttrTextSize);
}

// ---------------------------------------------------------------------------
// Commands that complete at once or set up their task

int32_t CQ2CommandGate::SetLogLevel(FpdParam* params)
{
    const int32_t level = IntParam(params, 0);
    if (static_cast<uint32_t>(level) > kLogLevelMax) return fpd::kInvalidParamValue;
    if (CLog* log = d.Log.Get()) log->SetPriority(level);
    d.WriteAttrInt(kCfgLogLevel, level);
    if (IFpdCalibration* calibration = d.Calibration()) calibration->SetLogLevel(level);
    if (IFpdConnection* connection = d.Connection()) connection->SetLogLevel(level);
    return fpd::kOk;
}

int32_t CQ2CommandGate::SetCorrectOption(FpdParam* params)
{
    const uint32_t option = static_cast<uint32_t>(IntParam(params, 0));
    if (d.IsExpModeContinuous() && (option & 0x20003u) != 0) return fpd::kInvalidParamValue;
    if (ComposerBusy()) return fpd::kStateError;
    if (ModeKind() == kDefectTemplateMode) return fpd::kStateError;
    if ((option & kOptionHwPanelTemplates) != 0) {
        if ((option & kOptionGridRemoval) != 0 || (option & 0x30003u) == 0 || (option & 0x40004u) == 0 ||
            (option & 0x100010u) == 0)
            return fpd::kInvalidParamValue;
    } else if ((option & kOptionGridRemoval) != 0 || ((option & 0xFFFFu) != 0 && (option >> 16) != 0)) {
        return fpd::kInvalidParamValue;
    }
    d.m_flowCmd.store(kSetCorrectOption);
    // Kept also when the task is refused.
    d.m_requestedOption.store(static_cast<int32_t>(option));
    d.m_savedCommandOption.store(static_cast<int32_t>(option));
    // The start event is posted after the gate has returned, so what the
    // gate sets once the task is registered is in place for the flow.
    if ((option & kOptionHwPanelTemplates) != 0 && (option & 3u) != 0) {
        const int32_t registered = Start(kSetCorrectOption, kEvHwCorrection);
        if (registered == fpd::kPending) d.m_hwTemplateInfo.clear();
        return registered;
    }
    return StartWithData(kSetCorrectOption, kEvSetCorrectOption, option);
}

int32_t CQ2CommandGate::SetCaliSubset(FpdParam* params)
{
    if (ComposerBusy()) return fpd::kStateError;
    // Kept also when the task is refused.
    if (CAttr* subset = d.Attribute.GetAt(q2id::kAttrCurrentSubset)) subset->SetString(TextParam(params, 0));
    d.m_flowCmd.store(kSetCaliSubset);
    const int32_t registered = Start(kSetCaliSubset, kEvSetCaliSubset);
    if (registered == fpd::kPending) d.m_hwTemplateInfo.clear();
    return registered;
}

// ---------------------------------------------------------------------------
// Acquisitions

int32_t CQ2CommandGate::Acquisition(int32_t cmd, FpdParam* params, int32_t state)
{
    const int32_t trigger = Attr(q2id::kAttrUromTriggerMode);
    const bool prepCapAcq2 = Attr(q2id::kAttrUromPrepCapMode) == kPrepCapAcq2;
    // A free-sync panel outside sub-flow 4 takes no clear acquisition while
    // a gain template is made.
    const bool freeSyncGainRun = trigger == kTriggerFreeSync &&
                                 Attr(q2id::kAttrUromFreesyncSubFlow) != kFreesyncSubFlow4 &&
                                 ModeKind() == kGainTemplateMode;
    switch (cmd) {
    case kClear:
        if (IsAcq2Capture() || trigger == kTriggerFreeSync) return fpd::kDetNotSupportedInMode;
        return Start(cmd, kEvClear);
    case kClearAcq:
        if (freeSyncGainRun || IsAcq2Capture()) return fpd::kDetNotSupportedInMode;
        return Start(cmd, kEvClearAcq);
    case kAcq2:
        if (!IsAcq2Capture() || Attr(q2id::kAttrUromSelfCapEnable) != 1) return fpd::kDetNotSupportedInMode;
        return Start(cmd, kEvAcq2);
    case kStartAcq:
        if (ModeKind() == kGridTemplateMode && d.IsExpModeContinuous())
            if (CLog* log = d.Log.Get())
                log->debug("CDetectorQ2::ExpMode_Continous not support do generate grid template.");
        if (Attr(q2id::kAttrUromExpMode) != q2id::kExpModeContinuous &&
            IsOneOf(trigger, {kTriggerOuter, kTriggerPrep, kTriggerService, kTriggerFreeSync}))
            return fpd::kDetNotSupportedInMode;
        if (prepCapAcq2) {
            WarnAcq2PrepCap();
            return fpd::kPreconditionFailed;
        }
        return Start(cmd, kEvStartAcq);
    case kStopAcq:
        if (state == kDisconnected || Attr(q2id::kAttrCurrentTask) == kStopAcq) return fpd::kStateError;
        return Start(cmd, kEvStopAcquisition);
    case kForceSingleAcq:
        if (trigger == kTriggerFreeSync ||
            (trigger == kTriggerInner && Attr(q2id::kAttrUromInnerSubFlow) == q2id::kInnerSubFlowCycleAcq))
            return fpd::kDetNotSupportedInMode;
        if (prepCapAcq2) {
            WarnAcq2PrepCap();
            return fpd::kPreconditionFailed;
        }
        return Start(cmd, kEvForceSingleAcq);
    case kForceContinuousAcq:
        if (trigger == kTriggerFreeSync) return fpd::kDetNotSupportedInMode;
        d.m_requestedFrames.store(IntParam(params, 0));
        return Start(cmd, kEvForceContinuousAcq);
    case kForceDarkContinuousAcq:
        if (Attr(q2id::kAttrUromExpMode) != q2id::kExpModeContinuous) return fpd::kDetNotSupportedInMode;
        d.m_requestedFrames.store(IntParam(params, 0));
        return Start(cmd, kEvStartAcq);
    case kSyncStart:
        if ((IsProduct45() || Attr(kCfgProductNo) == kProductWithSyncbox) && prepCapAcq2 && trigger == kTriggerPrep)
            return Start(cmd, kEvSyncboxStart);
        if (IsProduct45()) return fpd::kDetNotSupportedInMode;
        if (state == kStitchingIdle) return fpd::kOk;
        d.m_flowCmd.store(kSyncStart);
        return Start(cmd, kEvSyncStart);
    case kSyncCancel:
        if (IsProduct45() && prepCapAcq2 && trigger == kTriggerPrep) return Start(cmd, kEvOutExpDisable);
        if (IsProduct45()) return fpd::kDetNotSupportedInMode;
        if (state == kStitchingIdle) return fpd::kOk;
        if (state == kReady && d.m_flowCmd.load() != kSyncStart) return fpd::kStateError;
        return Start(cmd, kEvSyncCancel);
    case kSyncAcq:
        if (IsAcq2Capture()) {
            if (Attr(q2id::kAttrUromSelfCapEnable) != 1) return fpd::kDetNotSupportedInMode;
            return Start(cmd, kEvAcq2);
        }
        if (IsProduct45() || freeSyncGainRun) return fpd::kDetNotSupportedInMode;
        if (state == kStitchingIdle) {
            d.m_stitchExpWindow.store(Attr(q2id::kCfgClearAcqParamDelayTime));
            return Start(cmd, kEvStitchingExposure);
        }
        if (prepCapAcq2) {
            WarnAcq2PrepCap();
            return fpd::kPreconditionFailed;
        }
        return Start(cmd, kEvClearAcq);
    case kAecPreExp:
        if (!IsOneOf(Attr(q2id::kAttrUromProductNo), {32, 37, 59, 62, 92, 119})) return fpd::kNotFound;
        if (!prepCapAcq2 || trigger != kTriggerPrep || Attr(q2id::kAttrUromSelfCapEnable) != 1)
            return fpd::kDetNotSupportedInMode;
        return Start(cmd, kEvAecPreExp);
    default: return fpd::kNotFound;
    }
}

int32_t CQ2CommandGate::OutExposure(int32_t cmd, int32_t /*state*/)
{
    const bool enabled = d.m_outExpEnabled.load();
    const bool pending = d.m_outExpPending.load();
    switch (cmd) {
    case kProhibOutExp:
        if (!IsProduct45()) return Start(cmd, kEvProhibOutExp);
        if (!enabled || pending) return fpd::kStateError;
        return Start(cmd, kEvOutExpDisable);
    case kEnableOutExp:
        if (!IsProduct45()) return Start(cmd, kEvEnableOutExp);
        if (!enabled) return fpd::kStateError;
        return Start(cmd, kEvOutExpEnable);
    case kStartAutoCleanup:
        if (!enabled) return fpd::kStateError;
        return Start(cmd, kEvSyncboxStart);
    case kStopAutoCleanup:
        if (!enabled || pending) return fpd::kStateError;
        return Start(cmd, kEvOutExpDisable);
    default: return fpd::kNotFound;
    }
}

// ---------------------------------------------------------------------------
// Stitching

int32_t CQ2CommandGate::Stitching(int32_t cmd, FpdParam* params, int32_t state)
{
    switch (cmd) {
    case kEnterStitchingFlow: {
        const int32_t product = Attr(q2id::kAttrUromProductNo);
        const bool postOffset = (static_cast<uint32_t>(Attr(q2id::kAttrCurrentCorrectOption)) & kOptionHwPostOffsetBit) != 0;
        if (IsOneOf(product, {85, 92}) && !postOffset) return fpd::kPreconditionFailed;
        if (!IsOneOf(product, {85, 92, 42, 53})) return fpd::kNotFound;
        if (Attr(q2id::kAttrUromTriggerMode) != kTriggerSoft) return fpd::kDetNotSupportedInMode;
        d.m_stitchTimeout.store(IntParam(params, 0));
        d.m_stitchMemoryCycles.store(IntParam(params, 1));
        d.m_stitchPreview.store(IntParam(params, 2));
        d.m_stitchStorage.store(IntParam(params, 3));
        d.m_stitchOffsetMode.store(IsOneOf(product, {42, 53}) ? (postOffset ? 1 : 0) : IntParam(params, 4));
        return Start(cmd, kEvEnterStitching);
    }
    case kStitchingAcqOnce: {
        if (state != kStitchingIdle) return fpd::kStateError;
        const int32_t window = IntParam(params, 0);
        d.m_stitchExpWindow.store(window);
        return Start(cmd, window != 0 ? kEvStitchingExposure : kEvStitchingSingleAcq);
    }
    case kQuitStitchingFlow: return Start(cmd, kEvQuitStitching);
    case kRetrieveFreshStitchingImages:
    case kRetrieveFreshImages:
        return StartWithData(cmd, kEvRetrieveFreshImages, static_cast<uint32_t>(IntParam(params, 0)));
    default: return fpd::kNotFound;
    }
}

// ---------------------------------------------------------------------------
// The panel's configuration

int32_t CQ2CommandGate::Configuration(int32_t cmd)
{
    switch (cmd) {
    case kWriteUserROM:
    case kWriteUserRAM: {
        if (ComposerBusy()) return fpd::kStateError;
        if (const int32_t conflict = d.m_gate.userRomConflict ? d.m_gate.userRomConflict() : 0; conflict != 0) {
            d.m_userRomW = d.m_userRom;
            return conflict;
        }
        d.m_flowCmd.store(cmd);
        return Start(cmd, cmd == kWriteUserROM ? kEvWriteUserRom : kEvWriteUserRam);
    }
    case kWriteFactoryROM: {
        if (!(d.m_gate.factoryRomRead && d.m_gate.factoryRomRead())) {
            d.m_userRomW = d.m_userRom;
            return fpd::kPreconditionFailed;
        }
        if (const int32_t conflict = d.m_gate.factoryRomConflict ? d.m_gate.factoryRomConflict() : 0; conflict != 0) {
            d.m_userRomW = d.m_userRom;
            return conflict;
        }
        return Start(cmd, kEvWriteFactoryRom);
    }
    case kRecover:
        if (ComposerBusy()) return fpd::kStateError;
        return Start(cmd, kEvRecover);
    case kWriteWifiSettings:
        if (ComposerBusy()) return fpd::kStateError;
        if (d.m_gate.wifiSettingsValid && !d.m_gate.wifiSettingsValid()) return fpd::kInvalidParamValue;
        return Start(cmd, kEvWriteWifiSettings);
    default: return fpd::kNotFound;
    }
}

// ---------------------------------------------------------------------------
// File transfers

int32_t CQ2CommandGate::Transfer(int32_t cmd, FpdParam* params)
{
    switch (cmd) {
    case kUpdateFirmware:
        if (Attr(q2id::kAttrUromTriggerMode) == kTriggerFreeSync) return fpd::kPreconditionFailed;
        d.m_transferDeviceType.store(IntParam(params, 0));
        d.m_transferPath = TextParam(params, 1);
        d.m_transferFileType.store(kFileFirmware);
        return Start(cmd, kEvUpdateFirmware);
    case kUploadDetectorLog: {
        const CAttr* workDir = d.Attribute.GetAt(kAttrWorkDir);
        d.m_transferPath = (workDir != nullptr ? workDir->GetString() : std::string()) + "DetectorLog.bz2";
        return Start(cmd, kEvUploadDetectorLog);
    }
    case kDownloadCaliFile:
        d.m_transferFileType.store(IntParam(params, 0));
        d.m_transferMapIndex.store(IntParam(params, 1));
        d.m_transferPath = TextParam(params, 2);
        d.m_transferDesc = TextParam(params, 3);
        return Start(cmd, kEvDownloadCaliFile);
    case kUploadCaliFile: {
        const int32_t type = IntParam(params, 0);
        d.m_transferFileType.store(type);
        d.m_transferMapIndex.store(IntParam(params, 1));
        d.m_transferPath = TextParam(params, 2);
        d.m_flowCmd.store(cmd);
        if (type != kFileDefect) return Start(cmd, kEvUploadCaliFile);
        const int32_t registered = Start(cmd, kEvHwCorrection);
        if (registered == fpd::kPending) d.m_hwTemplateInfo.clear();
        return registered;
    }
    case kSelectCaliFile:
        d.m_transferFileType.store(IntParam(params, 0));
        d.m_transferMapIndex.store(IntParam(params, 1));
        d.m_flowCmd.store(cmd);
        return Start(cmd, kEvSelectCaliFile);
    case kQueryHwCaliTemplateList:
        d.m_transferFileType.store(IntParam(params, 0));
        return Start(cmd, kEvQueryHwTemplateList);
    default: return fpd::kNotFound;
    }
}

// ---------------------------------------------------------------------------
// Panel services

int32_t CQ2CommandGate::Service(int32_t cmd, FpdParam* params, int32_t /*count*/, int32_t state)
{
    switch (cmd) {
    case kWriteShockThreshold: {
        // A, B to A, B, C to B, C, D to C.
        for (size_t i = 0; i < d.m_shockThresholds.size(); ++i)
            d.m_shockThresholds[i].store(static_cast<uint16_t>(IntParam(params, static_cast<int32_t>(i))));
        const int32_t a = IntParam(params, 0);
        const int32_t b = IntParam(params, 2);
        const int32_t c = IntParam(params, 4);
        if (b >= a || c >= b) return fpd::kInvalidParamValue;
        return Start(cmd, kEvWriteShockThreshold);
    }
    case kSetTimeByDiff:
        d.m_clockOffsetSec.store(IntParam(params, 0));
        return Start(cmd, kEvSetTimeByDiff);
    case kUploadHistoricalImages:
        d.m_transferFileType.store(0);
        d.m_uploadedFiles.store(0);
        d.m_uploadFirst.store(IntParam(params, 0));
        d.m_uploadLast.store(IntParam(params, 1));
        return Start(cmd, kEvUploadHistoricalImages);
    case kStopUploadingHistoricalImages:
        if (state == kReady) return fpd::kStateError;
        return Start(cmd, kEvStopUploadingImages);
    case kGetImageByImageID: {
        const int32_t imageId = IntParam(params, 0);
        if (imageId == 0) return fpd::kInvalidParamValue;
        const int32_t registered = Start(cmd, kEvQueryImageList);
        if (registered == fpd::kPending) d.m_offlineImages.SetSearchedImageId(imageId);
        return registered;
    }
    default: return fpd::kNotFound;
    }
}

int32_t CQ2CommandGate::WriteCustomRom(FpdParam* params, int32_t count)
{
    const auto isBlock = [&](int32_t i) {
        return params[i].kind == FpdParamKind_Block && params[i].block != nullptr &&
               params[i].blockLength == static_cast<int32_t>(kCustomRomBlock);
    };
    if (count != 2 || params == nullptr || !isBlock(0) || !isBlock(1)) return fpd::kInvalidParamValue;
    if (!d.m_customRomData) d.m_customRomData = std::make_unique<std::array<uint8_t, 512>>();
    if (!d.m_customRomMask) d.m_customRomMask = std::make_unique<std::array<uint8_t, 512>>();
    // By value: the packed record holds the pointer at an unaligned offset.
    const void* const data = params[0].block;
    const void* const mask = params[1].block;
    std::memcpy(d.m_customRomData->data(), data, kCustomRomBlock);
    std::memcpy(d.m_customRomMask->data(), mask, kCustomRomBlock);
    return Start(kWriteCustomROM, kEvWriteCustomRom);
}

// ---------------------------------------------------------------------------
// Calibration templates

int32_t CQ2CommandGate::TemplateInit(int32_t cmd)
{
    const bool continuous = d.IsExpModeContinuous();
    // Installs the template mode of a registered run.
    const auto install = [&](int32_t registered, int32_t kind) {
        if (registered == fpd::kPending && d.m_gate.makeTemplateMode)
            d.SetAcquireImgMode(d.m_gate.makeTemplateMode(kind));
        return registered;
    };
    // Enough disk for the run's images and memory for the plug-in.
    const auto hostResources = [&](uint32_t diskMB) {
        uint32_t freeDisk = 0;
        if (!(d.m_gate.freeDiskMB && d.m_gate.freeDiskMB(freeDisk)) || freeDisk < diskMB) return fpd::kNoDiskSpace;
        if (!d.m_gate.freeMemoryMB || d.m_gate.freeMemoryMB() < kTemplateMemoryMB) return fpd::kNoMemory;
        return fpd::kOk;
    };
    // A refused run leaves the transaction as it was.
    const auto startTransaction = [&](int32_t registered, int32_t transaction) {
        if (registered == fpd::kPending) d.WriteAttrInt(q2id::kAttrCurrentTransaction, transaction);
        return registered;
    };

    switch (cmd) {
    case kOffsetGeneration:
        if (continuous) {
            MarkBusy();
            d.m_flowCmd.store(cmd);
            // Registering makes it the current task; a refused run must not.
            return Start(cmd, kEvDynamicOffset);
        }
        if (Attr(q2id::kAttrUromTriggerMode) == kTriggerFreeSync &&
            IsOneOf(Attr(q2id::kAttrUromFreesyncSubFlow), {kFreesyncSubFlow3, kFreesyncSubFlow4}))
            return fpd::kNotFound;
        if (ComposerBusy()) return fpd::kDetLastImageNotSent;
        MarkBusy();
        d.m_flowCmd.store(cmd);
        return install(Register(cmd), kOffsetTemplateMode);
    case kGainInit:
    case kDefectInit: {
        const bool gain = cmd == kGainInit;
        const int32_t transaction = gain ? 1 : 2;
        if (continuous) {
            if (const int32_t r = hostResources(gain ? kGainDiskMB : kDefectDiskMB); r != fpd::kOk) return r;
            MarkBusy();
            return startTransaction(StartWithData(cmd, kEvDynamicInit, gain ? 2 : 4), transaction);
        }
        if (ComposerBusy()) return fpd::kDetLastImageNotSent;
        d.m_flowCmd.store(cmd);
        return install(startTransaction(Register(cmd), transaction), gain ? kGainTemplateMode : kDefectTemplateMode);
    }
    case kGridInit:
        if (continuous) {
            if (CLog* log = d.Log.Get())
                log->debug("CDetectorQ2::ExpMode_Continous not support do generate grid template.");
            return fpd::kDetNotSupportedInMode;
        }
        if (ComposerBusy()) return fpd::kDetLastImageNotSent;
        MarkBusy();
        d.m_flowCmd.store(cmd);
        return install(Register(cmd), kGridTemplateMode);
    default: return fpd::kNotFound;
    }
}

int32_t CQ2CommandGate::Calibration(int32_t cmd, FpdParam* params, int32_t /*count*/)
{
    const bool continuous = d.IsExpModeContinuous();
    const Q2GateHooks& gate = d.m_gate;
    switch (cmd) {
    case kGainSelectCurrent:
        if (continuous) return fpd::kNotFound;
        return gate.selectGainImage ? gate.selectGainImage(IntParam(params, 0), IntParam(params, 1)) : fpd::kNotFound;
    case kGainSelectAll:
    case kDefectSelectAll: {
        if (!continuous) return fpd::kNotFound;
        const int32_t index = IntParam(params, 0);
        d.m_selectedImageIndex.store(index);
        d.m_requestedFrames.store(std::max(IntParam(params, 1), 0));
        return gate.selectImageForCreate ? gate.selectImageForCreate(index) : fpd::kNotFound;
    }
    case kGainGeneration: return gate.gainGeneration ? gate.gainGeneration() : fpd::kNotFound;
    case kDefectSelectCurrent:
        if (continuous) return fpd::kNotFound;
        return gate.selectDefectImage ? gate.selectDefectImage(IntParam(params, 0)) : fpd::kNotFound;
    case kDefectGeneration: return gate.defectGeneration ? gate.defectGeneration() : fpd::kNotFound;
    case kGridGeneration: return gate.gridGeneration ? gate.gridGeneration() : fpd::kNotFound;
    case kLoadTemporaryDefectFile: return d.LoadTemporaryDefectFile(TextParam(params, 0), IntParam(params, 1));
    case kFinishGenerationProcess: {
        const int32_t kind = ModeKind();
        if (IsOneOf(kind, {kGainTemplateMode, kDefectTemplateMode, kGridTemplateMode})) return Start(cmd, kEvQuitTemplateFlow);
        if (IsOneOf(kind, {kDynamicGainMode, kDynamicDefectMode})) return Start(cmd, kEvFinishDynamic);
        return fpd::kStateError;
    }
    default: return fpd::kNotFound;
    }
}

int32_t CQ2CommandGate::ApplyDefectCorrection(FpdParam* params, int32_t count)
{
    if (count != 4 || params == nullptr || params[2].kind != FpdParamKind_Block || params[2].block == nullptr)
        return fpd::kInvalidParamValue;
    const int32_t width = IntParam(params, 0);
    const int32_t height = IntParam(params, 1);
    if (width != Attr(kAttrWidth) || height != Attr(kAttrHeight) || width <= 0 || height <= 0)
        return fpd::kInvalidParamValue;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const int32_t blockLength = params[2].blockLength;
    if (blockLength < 0 || static_cast<size_t>(blockLength) < pixels * sizeof(uint16_t)) return fpd::kInvalidParamValue;
    IFpdCalibration* calibration = d.Calibration();
    if (calibration == nullptr) return fpd::kNotInitialized;
    // The client's block may sit at any address: the plug-in works on an
    // aligned copy, which goes back into the block.
    void* const block = params[2].block;
    std::vector<uint16_t> image(pixels);
    std::memcpy(image.data(), block, pixels * sizeof(uint16_t));
    const int32_t result = calibration->ApplyDefectCorrection(image.data(), IntParam(params, 3));
    std::memcpy(block, image.data(), pixels * sizeof(uint16_t));
    return result;
}
