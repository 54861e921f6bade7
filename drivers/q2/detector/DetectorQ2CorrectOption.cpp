// The correction option: the rules a requested option must meet, the choice
// between the calibration plug-in alone and the panel's correction chain,
// the refresh of the template status, the readiness answer, and the panel's
// template object. The option task, the subset task and the hub that runs
// when an option change ends are the correction flow's.
// Q2_FSM's thread, except SetCorrectOption and ValidateCorrectOption, which
// the acquisition modes also call on the client's thread.
#include <atomic>
#include <filesystem>
#include <optional>
#include <system_error>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/Q2TaskTracker.h"
#include "drivers/q2/common/Q2FpdTemplate.h"
#include "drivers/q2/common/Q2CalibrationSetup.h"
#include "drivers/shared/util/Caught.h"
#include "drivers/q2/common/Q2CorrectionNeeds.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/Q2CorrectionIds.h"
#include "drivers/q2/detector/Q2ProductFamilies.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2States.h"
#include "fpd/IFpdCalibration.h"
#include "framework/fsm/Fsm.h"
#include "framework/fsm/FsmControlBlock.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

using namespace q2corr;

namespace {

bool Has(int32_t option, int32_t bits) { return (option & bits) != 0; }

bool FileExists(const std::string& path)
{
    if (path.empty()) return false;
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

} // namespace

int32_t CDetectorQ2::ValidateCorrectOption(DeviceConfigRecord record, int32_t option)
{
    CLog* log = Log.Get();
    auto refuse = [&](const char* text) {
        if (log != nullptr) log->warn("%s", text);
        return fpd::kInvalidParamValue;
    };
    if (m_capabilities.IsExpModeContinuous() && Has(option, ids::Enm_CorrectOp_SW_PostOffset | kHwOffsetBits))
        return fpd::kInvalidParamValue;

    constexpr const char* kNoPreOffset = "Validate correction option failed, can not select pre-offset in this mode.";
    const bool acq2 = m_capabilities.IsAcq2Config(record);
    if (record.TriggerMode == ids::Enm_TriggerMode_Inner && record.InnerSubFlow == ids::Enm_InnerSubFlow_CycleAcq) {
        if (Has(option, ids::Enm_CorrectOp_SW_PreOffset | ids::Enm_CorrectOp_HW_PreOffset)) return refuse(kNoPreOffset);
    } else if (acq2) {
        if (ReadAttrInt(ids::Cfg_Acq2SubFlow) != 0) {
            if (Has(option, ids::Enm_CorrectOp_SW_PreOffset | ids::Enm_CorrectOp_HW_PreOffset))
                return refuse(kNoPreOffset);
        } else if (Has(option, ids::Enm_CorrectOp_SW_PostOffset | ids::Enm_CorrectOp_HW_PostOffset)) {
            return refuse("Validate correction option failed, can not select post-offset in this mode.");
        }
    }
    if (record.TriggerMode == ids::Enm_TriggerMode_FreeSync &&
        (record.FreesyncSubFlow == ids::Enm_FreesyncSubFlow_3 || record.FreesyncSubFlow == ids::Enm_FreesyncSubFlow_4)) {
        const int32_t refused = InFamily(Q2Family::kFreeSyncSwPreOffsetAllowed, ReadAttrInt(ids::Cfg_ProductNo))
                                    ? ids::Enm_CorrectOp_HW_PreOffset
                                    : (ids::Enm_CorrectOp_HW_PreOffset | ids::Enm_CorrectOp_SW_PreOffset);
        if (Has(option, refused))
            return refuse("Validate correction option failed, can not select pre-offset while TriggerMode is Freesync.");
    }
    if (Has(option, ids::Enm_CorrectOp_HW_PostOffset) && record.TriggerMode == ids::Enm_TriggerMode_Prep && acq2)
        return refuse("Validate correction option failed, can not select post-offset in Inner mode while TriggerMode "
                      "is Prep.");
    if (Has(option, ids::Enm_CorrectOp_SW_VirtualGrid | ids::Enm_CorrectOp_HW_VirtualGrid)) {
        if (log != nullptr)
            log->warn("Validate correction option failed, can not select %s in current product.",
                      Has(option, ids::Enm_CorrectOp_HW_GridRemoval) ? "HW-GridRemoval" : "SW_VirtualGrid");
        return fpd::kInvalidParamValue;
    }
    if (Has(option, ids::Enm_CorrectOp_SW_GridRemoval) && Has(option, kHwOffsetBits) && ProofreadDefectTemplate() != 0)
        return fpd::kTemplateMismatch;
    return fpd::kOk;
}

int32_t CDetectorQ2::SetCorrectOption(int32_t option)
{
    // Unlike Corvo's: checked against the user ROM record, grid removal weighed, a plug-in refusal posts no end.
    CLog* log = Log.Get();
    const int32_t current = ReadAttrInt(ids::Attr_CurrentCorrectOption);
    if (log != nullptr) log->debug("CDetectorQ2::Current CorrectionOption:0x%x", current);
    if (ReadAttrInt(ids::Attr_ConnState_CmdCh) == 0) return fpd::kOk;

    auto refuse = [&](int32_t code) {
        Post(q2msg::kMsgOptionChangeEnded);
        return code;
    };
    const int32_t valid = ValidateCorrectOption(CopyRecord(m_records.userRom), option);
    if (valid != fpd::kOk) return refuse(valid);

    int32_t r = option;
    if (Has(r, ids::Enm_CorrectOp_HW_Gain) && !Has(r, kHwOffsetBits)) return refuse(fpd::kInvalidParamValue);
    if (Has(r, ids::Enm_CorrectOp_HW_Defect) && !Has(r, ids::Enm_CorrectOp_HW_Gain))
        return refuse(fpd::kInvalidParamValue);
    if (Has(r, kHwOffsetBits)) {
        if (Has(current, kSwOffsetBits)) {
            // Leaving software offset for the panel's: gain and defect follow it.
            if (Has(r, ids::Enm_CorrectOp_SW_Gain)) r = (r & ~ids::Enm_CorrectOp_SW_Gain) | ids::Enm_CorrectOp_HW_Gain;
            if (Has(r, ids::Enm_CorrectOp_SW_Defect))
                r = (r & ~ids::Enm_CorrectOp_SW_Defect) | ids::Enm_CorrectOp_HW_Defect;
        } else if (Has(r, ids::Enm_CorrectOp_SW_Gain | ids::Enm_CorrectOp_SW_Defect)) {
            return refuse(fpd::kInvalidParamValue);
        }
    }
    m_shared.requestedCorrectOption.store(r);

    // What the change needs: the panel to switch, a software template.
    const std::optional<int32_t> needs = CorrectionNeeds(
        {r, current,
         ReadAttrInt(ids::Attr_UROM_PrepCapMode) == ids::Enm_PrepCapMode_Acq2 &&
             ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_Prep,
         [this](int32_t kind) { return FileExists(CalibrationTemplatePath(kind)); }});
    if (!needs) return refuse(fpd::kInvalidParamValue);
    int32_t b = *needs;
    // The grid removal is this panel's only: its software template and the
    // panel's own removal are weighed here.
    if (Has(r, ids::Enm_CorrectOp_SW_GridRemoval) != Has(current, ids::Enm_CorrectOp_SW_GridRemoval)) {
        if (Has(current, ids::Enm_CorrectOp_HW_GridRemoval)) b |= kNeedPanelSwitch;
        if (Has(r, ids::Enm_CorrectOp_SW_GridRemoval) && !FileExists(CalibrationTemplatePath(kSwGridTemplate)))
            b |= kNeedSwTemplate;
    }
    if (SwTemplateMissing(b)) return refuse(fpd::kTemplateNotExist);

    if ((b & kNeedPanelSwitch) != 0) {
        const int32_t differs = r ^ current;
        uint32_t message = 0;
        if (Has(differs, kOffsetGroup))
            message = q2msg::kMsgHwOffsetChange;
        else if (Has(differs, kGainGroup))
            message = q2msg::kMsgHwGainChange;
        else if (Has(differs, kDefectGroup))
            message = q2msg::kMsgHwDefectChange;
        if (message != 0) {
            {
                CAutoLock lock(AttrLock());
                m_records.romSnapshot = m_records.userRom;
                m_records.romSnapshot.HWOffsetType = Has(r, ids::Enm_CorrectOp_HW_PreOffset)    ? ids::Enm_OffsetType_Pre
                                             : Has(r, ids::Enm_CorrectOp_HW_PostOffset) ? ids::Enm_OffsetType_Post
                                                                     : ids::Enm_OffsetType_Null;
            }
            m_shared.hwCorrectionSwitching.store(true);
            Post(message);
            return fpd::kPending;
        }
        // Only the software grid bit beside the panel's grid removal differs:
        // nothing on the panel changes, so the option is applied here.
    }

    IFpdCalibration* calibration = Calibration();
    const int32_t applied = calibration != nullptr ? calibration->SetCorrectOption(r) : fpd::kOk;
    if (applied != fpd::kOk) return applied;
    if (log != nullptr) log->debug("CDetectorQ2::Set CorrectionOption:0x%x", r);
    WriteAttrInt(ids::Attr_CurrentCorrectOption, r);
    m_shared.hwCorrectionSwitching.store(false);
    Post(q2msg::kMsgOptionChangeEnded);
    if (m_shared.currentCommand.load() == ids::Cmd_SetCorrectOption) {
        SucceedTask();
        m_shared.currentCommand.store(0);
    }
    return fpd::kOk;
}

void CDetectorQ2::RefreshTemplateStatus()
{
    const int32_t current = ReadAttrInt(ids::Attr_CurrentCorrectOption);
    int32_t f = current;
    const bool offset = FileExists(CalibrationTemplatePath(kSwOffsetTemplate));
    const bool gain = FileExists(CalibrationTemplatePath(kSwGainTemplate));
    const bool defect = FileExists(CalibrationTemplatePath(kSwDefectTemplate));
    WriteAttrInt(ids::Attr_OffsetValidityState, offset ? 1 : 0);
    if (!offset) f &= ~ids::Enm_CorrectOp_SW_PreOffset;
    WriteAttrInt(ids::Attr_GainValidityState, gain ? 1 : 0);
    if (!gain) f &= ~ids::Enm_CorrectOp_SW_Gain;
    WriteAttrInt(ids::Attr_DefectValidityState, defect ? 1 : 0);
    if (!defect) f &= ~ids::Enm_CorrectOp_SW_Defect;
    if (!FileExists(CalibrationTemplatePath(kSwGridTemplate)) && Has(current, ids::Enm_CorrectOp_SW_GridRemoval)) {
        // Stored without notification and without a plug-in call.
        std::atomic_ref<int32_t>(m_correctOption).fetch_and(~ids::Enm_CorrectOp_SW_GridRemoval);
        FireEvent(ids::Evt_CorrectDataMismatch, fpd::kTemplateNotExist);
    }
    if (f != ReadAttrInt(ids::Attr_CurrentCorrectOption)) SetCorrectOption(f);
    if (CLog* log = Log.Get())
        log->info("TemplateStatus(offset:%d, gain:%d, defect:%d)", offset ? 1 : 0, gain ? 1 : 0, defect ? 1 : 0);

    const int32_t now = ReadAttrInt(ids::Attr_CurrentCorrectOption);
    if (!Has(now, ids::Enm_CorrectOp_SW_GridRemoval) || !Has(now, kHwOffsetBits)) {
        SetCorrectOption(now);
        SucceedTask();
        return;
    }
    m_shared.savedCommandOption.store(now);
    if (FileExists(CalibrationTemplatePath(kSwGridTemplate))) {
        Post(q2msg::kMsgHwCorrection);
        return;
    }
    const int32_t saved = now & ~ids::Enm_CorrectOp_SW_GridRemoval;
    m_shared.savedCommandOption.store(saved);
    PostWithData(q2msg::kMsgSetCorrectOption, static_cast<uint32_t>(saved), 0);
    FireEvent(ids::Evt_CorrectDataMismatch, fpd::kTemplateNotExist);
}

bool CDetectorQ2::IsCorrectionPrepared()
{
    try {
        if (!m_capabilities.IsAcq2Mode(true)) return true;
        const int32_t option = ReadAttrInt(ids::Attr_CurrentCorrectOption);
        if (ReadAttrInt(ids::Cfg_Acq2SubFlow) != 0)
            return !Has(option, ids::Enm_CorrectOp_SW_PreOffset | ids::Enm_CorrectOp_HW_PreOffset);
        return !Has(option, ids::Enm_CorrectOp_SW_PostOffset | ids::Enm_CorrectOp_HW_PostOffset);
    } catch (...) {
        drv::LogCaught(Log.Get(), "CDetectorQ2", "IsCorrectionPrepared");
        return false;
    }
}

CQ2FpdTemplate& CDetectorQ2::FpdTemplate()
{
    if (!m_fpdTemplate) m_fpdTemplate = std::make_shared<CQ2FpdTemplate>(m_link, m_stepHost);
    return *m_fpdTemplate;
}

} // namespace q2
