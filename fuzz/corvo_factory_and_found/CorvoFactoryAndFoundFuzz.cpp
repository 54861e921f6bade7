// The Corvo driver's readers of two panel records: the factory block of a
// read answer adopted (AdoptFactoryAnswer: the first 512 payload bytes kept
// as the factory block and decoded into the factory record and its edit
// copy), and a found-device record read (ReadFoundDevice: the serial number
// and the address within their fields, the address's check, the blank
// configuration test OnDeviceFound uses). The detector is a bare object of
// the first build (no work directory, plug-ins or machine).
//
// Input: byte 0 the choice: bit 0 set, a found-device record (the rest, cut
// or zero-filled to 652 bytes), else the answer frame as received (the
// rest, at most 4096 bytes; payload at byte 12).
//
// Properties: an answer whose payload (by its length field, within the
// delivered bytes) holds 512 bytes is adopted: the factory block is those
// bytes, the factory record and its edit copy the block as the first build
// decodes it; a shorter one changes nothing. A found device's texts stop at
// their field's end or first zero, an address called valid is a dotted
// quad, and the blank test says whether all 512 configuration bytes are
// zero. Nothing reads outside the input (the sanitizers watch).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/corvo/proto/CorvoConfigCodec.h"
#include "drivers/q2/proto/Q2Response.h"
#include "fpd/FpdDeviceInfo.h"
#include "fuzz/CorvoFuzzDetector.h"
#include "fuzz/FoundDeviceInput.h"
#include "fuzz/FuzzCheck.h"

namespace {

constexpr size_t kFrameLimit = 4096;
constexpr size_t kPayloadAt = 12;

void FoundDevice(const uint8_t* data, size_t size)
{
    const FpdDeviceInfo device = fuzzinput::DeviceFromBytes(data, size);
    const corvo::FoundDevice found = corvo::ReadFoundDevice(device);
    fuzzinput::CheckField(found.serial, device.serialNumber);
    fuzzinput::CheckField(found.address, device.remoteIp);
    if (found.addressValid) {
        FUZZ_CHECK(found.address.size() >= 7 && found.address.size() <= 15);
        FUZZ_CHECK(std::count(found.address.begin(), found.address.end(), '.') == 3);
        FUZZ_CHECK(std::all_of(found.address.begin(), found.address.end(),
                               [](char c) { return c == '.' || (c >= '0' && c <= '9'); }));
    }
    const bool blank = std::all_of(std::begin(device.config), std::end(device.config), [](uint8_t b) { return b == 0; });
    FUZZ_CHECK(found.blankConfig == blank);
}

struct Snapshot {
    corvo::DeviceConfigRecord factoryRom;
    corvo::DeviceConfigRecord factoryRomWrite;
    q2::DeviceConfigBlock factoryBlock{};
};

Snapshot Take(corvo::CDetectorQ2& d)
{
    CAutoLock lock(d.AttrLock());
    const corvo::CorvoPanelRecords& r = d.Records();
    return {r.factoryRom, r.factoryRomWrite, r.factoryConfigBlock};
}

void FactoryAnswer(const uint8_t* data, size_t size)
{
    if (size > kFrameLimit) return;
    // The frame in a buffer of its own size, so that a read past it is seen.
    const std::vector<uint8_t> frame(data, data + size);
    const q2::CQ2Response answer(frame.data(), static_cast<uint32_t>(frame.size()));
    CFuzzCorvo& d = FuzzCorvoDetector();
    const Snapshot before = Take(d);
    d.AdoptFactoryAnswer(answer);
    const Snapshot after = Take(d);
    const size_t delivered = frame.size() > kPayloadAt ? frame.size() - kPayloadAt : 0;
    const size_t payload = std::min<size_t>(answer.PayloadLength(), delivered);
    if (payload < q2::kDeviceConfigBlockSize) {
        FUZZ_CHECK(after.factoryRom == before.factoryRom);
        FUZZ_CHECK(after.factoryRomWrite == before.factoryRomWrite);
        FUZZ_CHECK(after.factoryBlock == before.factoryBlock);
        return;
    }
    q2::DeviceConfigBlock block{};
    std::copy_n(frame.begin() + kPayloadAt, block.size(), block.begin());
    corvo::DeviceConfigRecord expected;
    corvo::DecodeDeviceConfig(block, expected, corvo::FreesyncSubFlowRule::kTwoOnly);
    FUZZ_CHECK(after.factoryBlock == block);
    FUZZ_CHECK(after.factoryRom == expected);
    FUZZ_CHECK(after.factoryRomWrite == expected);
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
