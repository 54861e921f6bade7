// The exports of SimCalibration.so: the plug-in's two, and the test-only
// control look-up. None lets an exception out.
#include "sim/calibration/SimCalibration.h"

extern "C" {

FPD_PLUGIN_EXPORT IFpdCalibration* CreateFpdCalibrationObj()
{
    try {
        return new CSimCalibration;
    } catch (...) {
        return nullptr;
    }
}

FPD_PLUGIN_EXPORT void DestroyFpdCalibrationObj(IFpdCalibration* calibration)
{
    // Only objects of this library come here.
    delete static_cast<CSimCalibration*>(calibration);
}

/// Test only: see SimCalibrationControl.h.
FPD_PLUGIN_EXPORT ISimCalibrationControl* SimCalibrationControl(IFpdCalibration* calibration)
{
    return CSimCalibration::Find(calibration);
}

} // extern "C"
