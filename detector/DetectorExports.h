// The bodies of a protocol driver's two exports, for the driver's class:
//
//   extern "C" FPD_PLUGIN_EXPORT IDetector* CreateDetectorObj(const char* w, FpdEventCallback c, int32_t id)
//   { return CreateDetectorT<CMyDetector>(w, c, id); }
//   extern "C" FPD_PLUGIN_EXPORT void DestroyDetectorObj(IDetector* d) { DestroyDetectorT<CMyDetector>(d); }
//
// No exception leaves them.
#pragma once

#include <cstdint>
#include <memory>

#include "detector/DetectorBase.h"
#include "fpd/IDetector.h"

/// A new `Driver` initialised on the work directory, or null when it cannot
/// be made or its initialisation fails (the object is then deleted again).
template <class Driver>
IDetector* CreateDetectorT(const char* workDir, FpdEventCallback callback, int32_t detectorId) noexcept
{
    try {
        std::unique_ptr<Driver> detector(new Driver);
        if (detector->Initialize(workDir, callback, detectorId) != 0) return nullptr;
        return detector.release();
    } catch (...) {
        return nullptr;
    }
}

/// Deletes a `Driver` made by CreateDetectorT; null and objects of other
/// classes are left alone.
template <class Driver>
void DestroyDetectorT(IDetector* detector) noexcept
{
    if (detector == nullptr) return;
    try {
        // The object goes through the virtual destructor of its output sink
        // base: IDetector has none.
        if (Driver* own = dynamic_cast<Driver*>(detector)) delete static_cast<iNotifyOutputImageSink*>(own);
    } catch (...) {
        // A destructor that throws has already left the object behind.
    }
}
