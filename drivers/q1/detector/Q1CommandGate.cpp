// The Q1 command gate: the admission by the gate table, and the commands
// with handling of their own, by kind.
#include "drivers/q1/detector/Q1CommandGate.h"

#include <utility>

#include "catalogue/CatalogueIds.h"
#include "detector/InvokeParams.h"
#include "drivers/q1/detector/DetectorQ1.h"
#include "drivers/q1/services/Q1AcquisitionKinds.h"
#include "drivers/q1/detector/Q1GateTable.h"
#include "drivers/q1/flows/Q1Flows.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/shared/gate/GateDispatch.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "framework/attributes/AttrValue.h"
#include "framework/fsm/Fsm.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q1 {

namespace {

using namespace q1msg;
using namespace q1state;

// Enm_CorrectOption bits.
constexpr int32_t kHwPostOffset = 0x2;
constexpr int32_t kSwPostOffset = 0x20000;

/// Cmd_ForceContinuousAcq while software post-offset correction is selected.
constexpr int32_t kRefusedWithPostOffset = fpd::kCaliGeneralError;

constexpr uint32_t kGainFreeDiskMB = 500;
constexpr uint32_t kDefectFreeDiskMB = 2000;
constexpr uint64_t kTemplateFreeMemoryMB = 500;
/// The pauses that let the machine take a stop or a sync start first, ms.
constexpr uint32_t kStopPauseMs = 20;
constexpr uint32_t kSyncStartPauseMs = 1;

constexpr int32_t AsInt(uint32_t value) { return static_cast<int32_t>(value); }

bool InState(int32_t state, uint32_t a, uint32_t b) { return state == AsInt(a) || state == AsInt(b); }

/// The trigger modes a sync start and a sync acquisition take.
bool SyncTrigger(int32_t trigger)
{
    return trigger == ids::Enm_TriggerMode_Outer || trigger == ids::Enm_TriggerMode_Soft ||
           trigger == ids::Enm_TriggerMode_Prep;
}

} // namespace

// ---------------------------------------------------------------------------
// The gate

int32_t CQ1CommandGate::Invoke(int32_t cmdId, FpdParam* params, int32_t count)
{
    // The machine's state as read for the admission, handed on to the handling.
    int32_t state = 0;
    return drv::DispatchGateRow(
        FindQ1GateRow(cmdId), drv::MissingRow::kBeforeAdmission,
        [&](const Q1GateRow* row) {
            const bool ready = m_d.IsDetectorStateIn(ids::Enm_State_Ready);
            state = m_d.MachineState();
            // The template commands judge by Attr_FsmState, read once.
            const bool byFsmAttr = row->admit == Q1Admit::kGainFlow || row->admit == Q1Admit::kDefectFlow ||
                                   row->admit == Q1Admit::kTemplateFlow;
            const int32_t fsmState = byFsmAttr ? m_d.ReadAttrInt(ids::Attr_FsmState) : 0;
            // Its alarm line comes before the admission, admitted or not.
            if (cmdId == ids::Cmd_GainSelectCurrent)
                if (CLog* log = m_d.Log.Get()) log->alarm("Cmd_GainSelectCurrent:%d", fsmState);
            return Admitted(*row, ready, state, fsmState);
        },
        [&](uint32_t message) { return StartTask(cmdId, message); },
        [&] { return Handle(cmdId, params, count, state); });
}

bool CQ1CommandGate::Admitted(const Q1GateRow& row, bool ready, int32_t state, int32_t fsmState)
{
    switch (row.admit) {
    case Q1Admit::kAlways: return true;
    case Q1Admit::kReady: return ready;
    case Q1Admit::kNotConnected: return m_d.IsDetectorStateIn(ids::Enm_State_Unknown);
    case Q1Admit::kReadyOrTemplateFlow: return ready || InState(state, kGainFlow, kDefectFlow);
    case Q1Admit::kStoppable: {
        const int32_t mode = m_d.AcquisitionMode();
        return (InState(state, kAcquiring, kImageReceived) && mode == q1acq::kModeContinuous) ||
               (state == AsInt(kAcquiring) && mode == q1acq::kModeInnerTrigger) || ready;
    }
    case Q1Admit::kGainFlow: return fsmState == AsInt(kGainFlow);
    case Q1Admit::kDefectFlow: return fsmState == AsInt(kDefectFlow);
    case Q1Admit::kTemplateFlow: return InState(fsmState, kGainFlow, kDefectFlow);
    }
    return false;
}

int32_t CQ1CommandGate::Handle(int32_t cmd, FpdParam* params, int32_t count, int32_t state)
{
    switch (cmd) {
    case ids::Cmd_SetLogLevel: return SetLogLevel(params, count);
    case ids::Cmd_SetCorrectOption:
    case ids::Cmd_SetCaliSubset: return Correction(cmd, params, count);
    case ids::Cmd_Clear:
    case ids::Cmd_ClearAcq:
    case ids::Cmd_Acq2:
    case ids::Cmd_StartAcq:
    case ids::Cmd_StopAcq:
    case ids::Cmd_ForceSingleAcq:
    case ids::Cmd_ForceContinuousAcq: return Acquisition(cmd, params, count, state);
    case ids::Cmd_SyncStart:
    case ids::Cmd_SyncAcq: return Synchronisation(cmd, state);
    case ids::Cmd_WriteUserROM:
    case ids::Cmd_WriteUserRAM:
    case ids::Cmd_WriteFactoryROM: return Configuration(cmd);
    case ids::Cmd_UpdateFirmware: return Firmware(params, count);
    case ids::Cmd_OffsetGeneration:
    case ids::Cmd_GainInit:
    case ids::Cmd_GainSelectCurrent:
    case ids::Cmd_GainGeneration:
    case ids::Cmd_DefectInit:
    case ids::Cmd_LoadTemporaryDefectFile:
    case ids::Cmd_DefectSelectCurrent:
    case ids::Cmd_DefectGeneration: return Calibration(cmd, params, count);
    case ids::Cmd_ApplyDefectCorrection: return ApplyDefectCorrection(params, count);
    default: return fpd::kNotFound;
    }
}

// ---------------------------------------------------------------------------
// Shared steps

bool CQ1CommandGate::TaskStartPending()
{
    // A task whose start message the machine has not taken yet has not set
    // Busy either: a second task now would overwrite its command and post a
    // message that no row of the coming state takes.
    CFsm* fsm = m_d.MainFsm();
    // The number counts in the machine it was posted to: a machine put in
    // that one's place since has a count of its own (and may sit at its
    // address), which has not reached the number.
    return fsm != nullptr && fsm == m_taskStartFsm && m_taskStartPost != 0 && fsm->TakenCount() < m_taskStartPost &&
           m_taskStartPost <= fsm->PostedCount();
}

bool CQ1CommandGate::RecordTask(int32_t cmd)
{
    if (TaskStartPending()) return false;
    m_d.WriteAttrInt(ids::Attr_CurrentTask, cmd);
    return true;
}

void CQ1CommandGate::PostTaskStart(uint32_t message, uint32_t data, uint32_t dataEx, bool withData)
{
    // The start message's own number: the machine may have taken it, ended
    // the task and posted more by the time this thread reads a count, and a
    // later number would keep refusing tasks that the machine's end admits.
    m_taskStartPost = withData ? m_d.PostWithData(message, data, dataEx) : m_d.Post(message);
    m_taskStartFsm = m_d.MainFsm();
}

int32_t CQ1CommandGate::StartTask(int32_t cmd, uint32_t message)
{
    if (!RecordTask(cmd)) return fpd::kStateError;
    PostTaskStart(message);
    return fpd::kPending;
}

int32_t CQ1CommandGate::StartAcquisition(int32_t cmd, int32_t mode, int32_t type)
{
    if (!RecordTask(cmd)) return fpd::kStateError;
    PostTaskStart(kMsgStartAcquisition, mode, type, true);
    return fpd::kPending;
}

void CQ1CommandGate::DelayFrom(int32_t attrId)
{
    m_d.Flows().Acquisition().SetDelayTime(static_cast<uint16_t>(m_d.ReadAttrInt(attrId) & 0xFFFF));
}

int32_t CQ1CommandGate::CheckHostResources(uint32_t diskMB)
{
    uint32_t freeDisk = 0;
    if (!m_hostResources->FreeDiskMB(m_d.WorkDir(), freeDisk) || freeDisk < diskMB) return fpd::kNoDiskSpace;
    if (m_hostResources->FreeMemoryMB() < kTemplateFreeMemoryMB) return fpd::kNoMemory;
    return fpd::kOk;
}

void CQ1CommandGate::UseHostResources(std::unique_ptr<IHostResources> resources)
{
    m_hostResources = resources != nullptr ? std::move(resources) : std::make_unique<CSystemHostResources>();
}

bool CQ1CommandGate::PrepCapAcq2() { return m_d.ReadAttrInt(ids::Attr_UROM_PrepCapMode) == ids::Enm_PrepCapMode_Acq2; }

int32_t CQ1CommandGate::TriggerMode() { return m_d.ReadAttrInt(ids::Attr_UROM_TriggerMode); }

// ---------------------------------------------------------------------------
// The log level and the correction settings

int32_t CQ1CommandGate::SetLogLevel(FpdParam* params, int32_t count)
{
    const int32_t level = IntParam(params, count, 0);
    m_d.WriteAttrInt(ids::Cfg_LogLevel, level);
    if (CLog* log = m_d.Log.Get()) log->SetPriority(level);
    if (IFpdCalibration* calibration = m_d.Calibration()) calibration->SetLogLevel(level);
    return fpd::kOk;
}

int32_t CQ1CommandGate::Correction(int32_t cmd, FpdParam* params, int32_t count)
{
    if (cmd == ids::Cmd_SetCaliSubset) {
        if (!RecordTask(cmd)) return fpd::kStateError;
        m_d.Flows().Correction().SetSubsetName(TextParam(params, count, 0));
        PostTaskStart(kMsgSetCaliSubset);
        return fpd::kPending;
    }
    const int32_t option = IntParam(params, count, 0);
    if (option == m_d.ReadAttrInt(ids::Attr_CurrentCorrectOption)) return fpd::kOk;
    if (const int32_t refused = m_d.Flows().Correction().ValidateCorrectOption(option); refused != fpd::kOk) {
        if (PrepCapAcq2() && (option & (kSwPostOffset | kHwPostOffset)) != 0)
            m_d.WriteAttrInt(ids::Attr_CurrentCorrectOption, 0);
        return refused;
    }
    if (!RecordTask(cmd)) return fpd::kStateError;
    PostTaskStart(kMsgSetCorrectOption, static_cast<uint32_t>(option), 0, true);
    return fpd::kPending;
}

// ---------------------------------------------------------------------------
// Acquisitions

int32_t CQ1CommandGate::Acquisition(int32_t cmd, FpdParam* params, int32_t count, int32_t state)
{
    const bool acq2 = PrepCapAcq2();
    const int32_t trigger = TriggerMode();
    switch (cmd) {
    case ids::Cmd_Clear:
        if (acq2) return fpd::kPreconditionFailed;
        return StartTask(cmd, kMsgClear);
    case ids::Cmd_ClearAcq:
        if (acq2) return fpd::kPreconditionFailed;
        if (!RecordTask(cmd)) return fpd::kStateError;
        DelayFrom(ids::Cfg_ClearAcqParam_DelayTime);
        PostTaskStart(kMsgStartAcquisition, q1acq::kModePrepAcquire, q1acq::kTypeClearAcq, true);
        return fpd::kPending;
    case ids::Cmd_Acq2:
        if (!acq2 || trigger != ids::Enm_TriggerMode_Prep || m_d.ReadAttrInt(ids::Attr_UROM_SelfCapEnable) != 1)
            return fpd::kDetNotSupportedInMode;
        if (!RecordTask(cmd)) return fpd::kStateError;
        DelayFrom(ids::Cfg_ClearAcqParam_DelayTime);
        PostTaskStart(kMsgStartAcquisition, q1acq::kModeAcq2, q1acq::kTypeAcq2First, true);
        return fpd::kPending;
    case ids::Cmd_StartAcq: {
        if (acq2) return fpd::kPreconditionFailed;
        if (trigger != ids::Enm_TriggerMode_Inner && trigger != ids::Enm_TriggerMode_Soft)
            return fpd::kDetNotSupportedInMode;
        const bool inner = trigger == ids::Enm_TriggerMode_Inner;
        // Only Ready and the template flows take an acquisition start: in any
        // other state the task would be pending with nothing to end it.
        int32_t type = 0;
        if (state == AsInt(kReady))
            type = inner ? q1acq::kTypeInnerTrigger : q1acq::kTypeSingle;
        else if (state == AsInt(kGainFlow))
            type = q1acq::kTypeGainTemplate;
        else if (state == AsInt(kDefectFlow))
            type = q1acq::kTypeDefectTemplate;
        else
            return fpd::kStateError;
        return StartAcquisition(cmd, inner ? q1acq::kModeInnerTrigger : q1acq::kModeSingle, type);
    }
    case ids::Cmd_StopAcq:
        m_d.Post(kMsgStopAcquisition);
        platform::Sleep(kStopPauseMs);
        return fpd::kOk;
    case ids::Cmd_ForceSingleAcq:
        if (acq2) return fpd::kPreconditionFailed;
        return StartAcquisition(cmd, q1acq::kModeSingle, q1acq::kTypeSingle);
    case ids::Cmd_ForceContinuousAcq:
        if (acq2) return fpd::kPreconditionFailed;
        if ((m_d.ReadAttrInt(ids::Attr_CurrentCorrectOption) & kSwPostOffset) != 0) return kRefusedWithPostOffset;
        if (!RecordTask(cmd)) return fpd::kStateError;
        DelayFrom(ids::Attr_UROM_SequenceIntervalTime);
        m_d.Flows().Acquisition().StartStream(IntParam(params, count, 0));
        PostTaskStart(kMsgStartAcquisition, q1acq::kModeContinuous, q1acq::kTypeContinuous, true);
        return fpd::kPending;
    default: return fpd::kNotFound;
    }
}

int32_t CQ1CommandGate::Synchronisation(int32_t cmd, int32_t state)
{
    const int32_t trigger = TriggerMode();
    if (cmd == ids::Cmd_SyncStart) {
        m_d.Flows().Templates().SaveState(state);
        if (!SyncTrigger(trigger)) return fpd::kDetNotSupportedInMode;
        m_d.Post(kMsgSyncStart);
        platform::Sleep(kSyncStartPauseMs);
        return fpd::kOk;
    }
    // Cmd_SyncAcq: the task is recorded before the trigger mode is checked.
    if (!RecordTask(cmd)) return fpd::kStateError;
    if (!SyncTrigger(trigger)) return fpd::kDetNotSupportedInMode;
    const int32_t saved = m_d.Flows().Templates().SavedState();
    if (saved == AsInt(kReady)) {
        const bool acq2Flow = PrepCapAcq2() && trigger == ids::Enm_TriggerMode_Prep;
        const int32_t mode = acq2Flow ? q1acq::kModeAcq2 : q1acq::kModePrepAcquire;
        const int32_t type = acq2Flow ? q1acq::kTypeAcq2First : q1acq::kTypeClearAcq;
        m_d.SetAcquisition(mode, type);
        PostTaskStart(kMsgStartAcquisition, mode, type, true);
    } else if (saved == AsInt(kGainFlow)) {
        PostTaskStart(kMsgSyncAcqGain);
    } else if (saved == AsInt(kDefectFlow)) {
        PostTaskStart(kMsgSyncAcqDefect);
    }
    return fpd::kPending;
}

// ---------------------------------------------------------------------------
// ROM and RAM writes, and the firmware

int32_t CQ1CommandGate::Configuration(int32_t cmd)
{
    if (cmd == ids::Cmd_WriteFactoryROM) {
        if (const int32_t conflict = m_d.Flows().Config().CheckFactoryConfig(); conflict != fpd::kOk) return conflict;
        return StartTask(cmd, kMsgWriteFactoryConfig);
    }
    if (const int32_t conflict = m_d.Flows().Config().CheckUserConfig(); conflict != fpd::kOk) return conflict;
    return StartTask(cmd, cmd == ids::Cmd_WriteUserROM ? kMsgWriteUserRom : kMsgWriteUserRam);
}

int32_t CQ1CommandGate::Firmware(FpdParam* params, int32_t count)
{
    if (!RecordTask(ids::Cmd_UpdateFirmware)) return fpd::kStateError;
    const int32_t type = IntParam(params, count, 0);
    m_d.Flows().Firmware().TakeRequest(type, TextParam(params, count, 1));
    PostTaskStart(kMsgFirmwareUpgrade, static_cast<uint32_t>(type), 0, true);
    return fpd::kPending;
}

// ---------------------------------------------------------------------------
// Calibration templates

int32_t CQ1CommandGate::Calibration(int32_t cmd, FpdParam* params, int32_t count)
{
    IFpdCalibration* calibration = m_d.Calibration();
    switch (cmd) {
    case ids::Cmd_OffsetGeneration: {
        if (calibration == nullptr) return fpd::kStateError;
        if (TaskStartPending()) return fpd::kStateError;
        // Under way before the plug-in prepares it: the plug-in's first
        // request for a dark frame may come on its thread before Prepare
        // returns, and an abort before the machine takes the start, and both
        // are the run's.
        CQ1TemplateFlow& templates = m_d.Flows().Templates();
        templates.BeginOffsetRun();
        if (const int32_t refused = calibration->PrepareOffsetGeneration(); refused != fpd::kOk) {
            templates.ForgetOffsetRun();
            return refused;
        }
        RecordTask(cmd);
        PostTaskStart(kMsgOffsetGeneration);
        return fpd::kPending;
    }
    case ids::Cmd_GainInit:
    case ids::Cmd_DefectInit: {
        const bool gain = cmd == ids::Cmd_GainInit;
        if (const int32_t short_ = CheckHostResources(gain ? kGainFreeDiskMB : kDefectFreeDiskMB); short_ != fpd::kOk)
            return short_;
        if (!RecordTask(cmd)) return fpd::kStateError;
        m_d.WriteAttrInt(ids::Attr_CurrentTransaction, gain ? 1 : 2);
        PostTaskStart(gain ? kMsgGainFlowStart : kMsgDefectFlowStart);
        return fpd::kPending;
    }
    case ids::Cmd_GainSelectCurrent:
        if (calibration == nullptr) return fpd::kStateError;
        return calibration->GainSelectCurrent(IntParam(params, count, 0), IntParam(params, count, 1));
    case ids::Cmd_GainGeneration:
        if (calibration == nullptr) return fpd::kStateError;
        return calibration->GainGeneration();
    case ids::Cmd_LoadTemporaryDefectFile:
        return m_d.LoadTemporaryDefectFile(TextParam(params, count, 0), IntParam(params, count, 1));
    case ids::Cmd_DefectSelectCurrent:
        if (calibration == nullptr) return fpd::kStateError;
        return calibration->DefectSelectCurrent(IntParam(params, count, 0), 0);
    case ids::Cmd_DefectGeneration:
        if (calibration == nullptr) return fpd::kStateError;
        return calibration->DefectGeneration();
    default: return fpd::kNotFound;
    }
}

int32_t CQ1CommandGate::ApplyDefectCorrection(FpdParam* params, int32_t count)
{
    // The blob comes from the client: its size is checked against the image
    // in 64 bits before the plug-in reads width x height pixels from it.
    // Not the Q2 drivers' form of this command: theirs answers a missing
    // plug-in with 6, not 5, refuses an empty image and hands the plug-in a
    // copy.
    if (params == nullptr || count != 4) return fpd::kInvalidParamValue;
    const FpdParam& blob = params[2];
    const int64_t width = params[0].value.intValue;
    const int64_t height = params[1].value.intValue;
    if (blob.kind != FpdParamKind_Block || blob.block == nullptr) return fpd::kInvalidParamValue;
    if (width != m_d.ReadAttrInt(ids::Attr_Width) || height != m_d.ReadAttrInt(ids::Attr_Height))
        return fpd::kInvalidParamValue;
    if (width < 0 || height < 0 || static_cast<int64_t>(blob.blockLength) < width * height * 2)
        return fpd::kInvalidParamValue;
    IFpdCalibration* calibration = m_d.Calibration();
    if (calibration == nullptr) return fpd::kStateError;
    return calibration->ApplyDefectCorrection(static_cast<uint16_t*>(blob.block), params[3].value.intValue);
}

} // namespace q1
