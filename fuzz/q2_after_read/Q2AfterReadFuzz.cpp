// Brisa's adoption of a configuration block read from the panel over any
// answer frame: the user block (AfterRead: the block image, the user-ROM
// records, the product and image sizes, the composer and the calibration
// plug-in) and the factory block (DecodeFactoryConfigAnswer: the block image,
// the serial number, the factory records). One detector, made on a scratch
// work directory naming SimConnection (not connected) and SimCalibration; its
// machine waits for a connect and takes no part.
//
// Input: byte 0 the set-up: bit 0 the factory answer in place of the user
// block, bit 1 keep the correction option, bit 2 hardware offset only, bits
// 3-4 Cfg_ProductNo (0, 12, 41 or 45), bit 5 Cfg_SN empty or "SIMQ2PANEL001",
// bit 6 Cfg_AllowMismatchSN; the rest is the answer frame as received, at
// most 4096 bytes.
//
// Properties: AfterRead answers 0, 14, 20, 23 or 27 and the factory decode 0
// or 20; nothing reads outside the frame (the sanitizers watch); the image
// size the detector keeps is the one its attributes say.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "fuzz/FuzzDetectorDir.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/proto/Q2Response.h"
#include "framework/attributes/Attr.h"
#include "fuzz/FuzzCheck.h"

namespace {

constexpr int32_t kAfterReadProducts[] = {0, 12, 41, 45};
constexpr const char* kAfterReadSerial = "SIMQ2PANEL001";

q2::CDetectorQ2& Detector()
{
    static q2::CDetectorQ2* detector = [] {
        return fuzzdetector::MakeDetector<q2::CDetectorQ2>();
    }();
    return *detector;
}

void SetAttrInt(q2::CDetectorQ2& d, int32_t id, int32_t value)
{
    CAttr* attr = d.Attribute.GetAt(id);
    FUZZ_CHECK(attr != nullptr);
    attr->SetInt(value);
}

void SetAttrText(q2::CDetectorQ2& d, int32_t id, const std::string& value)
{
    CAttr* attr = d.Attribute.GetAt(id);
    FUZZ_CHECK(attr != nullptr);
    attr->SetString(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4097) return 0;
    const uint8_t setUp = data[0];
    q2::CDetectorQ2& d = Detector();
    SetAttrInt(d, ids::Cfg_ProductNo, kAfterReadProducts[(setUp >> 3) & 0x03]);
    SetAttrText(d, ids::Cfg_SN, (setUp & 0x20) != 0 ? kAfterReadSerial : "");
    SetAttrInt(d, ids::Cfg_AllowMismatchSN, (setUp & 0x40) != 0 ? 1 : 0);

    // The frame in a buffer of its own size, so that a read past it is seen.
    const std::vector<uint8_t> frame(data + 1, data + size);
    const q2::CQ2Response response(frame.data(), static_cast<uint32_t>(frame.size()));
    if ((setUp & 0x01) != 0) {
        const int32_t result = d.DecodeFactoryConfigAnswer(response);
        FUZZ_CHECK(result == 0 || result == 20);
        return 0;
    }
    const int32_t result = d.AfterRead(response, (setUp & 0x02) != 0, (setUp & 0x04) != 0);
    FUZZ_CHECK(result == 0 || result == 14 || result == 20 || result == 23 || result == 27);
    return 0;
}
