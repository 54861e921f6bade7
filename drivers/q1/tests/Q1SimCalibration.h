// The simulated calibration plug-in's control, for the Q1 driver's tests:
// looked up in SimCalibration.so, which the test keeps loaded in `library`
// while it uses the control.
#pragma once

#include "framework/plugins/SysDll.h"
#include "sim/calibration/SimCalibrationControl.h"

namespace q1::q1test {

/// The control of the newest live SimCalibration object, or null.
inline ISimCalibrationControl* SimCalibrationOf(sysutil::sysdll& library)
{
    library.Load("SimCalibration.so");
    auto find = reinterpret_cast<SimCalibrationControlFn>(library.Symbol(kSimCalibrationControlExport));
    return find != nullptr ? find(nullptr) : nullptr;
}

} // namespace q1::q1test
