// CDetectorQ2's calls into the calibration plug-in that the image path needs:
// the set-up's host, the one-time initialisation and the template paths.
#include <algorithm>
#include <array>
#include <cstring>

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdAttrManager.h"
#include "drivers/q2/common/Q2CalibrationSetup.h"
#include "drivers/q2/common/Q2DetectorCalibrationHost.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/DetectorQ2Services.h"
#include "fpd/IFpdCalibration.h"
#include "framework/attributes/Attr.h"
#include "platform/log/Log.h"

namespace q2 {

std::unique_ptr<IQ2CalibrationHost> MakeCalibrationHost(CDetectorQ2& detector)
{
    return std::make_unique<CQ2DetectorCalibrationHost<CDetectorQ2>>(
        detector, detector.Link().Steps(), [&detector] { return detector.Calibration(); },
        [&detector] { return detector.WorkDir(); });
}

bool CDetectorQ2::InitCalibrationObj() { return m_calibrationSetup->InitCalibrationObj(); }

std::string CDetectorQ2::CalibrationTemplatePath(int32_t kind) { return q2::CalibrationTemplatePath(Calibration(), kind); }

} // namespace q2
