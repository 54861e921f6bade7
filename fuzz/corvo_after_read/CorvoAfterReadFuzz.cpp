// The Corvo driver's adoption of a user configuration read from the panel
// (AfterRead) over any answer frame: the block is cut from the frame, checked
// against the work directory's product and serial number, decoded into the
// user records, and the product's sizes, composers and calibration plug-in
// are set up from it. Two detectors, one per build, made on a scratch work
// directory naming SimConnection (not connected) and SimCalibration; their
// machines wait for a connect and take no part.
//
// Input: byte 0 the set-up: bit 0 the build, bit 1 the re-application of the
// correction option, bit 2 a re-connection under way, bits 3-4 Cfg_ProductNo
// (0, 12, 41 or 45), bit 5 Cfg_SN empty or "SIMCORVOPNL01", bit 6
// Cfg_AllowMismatchSN; the rest is the answer frame as received (payload at
// byte 12, its length in the big-endian bytes 5-6 less 5, less 3 in a
// notice), at most 4096 bytes.
//
// Properties: the result is 0, 14, 20, 23 or 27; an answer with fewer than
// 512 payload bytes gives 20, and it or a block of another product than a
// configured one leaves the records as they were; a block taken in (0) is
// the user record as the build decodes it, copied into the edit and factory
// records, its serial number in Cfg_SN and the image size in the detector;
// nothing reads outside the frame (the sanitizers watch).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "fuzz/FuzzDetectorDir.h"
#include "drivers/corvo/detector/CorvoBuild.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/proto/CorvoConfigCodec.h"
#include "framework/attributes/Attr.h"
#include "fuzz/FuzzCheck.h"

namespace {

constexpr int32_t kProducts[] = {0, 12, 41, 45};
constexpr const char* kSerial = "SIMCORVOPNL01";
constexpr size_t kPayloadAt = 12;
/// The bytes of the length field that are not payload: 5 in a response, 3
/// in a notice (prefix 0xA5 at byte 2).
constexpr size_t kResponseOverhead = 5;
constexpr size_t kNoticeOverhead = 3;
constexpr uint8_t kNoticePrefix = 0xA5;

template <const corvo::CorvoBuild& TheBuild>
class CFuzzCorvo final : public corvo::CDetectorQ2 {
public:
    CFuzzCorvo() : CDetectorQ2(TheBuild) {}
    ~CFuzzCorvo() override { Teardown(); }
};

/// A detector of the build on a scratch work directory; lives for the whole
/// run (its folder with it).
template <const corvo::CorvoBuild& TheBuild>
corvo::CDetectorQ2* MakeDetector()
{
    return fuzzdetector::MakeDetector<CFuzzCorvo<TheBuild>, corvo::CDetectorQ2>();
}

corvo::CDetectorQ2& Detector(bool second)
{
    static corvo::CDetectorQ2* first = MakeDetector<corvo::kCorvoFirstBuild>();
    static corvo::CDetectorQ2* other = MakeDetector<corvo::kCorvoSecondBuild>();
    return second ? *other : *first;
}

void SetInt(corvo::CDetectorQ2& d, int32_t id, int32_t value)
{
    CAttr* attr = d.Attribute.GetAt(id);
    FUZZ_CHECK(attr != nullptr);
    attr->SetInt(value);
}

void SetText(corvo::CDetectorQ2& d, int32_t id, const std::string& value)
{
    CAttr* attr = d.Attribute.GetAt(id);
    FUZZ_CHECK(attr != nullptr);
    attr->SetString(value);
}

struct Snapshot {
    corvo::DeviceConfigRecord userRom;
    corvo::DeviceConfigRecord userRomWrite;
    corvo::DeviceConfigRecord factoryRom;
    q2::DeviceConfigBlock userBlock{};
};

Snapshot Take(corvo::CDetectorQ2& d)
{
    CAutoLock lock(d.AttrLock());
    const corvo::CorvoPanelRecords& r = d.Records();
    return {r.userRom, r.userRomWrite, r.factoryRom, r.userConfigBlock};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4097) return 0;
    const uint8_t setUp = data[0];
    const bool second = (setUp & 0x01) != 0;
    const bool reapply = (setUp & 0x02) != 0;
    corvo::CDetectorQ2& d = Detector(second);
    const int32_t product = kProducts[(setUp >> 3) & 0x03];
    d.Shared().reconnecting.store((setUp & 0x04) != 0);
    SetInt(d, ids::Cfg_ProductNo, product);
    SetText(d, ids::Cfg_SN, (setUp & 0x20) != 0 ? kSerial : "");
    SetInt(d, ids::Cfg_AllowMismatchSN, (setUp & 0x40) != 0 ? 1 : 0);
    SetInt(d, ids::Attr_CurrentCorrectOption, 0);

    // The frame in a buffer of its own size, so that a read past it is seen.
    const std::vector<uint8_t> frame(data + 1, data + size);
    const Snapshot before = Take(d);
    const int32_t result = d.AfterRead(frame.data(), static_cast<uint32_t>(frame.size()), reapply);
    FUZZ_CHECK(result == 0 || result == 14 || result == 20 || result == 23 || result == 27);

    const size_t declared = frame.size() >= 7 ? static_cast<size_t>((frame[5] << 8) | frame[6]) : 0;
    const size_t overhead = frame.size() > 2 && frame[2] == kNoticePrefix ? kNoticeOverhead : kResponseOverhead;
    const bool whole = frame.size() >= kPayloadAt + q2::kDeviceConfigBlockSize &&
                       declared >= overhead + q2::kDeviceConfigBlockSize;
    q2::DeviceConfigBlock block{};
    if (whole) std::memcpy(block.data(), frame.data() + kPayloadAt, block.size());
    const int32_t blockProduct = block[0] | (block[1] << 8);
    const Snapshot after = Take(d);
    if (!whole || (product != 0 && blockProduct != product)) {
        FUZZ_CHECK(result == (whole ? 23 : 20));
        FUZZ_CHECK(after.userRom == before.userRom);
        FUZZ_CHECK(after.userRomWrite == before.userRomWrite);
        FUZZ_CHECK(after.factoryRom == before.factoryRom);
        FUZZ_CHECK(after.userBlock == before.userBlock);
        return 0;
    }
    if (result != 0) return 0;
    corvo::DeviceConfigRecord expected;
    corvo::DecodeDeviceConfig(block, expected,
                              second ? corvo::FreesyncSubFlowRule::kTwoAndThree : corvo::FreesyncSubFlowRule::kTwoOnly);
    FUZZ_CHECK(after.userRom == expected);
    FUZZ_CHECK(after.userRomWrite == expected);
    FUZZ_CHECK(after.factoryRom == expected);
    FUZZ_CHECK(after.userBlock == block);
    FUZZ_CHECK(d.ReadAttrText(ids::Cfg_SN) == expected.SerialNo);
    FUZZ_CHECK(d.Shared().imageWidth.load() == d.ReadAttrInt(ids::Attr_Width));
    FUZZ_CHECK(d.Shared().imageHeight.load() == d.ReadAttrInt(ids::Attr_Height));
    return 0;
}
