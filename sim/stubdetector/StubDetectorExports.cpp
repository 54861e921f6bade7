// The exports of StubDetector.so: the driver's two, and the test-only image
// push. None lets an exception out.
#include "detector/DetectorExports.h"
#include "fpd/FpdResult.h"
#include "sim/stubdetector/StubDetector.h"
#include "sim/stubdetector/StubDetectorControl.h"

extern "C" {

// This and DestroyDetectorObj must name the same class.
FPD_PLUGIN_EXPORT IDetector* CreateDetectorObj(const char* workDir, FpdEventCallback callback, int32_t detectorId)
{
    return CreateDetectorT<CStubDetector>(workDir, callback, detectorId);
}

FPD_PLUGIN_EXPORT void DestroyDetectorObj(IDetector* detector) { DestroyDetectorT<CStubDetector>(detector); }

/// Test only: see StubDetectorControl.h.
FPD_PLUGIN_EXPORT int32_t StubDetectorPushImage(IDetector* detector, const uint16_t* pixels, int32_t width,
                                                int32_t height, int32_t kind, const FpdAttrEntry* properties,
                                                int32_t propertyCount)
{
    try {
        // The cast gives null for a null pointer and for a detector of another class, so one test
        // below covers both.
        auto* stub = dynamic_cast<CStubDetector*>(detector);
        // Sides are checked as 32-bit values before they are narrowed: 65537 would otherwise turn
        // into 1 and pass.
        const auto validSide = [](int32_t side) {
            return side > 0 && side <= static_cast<int32_t>(CStubDetector::Image::kMaxSide);
        };
        if (stub == nullptr || pixels == nullptr || !validSide(width) || !validSide(height) || propertyCount < 0 ||
            (properties == nullptr && propertyCount > 0))
            return fpd::kInvalidParamValue;
        CStubDetector::Image image(static_cast<uint16_t>(width), static_cast<uint16_t>(height), pixels);
        image.SetKind(kind);
        // Null properties are not touched here, because they are accepted only with a count of 0.
        for (int32_t i = 0; i < propertyCount; ++i) image.Properties().SetProperty(properties[i].id, properties[i].value);
        return stub->PushImage(image) ? 1 : 0;
    } catch (...) {
        // The caller sits behind a C interface, so any exception is reported with the same code as
        // a bad argument.
        return fpd::kInvalidParamValue;
    }
}

} // extern "C"
