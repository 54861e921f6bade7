// The exports of Brisa.so, the driver plug-in for Q2 panels. Neither lets an
// exception out.
#include "detector/DetectorExports.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "fpd/FpdPluginExport.h"

extern "C" {

/// A detector object initialised on `workDir`, or null when the object cannot
/// be made or its initialisation fails.
FPD_PLUGIN_EXPORT IDetector* CreateDetectorObj(const char* workDir, FpdEventCallback callback, int32_t detectorId)
{
    return CreateDetectorT<q2::CDetectorQ2>(workDir, callback, detectorId);
}

/// Deletes an object of CreateDetectorObj; null and other drivers' objects
/// are left alone.
FPD_PLUGIN_EXPORT void DestroyDetectorObj(IDetector* detector) { DestroyDetectorT<q2::CDetectorQ2>(detector); }

} // extern "C"
