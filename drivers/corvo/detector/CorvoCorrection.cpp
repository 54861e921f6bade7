// corvo::CDetectorQ2's correction option: its validation against the
// written user configuration, the choice between the calibration plug-in
// alone and a switch of the panel's correction, the readiness answer, the
// mode predicates the tasks ask, and the calibration plug-in's generations
// and selections that the gate calls.
// SetCorrectOption runs on the machine's thread or the calibration
// plug-in's; the rest on the thread of its caller.
#include <atomic>
#include <optional>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/proto/CorvoProductFamilies.h"
#include "drivers/q2/common/Q2CalibrationSetup.h"
#include "drivers/q2/common/Q2CorrectionNeeds.h"
#include "drivers/q2/common/Q2DetectorCalibrationHost.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "platform/log/Log.h"

namespace corvo {

namespace corvocorrection {

constexpr int32_t kPreOffset = ids::Enm_CorrectOp_HW_PreOffset | ids::Enm_CorrectOp_SW_PreOffset;
constexpr int32_t kPostOffset = ids::Enm_CorrectOp_HW_PostOffset | ids::Enm_CorrectOp_SW_PostOffset;

bool Has(int32_t option, int32_t bits) { return (option & bits) != 0; }

/// Products whose inner trigger runs the Acq2 flow.
bool InnerAcq2Product(int32_t product) { return InFamily(CorvoFamily::kInnerTriggerAcq2, product); }

/// The calibration plug-in's generations as the shared set-up runs them:
/// over the detector, its work directory read from Attr_WorkDir.
q2::CQ2DetectorCalibrationHost<CDetectorQ2> CalibrationHostOf(CDetectorQ2& d)
{
    return {d, d.Steps(), [&d] { return d.CalibrationPlugin(); }, [&d] { return d.ReadAttrText(ids::Attr_WorkDir); }};
}

} // namespace corvocorrection

using namespace corvocorrection;

int32_t CDetectorQ2::ValidateCorrectOption(int32_t triggerMode, int32_t option)
{
    CLog* log = Log.Get();
    auto refuse = [&](const char* text) {
        if (log != nullptr) log->warn("%s", text);
        return fpd::kInvalidParamValue;
    };
    const bool acq2 = ReadAttrInt(ids::Attr_UROM_PrepCapMode_W) == ids::Enm_PrepCapMode_Acq2 ||
                      (ReadAttrInt(ids::Attr_UROM_TriggerMode_W) == ids::Enm_TriggerMode_Inner &&
                       InnerAcq2Product(ReadAttrInt(ids::Attr_UROM_ProductNo)));
    if (acq2) {
        if (ReadAttrInt(ids::Cfg_Acq2SubFlow) != 0) {
            if (Has(option, kPreOffset))
                return refuse("Validate correction option failed, can not select pre-offset while PrepCapMode is not "
                              "ClearAcq.");
        } else if (Has(option, kPostOffset)) {
            return refuse("Validate correction option failed, can not select post-offset while PrepCapMode is not "
                          "ClearAcq.");
        }
    }
    if (triggerMode == ids::Enm_TriggerMode_FreeSync && ReadAttrInt(ids::Attr_UROM_FreesyncSubFlow) == ids::Enm_FreesyncSubFlow_3 &&
        Has(option, kPreOffset))
        return refuse("Validate correction option failed, can not select pre-offset while TriggerMode is Freesync.");
    return fpd::kOk;
}

int32_t CDetectorQ2::SetCorrectOption(int32_t option)
{
    // The option is checked against the trigger mode; gain and defect follow
    // an offset to the panel and back to software; a refusal of the plug-in
    // posts the end.
    class Host final : public q2::CQ2DetectorCorrectOptionHost<CDetectorQ2> {
    public:
        explicit Host(CDetectorQ2& detector) : q2::CQ2DetectorCorrectOptionHost<CDetectorQ2>(detector), d(detector) {}
        void PostChangeEnded() override { d.Post(corvomsg::kMsgOptionChangeEnded); }
        int32_t ValidateOption(int32_t option) override
        {
            return d.ValidateCorrectOption(d.ReadAttrInt(ids::Attr_UROM_TriggerMode), option);
        }
        bool FollowsToSoftware() override { return true; }
        void StoreRequested(int32_t option) override
        {
            d.m_shared.requestedCorrectOption.store(option, std::memory_order_relaxed);
        }
        IFpdCalibration* OptionCalibration() override { return d.Calibration(); }
        int32_t MoreNeeds(int32_t, int32_t, int32_t needs) override { return needs; }
        std::optional<int32_t> SwitchPanel(int32_t r, int32_t current) override
        {
            {
                CAutoLock lock(d.AttrLock());
                d.m_records.userRomWrite.HWOffsetType = q2::HwOffsetTypeOf(r);
            }
            const uint32_t message = q2::PanelSwitchMessage(
                r, current, {corvomsg::kMsgSwitchHwOffset, corvomsg::kMsgSwitchHwGain, corvomsg::kMsgSwitchHwDefect});
            if (message == 0) return fpd::kPending;
            d.m_shared.hwCorrectionSwitching.store(1, std::memory_order_relaxed);
            d.Post(message);
            return fpd::kPending;
        }
        int32_t PlugInRefused(int32_t code) override
        {
            PostChangeEnded();
            return code;
        }
        void OptionApplied() override {}
        void FinishOptionTask() override
        {
            int32_t transaction = ids::Cmd_SetCorrectOption;
            if (d.m_shared.correctionTransaction.compare_exchange_strong(transaction, 0, std::memory_order_relaxed))
                d.SucceedTask(ids::Cmd_SetCorrectOption);
        }

    private:
        CDetectorQ2& d;
    };
    Host host(*this);
    return q2::ChangeCorrectOption(host, option);
}

bool CDetectorQ2::IsCorrectionPrepared()
{
    try {
        if (!IsAcq2Mode(true)) return true;
        const int32_t option = ReadAttrInt(ids::Attr_CurrentCorrectOption);
        if (ReadAttrInt(ids::Cfg_Acq2SubFlow) != 0) return !Has(option, kPreOffset);
        return !Has(option, kPostOffset);
    } catch (...) {
        Caught("IsCorrectionPrepared");
        return false;
    }
}

// ---------------------------------------------------------------------------
// Predicates

bool CDetectorQ2::IsAcq2Mode(bool innerTrigger)
{
    const int32_t trigger = ReadAttrInt(ids::Attr_UROM_TriggerMode);
    if (ReadAttrInt(ids::Attr_UROM_PrepCapMode) == ids::Enm_PrepCapMode_Acq2 && trigger == ids::Enm_TriggerMode_Prep)
        return true;
    return innerTrigger && trigger == ids::Enm_TriggerMode_Inner && InnerAcq2Product(ReadAttrInt(ids::Attr_UROM_ProductNo));
}

bool CDetectorQ2::IsAcq2WithoutHwOffset()
{
    if (!IsAcq2Mode(true)) return false;
    CAutoLock lock(AttrLock());
    return m_records.userRom.HWOffsetType == ids::Enm_OffsetType_Null;
}

bool CDetectorQ2::IsSelfCapProduct()
{
    return InFamily(CorvoFamily::kSelfCaptureSwitch, ReadAttrInt(ids::Cfg_ProductNo));
}

int32_t CDetectorQ2::GetAcqExposureWindow()
{
    if (InFamily(CorvoFamily::kExposureWindowDelay, ReadAttrInt(ids::Attr_UROM_ProductNo)))
        return ReadAttrInt(ids::Attr_UROM_ExpWindowTime);
    return ReadAttrInt(ids::Cfg_ClearAcqParam_DelayTime);
}

// ---------------------------------------------------------------------------
// The calibration plug-in's steps the gate runs

int32_t CDetectorQ2::GenerateGainFile()
{
    auto host = CalibrationHostOf(*this);
    return q2::CQ2CalibrationSetup(host).GenerateGainFile();
}

bool CDetectorQ2::InitCalibrationObj()
{
    // Once per object: the flag is taken before the plug-in is called.
    if (CalibrationPlugin() == nullptr || m_shared.calibrationReady.exchange(true)) return true;
    auto host = CalibrationHostOf(*this);
    return q2::CQ2CalibrationSetup(host).InitCalibrationObj();
}

int32_t CDetectorQ2::SelectDefectCurImage(int32_t image)
{
    // A frame of a free-sync exposure line is not a defect frame, except in
    // sub-flow 3.
    int32_t subFlow = 0;
    {
        CAutoLock lock(AttrLock());
        subFlow = m_records.userRom.FreesyncSubFlow;
    }
    if (m_shared.freeSyncExposureLine.load(std::memory_order_relaxed) > 0 && subFlow != ids::Enm_FreesyncSubFlow_3)
        return fpd::kCaliUnexpectedTrigger;
    IFpdCalibration* calibration = Calibration();
    if (calibration == nullptr) return fpd::kNotInitialized;
    const int32_t rc = calibration->DefectSelectCurrent(image, 0);
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::SelectDefectCurImage:%d, errorCode:%d", image, rc);
    return rc < 0 ? fpd::kUnknownError : rc;
}

int32_t CDetectorQ2::DefectGeneration()
{
    if (Calibration() == nullptr) return fpd::kNotInitialized;
    // The plug-in's refusal is answered as a failed step, not with its code.
    auto host = CalibrationHostOf(*this);
    return q2::CQ2CalibrationSetup(host).DefectGeneration() == fpd::kOk ? fpd::kOk : fpd::kUnknownError;
}

} // namespace corvo
