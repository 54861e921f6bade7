// The exports of Q1.so, the driver plug-in for Q1 panels. Neither lets an
// exception out.
#include "detector/DetectorExports.h"
#include "drivers/q1/detector/DetectorQ1.h"
#include "fpd/FpdPluginExport.h"

extern "C" {

/// A detector object initialised on `workDir`, or null when the object cannot
/// be made or its initialisation fails.
FPD_PLUGIN_EXPORT IDetector* CreateDetectorObj(const char* workDir, FpdEventCallback callback, int32_t detectorId)
{
    return CreateDetectorT<q1::CDetectorQ1>(workDir, callback, detectorId);
}

/// Deletes an object of CreateDetectorObj; null and other drivers' objects
/// are left alone.
FPD_PLUGIN_EXPORT void DestroyDetectorObj(IDetector* detector) { DestroyDetectorT<q1::CDetectorQ1>(detector); }

} // extern "C"
