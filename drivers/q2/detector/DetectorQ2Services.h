// The detector's sides of the services its constructor makes: the calibration
// set-up's host (DetectorQ2Calibration.cpp), and the update file's host and
// the transfer context's port (DetectorQ2Transfer.cpp). Internal to the
// detector's sources; each holds the detector by reference and is destroyed
// before it.
#pragma once

#include <memory>

#include "drivers/q2/common/Q2CalibrationSetup.h"
#include "drivers/q2/flows/transfer/FileTransferContext.h"
#include "drivers/q2/flows/transfer/Q2UpdateFile.h"

namespace q2 {

class CDetectorQ2;

std::unique_ptr<IQ2CalibrationHost> MakeCalibrationHost(CDetectorQ2& detector);
std::unique_ptr<IQ2UpdateFileHost> MakeUpdateFileHost(CDetectorQ2& detector);
FileTransferPort MakeTransferPort(CDetectorQ2& detector);

} // namespace q2
