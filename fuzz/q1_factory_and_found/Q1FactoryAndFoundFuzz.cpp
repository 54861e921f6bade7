// The Q1 driver's readers of two panel records: the factory block of a read
// answer adopted (AdoptFactoryAnswer: the block cut from the answer, kept
// and decoded into record 2), and a found-device record read
// (ReadFoundDevice: the serial number and the address within their fields,
// the user block) and its user block decoded as OnDeviceFound does. One
// detector, made on a scratch work directory naming SimConnection (not
// connected) and SimCalibration; its machine is parked.
//
// Input: byte 0 the choice: bit 0 set, a found-device record (the rest, cut
// or zero-filled to 652 bytes), else the answer frame as received (the
// rest, at most 4096 bytes).
//
// Properties: an answer is adopted exactly when it holds a whole block (an
// 0xAB55 frame of 268 bytes at least whose length field says 261 or more),
// and then record 2 is the block's decoding; a found device's texts stop at
// their field's end or first zero, and its user block is the record's first
// 256 configuration bytes; nothing reads outside the input (the sanitizers
// watch).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "fuzz/FuzzDetectorDir.h"
#include "drivers/q1/detector/DetectorQ1.h"
#include "drivers/q1/proto/Q1DeviceConfigBlock.h"
#include "drivers/q1/proto/Q1DeviceConfigRecord.h"
#include "fpd/FpdDeviceInfo.h"
#include "fuzz/FoundDeviceInput.h"
#include "fuzz/FuzzCheck.h"
#include "testing/ParkedMachine.h"

namespace {

constexpr size_t kFrameLimit = 4096;
constexpr size_t kBlockAt = 12;

q1::CDetectorQ1& Detector()
{
    static q1::CDetectorQ1* detector = [] {
        auto* d = fuzzdetector::MakeDetector<q1::CDetectorQ1>();
        fpdtest::ParkedMachine::ParkMainMachine(*d, 23, std::string(), true);
        return d;
    }();
    return *detector;
}

void FoundDevice(const uint8_t* data, size_t size)
{
    const FpdDeviceInfo device = fuzzinput::DeviceFromBytes(data, size);
    const q1::FoundDevice found = q1::ReadFoundDevice(device);
    fuzzinput::CheckField(found.serial, device.serialNumber);
    fuzzinput::CheckField(found.remoteIp, device.remoteIp);
    FUZZ_CHECK(std::equal(found.userBlock.begin(), found.userBlock.end(), device.config));
    q1::DeviceConfigRecord record;
    q1::DecodeDeviceConfig(found.userBlock, record);
}

void FactoryAnswer(const uint8_t* data, size_t size)
{
    if (size > kFrameLimit) return;
    // The frame in a buffer of its own size, so that a read past it is seen.
    const std::vector<uint8_t> frame(data, data + size);
    q1::CDetectorQ1& d = Detector();
    const int32_t productBefore = d.ReadAttrInt(ids::Attr_FROM_ProductNo);
    const bool adopted = d.AdoptFactoryAnswer(frame.data(), static_cast<uint32_t>(frame.size()));
    const bool whole = frame.size() >= kBlockAt + q1::kQ1DeviceConfigBlockSize && frame[0] == 0x55 &&
                       frame[1] == 0xAB && ((frame[5] << 8) | frame[6]) >= 261;
    FUZZ_CHECK(adopted == whole);
    if (!adopted) {
        FUZZ_CHECK(d.ReadAttrInt(ids::Attr_FROM_ProductNo) == productBefore);
        return;
    }
    q1::DeviceConfigBlock block{};
    std::copy_n(frame.begin() + kBlockAt, block.size(), block.begin());
    q1::DeviceConfigRecord expected;
    q1::DecodeDeviceConfig(block, expected);
    FUZZ_CHECK(d.ReadAttrInt(ids::Attr_FROM_ProductNo) == expected.ProductNo);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    if ((data[0] & 0x01) != 0)
        FoundDevice(data + 1, size - 1);
    else
        FactoryAnswer(data + 1, size - 1);
    return 0;
}
