// Test-only control of a StubDetector object: hands an image of the test's
// own to the client through the detector's real output path. Not part of the
// driver contract; only tests include this header.
//
// Reaching it: StubDetector.so exports the C function StubDetectorPushImage;
// a test looks it up in the library it loaded the driver from. Any thread.
#pragma once

#include <cstdint>

#include "fpd/FpdAttrValue.h"
#include "fpd/IDetector.h"

extern "C" {
/// Pushes a copy of `width` x `height` pixels (row after row) of image kind
/// `kind` (0 image, 1 preview, 2 retransferred) with `propertyCount`
/// properties: 1 stored for output, 0 refused (the output list is full or
/// output has ended), 20 when `detector` is not a live StubDetector object or
/// the image is not valid (null pixels, a side of 0 or above 8192, null
/// properties with a nonzero count).
typedef int32_t (*StubDetectorPushImageFn)(IDetector* detector, const uint16_t* pixels, int32_t width,
                                           int32_t height, int32_t kind, const FpdAttrEntry* properties,
                                           int32_t propertyCount);
}

/// Name of the test-only export of StubDetector.so.
constexpr const char* kStubDetectorPushImageExport = "StubDetectorPushImage";
