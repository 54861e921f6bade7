// corvo::CDetectorQ2::DoInvoke through the command gate, DoAbort, and the
// failure of a command whose posted message found no row.
#include "drivers/corvo/detector/CorvoGate.h"

#include "catalogue/CatalogueIds.h"
#include "detector/InvokeParams.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/flows/CorvoFlowSet.h"
#include "drivers/corvo/flows/templates/CorvoTemplateFlow.h"
#include "drivers/corvo/modes/CorvoModeKinds.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/proto/CorvoProductFamilies.h"
#include "drivers/q2/common/Q2CalibrationSetup.h"
#include "drivers/shared/gate/GateDispatch.h"
#include "drivers/shared/util/Caught.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrValue.h"
#include "framework/fsm/Fsm.h"
#include "framework/util/OneOf.h"
#include "platform/log/Log.h"

namespace corvo {

using namespace corvomsg;

namespace {

using namespace corvostate;

// The highest level SetLogLevel accepts; the lowest is 0, so 4 passes and 5 is refused.
constexpr int32_t kLogLevelMax = 4;
/// Option bits: the hardware corrections are the low 16 bits.
constexpr uint32_t kHardwareBits = 0xFFFF;
// Both pre-offset corrections in one mask, so a single test catches either the hardware or the
// software one.
constexpr int32_t kPreOffsetBits = ids::Enm_CorrectOp_HW_PreOffset | ids::Enm_CorrectOp_SW_PreOffset;

} // namespace

// ---------------------------------------------------------------------------
// The gate

int32_t CCorvoGate::Invoke(int32_t cmdId, FpdParam* params, int32_t count)
{
    // The state is read once, so admission and the handler judge the same value. The machine may
    // still move on before it takes the posted message; OnFsmNoTransition then fails the command.
    const auto state = static_cast<uint32_t>(m_d.MachineState());
    if (CLog* log = m_d.Log.Get())
        log->debug("CDetectorQ2::Invoke(%d, %dParameters), FSMState:%d", cmdId, count, static_cast<int32_t>(state));
    // The handlers capture params and count by reference, so they must not outlive this call.
    // Admitted has to cope with a null row, which is how a command without one reaches it.
    return drv::DispatchGateRow(
        FindCorvoGateRow(cmdId), drv::MissingRow::kAfterAdmission,
        [&](const CorvoGateRow* row) { return Admitted(row, state); },
        [&](uint32_t message) { return StartTask(cmdId, message); },
        [&] { return Handle(cmdId, params, count, state); });
}

// Ready admits every command, even one without a row. In any other state a row is required, and
// its admit kind decides.
bool CCorvoGate::Admitted(const CorvoGateRow* row, uint32_t state)
{
    if (state == kReady) return true;
    if (row == nullptr) return false;
    switch (row->admit) {
    case CorvoAdmit::kAny: return true;
    // This tests the detector's state attribute, not the machine state passed in, so the machine
    // may be in any state while the detector reports Sleeping.
    case CorvoAdmit::kAnyWhileSleeping: return Attr(ids::Attr_State) == ids::Enm_State_Sleeping;
    case CorvoAdmit::kListed: break;
    }
    // Reached for kListed only: the row names the states besides Ready in which its command may
    // start.
    return drv::AdmittedInListed(row->alsoIn, state);
}

// Takes the commands that need a check, a parameter or another step before their message is
// posted. The result is kPending once a task is started, or the code of a refusal or of a command
// completed on the spot.
int32_t CCorvoGate::Handle(int32_t cmd, FpdParam* params, int32_t count, uint32_t state)
{
    switch (cmd) {
    case ids::Cmd_SetLogLevel: return SetLogLevel(params, count);
    case ids::Cmd_Connect:
        // Admission lets everything through in Ready, so the gate's own check is what refuses a
        // second connect there.
        if (state != kDisconnected) return fpd::kStateError;
        return StartTask(cmd, kMsgConnect);
    case ids::Cmd_Disconnect:
        // The running task stays the current one: what the machine does
        // before it takes the disconnect ends that task as its own, and the
        // disconnect ends what is left of it (DisConnect).
        m_d.Shared().disconnectPending.store(true, std::memory_order_relaxed);
        return StartTaskKeepingCommand(cmd, kMsgDisconnect);
    case ids::Cmd_Wakeup:
        // As with connect, a wakeup in Ready passes admission and is turned down here.
        if (state != kSleeping) return fpd::kStateError;
        return StartTask(cmd, kMsgWakeup);
    case ids::Cmd_SetCorrectOption: return SetCorrectOption(params, count);
    case ids::Cmd_SetCaliSubset:
        // The subset name is written before the message is posted, because the machine may take
        // the message before this thread goes on.
        if (CAttr* subset = m_d.Attribute.GetAt(ids::Attr_CurrentSubset))
            subset->SetString(TextParam(params, count, 0));
        return StartTask(cmd, kMsgSetCaliSubset);
    case ids::Cmd_Reset:
        m_d.Shared().correctionTransaction.store(cmd, std::memory_order_relaxed);
        return StartTask(cmd, kMsgReset);
    case ids::Cmd_Clear:
    case ids::Cmd_ClearAcq:
    case ids::Cmd_Acq2:
    case ids::Cmd_StartAcq:
    case ids::Cmd_ForceSingleAcq:
    case ids::Cmd_ForceContinuousAcq:
    case ids::Cmd_SyncAcq:
    case ids::Cmd_AecPreExp: return Acquisition(cmd, params, count);
    case ids::Cmd_ProhibOutExp:
    case ids::Cmd_EnableOutExp:
    case ids::Cmd_StartAutoCleanup:
    case ids::Cmd_StopAutoCleanup: return OutExposure(cmd);
    case ids::Cmd_SyncStart:
    case ids::Cmd_SyncCancel: return Synchronisation(cmd);
    case ids::Cmd_WriteUserROM:
    case ids::Cmd_WriteUserRAM:
    case ids::Cmd_WriteFactoryROM:
    case ids::Cmd_WriteWifiSettings: return Configuration(cmd);
    case ids::Cmd_UpdateFirmware:
    case ids::Cmd_UploadDetectorLog:
    case ids::Cmd_WriteShockThreshold:
    case ids::Cmd_SetTimeByDiff:
    case ids::Cmd_UploadHistoricalImages:
    case ids::Cmd_StopUploadingHistoricalImages:
    case ids::Cmd_DownloadCaliFile:
    case ids::Cmd_UploadCaliFile:
    case ids::Cmd_SelectCaliFile:
    case ids::Cmd_QueryHwCaliTemplateList:
    case ids::Cmd_PowerOff: return Service(cmd, params, count);
    case ids::Cmd_ApplyDefectCorrection: return ApplyDefectCorrection(params, count);
    // Calibration is the last stop: it answers kNotFound for an id that no group handles.
    default: return Calibration(cmd, params, count);
    }
}

// ---------------------------------------------------------------------------
// Shared steps

int32_t CCorvoGate::StartTask(int32_t cmd, uint32_t message)
{
    // Makes cmd the running command. Commands that act on a task already running skip this step
    // and call StartTaskKeepingCommand directly.
    m_d.Shared().currentCommand.store(cmd, std::memory_order_relaxed);
    return StartTaskKeepingCommand(cmd, message);
}

// Writes the task and posts the message but leaves currentCommand alone, so the running command
// still ends under its own id.
int32_t CCorvoGate::StartTaskKeepingCommand(int32_t cmd, uint32_t message)
{
    // Must precede the post. OnFsmNoTransition fails a command only if Attr_CurrentTask still
    // names it; written later, a quick rejection by the machine would find another value and the
    // command would stay pending.
    m_d.WriteAttrInt(ids::Attr_CurrentTask, cmd);
    m_d.PostForCommand(cmd, message);
    return fpd::kPending;
}

int32_t CCorvoGate::Attr(int32_t id) { return m_d.ReadAttrInt(id); }

int32_t CCorvoGate::ModeKind() { return m_d.Modes().CurrentId(); }

bool CCorvoGate::Acq2Inner() { return m_d.IsAcq2Mode(true); }

int32_t CCorvoGate::RefusePrepCapAcq2()
{
    if (CLog* log = m_d.Log.Get()) log->warn("Task can not be execute while capture PrepCapMode is 'Acq2'");
    return fpd::kPreconditionFailed;
}

// Overwrites the client's pending edits with the user configuration held in userRom, then hands
// the code back so that a caller can refuse and restore in one statement.
int32_t CCorvoGate::RestoreUserRomWrite(int32_t code)
{
    // Held over the whole copy so that no one taking the attribute lock sees a half-restored
    // record.
    CAutoLock lock(m_d.AttrLock());
    m_d.Records().userRomWrite = m_d.Records().userRom;
    return code;
}

// ---------------------------------------------------------------------------
// Commands that complete at once or set up their task

int32_t CCorvoGate::SetLogLevel(FpdParam* params, int32_t count)
{
    const int32_t level = IntParam(params, count, 0);
    // Checked before anything is changed, so a refused level leaves the logger, the attribute and
    // the plugin as they were.
    if (level < 0 || level > kLogLevelMax) return fpd::kInvalidParamValue;
    if (CLog* log = m_d.Log.Get()) log->SetPriority(level);
    m_d.WriteAttrInt(ids::Cfg_LogLevel, level);
    // The calibration plugin is optional; without it the level still applies to the log and the
    // attribute. No task is started, so the command is complete on return.
    if (IFpdCalibration* calibration = m_d.CalibrationPlugin()) calibration->SetLogLevel(level);
    return fpd::kOk;
}

int32_t CCorvoGate::SetCorrectOption(FpdParam* params, int32_t count)
{
    const int32_t option = IntParam(params, count, 0);
    // Unsigned, so that the masks below and the message data treat the top bit as an ordinary bit.
    const auto bits = static_cast<uint32_t>(option);
    // Free sync with sub-flow 3 takes no pre-offset correction, whether in hardware or software;
    // other option bits go on to the checks below.
    if (Attr(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_FreeSync &&
        Attr(ids::Attr_UROM_FreesyncSubFlow) == ids::Enm_FreesyncSubFlow_3 && (option & kPreOffsetBits) != 0)
        return fpd::kDetNotSupportedInMode;
    // Hardware and software corrections cannot be mixed. 0x00010001 has bits in both halves and is
    // refused; 0x00000003 and 0x00010000 pass, and so does 0, which selects none.
    if ((bits & kHardwareBits) != 0 && (bits & ~kHardwareBits) != 0) return fpd::kInvalidParamValue;
    if (corvomode::IsDefectGeneration(ModeKind())) return fpd::kStateError;
    // The steps of StartTask are spelled out because the message carries the option bits.
    // currentCommand is not touched, so a command recorded there stays the current one.
    m_d.Shared().correctionTransaction.store(ids::Cmd_SetCorrectOption, std::memory_order_relaxed);
    m_d.WriteAttrInt(ids::Attr_CurrentTask, ids::Cmd_SetCorrectOption);
    m_d.PostForCommandWithData(ids::Cmd_SetCorrectOption, kMsgSetCorrectOption, bits);
    return fpd::kPending;
}

// ---------------------------------------------------------------------------
// Acquisitions

int32_t CCorvoGate::Acquisition(int32_t cmd, FpdParam* params, int32_t count)
{
    // The frames an acquisition loses are those reported after its start;
    // a refused command leaves the running one's count as it was.
    CorvoSharedState& shared = m_d.Shared();
    // The new baseline is set before the start, since the machine may report frames as soon as the
    // message is posted. With 7 frames dropped so far and an old baseline of 3, the baseline
    // becomes 7 and 3 is kept in case the command is refused.
    const int32_t before = shared.droppedAtAcquisitionStart.exchange(
        shared.droppedFrames.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // The same exchange for failed corrections, with its own old value to put back.
    const int32_t failedBefore = shared.failedCorrectionsAtAcquisitionStart.exchange(
        shared.failedCorrections.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // A frame left open by an acquisition stopped before it ended is not
    // this one's to report.
    if (shared.currentCommand.load(std::memory_order_relaxed) == 0)
        shared.openFrame.store(-1, std::memory_order_relaxed);
    // Has to follow the openFrame step: StartTask stores the new command in currentCommand, after
    // which the test for 0 could no longer tell that nothing was running.
    const int32_t result = StartAcquisition(cmd, params, count);
    // Only an accepted acquisition begins its corrections; a refusal leaves those of a running one
    // undisturbed.
    if (result == fpd::kPending) m_d.BeginAcquisitionCorrections();
    if (result != fpd::kPending) {
        // Puts both baselines back, so the running acquisition goes on counting its losses from
        // its own start.
        shared.droppedAtAcquisitionStart.store(before, std::memory_order_relaxed);
        shared.failedCorrectionsAtAcquisitionStart.store(failedBefore, std::memory_order_relaxed);
    }
    return result;
}

// Checks the trigger mode, the capture settings and the installed mode against the command, then
// posts. Every refusal returns before StartTask, so it leaves the current command and task
// unchanged.
int32_t CCorvoGate::StartAcquisition(int32_t cmd, FpdParam* params, int32_t count)
{
    const int32_t trigger = Attr(ids::Attr_UROM_TriggerMode);
    const bool prepCapAcq2 = Attr(ids::Attr_UROM_PrepCapMode) == ids::Enm_PrepCapMode_Acq2;
    const bool selfCap = Attr(ids::Attr_UROM_SelfCapEnable) == 1;
    const bool freeSync = trigger == ids::Enm_TriggerMode_FreeSync;
    // ClearAcq and SyncAcq are allowed in free sync, except while the gain template mode is
    // installed.
    const bool freeSyncGainRun = freeSync && ModeKind() == corvomode::kGainTemplate;
    switch (cmd) {
    case ids::Cmd_Clear:
        if (freeSync || Acq2Inner()) return fpd::kDetNotSupportedInMode;
        return StartTask(cmd, kMsgClear);
    case ids::Cmd_ClearAcq:
        if (freeSyncGainRun || Acq2Inner()) return fpd::kDetNotSupportedInMode;
        return StartTask(cmd, kMsgClearAcq);
    case ids::Cmd_Acq2:
        // Acq2 needs both the mode and self capture; either one missing gives the same refusal.
        if (!Acq2Inner() || !selfCap) return fpd::kDetNotSupportedInMode;
        return StartTask(cmd, kMsgAcq2);
    case ids::Cmd_StartAcq:
        // StartAcq is refused in these four trigger modes. The Acq2 capture setting is tested
        // afterwards, so with both present the trigger refusal is the one returned.
        if (IsOneOf(trigger, {ids::Enm_TriggerMode_Outer, ids::Enm_TriggerMode_Prep, ids::Enm_TriggerMode_Service,
                              ids::Enm_TriggerMode_FreeSync}))
            return fpd::kDetNotSupportedInMode;
        if (prepCapAcq2) return RefusePrepCapAcq2();
        return StartTask(cmd, kMsgStartAcq);
    case ids::Cmd_ForceSingleAcq:
        if (freeSync) return fpd::kDetNotSupportedInMode;
        if (prepCapAcq2) return RefusePrepCapAcq2();
        return StartTask(cmd, kMsgForceSingleAcq);
    case ids::Cmd_ForceContinuousAcq:
        if (freeSync) return fpd::kDetNotSupportedInMode;
        // Stored after the free sync check and before the post: a refused command does not change
        // the count, and an accepted one has it in place when the machine takes the message.
        m_d.Shared().sequenceFrameCount.store(IntParam(params, count, 0), std::memory_order_relaxed);
        return StartTask(cmd, kMsgForceContinuousAcq);
    case ids::Cmd_SyncAcq:
        // SyncAcq has no message of its own. In Acq2 mode it posts the Acq2 message under the same
        // self capture condition, otherwise the ClearAcq message; the task recorded is still
        // SyncAcq.
        if (Acq2Inner()) {
            if (!selfCap) return fpd::kDetNotSupportedInMode;
            return StartTask(cmd, kMsgAcq2);
        }
        // The family is looked up from the configured product number, whereas AecPreExp below
        // compares the one in the user ROM attributes.
        if (InFamily(CorvoFamily::kNoSyncOutsideAcq2, Attr(ids::Cfg_ProductNo)) || freeSyncGainRun)
            return fpd::kDetNotSupportedInMode;
        if (prepCapAcq2) return RefusePrepCapAcq2();
        return StartTask(cmd, kMsgClearAcq);
    case ids::Cmd_AecPreExp: {
        const int32_t product = Attr(ids::Attr_UROM_ProductNo);
        const auto& accepted = m_d.Build().aecPreExpProducts;
        // The build lists two accepted products. Any other gets kNotFound before the mode is
        // looked at, so kDetNotSupportedInMode here means the product fits but its settings do
        // not.
        if (product != accepted[0] && product != accepted[1]) return fpd::kNotFound;
        if (!prepCapAcq2 || trigger != ids::Enm_TriggerMode_Prep || !selfCap) return fpd::kDetNotSupportedInMode;
        return StartTask(cmd, kMsgAecPreExp);
    }
    default: return fpd::kNotFound;
    }
}

// All four commands need outExpIdle, and the two that disable exposure also need acq2Armed to be
// clear. Commands share messages: ProhibOutExp and StopAutoCleanup both post kMsgDisableOutExp,
// and only the recorded task tells them apart.
int32_t CCorvoGate::OutExposure(int32_t cmd)
{
    const bool idle = m_d.Shared().outExpIdle.load(std::memory_order_relaxed);
    const bool armed = m_d.Shared().acq2Armed.load(std::memory_order_relaxed);
    switch (cmd) {
    case ids::Cmd_ProhibOutExp:
        if (!idle || armed) return fpd::kStateError;
        return StartTask(cmd, kMsgDisableOutExp);
    case ids::Cmd_EnableOutExp:
        if (!idle) return fpd::kStateError;
        return StartTask(cmd, kMsgEnableOutExp);
    case ids::Cmd_StartAutoCleanup:
        if (!idle) return fpd::kStateError;
        return StartTask(cmd, kMsgSyncStartInAcq2);
    case ids::Cmd_StopAutoCleanup:
        if (!idle || armed) return fpd::kStateError;
        return StartTask(cmd, kMsgDisableOutExp);
    default: return fpd::kNotFound;
    }
}

int32_t CCorvoGate::Synchronisation(int32_t cmd)
{
    // The work directory's product, not the panel's.
    const int32_t product = Attr(ids::Cfg_ProductNo);
    // Both settings are needed: the Acq2 capture mode with any trigger other than Prep counts as
    // outside Acq2 below.
    const bool prepAcq2 = Attr(ids::Attr_UROM_PrepCapMode) == ids::Enm_PrepCapMode_Acq2 &&
                          Attr(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_Prep;
    if (cmd == ids::Cmd_SyncStart) {
        // Tested before the general refusal on purpose: a product in both families can start
        // synchronisation in Acq2 with the Prep trigger but is refused elsewhere. Swapping the two
        // lines would refuse it everywhere.
        if (prepAcq2 && InFamily(CorvoFamily::kSyncStartInAcq2, product)) return StartTask(cmd, kMsgSyncStartInAcq2);
        if (InFamily(CorvoFamily::kNoSyncOutsideAcq2, product)) return fpd::kDetNotSupportedInMode;
        return StartTask(cmd, kMsgSyncStart);
    }
    // The cancel follows the same order with a family of its own; within Acq2 it is carried out by
    // disabling the out exposure.
    if (prepAcq2 && InFamily(CorvoFamily::kSyncCancelInAcq2, product)) return StartTask(cmd, kMsgDisableOutExp);
    if (InFamily(CorvoFamily::kNoSyncOutsideAcq2, product)) return fpd::kDetNotSupportedInMode;
    return StartTask(cmd, kMsgSyncCancel);
}

// ---------------------------------------------------------------------------
// Configuration writes

int32_t CCorvoGate::Configuration(int32_t cmd)
{
    switch (cmd) {
    case ids::Cmd_WriteUserROM:
    case ids::Cmd_WriteUserRAM: {
        // The check runs before the task starts. A conflict is returned as it came, and the
        // client's edits are dropped, so a later write does not pick up the rejected values.
        if (const int32_t conflict = m_d.CheckUserConfig(); conflict != fpd::kOk) return RestoreUserRomWrite(conflict);
        return StartTask(cmd, cmd == ids::Cmd_WriteUserROM ? kMsgWriteUserRom : kMsgWriteUserRam);
    }
    case ids::Cmd_WriteFactoryROM: {
        // A refusal drops the client's edits of the user configuration.
        if (m_d.Shared().factoryRomRead.load(std::memory_order_relaxed) == 0)
            return RestoreUserRomWrite(fpd::kPreconditionFailed);
        // Reached only when the factory configuration has been read; a write without that read was
        // refused above with kPreconditionFailed.
        if (const int32_t conflict = m_d.CheckFactoryConfig(); conflict != fpd::kOk)
            return RestoreUserRomWrite(conflict);
        return StartTask(cmd, kMsgWriteFactoryConfig);
    }
    case ids::Cmd_WriteWifiSettings:
        // Unlike the ROM writes, this refusal leaves the client's pending edits in place.
        if (!m_d.CheckWifiChannel()) return fpd::kInvalidParamValue;
        return StartTask(cmd, kMsgWriteWifiSettings);
    default: return fpd::kNotFound;
    }
}

// ---------------------------------------------------------------------------
// Transfers and service requests

int32_t CCorvoGate::Service(int32_t cmd, FpdParam* params, int32_t count)
{
    // Parameters travel through this shared block, not with the message. Each case fills in its
    // own before StartTask posts, as the machine may take the message at once.
    CorvoCommandParams& p = m_d.Params();
    // For the three commands whose first two parameters are the file type and index; any paths
    // they take start at parameter 2.
    auto fileTypeAndIndex = [&] {
        p.caliFileType.store(IntParam(params, count, 0), std::memory_order_relaxed);
        p.caliFileIndex.store(IntParam(params, count, 1), std::memory_order_relaxed);
    };
    switch (cmd) {
    case ids::Cmd_UpdateFirmware:
        // Refused before the device and path are stored, so the parameters of an earlier command
        // are not overwritten.
        if (Attr(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_FreeSync) return fpd::kPreconditionFailed;
        p.firmwareDevice.store(IntParam(params, count, 0), std::memory_order_relaxed);
        p.SetTransferPath(TextParam(params, count, 1));
        return StartTask(cmd, kMsgUpdateFirmware);
    case ids::Cmd_UploadDetectorLog:
        // The file name is appended without a separator, so Attr_WorkDir has to end with one.
        p.SetTransferPath(m_d.ReadAttrText(ids::Attr_WorkDir) + "DetectorLog.bz2");
        return StartTask(cmd, kMsgUploadDetectorLog);
    case ids::Cmd_WriteShockThreshold:
        // Only the low 16 bits are kept: 500 stays 500, while 70000 becomes 4464.
        p.shockThreshold.store(static_cast<uint16_t>(IntParam(params, count, 0) & 0xFFFF), std::memory_order_relaxed);
        return StartTask(cmd, kMsgWriteShockThreshold);
    case ids::Cmd_SetTimeByDiff:
        p.timeDiffSeconds.store(IntParam(params, count, 0), std::memory_order_relaxed);
        return StartTask(cmd, kMsgSetTimeByDiff);
    case ids::Cmd_UploadHistoricalImages:
        // Every upload starts counting from zero, whatever an earlier one left in the counter.
        p.historicalUploadCounter.store(0, std::memory_order_relaxed);
        p.historicalRangeStart.store(IntParam(params, count, 0), std::memory_order_relaxed);
        p.historicalRangeEnd.store(IntParam(params, count, 1), std::memory_order_relaxed);
        return StartTask(cmd, kMsgUploadHistoricalImages);
    // The upload being stopped stays the current command, so it can still end as its own; only the
    // task attribute changes to the stop.
    case ids::Cmd_StopUploadingHistoricalImages: return StartTaskKeepingCommand(cmd, kMsgStopUploadingHistorical);
    case ids::Cmd_PowerOff: return StartTaskKeepingCommand(cmd, kMsgPowerOff);
    case ids::Cmd_DownloadCaliFile:
        fileTypeAndIndex();
        p.SetTransferPath(TextParam(params, count, 2));
        p.SetTransferPath2(TextParam(params, count, 3));
        return StartTask(cmd, kMsgDownloadCaliFile);
    case ids::Cmd_UploadCaliFile:
        fileTypeAndIndex();
        p.SetTransferPath(TextParam(params, count, 2));
        return StartTask(cmd, kMsgUploadCaliFile);
    case ids::Cmd_SelectCaliFile:
        fileTypeAndIndex();
        return StartTask(cmd, kMsgSelectCaliFile);
    case ids::Cmd_QueryHwCaliTemplateList:
        // Only the type is set; the index keeps the value of an earlier command and means nothing
        // for this query.
        p.caliFileType.store(IntParam(params, count, 0), std::memory_order_relaxed);
        return StartTask(cmd, kMsgQueryHwCaliTemplateList);
    default: return fpd::kNotFound;
    }
}

// ---------------------------------------------------------------------------
// Calibration templates

int32_t CCorvoGate::Calibration(int32_t cmd, FpdParam* params, int32_t count)
{
    CorvoSharedState& shared = m_d.Shared();
    IFpdCalibration* calibration = m_d.CalibrationPlugin();
    switch (cmd) {
    case ids::Cmd_OffsetGeneration: {
        if (Attr(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_FreeSync &&
            Attr(ids::Attr_UROM_FreesyncSubFlow) == ids::Enm_FreesyncSubFlow_3)
            return fpd::kNotFound;
        const int32_t detectorState = m_d.State.Get();
        // The state to go back to is saved before Busy is set. If the detector is already Busy the
        // saved one is kept, since saving Busy would leave nothing else to return to.
        if (detectorState != ids::Enm_State_Busy) shared.savedDetectorState.store(detectorState, std::memory_order_relaxed);
        m_d.SetDetectorState(ids::Enm_State_Busy);
        shared.correctionTransaction.store(cmd, std::memory_order_relaxed);
        m_d.WriteAttrInt(ids::Attr_CurrentTask, cmd);
        // The run is opened before its mode is installed. DoAbort chooses by the installed mode,
        // so an abort that sees the offset mode finds the run already open.
        m_d.Flows().Templates().OpenOffsetRun();
        m_d.InstallTemplateMode(corvomode::kOffsetTemplate);
        return fpd::kPending;
    }
    case ids::Cmd_GainInit:
    case ids::Cmd_DefectInit: {
        // Both inits take the same steps and differ only in the transaction and the mode
        // installed. Neither posts a message here nor changes currentCommand.
        const bool gain = cmd == ids::Cmd_GainInit;
        shared.correctionTransaction.store(cmd, std::memory_order_relaxed);
        m_d.WriteAttrInt(ids::Attr_CurrentTransaction, gain ? ids::Enm_Transaction_GainGen : ids::Enm_Transaction_DefectGen);
        m_d.WriteAttrInt(ids::Attr_CurrentTask, cmd);
        m_d.InstallTemplateMode(gain ? corvomode::kGainTemplate : corvomode::kDefectTemplate);
        return fpd::kPending;
    }
    case ids::Cmd_GainSelectCurrent: {
        if (calibration == nullptr) return fpd::kNotInitialized;
        const int32_t r = calibration->GainSelectCurrent(IntParam(params, count, 0), IntParam(params, count, 1));
        // Negative plugin results are folded into one error code: -3 becomes kCaliGeneralError,
        // while 0 or a positive value is returned unchanged.
        return r < 0 ? fpd::kCaliGeneralError : r;
    }
    case ids::Cmd_GainGeneration: return m_d.GenerateGainFile();
    case ids::Cmd_LoadTemporaryDefectFile:
        return m_d.LoadTemporaryDefectFile(TextParam(params, count, 0), IntParam(params, count, 1));
    case ids::Cmd_DefectSelectCurrent: return m_d.SelectDefectCurImage(IntParam(params, count, 0));
    case ids::Cmd_DefectGeneration: return m_d.DefectGeneration();
    case ids::Cmd_FinishGenerationProcess: {
        const int32_t kind = ModeKind();
        // There is only something to finish while a gain or defect template mode is installed.
        if (kind != corvomode::kGainTemplate && kind != corvomode::kDefectTemplate) return fpd::kStateError;
        shared.currentCommand.store(cmd, std::memory_order_relaxed);
        m_d.WriteAttrInt(ids::Attr_CurrentTask, cmd);
        // The plugin is told to finish before the message goes out, so the machine does not act on
        // the end of the generation first. The command and task are already recorded by then.
        if (calibration != nullptr) calibration->FinishGenerationProcess();
        m_d.PostForCommand(cmd, kMsgFinishGeneration);
        return fpd::kPending;
    }
    default: return fpd::kNotFound;
    }
}

int32_t CCorvoGate::ApplyDefectCorrection(FpdParam* params, int32_t count)
{
    return q2::ApplyDefectCorrectionParams(m_d.CalibrationPlugin(), params, count, Attr(ids::Attr_Width),
                                           Attr(ids::Attr_Height));
}

// ---------------------------------------------------------------------------
// The detector's hooks

int32_t CDetectorQ2::DoInvoke(int32_t cmdId, FpdParam* params, int32_t count)
{
    // The gate lives only for this call; whatever has to outlast it is kept in the detector.
    return CCorvoGate(*this).Invoke(cmdId, params, count);
}

// Posts the message and records its queue number together with the command. OnFsmNoTransition uses
// that number to find which command a rejected message belonged to.
void CDetectorQ2::PostForCommand(int32_t command, uint32_t message)
{
    CFsm* fsm = MainFsm();
    // With no machine nothing is posted and nothing is recorded.
    if (fsm == nullptr) return;
    // The message's own number: a count read after the post may include
    // what the machine posted meanwhile.
    m_params.PostAndRecord(message, command,
                           [&] { return message == kMsgStopAcq ? PostStop() : fsm->Post(message); });
}

void CDetectorQ2::PostForCommandWithData(int32_t command, uint32_t message, uint32_t data)
{
    CFsm* fsm = MainFsm();
    if (fsm == nullptr) return;
    // Recorded in the same way as a plain post, so a rejected message with data also fails its
    // command.
    m_params.PostAndRecord(message, command, [&] { return fsm->PostWithData(message, data, 0); });
}

void CDetectorQ2::InstallTemplateMode(int32_t kind)
{
    // m_templateModes makes the mode object for the kind. If it is not set, the installed mode
    // stays as it is.
    if (m_templateModes) m_modes.Install(m_templateModes(kind));
}

// Called for a message that has no row in the given state. It tidies up what the lost message
// would have left hanging, then fails the command that posted it, if there was one.
void CDetectorQ2::OnFsmNoTransition(int32_t state, int32_t message)
{
    try {
        CFsm* fsm = MainFsm();
        // Negative numbers are turned away before the casts below, where -1 would become
        // 4294967295.
        if (fsm == nullptr || message < 0) return;
        // A switch of the panel's correction that no row starts would leave
        // the flag set, and every later generation would wait out its limit.
        if (IsOneOf(static_cast<uint32_t>(message), {kMsgSwitchHwOffset, kMsgSwitchHwGain, kMsgSwitchHwDefect}) &&
            m_shared.hwCorrectionSwitching.exchange(0) != 0)
            if (CLog* log = Log.Get())
                log->warn("CDetectorQ2::Correction switch %d not started in state %d", message, state);
        if (static_cast<uint32_t>(message) == kMsgFrameComplete) KeepFrameEndBeforeAnswer(state);
        // The panel may report the firmware stored (or failed) before the
        // tick takes its answer to the download request.
        if (static_cast<uint32_t>(state) == kDownloading &&
            IsOneOf(static_cast<uint32_t>(message), {kMsgDownloadEndedPanelRestarts, kMsgDownloadFailed}))
            m_shared.downloadEndBeforeAnswer.store(static_cast<uint32_t>(message), std::memory_order_relaxed);
        // The message being dispatched is the (taken count + 1)-th queued.
        const int32_t command = m_params.TakeGatePost(static_cast<uint32_t>(message), fsm->TakenCount() + 1);
        // A command of 0 means the message was not a recorded gate post. The second test protects
        // a newer command: if Attr_CurrentTask has moved on, the rejected one is no longer the
        // task to fail.
        if (command == 0 || ReadAttrInt(ids::Attr_CurrentTask) != command) return;
        if (CLog* log = Log.Get())
            log->alarm("CDetectorQ2::Command %d not executed: message %d has no transition in state %d", command,
                       message, state);
        // The caller was already given kPending, so the failure has to be reported through the
        // task.
        FailTask(command, fpd::kStateError);
    } catch (...) {
        // Nothing thrown above may leave this hook and reach the machine that called it.
        Caught("OnFsmNoTransition");
    }
}

// Chooses what to abort by the installed mode, not by the current command. kPending means the
// abort was posted, asked for or deferred; a mode with no abort gives kStateError.
int32_t CDetectorQ2::DoAbort()
{
    const auto state = static_cast<uint32_t>(MachineState());
    // Once the download is acknowledged the abort is refused before any flag is set or message
    // posted.
    if (state == kDownloadAcknowledged) return fpd::kNotFound;
    CLog* log = Log.Get();
    // A generation that has reached a state where it can stop ends now;
    // otherwise the abort waits until it does. The aborted command is noted
    // before anything is posted: the machine's thread may end the generation
    // and report the cancellation before this thread goes on.
    auto finishOrDefer = [&](std::initializer_list<uint32_t> finishIn, bool postCycleEnd) {
        // For a gain run, kGainGeneration ends it at once, while kEnablingOutExp only sets
        // abortPending and posts the end of the exposure cycle.
        if (IsOneOf(state, finishIn)) {
            // Clears an abort deferred earlier, so that the same request is not carried out a
            // second time later on.
            m_shared.abortPending.store(false, std::memory_order_relaxed);
            if (IFpdCalibration* calibration = Calibration()) calibration->FinishGenerationProcess();
            Post(kMsgAbortCalibration);
        } else {
            // Set before the post below, so the flag is already there when the machine takes the
            // end of the cycle.
            m_shared.abortPending.store(true, std::memory_order_relaxed);
            if (postCycleEnd && state == kEnablingOutExp) Post(kMsgOutExpCycleEnded);
        }
    };
    const int32_t kind = m_modes.CurrentId();
    switch (kind) {
    case corvomode::kSequence:
        if (log != nullptr) log->debug("CDetectorQ2:: Abort sequence acquire.");
        PostStop();
        break;
    case corvomode::kOffsetTemplate:
        if (log != nullptr) log->debug("CDetectorQ2:: Abort generate offset template file task.");
        // Once the run's template is being written the run finishes: there
        // is nothing left to abort.
        if (!m_flows->Templates().AskOffsetAbort()) return fpd::kStateError;
        break;
    case corvomode::kGainTemplate:
        if (log != nullptr) log->debug("CDetectorQ2:: Abort generate gain template file task.");
        // Stored before finishOrDefer, which may post. The command named is the init that opened
        // the generation, whichever of its commands came last.
        m_shared.abortCommand.store(ids::Cmd_GainInit, std::memory_order_relaxed);
        finishOrDefer({kReady, kDisconnected, kGainGeneration}, true);
        break;
    case corvomode::kDefectTemplate:
    // Both defect modes are aborted alike and report the same init command.
    case corvomode::kDefectTemplateToo:
        if (log != nullptr) log->debug("CDetectorQ2:: Abort generate defect template file task.");
        m_shared.abortCommand.store(ids::Cmd_DefectInit, std::memory_order_relaxed);
        finishOrDefer({kReady, kDisconnected, kDefectGeneration}, true);
        break;
    case corvomode::kLagTemplate:
        if (log != nullptr) log->debug("CDetectorQ2:: Abort generate lag template file task.");
        m_shared.abortCommand.store(ids::Cmd_LagInit, std::memory_order_relaxed);
        // The lag run passes false: in kEnablingOutExp its abort only waits, and no end of cycle
        // is posted.
        finishOrDefer({kReady, kDisconnected, kLagGeneration}, false);
        break;
    default: return fpd::kStateError;
    }
    return fpd::kPending;
}

} // namespace corvo
