// CDetectorQ2's calls into the calibration plug-in that the image path needs:
// the one-time initialisation and the template paths; and the default
// acquisition mode and the host of the modes.
#include <algorithm>
#include <array>
#include <cstring>

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdAttrManager.h"
#include "drivers/q2/common/Q2CalibrationSetup.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/DetectorQ2Services.h"
#include "drivers/q2/flows/templates/Q2TemplateFlow.h"
#include "drivers/q2/modes/FreeSyncAcquire.h"
#include "drivers/q2/modes/NormalAcquire.h"
#include "fpd/IFpdCalibration.h"
#include "framework/attributes/Attr.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

/// The detector as its calibration set-up's host.
class DetectorCalibrationHost final : public IQ2CalibrationHost {
public:
    explicit DetectorCalibrationHost(CDetectorQ2& detector) : m_detector(detector) {}
    IFpdCalibration* CaliPlugin() override { return m_detector.Calibration(); }
    ICalibrationEventSink* CaliSink() override { return &m_detector; }
    CLog* CaliLog() override { return m_detector.Log.Get(); }
    int32_t CaliAttrInt(int32_t attrId) override { return m_detector.ReadAttrInt(attrId); }
    void CaliSetAttrInt(int32_t attrId, int32_t value) override { m_detector.WriteAttrInt(attrId, value); }
    std::string CaliDefaultSubset() override
    {
        const CAttr* subset = m_detector.Attribute.GetAt(ids::Cfg_DefaultSubset);
        return subset != nullptr ? subset->GetString() : std::string();
    }
    std::string CaliWorkDir() override { return m_detector.WorkDir(); }
    void CaliRestartSteps() override { m_detector.Link().Steps().Restart(); }

private:
    CDetectorQ2& m_detector;
};

} // namespace

std::unique_ptr<IQ2CalibrationHost> MakeCalibrationHost(CDetectorQ2& detector)
{
    return std::make_unique<DetectorCalibrationHost>(detector);
}

bool CDetectorQ2::InitCalibrationObj() { return m_calibrationSetup->InitCalibrationObj(); }

std::string CDetectorQ2::CalibrationTemplatePath(int32_t kind) { return q2::CalibrationTemplatePath(Calibration(), kind); }

std::unique_ptr<AcquireImgMode> CDetectorQ2::NewDefaultMode()
{
    if (ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_FreeSync) return MakeMode<FreeSyncAcquire>();
    return MakeMode<NormalAcquire>();
}


CLog* CDetectorQ2::ModeHost::ModeLog() { return m_detector.Log.Get(); }
int32_t CDetectorQ2::ModeHost::ReadAttrInt(int32_t attrId) { return m_detector.ReadAttrInt(attrId); }
void CDetectorQ2::ModeHost::WriteAttrInt(int32_t attrId, int32_t value) { m_detector.WriteAttrInt(attrId, value); }
void CDetectorQ2::ModeHost::Post(uint32_t event) { m_detector.Post(event); }
void CDetectorQ2::ModeHost::PostWithData(uint32_t event, uint32_t data, uint32_t dataEx)
{
    m_detector.PostWithData(event, data, dataEx);
}
int32_t CDetectorQ2::ModeHost::MachineState() { return m_detector.MachineState(); }
IFpdCalibration* CDetectorQ2::ModeHost::CalibrationPlugin() { return m_detector.Calibration(); }
uint32_t CDetectorQ2::ModeHost::ExposureDelayMs() { return m_detector.m_shared.exposureDelayMs.load(std::memory_order_relaxed); }
int32_t CDetectorQ2::ModeHost::RequestedFrames() { return m_detector.m_shared.requestedFrames.load(); }
int32_t CDetectorQ2::ModeHost::SetCorrectOption(int32_t option) { return m_detector.SetCorrectOption(option); }
bool CDetectorQ2::ModeHost::IsAcq2Mode(bool allowInner) { return m_detector.m_capabilities.IsAcq2Mode(allowInner); }
bool CDetectorQ2::ModeHost::UsesFreeSyncOffset(bool force) { return m_detector.m_capabilities.UsesFreeSyncOffset(force); }
bool CDetectorQ2::ModeHost::UsesSoftOffset() { return m_detector.m_capabilities.UsesSoftOffset(); }
void CDetectorQ2::ModeHost::SucceedTask() { m_detector.SucceedTask(); }
void CDetectorQ2::ModeHost::StopDynamicOffsetAcquire() { m_detector.Flows().Templates().StopDynamicOffsetAcquire(); }
void CDetectorQ2::ModeHost::StopAcquireForGain() { m_detector.Flows().Templates().StopAcquireForGain(); }
void CDetectorQ2::ModeHost::StopAcquireForDefect() { m_detector.Flows().Templates().StopAcquireForDefect(); }
void CDetectorQ2::ModeHost::StopAcquireLightForDefect() { m_detector.Flows().Templates().StopAcquireLightForDefect(); }

} // namespace q2
