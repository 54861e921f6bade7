// The simulated calibration plug-in's test control, as every test that
// drives a detector with SimCalibration looks it up: the plug-in library
// exports one lookup function, which finds the control of a live plug-in
// object.
#pragma once

#include "fpd/IFpdCalibration.h"
#include "framework/plugins/SysDll.h"
#include "sim/calibration/SimCalibrationControl.h"

namespace fpdtest {

/// The control of SimCalibration's plug-in object `calibration` (null: of
/// the newest live one), or null when there is none, looked up in the
/// SimCalibration.so that `library` holds and keeps loaded while the
/// control is used.
inline ISimCalibrationControl* SimCalibrationControlOf(const sysutil::sysdll& library,
                                                       IFpdCalibration* calibration = nullptr)
{
    auto find = reinterpret_cast<SimCalibrationControlFn>(library.Symbol(kSimCalibrationControlExport));
    return find != nullptr ? find(calibration) : nullptr;
}

/// The same, loading SimCalibration.so into `library` first unless it holds
/// a library already.
inline ISimCalibrationControl* SimCalibrationControlOf(sysutil::sysdll& library, IFpdCalibration* calibration = nullptr)
{
    if (!library.IsLoaded()) library.Load("SimCalibration.so");
    return SimCalibrationControlOf(static_cast<const sysutil::sysdll&>(library), calibration);
}

} // namespace fpdtest
