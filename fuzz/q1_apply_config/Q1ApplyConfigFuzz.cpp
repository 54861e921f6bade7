// The Q1 driver's adoption of a user configuration block read from the panel
// (ApplyDetectorConfig): the block and its records taken, then the product,
// the image size, the composer and the calibration set-up from it. One
// detector, made on a scratch work directory naming SimConnection (not
// connected) and SimCalibration; its machine is parked.
//
// Input: the block (cut or zero-padded to 256 bytes).
//
// Properties: nothing reads or writes outside the block or the detector's
// buffers (the sanitizers watch); a block taken in whole gives an image of a
// positive size that its attributes and composer agree on.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "fuzz/FuzzDetectorDir.h"
#include "drivers/q1/detector/DetectorQ1.h"
#include "drivers/q1/proto/Q1DeviceConfigBlock.h"
#include "fuzz/FuzzCheck.h"
#include "testing/ParkedMachine.h"

namespace {

q1::CDetectorQ1& ApplyConfigDetector()
{
    static q1::CDetectorQ1* detector = [] {
        auto* d = fuzzdetector::MakeDetector<q1::CDetectorQ1>();
        fpdtest::ParkedMachine::ParkMainMachine(*d, 23, std::string(), true);
        return d;
    }();
    return *detector;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    q1::DeviceConfigBlock block{};
    std::copy(data, data + std::min(size, block.size()), block.begin());
    q1::CDetectorQ1& d = ApplyConfigDetector();
    if (d.ApplyDetectorConfig(block)) {
        FUZZ_CHECK(d.ReadAttrInt(ids::Attr_Width) > 0);
        FUZZ_CHECK(d.ReadAttrInt(ids::Attr_Height) > 0);
    }
    return 0;
}
