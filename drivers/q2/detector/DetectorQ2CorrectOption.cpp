// The correction option: the rules a requested option must meet, the choice
// between the calibration plug-in alone and the panel's correction chain,
// the refresh of the template status, the readiness answer, and the panel's
// template object. The option task, the subset task and the hub that runs
// when an option change ends are the correction flow's.
// Q2_FSM's thread, except SetCorrectOption and ValidateCorrectOption, which
// the acquisition modes also call on the client's thread.
#include <atomic>
#include <optional>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/common/Q2FpdTemplate.h"
#include "drivers/q2/common/Q2CalibrationSetup.h"
#include "drivers/shared/util/Caught.h"
#include "drivers/q2/common/Q2CorrectionNeeds.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/proto/Q2ProductFamilies.h"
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

// True as soon as one of the bits in the mask is set, so a mask of several options asks for
// "either", not for "all of them".
bool Has(int32_t option, int32_t bits) { return (option & bits) != 0; }

} // namespace

// Runs the rules in order and returns the code of the first one broken, or kOk when none is. The
// answer depends on more than the record passed in: the sub-flow and the product number are read
// from the detector's attributes at the time of the call.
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
    // Inner triggering with cycle acquisition is decided first, so such a record never reaches the
    // sub-flow rule below, even when it also counts as an Acq2 configuration.
    if (record.TriggerMode == ids::Enm_TriggerMode_Inner && record.InnerSubFlow == ids::Enm_InnerSubFlow_CycleAcq) {
        if (Has(option, ids::Enm_CorrectOp_SW_PreOffset | ids::Enm_CorrectOp_HW_PreOffset)) return refuse(kNoPreOffset);
    } else if (acq2) {
        // The sub-flow decides which offset is barred: a value other than 0 refuses pre-offset, 0
        // refuses post-offset. IsCorrectionPrepared makes the same split, so the two must change
        // together.
        if (ReadAttrInt(ids::Cfg_Acq2SubFlow) != 0) {
            if (Has(option, ids::Enm_CorrectOp_SW_PreOffset | ids::Enm_CorrectOp_HW_PreOffset))
                return refuse(kNoPreOffset);
        } else if (Has(option, ids::Enm_CorrectOp_SW_PostOffset | ids::Enm_CorrectOp_HW_PostOffset)) {
            return refuse("Validate correction option failed, can not select post-offset in this mode.");
        }
    }
    if (record.TriggerMode == ids::Enm_TriggerMode_FreeSync &&
        (record.FreesyncSubFlow == ids::Enm_FreesyncSubFlow_3 || record.FreesyncSubFlow == ids::Enm_FreesyncSubFlow_4)) {
        // In these two free-sync sub-flows the panel's pre-offset is always refused. The software
        // pre-offset is refused too, except for products of the family named here.
        const int32_t refused = InFamily(Q2Family::kFreeSyncSwPreOffsetAllowed, ReadAttrInt(ids::Cfg_ProductNo))
                                    ? ids::Enm_CorrectOp_HW_PreOffset
                                    : (ids::Enm_CorrectOp_HW_PreOffset | ids::Enm_CorrectOp_SW_PreOffset);
        if (Has(option, refused))
            return refuse("Validate correction option failed, can not select pre-offset while TriggerMode is Freesync.");
    }
    // With sub-flow 0 the panel's post-offset was already refused above, so this rule matters for
    // an Acq2 record in Prep mode whose sub-flow is not 0.
    if (Has(option, ids::Enm_CorrectOp_HW_PostOffset) && record.TriggerMode == ids::Enm_TriggerMode_Prep && acq2)
        return refuse("Validate correction option failed, can not select post-offset in Inner mode while TriggerMode "
                      "is Prep.");
    if (Has(option, ids::Enm_CorrectOp_SW_VirtualGrid | ids::Enm_CorrectOp_HW_VirtualGrid)) {
        if (log != nullptr)
            log->warn("Validate correction option failed, can not select %s in current product.",
                      Has(option, ids::Enm_CorrectOp_HW_GridRemoval) ? "HW-GridRemoval" : "SW_VirtualGrid");
        return fpd::kInvalidParamValue;
    }
    // Kept last because ProofreadDefectTemplate is called only when software grid removal meets a
    // panel offset and no earlier rule has refused. A result other than 0 gives its own code,
    // kTemplateMismatch, which callers can tell from a bad option.
    if (Has(option, ids::Enm_CorrectOp_SW_GridRemoval) && Has(option, kHwOffsetBits) && ProofreadDefectTemplate() != 0)
        return fpd::kTemplateMismatch;
    return fpd::kOk;
}

// Wraps this detector in a Host and lets ChangeCorrectOption drive the change through its
// overrides. The Host lives on this call's stack, so nothing may keep it after the return; a
// change that ends in kPending is carried on by the posted message.
int32_t CDetectorQ2::SetCorrectOption(int32_t option)
{
    // The option is checked against the user ROM record; gain and defect
    // follow an offset only to the panel; the grid removal is weighed; a
    // refusal of the plug-in posts no end.
    class Host final : public CQ2DetectorCorrectOptionHost<CDetectorQ2> {
    public:
        explicit Host(CDetectorQ2& detector) : CQ2DetectorCorrectOptionHost<CDetectorQ2>(detector), d(detector) {}
        void PostChangeEnded() override { d.Post(q2msg::kMsgOptionChangeEnded); }
        int32_t ValidateOption(int32_t option) override
        {
            return d.ValidateCorrectOption(d.CopyRecord(d.m_records.userRom), option);
        }
        bool FollowsToSoftware() override { return false; }
        void StoreRequested(int32_t option) override { d.m_shared.requestedCorrectOption.store(option); }
        IFpdCalibration* OptionCalibration() override { return d.Calibration(); }
        // Only adds to the needs passed in, and only when the request turns software grid removal
        // on or off.
        int32_t MoreNeeds(int32_t r, int32_t current, int32_t needs) override
        {
            // The grid removal is this panel's only: its software template and
            // the panel's own removal are weighed here.
            if (Has(r, ids::Enm_CorrectOp_SW_GridRemoval) != Has(current, ids::Enm_CorrectOp_SW_GridRemoval)) {
                // While the panel's own grid removal is on, toggling the software one asks for a
                // panel switch as well; SwitchPanel may still find that there is nothing to send.
                if (Has(current, ids::Enm_CorrectOp_HW_GridRemoval)) needs |= kNeedPanelSwitch;
                if (Has(r, ids::Enm_CorrectOp_SW_GridRemoval) &&
                    !CalibrationTemplateExists(d.Calibration(), kSwGridTemplate))
                    needs |= kNeedSwTemplate;
            }
            return needs;
        }
        // An empty result means that the panel has nothing to change, while kPending means that a
        // switch message is on its way.
        std::optional<int32_t> SwitchPanel(int32_t r, int32_t current) override
        {
            const uint32_t message = PanelSwitchMessage(
                r, current, {q2msg::kMsgHwOffsetChange, q2msg::kMsgHwGainChange, q2msg::kMsgHwDefectChange});
            // Only the software grid bit beside the panel's grid removal
            // differs: nothing on the panel changes, so the option is applied
            // by the plug-in alone.
            if (message == 0) return std::nullopt;
            {
                // Copy and edit happen under one lock, so no other holder of it sees the snapshot
                // without the new offset type. The user ROM record itself stays as it was.
                CAutoLock lock(d.AttrLock());
                d.m_records.romSnapshot = d.m_records.userRom;
                d.m_records.romSnapshot.HWOffsetType = HwOffsetTypeOf(r);
            }
            // Raised before the post: this may run on the client's thread, and the machine's
            // thread could otherwise handle the message while the flag is still down.
            d.m_shared.hwCorrectionSwitching.store(true);
            d.Post(message);
            return fpd::kPending;
        }
        int32_t PlugInRefused(int32_t code) override { return code; }
        void OptionApplied() override { d.m_shared.hwCorrectionSwitching.store(false); }
        void FinishOptionTask() override
        {
            // RefreshTemplateStatus also changes the option, inside a task of its own. The check
            // keeps such a change from ending a task that is not the option command.
            if (d.m_shared.currentCommand.load() == ids::Cmd_SetCorrectOption) {
                d.SucceedTask();
                d.m_shared.currentCommand.store(0);
            }
        }

    private:
        CDetectorQ2& d;
    };
    Host host(*this);
    return ChangeCorrectOption(host, option);
}

// Publishes which software templates exist, drops the option bits that lack theirs, then either
// ends the task or hands it on by message.
void CDetectorQ2::RefreshTemplateStatus()
{
    const int32_t current = ReadAttrInt(ids::Attr_CurrentCorrectOption);
    // Starts as the current option and loses one bit for each missing template. With software
    // pre-offset and gain selected and only the offset template present, the gain bit goes, the
    // value differs from the current option, and SetCorrectOption is called with pre-offset alone.
    int32_t f = current;
    const bool offset = CalibrationTemplateExists(Calibration(), kSwOffsetTemplate);
    const bool gain = CalibrationTemplateExists(Calibration(), kSwGainTemplate);
    const bool defect = CalibrationTemplateExists(Calibration(), kSwDefectTemplate);
    WriteAttrInt(ids::Attr_OffsetValidityState, offset ? 1 : 0);
    // Only the pre-offset bit is tied to this template here; a software post-offset bit is left in
    // place.
    if (!offset) f &= ~ids::Enm_CorrectOp_SW_PreOffset;
    WriteAttrInt(ids::Attr_GainValidityState, gain ? 1 : 0);
    if (!gain) f &= ~ids::Enm_CorrectOp_SW_Gain;
    WriteAttrInt(ids::Attr_DefectValidityState, defect ? 1 : 0);
    if (!defect) f &= ~ids::Enm_CorrectOp_SW_Defect;
    if (!CalibrationTemplateExists(Calibration(), kSwGridTemplate) && Has(current, ids::Enm_CorrectOp_SW_GridRemoval)) {
        // Stored without notification and without a plug-in call.
        std::atomic_ref<int32_t>(m_correctOption).fetch_and(~ids::Enm_CorrectOp_SW_GridRemoval);
        FireEvent(ids::Evt_CorrectDataMismatch, fpd::kTemplateNotExist);
    }
    if (f != ReadAttrInt(ids::Attr_CurrentCorrectOption)) SetCorrectOption(f);
    if (CLog* log = Log.Get())
        log->info("TemplateStatus(offset:%d, gain:%d, defect:%d)", offset ? 1 : 0, gain ? 1 : 0, defect ? 1 : 0);

    // Read afresh, because the change above may have been applied, refused or left pending.
    const int32_t now = ReadAttrInt(ids::Attr_CurrentCorrectOption);
    // Only software grid removal together with a panel offset needs further work. Any other option
    // is applied again, even if unchanged, and the task ends here.
    if (!Has(now, ids::Enm_CorrectOp_SW_GridRemoval) || !Has(now, kHwOffsetBits)) {
        SetCorrectOption(now);
        SucceedTask();
        return;
    }
    m_shared.savedCommandOption.store(now);
    // The task stays open on this path and the next: neither calls SucceedTask, and the posted
    // message takes over.
    if (CalibrationTemplateExists(Calibration(), kSwGridTemplate)) {
        Post(q2msg::kMsgHwCorrection);
        return;
    }
    const int32_t saved = now & ~ids::Enm_CorrectOp_SW_GridRemoval;
    // Overwrites the value saved above, so that the saved option and the one carried by the
    // message agree.
    m_shared.savedCommandOption.store(saved);
    PostWithData(q2msg::kMsgSetCorrectOption, static_cast<uint32_t>(saved), 0);
    FireEvent(ids::Evt_CorrectDataMismatch, fpd::kTemplateNotExist);
}

// Tells whether the current option suits the current mode; outside Acq2 mode it always does. With
// software pre-offset selected, sub-flow 1 answers false and sub-flow 0 answers true.
bool CDetectorQ2::IsCorrectionPrepared()
{
    try {
        if (!m_capabilities.IsAcq2Mode(true)) return true;
        const int32_t option = ReadAttrInt(ids::Attr_CurrentCorrectOption);
        if (ReadAttrInt(ids::Cfg_Acq2SubFlow) != 0)
            return !Has(option, ids::Enm_CorrectOp_SW_PreOffset | ids::Enm_CorrectOp_HW_PreOffset);
        return !Has(option, ids::Enm_CorrectOp_SW_PostOffset | ids::Enm_CorrectOp_HW_PostOffset);
    } catch (...) {
        // An exception is logged and counts as not prepared, so it does not reach the caller.
        drv::LogCaught(Log.Get(), "CDetectorQ2", "IsCorrectionPrepared");
        return false;
    }
}

// Builds the template object on the first call and hands out the same one while the member holds
// it. The test takes no lock, so calls must stay on one thread.
CQ2FpdTemplate& CDetectorQ2::FpdTemplate()
{
    if (!m_fpdTemplate) m_fpdTemplate = std::make_shared<CQ2FpdTemplate>(m_link, m_stepHost);
    return *m_fpdTemplate;
}

} // namespace q2
