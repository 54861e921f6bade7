// CDetectorQ2's calls into the calibration plug-in that the image path needs:
// the set-up's host, the one-time initialisation and the template paths.
#include <algorithm>
#include <array>
#include <cstring>

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdAttrManager.h"
#include "drivers/q2/common/Q2CalibrationSetup.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/DetectorQ2Services.h"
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
        std::string subset;
        m_detector.ConfiguredSubset(subset);
        return subset;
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

} // namespace q2
