/*
 * Decides whether a command may run now and either completes it at once or registers its task.
 * Invoke reads the machine state once, looks up the command's gate row and gives the shared
 * dispatch the callables for admission, the image channel, a row's start message and Handle.
 * Handle sorts commands into groups that check the panel's settings, leave the arguments in
 * m_requests and end in a StartTask call. Arguments travel through m_requests because StartTask
 * passes on only a message. A result of kPending marks a registered task, and steps that must not
 * follow a refusal test for it.
 */
#include "drivers/q2/detector/Q2CommandGate.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "detector/InvokeParams.h"
#include "drivers/q2/common/Q2CalibrationSetup.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/proto/Q2ProductFamilies.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2States.h"
#include "drivers/q2/common/AcquireImgMode.h"
#include "drivers/q2/modes/Q2ModeKinds.h"
#include "drivers/shared/gate/GateDispatch.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "fpd/IFpdConnection.h"
#include "framework/attributes/AttrValue.h"
#include "framework/util/OneOf.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

using namespace q2msg;

/// A state of Q2_FSM as the machine reports it.
constexpr int32_t AsState(uint32_t state) { return static_cast<int32_t>(state); }
/// Attr_ConnState_ImgCh from which the image channel counts as up.
constexpr int32_t kImageChannelUp = 3;
// SetLogLevel accepts 0 up to and including this value.
constexpr int32_t kLogLevelMax = 4;

// Correction option bits.
constexpr uint32_t kOptionHwPanelTemplates = 0x1000000; ///< bit 24

// Free host resources that a continuous-mode template run needs, in MiB.
constexpr uint32_t kGainDiskMB = 500;
// A defect run asks for four times the disk space of a gain run; the memory limit is the same for
// both.
constexpr uint32_t kDefectDiskMB = 2000;
constexpr uint64_t kTemplateMemoryMB = 500;

// WriteCustomRom copies this many bytes into arrays declared with 512 elements, so the two sizes
// have to change together.
constexpr size_t kCustomRomBlock = 512;

} // namespace

// ---------------------------------------------------------------------------
// The gates

int32_t CQ2CommandGate::Invoke(int32_t cmdId, FpdParam* params, int32_t count)
{
    // Read once and handed on, so the log line, the admission and the handling all judge the same
    // state even if the machine moves meanwhile.
    const int32_t state = m_host.MachineState();
    if (CLog* log = m_host.GateLog())
        log->debug("CDetectorQ2::Invoke(%d, %dParameters), FSMState:%d", cmdId, count, state);

    // The callables borrow this call's locals by reference, so they are valid only until Invoke
    // returns. The one that starts a row's message receives no parameters, which is why a command
    // with arguments needs a case in Handle.
    return drv::DispatchGateRow(
        FindGateRow(cmdId), drv::MissingRow::kAfterAdmission,
        [&](const Q2GateRow* row) { return Admitted(row, cmdId, state); },
        [&](uint32_t message) { return StartTask(cmdId, message); },
        [&] { return Handle(cmdId, params, count, state); },
        [&](const Q2GateRow* row) {
            // An admitted command that needs the image channel is refused
            // while the channel is down, one without handling too.
            return row != nullptr && row->needsImageChannel && Attr(ids::Attr_ConnState_ImgCh) < kImageChannelUp
                       ? fpd::kImageChannelBreak
                       : fpd::kOk;
        });
}

// Answers only whether the state lets the command in. Handle and its groups may still refuse an
// admitted command because of its arguments, the product or the panel's mode.
bool CQ2CommandGate::Admitted(const Q2GateRow* row, int32_t cmdId, int32_t state)
{
    // The ready state admits every command, including one without a gate row; a command that must
    // not run when ready has to be refused in Handle, as Cmd_Connect is.
    if (state == AsState(q2state::kReady)) return true;
    // This goes by the state attribute, not the machine state, and Handle then checks the machine
    // state for itself. Both have to agree before a wake-up is started from here.
    if (cmdId == ids::Cmd_Wakeup && Attr(ids::Attr_State) == ids::Enm_State_Sleeping) return true;
    // Outside the two cases above, a command without a row has no list of states to be admitted
    // by. The test also protects the row accesses below.
    if (row == nullptr) return false;
    switch (row->admit) {
    case Q2Admit::kAny: return true;
    case Q2Admit::kListedForProduct45:
        // Products outside the family are refused whatever the row lists; those inside it still
        // have to pass the list.
        if (!IsProduct45()) return false;
        break;
    case Q2Admit::kListedOrAnyInContinuous:
        // Continuous exposure mode lifts the state restriction completely, while in other modes
        // the row's list applies.
        if (m_host.IsExpModeContinuous()) return true;
        break;
    case Q2Admit::kListed:
    case Q2Admit::kListedOrAnyWhileSleeping: break;
    }
    return drv::AdmittedInListed(row->alsoIn, state);
}

// Sorts a command to its group. The state is passed on only to groups whose signature takes it,
// and the parameters only to those that read them.
int32_t CQ2CommandGate::Handle(int32_t cmd, FpdParam* params, int32_t count, int32_t state)
{
    switch (cmd) {
    case ids::Cmd_SetLogLevel: return SetLogLevel(params, count);
    case ids::Cmd_Connect:
        // Admission lets every command through when ready, so this is what refuses a second
        // connect on a connected panel.
        if (state != AsState(q2state::kDisconnected)) return fpd::kStateError;
        return StartTask(cmd, kMsgConnect);
    case ids::Cmd_Sleep: {
        // Registered first; its start message leaves once the command lock is
        // released, so the line comes between the two.
        const int32_t mode = Attr(ids::Cfg_DetectorSleepMode);
        // Only the exact deep value selects deep sleep; any other setting gives the ordinary one.
        const int32_t registered = StartTask(cmd, mode == ids::Enm_DetectorSleepMode_Deep ? kMsgDeepSleep : kMsgSleep);
        if (CLog* log = m_host.GateLog()) log->debug("CDetectorQ2::Sleep Mode Selection: %d", mode);
        return registered;
    }
    case ids::Cmd_Wakeup:
        if (state != AsState(q2state::kSleeping) && state != AsState(q2state::kDeepSleep)) return fpd::kStateError;
        // Without the deepSleep hook the panel is taken to be in ordinary sleep, so kMsgWakeup is
        // sent.
        return StartTask(cmd, m_hooks.deepSleep && m_hooks.deepSleep() ? kMsgDeepWakeup : kMsgWakeup);
    case ids::Cmd_SetCorrectOption: return SetCorrectOption(params, count);
    case ids::Cmd_SetCaliSubset: return SetCaliSubset(params, count);
    case ids::Cmd_Reset:
        // Stored before registration, so the value is in place when the start message is handled;
        // it also stays if the task is refused.
        m_requests.currentCommand.store(cmd);
        return StartTask(cmd, kMsgReset);
    case ids::Cmd_Clear:
    case ids::Cmd_ClearAcq:
    case ids::Cmd_Acq2:
    case ids::Cmd_StartAcq:
    case ids::Cmd_StopAcq:
    case ids::Cmd_ForceSingleAcq:
    case ids::Cmd_ForceContinuousAcq:
    case ids::Cmd_ForceDarkContinuousAcq:
    case ids::Cmd_SyncStart:
    case ids::Cmd_SyncCancel:
    case ids::Cmd_SyncAcq:
    case ids::Cmd_AecPreExp: return Acquisition(cmd, params, count, state);
    case ids::Cmd_ProhibOutExp:
    case ids::Cmd_EnableOutExp:
    case ids::Cmd_StartAutoCleanup:
    case ids::Cmd_StopAutoCleanup: return OutExposure(cmd, state);
    case ids::Cmd_EnterStitchingFlow:
    case ids::Cmd_StitchingAcqOnce:
    case ids::Cmd_QuitStitchingFlow:
    case ids::Cmd_RetrieveFreshStitchingImages:
    case ids::Cmd_RetrieveFreshImages: return Stitching(cmd, params, count, state);
    case ids::Cmd_WriteUserROM:
    case ids::Cmd_WriteUserRAM:
    case ids::Cmd_WriteFactoryROM:
    case ids::Cmd_Recover:
    case ids::Cmd_WriteWifiSettings: return Configuration(cmd);
    case ids::Cmd_UpdateFirmware:
    case ids::Cmd_UploadDetectorLog:
    case ids::Cmd_DownloadCaliFile:
    case ids::Cmd_UploadCaliFile:
    case ids::Cmd_SelectCaliFile:
    case ids::Cmd_QueryHwCaliTemplateList: return Transfer(cmd, params, count);
    case ids::Cmd_WriteShockThreshold:
    case ids::Cmd_SetTimeByDiff:
    case ids::Cmd_UploadHistoricalImages:
    case ids::Cmd_StopUploadingHistoricalImages:
    case ids::Cmd_GetImageByImageID: return Service(cmd, params, count, state);
    case ids::Cmd_WriteCustomROM: return WriteCustomRom(params, count);
    case ids::Cmd_OffsetGeneration:
    case ids::Cmd_GainInit:
    case ids::Cmd_DefectInit:
    case ids::Cmd_GridInit: return TemplateInit(cmd);
    case ids::Cmd_ApplyDefectCorrection: return ApplyDefectCorrection(params, count);
    // Commands not listed above end here as well, and Calibration answers kNotFound for those it
    // does not know either.
    default: return Calibration(cmd, params, count);
    }
}

// ---------------------------------------------------------------------------
// Shared steps

int32_t CQ2CommandGate::StartTask(int32_t cmd, uint32_t message)
{
    // The false flag says that the message carries no data, which is different from carrying the
    // value 0.
    return m_host.StartTask(cmd, Q2TaskStart{message, false, 0, 0});
}

int32_t CQ2CommandGate::StartTaskWithData(int32_t cmd, uint32_t message, uint32_t data)
{
    // Marks the data as present even when it is 0, so RetrieveFreshImages with argument 0 still
    // delivers a value.
    return m_host.StartTask(cmd, Q2TaskStart{message, true, data, 0});
}

int32_t CQ2CommandGate::Register(int32_t cmd)
{
    // The run starts with what its acquisition mode posts when it enters.
    return m_host.StartTask(cmd, Q2TaskStart{});
}

// An unset hook counts as an idle composer, so the commands that ask are then not held back.
bool CQ2CommandGate::ComposerBusy() { return m_hooks.composerIdle && !m_hooks.composerIdle(); }

// Applies the same two conditions as CQ2Capabilities::IsAcq2Mode with the inner flow allowed, but
// compares the inner sub-flow with 0 directly. A change to what counts as the Acq2 flow has to be
// made in both places.
bool CQ2CommandGate::IsAcq2Capture()
{
    const int32_t trigger = Attr(ids::Attr_UROM_TriggerMode);
    if (Attr(ids::Attr_UROM_PrepCapMode) == ids::Enm_PrepCapMode_Acq2 && trigger == ids::Enm_TriggerMode_Prep)
        return true;
    return trigger == ids::Enm_TriggerMode_Inner && Attr(ids::Attr_UROM_InnerSubFlow) == 0 &&
           InFamily(Q2Family::kAcq2InInnerClear, Attr(ids::Attr_UROM_ProductNo));
}

// Tests membership of the kOutExposureControl family, using the configured product number and not
// the one in the user ROM.
bool CQ2CommandGate::IsProduct45() { return InFamily(Q2Family::kOutExposureControl, Attr(ids::Cfg_ProductNo)); }

int32_t CQ2CommandGate::ModeKind() { return m_host.AcqModeKind(); }

int32_t CQ2CommandGate::Attr(int32_t id) { return m_host.ReadAttrInt(id); }

void CQ2CommandGate::WarnAcq2PrepCap()
{
    if (CLog* log = m_host.GateLog()) log->warn("Task can not be execute while capture PrepCapMode is 'Acq2'");
}

// ---------------------------------------------------------------------------
// Commands that complete at once or set up their task

int32_t CQ2CommandGate::SetLogLevel(FpdParam* params, int32_t count)
{
    const int32_t level = IntParam(params, count, 0);
    // The cast folds both bounds into one comparison: -1 becomes 4294967295 and is refused just as
    // 5 is.
    if (static_cast<uint32_t>(level) > kLogLevelMax) return fpd::kInvalidParamValue;
    if (CLog* log = m_host.GateLog()) log->SetPriority(level);
    m_host.WriteAttrInt(ids::Cfg_LogLevel, level);
    // The attribute is written before the plug-ins are told, and each plug-in may be absent, in
    // which case the level is still kept in Cfg_LogLevel.
    if (IFpdCalibration* calibration = m_host.CalibrationPlugin()) calibration->SetLogLevel(level);
    if (IFpdConnection* connection = m_host.ConnectionPlugin()) connection->SetLogLevel(level);
    return fpd::kOk;
}

// Checks the option's bit combination first, then the composer and the running mode, and only then
// stores the request. A refusal by one of these checks therefore leaves the earlier requested
// option in place.
int32_t CQ2CommandGate::SetCorrectOption(FpdParam* params, int32_t count)
{
    const uint32_t option = static_cast<uint32_t>(IntParam(params, count, 0));
    // The mask covers bits 0, 1 and 17. In continuous exposure mode one of them is enough for a
    // refusal: 0x20000 fails here, while 0x4 goes on to the next checks.
    if (m_host.IsExpModeContinuous() && (option & 0x20003u) != 0) return fpd::kInvalidParamValue;
    if (ComposerBusy()) return fpd::kStateError;
    // The option stays fixed while a defect template run is the installed mode.
    if (ModeKind() == kModeDefectTemplate) return fpd::kStateError;
    // With bit 24 set, the option needs at least one bit from each of three groups: 0, 1, 16 or
    // 17, then 2 or 18, then 4 or 20. For example, 0x1000015 has bits 0, 2 and 4 and meets all
    // three, while 0x1000005 lacks the last and is refused.
    if ((option & kOptionHwPanelTemplates) != 0) {
        if ((option & ids::Enm_CorrectOp_HW_GridRemoval) != 0 || (option & 0x30003u) == 0 || (option & 0x40004u) == 0 ||
            (option & 0x100010u) == 0)
            return fpd::kInvalidParamValue;
    } else if ((option & ids::Enm_CorrectOp_HW_GridRemoval) != 0 || ((option & 0xFFFFu) != 0 && (option >> 16) != 0)) {
        // Without bit 24 the option may use its lower or its upper 16 bits, but not both:
        // 0x00000005 and 0x00050000 pass this half test, 0x00010001 does not. An option of 0
        // passes too.
        return fpd::kInvalidParamValue;
    }
    m_requests.currentCommand.store(ids::Cmd_SetCorrectOption);
    // Kept also when the task is refused.
    m_requests.requestedCorrectOption.store(static_cast<int32_t>(option));
    // A second copy of the same value, stored under its own name; both have to be set together
    // here.
    m_requests.savedCommandOption.store(static_cast<int32_t>(option));
    // The start message is posted after the gate has returned, so what the
    // gate sets once the task is registered is in place for the flow.
    if ((option & kOptionHwPanelTemplates) != 0 && (option & 3u) != 0) {
        // Taken when bit 24 comes with bit 0 or 1, as in 0x1000015. By contrast 0x1150000 meets
        // the three groups through bits 16, 18 and 20, has bits 0 and 1 clear, and goes out below
        // as kMsgSetCorrectOption with the option as its data.
        const int32_t registered = StartTask(ids::Cmd_SetCorrectOption, kMsgHwCorrection);
        // Only a registered task makes the known template details stale; after a refusal they are
        // kept.
        if (registered == fpd::kPending) m_host.ForgetHwTemplateInfo();
        return registered;
    }
    return StartTaskWithData(ids::Cmd_SetCorrectOption, kMsgSetCorrectOption, option);
}

int32_t CQ2CommandGate::SetCaliSubset(FpdParam* params, int32_t count)
{
    // Tested before anything is written, so a busy composer leaves the current subset untouched.
    if (ComposerBusy()) return fpd::kStateError;
    // Kept also when the task is refused.
    m_host.WriteAttrText(ids::Attr_CurrentSubset, TextParam(params, count, 0));
    m_requests.currentCommand.store(ids::Cmd_SetCaliSubset);
    const int32_t registered = StartTask(ids::Cmd_SetCaliSubset, kMsgSetCaliSubset);
    // As with the correction option, the template details are dropped only once the change is
    // really under way.
    if (registered == fpd::kPending) m_host.ForgetHwTemplateInfo();
    return registered;
}

// ---------------------------------------------------------------------------
// Acquisitions

int32_t CQ2CommandGate::Acquisition(int32_t cmd, FpdParam* params, int32_t count, int32_t state)
{
    // The trigger mode and PrepCapMode are read once here, so the cases below that use these
    // locals judge the same values.
    const int32_t trigger = Attr(ids::Attr_UROM_TriggerMode);
    const bool prepCapAcq2 = Attr(ids::Attr_UROM_PrepCapMode) == ids::Enm_PrepCapMode_Acq2;
    // A free-sync panel outside sub-flow 4 takes no clear acquisition while
    // a gain template is made.
    const bool freeSyncGainRun = trigger == ids::Enm_TriggerMode_FreeSync &&
                                 Attr(ids::Attr_UROM_FreesyncSubFlow) != ids::Enm_FreesyncSubFlow_4 &&
                                 ModeKind() == kModeGainTemplate;
    switch (cmd) {
    case ids::Cmd_Clear:
        // Every free-sync panel is refused a plain clear, whereas ClearAcq below is refused only
        // during a gain template run outside sub-flow 4.
        if (IsAcq2Capture() || trigger == ids::Enm_TriggerMode_FreeSync) return fpd::kDetNotSupportedInMode;
        return StartTask(cmd, kMsgClear);
    case ids::Cmd_ClearAcq:
        if (freeSyncGainRun || IsAcq2Capture()) return fpd::kDetNotSupportedInMode;
        return StartTask(cmd, kMsgClearAcq);
    case ids::Cmd_Acq2:
        // Both conditions are needed: the panel must be in the Acq2 flow and have its self-capture
        // setting at 1.
        if (!IsAcq2Capture() || Attr(ids::Attr_UROM_SelfCapEnable) != 1) return fpd::kDetNotSupportedInMode;
        return StartTask(cmd, kMsgAcq2);
    case ids::Cmd_StartAcq:
        if (ModeKind() == kModeGridTemplate && m_host.IsExpModeContinuous())
            if (CLog* log = m_host.GateLog())
                log->debug("CDetectorQ2::ExpMode_Continous not support do generate grid template.");
        // Continuous exposure mode skips the trigger test altogether. An outer trigger is
        // therefore refused in other exposure modes but accepted here in the continuous one.
        if (Attr(ids::Attr_UROM_ExpMode) != ids::Enm_ExpMode_Continous &&
            IsOneOf(trigger, {ids::Enm_TriggerMode_Outer, ids::Enm_TriggerMode_Prep, ids::Enm_TriggerMode_Service,
                              ids::Enm_TriggerMode_FreeSync}))
            return fpd::kDetNotSupportedInMode;
        // Reached only after the trigger test, so the result depends on the order. With
        // PrepCapMode Acq2 and no continuous exposure, a Prep trigger gives kDetNotSupportedInMode
        // and a soft trigger gives kPreconditionFailed.
        if (prepCapAcq2) {
            WarnAcq2PrepCap();
            return fpd::kPreconditionFailed;
        }
        return StartTask(cmd, kMsgStartAcq);
    case ids::Cmd_StopAcq:
        // A stop that is already the current task is not started a second time, and without a
        // connection there is nothing to stop.
        if (state == AsState(q2state::kDisconnected) || Attr(ids::Attr_CurrentTask) == ids::Cmd_StopAcq) return fpd::kStateError;
        return StartTask(cmd, kMsgStopAcquisition);
    case ids::Cmd_ForceSingleAcq:
        // An inner trigger is refused only in its cycle sub-flow; the other inner sub-flows go on
        // to the PrepCapMode test.
        if (trigger == ids::Enm_TriggerMode_FreeSync ||
            (trigger == ids::Enm_TriggerMode_Inner &&
             Attr(ids::Attr_UROM_InnerSubFlow) == ids::Enm_InnerSubFlow_CycleAcq))
            return fpd::kDetNotSupportedInMode;
        if (prepCapAcq2) {
            WarnAcq2PrepCap();
            return fpd::kPreconditionFailed;
        }
        return StartTask(cmd, kMsgForceSingleAcq);
    case ids::Cmd_ForceContinuousAcq:
        if (trigger == ids::Enm_TriggerMode_FreeSync) return fpd::kDetNotSupportedInMode;
        // The start message has no room for the frame count, so it is stored before the task is
        // registered. A missing parameter is left to IntParam.
        m_requests.requestedFrames.store(IntParam(params, count, 0));
        return StartTask(cmd, kMsgForceContinuousAcq);
    case ids::Cmd_ForceDarkContinuousAcq:
        // The reverse of the usual check: this command exists only for continuous exposure. It
        // shares kMsgStartAcq with Cmd_StartAcq, so the message alone does not tell the two apart.
        if (Attr(ids::Attr_UROM_ExpMode) != ids::Enm_ExpMode_Continous) return fpd::kDetNotSupportedInMode;
        m_requests.requestedFrames.store(IntParam(params, count, 0));
        return StartTask(cmd, kMsgStartAcq);
    case ids::Cmd_SyncStart:
        // The Acq2 prep combination is tested before the family refusal below; otherwise the
        // products of the out-exposure family could never reach kMsgSyncboxStart from this
        // command.
        if ((IsProduct45() || InFamily(Q2Family::kSyncbox, Attr(ids::Cfg_ProductNo))) && prepCapAcq2 &&
            trigger == ids::Enm_TriggerMode_Prep)
            return StartTask(cmd, kMsgSyncboxStart);
        if (IsProduct45()) return fpd::kDetNotSupportedInMode;
        // In the stitching state the command succeeds without a task: the result is kOk, not
        // kPending, and nothing is registered.
        if (state == AsState(q2state::kStitching)) return fpd::kOk;
        // Cmd_SyncCancel looks for this value when the machine is ready, so it has to be stored
        // for the cancel to be accepted.
        m_requests.currentCommand.store(ids::Cmd_SyncStart);
        return StartTask(cmd, kMsgSyncStart);
    case ids::Cmd_SyncCancel:
        // Mirrors the start: the out-exposure family has a cancel only in the Acq2 prep
        // combination, where it becomes a disable of the out exposure.
        if (IsProduct45() && prepCapAcq2 && trigger == ids::Enm_TriggerMode_Prep) return StartTask(cmd, kMsgOutExpDisable);
        if (IsProduct45()) return fpd::kDetNotSupportedInMode;
        if (state == AsState(q2state::kStitching)) return fpd::kOk;
        // When ready, there is something to cancel only if the last recorded command was a sync
        // start. In other admitted states the cancel goes through without this test.
        if (state == AsState(q2state::kReady) && m_requests.currentCommand.load() != ids::Cmd_SyncStart) return fpd::kStateError;
        return StartTask(cmd, kMsgSyncCancel);
    case ids::Cmd_SyncAcq:
        // One command, three flows: the Acq2 message in the Acq2 flow, a stitching exposure while
        // stitching, and otherwise a clear acquisition. The Acq2 flow is tested first, so it wins
        // over the other two.
        if (IsAcq2Capture()) {
            if (Attr(ids::Attr_UROM_SelfCapEnable) != 1) return fpd::kDetNotSupportedInMode;
            return StartTask(cmd, kMsgAcq2);
        }
        if (IsProduct45() || freeSyncGainRun) return fpd::kDetNotSupportedInMode;
        if (state == AsState(q2state::kStitching)) {
            // The exposure window comes from the configured delay, as this command reads no window
            // parameter. Unlike StitchingAcqOnce, a window of 0 still starts the exposure variant.
            m_requests.stitchExpWindow.store(Attr(ids::Cfg_ClearAcqParam_DelayTime));
            return StartTask(cmd, kMsgStitchingExposure);
        }
        if (prepCapAcq2) {
            WarnAcq2PrepCap();
            return fpd::kPreconditionFailed;
        }
        return StartTask(cmd, kMsgClearAcq);
    case ids::Cmd_AecPreExp:
        // A product without this function gets kNotFound, as if the command did not exist; a
        // suitable product in the wrong mode gets kDetNotSupportedInMode.
        if (!InFamily(Q2Family::kAecPreExposure, Attr(ids::Attr_UROM_ProductNo))) return fpd::kNotFound;
        if (!prepCapAcq2 || trigger != ids::Enm_TriggerMode_Prep || Attr(ids::Attr_UROM_SelfCapEnable) != 1)
            return fpd::kDetNotSupportedInMode;
        return StartTask(cmd, kMsgAecPreExp);
    default: return fpd::kNotFound;
    }
}

// Serves two sets of products. Outside the out-exposure family, prohibit and enable go straight to
// their own messages; inside it they become the disable and enable messages and depend on the
// host's enabled and pending flags.
int32_t CQ2CommandGate::OutExposure(int32_t cmd, int32_t /*state*/)
{
    const bool enabled = m_host.OutExpEnabled();
    const bool pending = m_host.OutExpPending();
    switch (cmd) {
    case ids::Cmd_ProhibOutExp:
        if (!IsProduct45()) return StartTask(cmd, kMsgProhibOutExp);
        // Disabling needs an enabled out exposure with nothing pending, whereas enabling below
        // does not look at the pending flag.
        if (!enabled || pending) return fpd::kStateError;
        return StartTask(cmd, kMsgOutExpDisable);
    case ids::Cmd_EnableOutExp:
        if (!IsProduct45()) return StartTask(cmd, kMsgEnableOutExp);
        if (!enabled) return fpd::kStateError;
        return StartTask(cmd, kMsgOutExpEnable);
    case ids::Cmd_StartAutoCleanup:
        // The two cleanup commands make no family test; the enabled flag alone decides whether
        // they are available at all.
        if (!enabled) return fpd::kStateError;
        return StartTask(cmd, kMsgSyncboxStart);
    case ids::Cmd_StopAutoCleanup:
        if (!enabled || pending) return fpd::kStateError;
        // Stopping the cleanup sends the same message as prohibiting the out exposure in the
        // family, and so carries the same two conditions.
        return StartTask(cmd, kMsgOutExpDisable);
    default: return fpd::kNotFound;
    }
}

// ---------------------------------------------------------------------------
// Stitching

int32_t CQ2CommandGate::Stitching(int32_t cmd, FpdParam* params, int32_t count, int32_t state)
{
    switch (cmd) {
    case ids::Cmd_EnterStitchingFlow: {
        const int32_t product = Attr(ids::Attr_UROM_ProductNo);
        const bool postOffset =
            (static_cast<uint32_t>(Attr(ids::Attr_CurrentCorrectOption)) & ids::Enm_CorrectOp_HW_PostOffset) != 0;
        // The order decides the error: a product that needs the hardware post-offset and lacks it
        // gets kPreconditionFailed before the stitching family is looked at.
        if (InFamily(Q2Family::kStitchingNeedsPostOffset, product) && !postOffset) return fpd::kPreconditionFailed;
        if (!InFamily(Q2Family::kStitching, product)) return fpd::kNotFound;
        if (Attr(ids::Attr_UROM_TriggerMode) != ids::Enm_TriggerMode_Soft) return fpd::kDetNotSupportedInMode;
        // The five settings are stored only after every check has passed, so a refused entry
        // leaves those of the previous one in place. They have to be complete before the task is
        // registered.
        m_requests.stitchTimeout.store(IntParam(params, count, 0));
        m_requests.stitchMemoryCycles.store(IntParam(params, count, 1));
        m_requests.stitchPreview.store(IntParam(params, count, 2));
        m_requests.stitchStorage.store(IntParam(params, count, 3));
        // For products of this family the offset mode follows the current correction option, 1
        // with hardware post-offset and 0 without, and the fifth parameter is ignored.
        m_requests.stitchOffsetMode.store(InFamily(Q2Family::kStitchingOffsetFromOption, product)
                                              ? (postOffset ? 1 : 0)
                                              : IntParam(params, count, 4));
        return StartTask(cmd, kMsgEnterStitching);
    }
    case ids::Cmd_StitchingAcqOnce: {
        // Needed although the gate has admitted the command, because admission also lets every
        // command in when the machine is ready.
        if (state != AsState(q2state::kStitching)) return fpd::kStateError;
        const int32_t window = IntParam(params, count, 0);
        m_requests.stitchExpWindow.store(window);
        // A window of 0 means a single acquisition without an exposure window; a value such as 500
        // starts the exposure variant, with the window left in m_requests.
        return StartTask(cmd, window != 0 ? kMsgStitchingExposure : kMsgStitchingSingleAcq);
    }
    case ids::Cmd_QuitStitchingFlow: return StartTask(cmd, kMsgQuitStitching);
    case ids::Cmd_RetrieveFreshStitchingImages:
    case ids::Cmd_RetrieveFreshImages:
        // Both retrieve commands share one message and pass their first parameter as its data, so
        // the number is not kept in m_requests.
        return StartTaskWithData(cmd, kMsgRetrieveFreshImages, static_cast<uint32_t>(IntParam(params, count, 0)));
    default: return fpd::kNotFound;
    }
}

// ---------------------------------------------------------------------------
// The panel's configuration

int32_t CQ2CommandGate::Configuration(int32_t cmd)
{
    switch (cmd) {
    case ids::Cmd_WriteUserROM:
    case ids::Cmd_WriteUserRAM: {
        // A busy composer refuses before the conflict check, so the values the caller has written
        // stay in the write copy and the command can be repeated.
        if (ComposerBusy()) return fpd::kStateError;
        // The hook returns 0 for no conflict and otherwise the error to report; without the hook
        // no conflict is assumed.
        if (const int32_t conflict = m_hooks.userRomConflict ? m_hooks.userRomConflict() : 0; conflict != 0) {
            // On a conflict the write copy is put back, so the refused values are not picked up by
            // a later write.
            m_host.RevertUserRomWriteCopy();
            return conflict;
        }
        m_requests.currentCommand.store(cmd);
        // The two commands share every check and differ only in the message.
        return StartTask(cmd, cmd == ids::Cmd_WriteUserROM ? kMsgWriteUserRom : kMsgWriteUserRam);
    }
    case ids::Cmd_WriteFactoryROM: {
        // Here an unset hook refuses, unlike the conflict hooks: without proof that the factory
        // ROM has been read, it is not written.
        if (!(m_hooks.factoryRomRead && m_hooks.factoryRomRead())) {
            m_host.RevertUserRomWriteCopy();
            return fpd::kPreconditionFailed;
        }
        if (const int32_t conflict = m_hooks.factoryRomConflict ? m_hooks.factoryRomConflict() : 0; conflict != 0) {
            // Both refusals of this command revert the write copy, like a user ROM conflict does.
            m_host.RevertUserRomWriteCopy();
            return conflict;
        }
        return StartTask(cmd, kMsgWriteFactoryRom);
    }
    case ids::Cmd_Recover:
        if (ComposerBusy()) return fpd::kStateError;
        return StartTask(cmd, kMsgRecover);
    case ids::Cmd_WriteWifiSettings:
        if (ComposerBusy()) return fpd::kStateError;
        // Without the hook the settings count as valid; with it, invalid settings are refused but
        // the write copy is not reverted here.
        if (m_hooks.wifiSettingsValid && !m_hooks.wifiSettingsValid()) return fpd::kInvalidParamValue;
        return StartTask(cmd, kMsgWriteWifiSettings);
    default: return fpd::kNotFound;
    }
}

// ---------------------------------------------------------------------------
// File transfers

int32_t CQ2CommandGate::Transfer(int32_t cmd, FpdParam* params, int32_t count)
{
    switch (cmd) {
    case ids::Cmd_UpdateFirmware:
        // Checked before the request is filled in, so a refusal leaves the path and type of an
        // earlier transfer unchanged.
        if (Attr(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_FreeSync) return fpd::kPreconditionFailed;
        m_requests.transferDeviceType.store(IntParam(params, count, 0));
        m_requests.transferPath = TextParam(params, count, 1);
        // The file type is fixed by the command; the first parameter is the device type, not the
        // file type.
        m_requests.transferFileType.store(ids::Enm_File_Firmware);
        return StartTask(cmd, kMsgUpdateFirmware);
    case ids::Cmd_UploadDetectorLog: {
        // The name is appended without a separator, so a work directory of C:/data/ gives
        // C:/data/DetectorLog.bz2 and the attribute has to end in its separator.
        m_requests.transferPath = m_host.ReadAttrText(ids::Attr_WorkDir) + "DetectorLog.bz2";
        return StartTask(cmd, kMsgUploadDetectorLog);
    }
    case ids::Cmd_DownloadCaliFile:
        // The type, index, path and description are all set before the task is registered, since
        // the start message carries none of them.
        m_requests.transferFileType.store(IntParam(params, count, 0));
        m_requests.transferMapIndex.store(IntParam(params, count, 1));
        m_requests.transferPath = TextParam(params, count, 2);
        m_requests.transferDesc = TextParam(params, count, 3);
        return StartTask(cmd, kMsgDownloadCaliFile);
    case ids::Cmd_UploadCaliFile: {
        const int32_t type = IntParam(params, count, 0);
        m_requests.transferFileType.store(type);
        m_requests.transferMapIndex.store(IntParam(params, count, 1));
        m_requests.transferPath = TextParam(params, count, 2);
        m_requests.currentCommand.store(cmd);
        // A defect file is uploaded through the hardware correction flow. The command id stored
        // above remains Cmd_UploadCaliFile there, although Cmd_SetCorrectOption can start the same
        // message.
        if (type != ids::Enm_File_Defect) return StartTask(cmd, kMsgUploadCaliFile);
        const int32_t registered = StartTask(cmd, kMsgHwCorrection);
        // Only the defect path drops the template details, and only once its task is registered.
        if (registered == fpd::kPending) m_host.ForgetHwTemplateInfo();
        return registered;
    }
    case ids::Cmd_SelectCaliFile:
        m_requests.transferFileType.store(IntParam(params, count, 0));
        m_requests.transferMapIndex.store(IntParam(params, count, 1));
        m_requests.currentCommand.store(cmd);
        return StartTask(cmd, kMsgSelectCaliFile);
    case ids::Cmd_QueryHwCaliTemplateList:
        m_requests.transferFileType.store(IntParam(params, count, 0));
        return StartTask(cmd, kMsgQueryHwTemplateList);
    default: return fpd::kNotFound;
    }
}

// ---------------------------------------------------------------------------
// Panel services

int32_t CQ2CommandGate::Service(int32_t cmd, FpdParam* params, int32_t count, int32_t state)
{
    switch (cmd) {
    case ids::Cmd_WriteShockThreshold: {
        // A, B to A, B, C to B, C, D to C.
        for (size_t i = 0; i < m_requests.shockThresholds.size(); ++i)
            m_requests.shockThresholds[i].store(
                static_cast<uint16_t>(IntParam(params, count, static_cast<int32_t>(i))));
        const int32_t a = IntParam(params, count, 0);
        const int32_t b = IntParam(params, count, 2);
        const int32_t c = IntParam(params, count, 4);
        // The levels at positions 0, 2 and 4 must fall strictly: 300, 200, 100 pass, while 300,
        // 200, 200 are refused. The return levels at the odd positions are not compared.
        if (b >= a || c >= b) return fpd::kInvalidParamValue;
        return StartTask(cmd, kMsgWriteShockThreshold);
    }
    case ids::Cmd_SetTimeByDiff:
        // The offset waits in m_requests, because the message is started without data.
        m_requests.clockOffsetSec.store(IntParam(params, count, 0));
        return StartTask(cmd, kMsgSetTimeByDiff);
    case ids::Cmd_UploadHistoricalImages:
        // The type and the count of uploaded files are reset first, so the new run does not
        // continue from the figures of an earlier one.
        m_requests.transferFileType.store(0);
        m_requests.uploadedFiles.store(0);
        m_requests.uploadFirst.store(IntParam(params, count, 0));
        m_requests.uploadLast.store(IntParam(params, count, 1));
        return StartTask(cmd, kMsgUploadHistoricalImages);
    case ids::Cmd_StopUploadingHistoricalImages:
        // Ready means that no upload is running, and since admission lets every command in at that
        // point, the refusal has to be made here.
        if (state == AsState(q2state::kReady)) return fpd::kStateError;
        return StartTask(cmd, kMsgStopUploadingImages);
    case ids::Cmd_GetImageByImageID: {
        const int32_t imageId = IntParam(params, count, 0);
        // An id of 0 is no valid image, and a missing first parameter is judged by whatever
        // IntParam gives for it.
        if (imageId == 0) return fpd::kInvalidParamValue;
        const int32_t registered = StartTask(cmd, kMsgQueryImageList);
        // Set only for a registered task, so a refused request does not replace the id that a
        // running search is looking for.
        if (registered == fpd::kPending) m_host.SetSearchedImageId(imageId);
        return registered;
    }
    default: return fpd::kNotFound;
    }
}

// Takes exactly two blocks of 512 bytes, the data and then the mask, and copies both. The caller's
// buffers need to last only until this call returns.
int32_t CQ2CommandGate::WriteCustomRom(FpdParam* params, int32_t count)
{
    const auto isBlock = [&](int32_t i) {
        return params[i].kind == FpdParamKind_Block && params[i].block != nullptr &&
               params[i].blockLength == static_cast<int32_t>(kCustomRomBlock);
    };
    // The count and null tests come first, because isBlock reads the array; the short circuit
    // keeps it from being entered for a null array or a wrong count.
    if (count != 2 || params == nullptr || !isBlock(0) || !isBlock(1)) return fpd::kInvalidParamValue;
    // The arrays are created on first use and kept, so later writes overwrite them in place.
    if (!m_requests.customRomData) m_requests.customRomData = std::make_unique<std::array<uint8_t, 512>>();
    if (!m_requests.customRomMask) m_requests.customRomMask = std::make_unique<std::array<uint8_t, 512>>();
    // By value: the packed record holds the pointer at an unaligned offset.
    const void* const data = params[0].block;
    const void* const mask = params[1].block;
    // The copies are made before registration, so both blocks are complete when the start message
    // is handled.
    std::memcpy(m_requests.customRomData->data(), data, kCustomRomBlock);
    std::memcpy(m_requests.customRomMask->data(), mask, kCustomRomBlock);
    return StartTask(ids::Cmd_WriteCustomROM, kMsgWriteCustomRom);
}

// ---------------------------------------------------------------------------
// Calibration templates

int32_t CQ2CommandGate::TemplateInit(int32_t cmd)
{
    // Selects between two ways of running: continuous exposure starts a dynamic flow by message,
    // while other modes register a task without a message and install a template mode.
    const bool continuous = m_host.IsExpModeContinuous();
    // Installs the template mode of a registered run.
    const auto install = [&](int32_t registered, int32_t kind) {
        // A refused run must not replace the installed acquisition mode, so the mode is built and
        // installed only for kPending.
        if (registered == fpd::kPending && m_hooks.makeTemplateMode)
            m_host.InstallAcqMode(m_hooks.makeTemplateMode(kind));
        return registered;
    };
    // Enough disk for the run's images and memory for the plug-in.
    const auto hostResources = [&](uint32_t diskMB) {
        uint32_t freeDisk = 0;
        // An unset or failing hook counts as no space. The limits are inclusive: with 1500 MiB
        // free a gain run passes its 500 and a defect run fails its 2000, and exactly 500 is
        // enough for gain.
        if (!(m_hooks.freeDiskMB && m_hooks.freeDiskMB(freeDisk)) || freeDisk < diskMB) return fpd::kNoDiskSpace;
        // Asked only after the disk check, so when both are short the caller sees kNoDiskSpace.
        if (!m_hooks.freeMemoryMB || m_hooks.freeMemoryMB() < kTemplateMemoryMB) return fpd::kNoMemory;
        return fpd::kOk;
    };
    // A refused run leaves the transaction as it was.
    const auto startTransaction = [&](int32_t registered, int32_t transaction) {
        if (registered == fpd::kPending) m_host.WriteAttrInt(ids::Attr_CurrentTransaction, transaction);
        return registered;
    };

    switch (cmd) {
    case ids::Cmd_OffsetGeneration:
        // The continuous run is started without the composer check and the free-sync refusal,
        // which apply only to the template mode below.
        if (continuous) {
            m_host.MarkBusy();
            m_requests.currentCommand.store(cmd);
            // Registering makes it the current task; a refused run must not.
            return StartTask(cmd, kMsgDynamicOffset);
        }
        if (Attr(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_FreeSync &&
            IsOneOf(Attr(ids::Attr_UROM_FreesyncSubFlow), {ids::Enm_FreesyncSubFlow_3, ids::Enm_FreesyncSubFlow_4}))
            return fpd::kNotFound;
        // The template commands report a busy composer with their own code, not the kStateError
        // that the configuration commands use.
        if (ComposerBusy()) return fpd::kDetLastImageNotSent;
        m_host.MarkBusy();
        m_requests.currentCommand.store(cmd);
        // The arguments are evaluated first, so the task is registered before install decides on
        // the mode.
        return install(Register(cmd), kModeOffsetTemplate);
    case ids::Cmd_GainInit:
    case ids::Cmd_DefectInit: {
        const bool gain = cmd == ids::Cmd_GainInit;
        const int32_t transaction = gain ? ids::Enm_Transaction_GainGen : ids::Enm_Transaction_DefectGen;
        if (continuous) {
            // The resources are checked before the host is marked busy, so a shortage leaves no
            // trace of the attempt.
            if (const int32_t r = hostResources(gain ? kGainDiskMB : kDefectDiskMB); r != fpd::kOk) return r;
            m_host.MarkBusy();
            // Gain and defect share one message, and its data tells the flow which of the two to
            // run.
            return startTransaction(StartTaskWithData(cmd, kMsgDynamicInit, gain ? kDynamicInitGain : kDynamicInitDefect),
                                    transaction);
        }
        if (ComposerBusy()) return fpd::kDetLastImageNotSent;
        m_requests.currentCommand.store(cmd);
        // Works from the inside out: register, then record the transaction, then install the mode.
        // startTransaction returns the registration result unchanged, so both later steps see the
        // same kPending or error.
        return install(startTransaction(Register(cmd), transaction), gain ? kModeGainTemplate : kModeDefectTemplate);
    }
    case ids::Cmd_GridInit:
        if (continuous) {
            if (CLog* log = m_host.GateLog())
                log->debug("CDetectorQ2::ExpMode_Continous not support do generate grid template.");
            return fpd::kDetNotSupportedInMode;
        }
        if (ComposerBusy()) return fpd::kDetLastImageNotSent;
        m_host.MarkBusy();
        m_requests.currentCommand.store(cmd);
        return install(Register(cmd), kModeGridTemplate);
    default: return fpd::kNotFound;
    }
}

// The last group in line. Its work is mostly done by hooks at once, and an unset hook answers
// kNotFound, the same as an unknown command.
int32_t CQ2CommandGate::Calibration(int32_t cmd, FpdParam* params, int32_t count)
{
    const bool continuous = m_host.IsExpModeContinuous();
    const Q2GateHooks& gate = m_hooks;
    switch (cmd) {
    case ids::Cmd_GainSelectCurrent:
        // Selecting the current image belongs to the template modes, while the select-all commands
        // below belong to continuous exposure; each is unknown in the other mode.
        if (continuous) return fpd::kNotFound;
        return gate.selectGainImage ? gate.selectGainImage(IntParam(params, count, 0), IntParam(params, count, 1))
                                    : fpd::kNotFound;
    case ids::Cmd_GainSelectAll:
    case ids::Cmd_DefectSelectAll: {
        if (!continuous) return fpd::kNotFound;
        const int32_t index = IntParam(params, count, 0);
        m_requests.selectedImageIndex.store(index);
        // A negative count is raised to 0: -5 is stored as 0 and 8 stays 8. Both values are stored
        // before the hook runs, so it can already find them.
        m_requests.requestedFrames.store(std::max(IntParam(params, count, 1), 0));
        return gate.selectImageForCreate ? gate.selectImageForCreate(index) : fpd::kNotFound;
    }
    case ids::Cmd_GainGeneration: return gate.gainGeneration ? gate.gainGeneration() : fpd::kNotFound;
    case ids::Cmd_DefectSelectCurrent:
        if (continuous) return fpd::kNotFound;
        return gate.selectDefectImage ? gate.selectDefectImage(IntParam(params, count, 0)) : fpd::kNotFound;
    case ids::Cmd_DefectGeneration: return gate.defectGeneration ? gate.defectGeneration() : fpd::kNotFound;
    case ids::Cmd_GridGeneration: return gate.gridGeneration ? gate.gridGeneration() : fpd::kNotFound;
    case ids::Cmd_LoadTemporaryDefectFile:
        return m_host.LoadTemporaryDefectFile(TextParam(params, count, 0), IntParam(params, count, 1));
    case ids::Cmd_FinishGenerationProcess: {
        const int32_t kind = ModeKind();
        // The installed mode decides how the run ends, not the exposure setting, so the quit
        // message fits the flow that was started. In a mode that is not a template run there is
        // nothing to finish.
        if (IsOneOf(kind, {kModeGainTemplate, kModeDefectTemplate, kModeGridTemplate}))
            return StartTask(cmd, kMsgQuitTemplateFlow);
        if (IsOneOf(kind, {kModeDynamicGain, kModeDynamicDefect})) return StartTask(cmd, kMsgFinishDynamic);
        return fpd::kStateError;
    }
    default: return fpd::kNotFound;
    }
}

int32_t CQ2CommandGate::ApplyDefectCorrection(FpdParam* params, int32_t count)
{
    // The plug-in pointer is passed on unchecked by the gate, together with the image size as the
    // attributes hold it at this moment.
    return ApplyDefectCorrectionParams(m_host.CalibrationPlugin(), params, count, Attr(ids::Attr_Width),
                                       Attr(ids::Attr_Height));
}

} // namespace q2
