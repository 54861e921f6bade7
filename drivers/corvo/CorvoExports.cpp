// The exports of Corvo_V1.so and Corvo_V2.so, the two builds of the Corvo
// driver: this one source is compiled once per plug-in with
// CORVO_SECOND_BUILD 0 or 1. Each build wraps the driver's object in a final
// class of its own name, so that one plug-in's DestroyDetectorObj leaves the
// objects of the other (and of any other driver) alone even when both are
// loaded in one process. The final class tears the object down in its own
// destructor, while the plug-ins' threads still see the type it was made as. Neither export lets an exception out.
#include "detector/DetectorExports.h"
#include "drivers/corvo/detector/CorvoBuild.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/transfer/FtpServerUserCount.h"
#include "fpd/FpdPluginExport.h"

#ifndef CORVO_SECOND_BUILD
#error "CORVO_SECOND_BUILD must be 0 or 1"
#endif

namespace corvo {

namespace {

#if CORVO_SECOND_BUILD
class CCorvoSecondBuildDetector final : public CDetectorQ2 {
public:
    CCorvoSecondBuildDetector() : CDetectorQ2(kCorvoSecondBuild) {}
    ~CCorvoSecondBuildDetector() override { Teardown(); }
};
using BuildDetector = CCorvoSecondBuildDetector;
#else
class CCorvoFirstBuildDetector final : public CDetectorQ2 {
public:
    CCorvoFirstBuildDetector() : CDetectorQ2(kCorvoFirstBuild) {}
    ~CCorvoFirstBuildDetector() override { Teardown(); }
};
using BuildDetector = CCorvoFirstBuildDetector;
#endif

/// This plug-in counts as a user of the local file-transfer service from
/// its load to its unload.
const FtpServerUserCount kFtpServerUser;

} // namespace

} // namespace corvo

extern "C" {

/// A detector object initialised on `workDir`, or null when the object cannot
/// be made or its initialisation fails.
FPD_PLUGIN_EXPORT IDetector* CreateDetectorObj(const char* workDir, FpdEventCallback callback, int32_t detectorId)
{
    return CreateDetectorT<corvo::BuildDetector>(workDir, callback, detectorId);
}

/// Deletes an object of CreateDetectorObj; null and other plug-ins' objects
/// are left alone.
FPD_PLUGIN_EXPORT void DestroyDetectorObj(IDetector* detector) { DestroyDetectorT<corvo::BuildDetector>(detector); }

} // extern "C"
