// What the driver asked of SimCalibration, for the Corvo tests that check
// the calibration plug-in's calls.
#pragma once

#include <string>
#include <vector>

#include "sim/calibration/SimCalibrationControl.h"

namespace corvo {

/// The plug-in's calls that begin with `prefix`, in order.
inline std::vector<std::string> CallsStartingWith(ISimCalibrationControl& calibration, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& call : calibration.Calls())
        if (call.rfind(prefix, 0) == 0) out.push_back(call);
    return out;
}

/// Whether the plug-in got exactly `call`.
inline bool WasCalled(ISimCalibrationControl& calibration, const std::string& call)
{
    for (const std::string& c : calibration.Calls())
        if (c == call) return true;
    return false;
}

} // namespace corvo
