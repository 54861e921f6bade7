// The detector's side of the calibration plug-in. Each protocol driver
// implements it and hands it to IFpdCalibration::Init; the plug-in calls it on
// its own threads. No operation may throw. It has no destructor slot: nobody
// deletes a detector through this base.
#pragma once

#include <cstdint>

#include "fpd/FpdAttrValue.h"
#include "fpd/FpdCaliFrameInfo.h"

namespace fpd {

// What RequestDarkImage's `type` asks for; another type asks for nothing.

/// The offset's dark frame: the offset template's, or the post-offset one.
inline constexpr int32_t kDarkForOffset = 0;
/// A dark frame captured for the pre-offset template.
inline constexpr int32_t kDarkForPreOffset = 1;
/// The offset cycle's dark frame.
inline constexpr int32_t kDarkForCycle = 2;

} // namespace fpd

/// The operations in their slot order.
class ICalibrationEventSink {
public:
    /// A corrected frame: `pixels` and `info` are the plug-in's and valid
    /// during the call only; `byteCount` is the frame's length in bytes (the
    /// drivers size the image from their own width and height). The driver
    /// ignores the call when `ok` is false.
    virtual void CorrectFinished(bool ok, const uint16_t* pixels, int32_t byteCount, const FpdCaliFrameInfo* info) = 0;
    /// Reserved; the drivers do nothing.
    virtual void NotifyReserved() = 0;
    /// Reads an attribute; true when the detector's GetAttr gives 0.
    virtual bool GetAttr(int32_t attrId, FpdAttrValue* value) = 0;
    /// Reserved; the drivers answer false.
    virtual bool QueryReserved() = 0;
    /// Asks the driver for a dark frame of `type` (fpd::kDarkFor*).
    virtual bool RequestDarkImage(int32_t value, int32_t type) = 0;
    /// Writes an attribute without the client's checks: false for an id that
    /// no attribute has, else true.
    virtual bool RequestAttrWrite(int32_t attrId, const FpdAttrValue* value) = 0;

protected:
    ~ICalibrationEventSink() = default;
};
