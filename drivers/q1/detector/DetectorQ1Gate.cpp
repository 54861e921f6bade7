// CDetectorQ1's command gate: which command may run now, the checks of its
// arguments against the panel's configuration (the correction option's in
// the correction flow, the settings to be written in the configuration
// flow), the task it records and the message it posts; and the abort. The
// client's thread, under the command lock.
#include <memory>
#include <string>
#include <utility>

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/detector/DetectorQ1.h"
#include "drivers/q1/detector/Q1AcquisitionKinds.h"
#include "drivers/q1/detector/Q1GateTable.h"
#include "drivers/q1/flows/Q1Flows.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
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

int32_t IntParam(const FpdParam* params, int32_t count, int32_t index)
{
    return params != nullptr && index < count ? params[index].value.intValue : 0;
}

std::string TextParam(const FpdParam* params, int32_t count, int32_t index)
{
    return params != nullptr && index < count ? ReadTextField(params[index].value.text) : std::string();
}

bool InState(int32_t state, uint32_t a, uint32_t b) { return state == static_cast<int32_t>(a) || state == static_cast<int32_t>(b); }

} // namespace

int32_t CDetectorQ1::DoInvoke(int32_t cmdId, FpdParam* params, int32_t count)
{
    try {
        if (IsBeingDestroyed()) return fpd::kStateError;
        return Gate(cmdId, params, count);
    } catch (...) {
        Caught("DoInvoke");
        return fpd::kUnknownError;
    }
}

bool CDetectorQ1::IsDetectorStateIn(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) const
{
    const int32_t state = ReadAttrInt(ids::Attr_State);
    return state == a || state == b || state == c || state == d || state == e;
}

bool CDetectorQ1::RecordTask(int32_t cmd)
{
    // A task whose start message the machine has not taken yet has not set
    // Busy either: a second task now would overwrite its command and post a
    // message that no row of the coming state takes.
    CFsm* fsm = MainFsm();
    // The number counts in the machine it was posted to: a machine put in
    // that one's place since has a count of its own (and may sit at its
    // address), which has not reached the number.
    if (fsm != nullptr && fsm == m_taskStartFsm && m_taskStartPost != 0 && fsm->TakenCount() < m_taskStartPost &&
        m_taskStartPost <= fsm->PostedCount())
        return false;
    WriteAttrInt(ids::Attr_CurrentTask, cmd);
    return true;
}

void CDetectorQ1::PostTaskStart(uint32_t message, uint32_t data, uint32_t dataEx, bool withData)
{
    // The start message's own number: the machine may have taken it, ended
    // the task and posted more by the time this thread reads a count, and a
    // later number would keep refusing tasks that the machine's end admits.
    m_taskStartPost = withData ? PostWithData(message, data, dataEx) : Post(message);
    m_taskStartFsm = MainFsm();
}

int32_t CDetectorQ1::Gate(int32_t cmdId, FpdParam* params, int32_t count)
{
    const Q1GateRow* row = FindQ1GateRow(cmdId);
    if (row == nullptr) return fpd::kNotFound;
    const bool ready = IsDetectorStateIn(ids::Enm_State_Ready);
    const int32_t state = MachineState();
    // The template commands judge by Attr_FsmState, read once.
    const bool byFsmAttr =
        row->admit == Q1Admit::kGainFlow || row->admit == Q1Admit::kDefectFlow || row->admit == Q1Admit::kTemplateFlow;
    const int32_t fsmState = byFsmAttr ? ReadAttrInt(ids::Attr_FsmState) : 0;
    // Its alarm line comes before the admission, admitted or not.
    if (cmdId == ids::Cmd_GainSelectCurrent)
        if (CLog* log = Log.Get()) log->alarm("Cmd_GainSelectCurrent:%d", fsmState);

    bool admitted = false;
    switch (row->admit) {
    case Q1Admit::kAlways: admitted = true; break;
    case Q1Admit::kReady: admitted = ready; break;
    case Q1Admit::kNotConnected: admitted = IsDetectorStateIn(ids::Enm_State_Unknown); break;
    case Q1Admit::kReadyOrTemplateFlow: admitted = ready || InState(state, kGainFlow, kDefectFlow); break;
    case Q1Admit::kStoppable: {
        const int32_t mode = AcquisitionMode();
        admitted = (InState(state, kAcquiring, kImageReceived) && mode == AsInt(q1acq::kModeContinuous)) ||
                   (state == AsInt(kAcquiring) && mode == AsInt(q1acq::kModeClear)) || ready;
        break;
    }
    case Q1Admit::kGainFlow: admitted = fsmState == AsInt(kGainFlow); break;
    case Q1Admit::kDefectFlow: admitted = fsmState == AsInt(kDefectFlow); break;
    case Q1Admit::kTemplateFlow: admitted = InState(fsmState, kGainFlow, kDefectFlow); break;
    }
    if (!admitted) return fpd::kStateError;
    if (row->kind == Q1GateKind::kTask) {
        if (!RecordTask(cmdId)) return fpd::kStateError;
        PostTaskStart(row->message);
        return fpd::kPending;
    }
    return Handle(cmdId, params, count, state);
}

int32_t CDetectorQ1::Handle(int32_t cmdId, FpdParam* params, int32_t count, int32_t state)
{
    const bool acq2 = ReadAttrInt(ids::Attr_UROM_PrepCapMode) == ids::Enm_PrepCapMode_Acq2;
    const int32_t trigger = ReadAttrInt(ids::Attr_UROM_TriggerMode);

    // The commands that record a task and post its start message.
    const auto task = [&](uint32_t message) {
        if (!RecordTask(cmdId)) return fpd::kStateError;
        PostTaskStart(message);
        return fpd::kPending;
    };
    const auto startAcquisition = [&](uint32_t mode, uint32_t type) {
        if (!RecordTask(cmdId)) return fpd::kStateError;
        PostTaskStart(kMsgStartAcquisition, mode, type, true);
        return fpd::kPending;
    };
    const auto delayFrom = [&](int32_t attrId) {
        Flows().Acquisition().SetDelayTime(static_cast<uint16_t>(ReadAttrInt(attrId) & 0xFFFF));
    };
    IFpdCalibration* calibration = Calibration();

    switch (cmdId) {
    case ids::Cmd_SetLogLevel: {
        const int32_t level = IntParam(params, count, 0);
        WriteAttrInt(ids::Cfg_LogLevel, level);
        if (CLog* log = Log.Get()) log->SetPriority(level);
        if (calibration != nullptr) calibration->SetLogLevel(level);
        return fpd::kOk;
    }
    case ids::Cmd_SetCorrectOption: {
        const int32_t option = IntParam(params, count, 0);
        if (option == ReadAttrInt(ids::Attr_CurrentCorrectOption)) return fpd::kOk;
        if (const int32_t refused = Flows().Correction().ValidateCorrectOption(option); refused != fpd::kOk) {
            if (acq2 && (option & (kSwPostOffset | kHwPostOffset)) != 0)
                WriteAttrInt(ids::Attr_CurrentCorrectOption, 0);
            return refused;
        }
        if (!RecordTask(cmdId)) return fpd::kStateError;
        PostTaskStart(kMsgSetCorrectOption, static_cast<uint32_t>(option), 0, true);
        return fpd::kPending;
    }
    case ids::Cmd_SetCaliSubset: {
        if (!RecordTask(cmdId)) return fpd::kStateError;
        Flows().Correction().SetSubsetName(TextParam(params, count, 0));
        PostTaskStart(kMsgSetCaliSubset);
        return fpd::kPending;
    }
    case ids::Cmd_Clear:
        if (acq2) return fpd::kPreconditionFailed;
        return task(kMsgClear);
    case ids::Cmd_ClearAcq:
        if (acq2) return fpd::kPreconditionFailed;
        if (!RecordTask(cmdId)) return fpd::kStateError;
        delayFrom(ids::Cfg_ClearAcqParam_DelayTime);
        PostTaskStart(kMsgStartAcquisition, q1acq::kModePrepAcquire, q1acq::kTypeClearAcq, true);
        return fpd::kPending;
    case ids::Cmd_Acq2:
        if (!acq2 || trigger != ids::Enm_TriggerMode_Prep || ReadAttrInt(ids::Attr_UROM_SelfCapEnable) != 1)
            return fpd::kDetNotSupportedInMode;
        if (!RecordTask(cmdId)) return fpd::kStateError;
        delayFrom(ids::Cfg_ClearAcqParam_DelayTime);
        PostTaskStart(kMsgStartAcquisition, q1acq::kModeAcq2, q1acq::kTypeAcq2First, true);
        return fpd::kPending;
    case ids::Cmd_StartAcq: {
        if (acq2) return fpd::kPreconditionFailed;
        if (trigger != ids::Enm_TriggerMode_Inner && trigger != ids::Enm_TriggerMode_Soft)
            return fpd::kDetNotSupportedInMode;
        const bool inner = trigger == ids::Enm_TriggerMode_Inner;
        // Only Ready and the template flows take an acquisition start: in any
        // other state the task would be pending with nothing to end it.
        uint32_t type = 0;
        if (state == AsInt(kReady))
            type = inner ? q1acq::kTypeInnerTrigger : q1acq::kTypeSingle;
        else if (state == AsInt(kGainFlow))
            type = q1acq::kTypeGainTemplate;
        else if (state == AsInt(kDefectFlow))
            type = q1acq::kTypeDefectTemplate;
        else
            return fpd::kStateError;
        return startAcquisition(inner ? q1acq::kModeClear : q1acq::kModeSingle, type);
    }
    case ids::Cmd_StopAcq:
        Post(kMsgStopAcquisition);
        platform::Sleep(kStopPauseMs);
        return fpd::kOk;
    case ids::Cmd_ForceSingleAcq:
        if (acq2) return fpd::kPreconditionFailed;
        return startAcquisition(q1acq::kModeSingle, q1acq::kTypeSingle);
    case ids::Cmd_ForceContinuousAcq:
        if (acq2) return fpd::kPreconditionFailed;
        if ((ReadAttrInt(ids::Attr_CurrentCorrectOption) & kSwPostOffset) != 0) return kRefusedWithPostOffset;
        if (!RecordTask(cmdId)) return fpd::kStateError;
        delayFrom(ids::Attr_UROM_SequenceIntervalTime);
        Flows().Acquisition().StartStream(IntParam(params, count, 0));
        PostTaskStart(kMsgStartAcquisition, q1acq::kModeContinuous, q1acq::kTypeContinuous, true);
        return fpd::kPending;
    case ids::Cmd_SyncStart:
        Flows().Templates().SaveState(state);
        if (trigger != ids::Enm_TriggerMode_Outer && trigger != ids::Enm_TriggerMode_Soft &&
            trigger != ids::Enm_TriggerMode_Prep)
            return fpd::kDetNotSupportedInMode;
        Post(kMsgSyncStart);
        platform::Sleep(kSyncStartPauseMs);
        return fpd::kOk;
    case ids::Cmd_SyncAcq: {
        // The task is recorded before the trigger mode is checked.
        if (!RecordTask(cmdId)) return fpd::kStateError;
        if (trigger != ids::Enm_TriggerMode_Outer && trigger != ids::Enm_TriggerMode_Soft &&
            trigger != ids::Enm_TriggerMode_Prep)
            return fpd::kDetNotSupportedInMode;
        const int32_t saved = Flows().Templates().SavedState();
        if (saved == AsInt(kReady)) {
            const bool acq2Flow = acq2 && trigger == ids::Enm_TriggerMode_Prep;
            const uint32_t mode = acq2Flow ? q1acq::kModeAcq2 : q1acq::kModePrepAcquire;
            const uint32_t type = acq2Flow ? q1acq::kTypeAcq2First : q1acq::kTypeClearAcq;
            SetAcquisition(AsInt(mode), AsInt(type));
            PostTaskStart(kMsgStartAcquisition, mode, type, true);
        } else if (saved == AsInt(kGainFlow)) {
            PostTaskStart(kMsgSyncAcqGain);
        } else if (saved == AsInt(kDefectFlow)) {
            PostTaskStart(kMsgSyncAcqDefect);
        }
        return fpd::kPending;
    }
    case ids::Cmd_WriteUserROM:
    case ids::Cmd_WriteUserRAM: {
        if (const int32_t conflict = Flows().Config().CheckUserConfig(); conflict != fpd::kOk) return conflict;
        return task(cmdId == ids::Cmd_WriteUserROM ? kMsgWriteUserRom : kMsgWriteUserRam);
    }
    case ids::Cmd_WriteFactoryROM: {
        if (const int32_t conflict = Flows().Config().CheckFactoryConfig(); conflict != fpd::kOk) return conflict;
        return task(kMsgWriteFactoryConfig);
    }
    case ids::Cmd_UpdateFirmware: {
        if (!RecordTask(cmdId)) return fpd::kStateError;
        const int32_t type = IntParam(params, count, 0);
        Flows().Firmware().TakeRequest(type, TextParam(params, count, 1));
        PostTaskStart(kMsgFirmwareUpgrade, static_cast<uint32_t>(type), 0, true);
        return fpd::kPending;
    }
    case ids::Cmd_OffsetGeneration: {
        if (calibration == nullptr) return fpd::kStateError;
        if (const int32_t refused = calibration->PrepareOffsetGeneration(); refused != fpd::kOk) return refused;
        return task(kMsgOffsetGeneration);
    }
    case ids::Cmd_GainInit:
    case ids::Cmd_DefectInit: {
        const bool gain = cmdId == ids::Cmd_GainInit;
        if (const int32_t short_ = CheckHostResources(gain ? kGainFreeDiskMB : kDefectFreeDiskMB); short_ != fpd::kOk)
            return short_;
        if (!RecordTask(cmdId)) return fpd::kStateError;
        WriteAttrInt(ids::Attr_CurrentTransaction, gain ? 1 : 2);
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
        return LoadTemporaryDefectFile(TextParam(params, count, 0), IntParam(params, count, 1));
    case ids::Cmd_DefectSelectCurrent:
        if (calibration == nullptr) return fpd::kStateError;
        return calibration->DefectSelectCurrent(IntParam(params, count, 0), 0);
    case ids::Cmd_DefectGeneration:
        if (calibration == nullptr) return fpd::kStateError;
        return calibration->DefectGeneration();
    case ids::Cmd_ApplyDefectCorrection:
        return ApplyDefectCorrection(params, count);
    default:
        return fpd::kNotFound;
    }
}

int32_t CDetectorQ1::CheckHostResources(uint32_t diskMB)
{
    uint32_t freeDisk = 0;
    if (!m_hostResources->FreeDiskMB(WorkDir(), freeDisk) || freeDisk < diskMB) return fpd::kNoDiskSpace;
    if (m_hostResources->FreeMemoryMB() < kTemplateFreeMemoryMB) return fpd::kNoMemory;
    return fpd::kOk;
}

void CDetectorQ1::UseHostResources(std::unique_ptr<IHostResources> resources)
{
    m_hostResources = resources != nullptr ? std::move(resources) : std::make_unique<CSystemHostResources>();
}

int32_t CDetectorQ1::ApplyDefectCorrection(FpdParam* params, int32_t count)
{
    // The blob comes from the client: its size is checked against the image
    // in 64 bits before the plug-in reads width x height pixels from it.
    if (params == nullptr || count != 4) return fpd::kInvalidParamValue;
    const FpdParam& blob = params[2];
    const int64_t width = params[0].value.intValue;
    const int64_t height = params[1].value.intValue;
    if (blob.kind != FpdParamKind_Block || blob.block == nullptr) return fpd::kInvalidParamValue;
    if (width != ReadAttrInt(ids::Attr_Width) || height != ReadAttrInt(ids::Attr_Height)) return fpd::kInvalidParamValue;
    if (width < 0 || height < 0 || static_cast<int64_t>(blob.blockLength) < width * height * 2)
        return fpd::kInvalidParamValue;
    IFpdCalibration* calibration = Calibration();
    if (calibration == nullptr) return fpd::kStateError;
    return calibration->ApplyDefectCorrection(static_cast<uint16_t*>(blob.block), params[3].value.intValue);
}

int32_t CDetectorQ1::DoAbort()
{
    try {
        const int32_t state = MachineState();
        if (InState(state, kAcquiring, kImageReceived)) {
            const int32_t type = AcquisitionType();
            if (type == AsInt(q1acq::kTypeInnerTrigger) || type == AsInt(q1acq::kTypeContinuous))
                Post(kMsgStopAcquisition);
            else if (q1acq::IsTemplateType(type)) {
                Flows().Templates().MarkFinishByAbort();
                Post(kMsgFinishTemplateFlow);
            }
            return fpd::kPending;
        }
        if (InState(state, kGainFlow, kDefectFlow)) {
            Flows().Templates().MarkFinishByAbort();
            Post(kMsgFinishTemplateFlow);
            return fpd::kPending;
        }
        if (state == AsInt(kDownloadingFirmware)) return fpd::kNotFound;
        return fpd::kOk;
    } catch (...) {
        Caught("DoAbort");
        return fpd::kUnknownError;
    }
}

} // namespace q1
