// The Q1 firmware upgrade over any pack: the bytes are loaded as the
// client's firmware pack, the block of each firmware type selected, the
// packet list built and walked to its end on a host that takes every frame.
//
// Input: the pack file's bytes (written into a file of the target's own,
// since the upgrade loads a path).
//
// Properties: a start succeeds or gives 11 or 16; nothing is sent unless it
// succeeds, and then 0xE0 first, announcing the type's low byte and the
// image length N, 1 <= N <= the block's length - 266; the packets carry
// the indexes 0 to C - 1 in order, 256 bytes each but the last, N bytes in
// all, exactly the block's bytes from 266 on; the progress ends at 100.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "drivers/q1/firmware/Q1FwUpgradeController.h"
#include "drivers/q1/firmware/tests/FakeFirmwareHost.h"
#include "drivers/q1/proto/Q1Frame.h"
#include "fpd/FpdResult.h"
#include "framework/files/FirmwarePackFile.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzScratchFile.h"

namespace {

constexpr int32_t kTypes[] = {1, 2, 3, 4, 16, 240, 0x110, 5};

uint32_t BigEndian(const std::vector<uint8_t>& bytes, size_t offset, size_t count)
{
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) value = value << 8 | bytes[offset + i];
    return value;
}

void Walk(const std::string& path, int32_t type, const CFirmwarePackFile& oracle)
{
    q1::FakeFirmwareHost host;
    q1::CFwUpgradeController controller(host);
    const int32_t result = controller.Start(type, path);
    FUZZ_CHECK(result == fpd::kOk || result == fpd::kOpenFileFailed || result == fpd::kInvalidFileFormat);
    if (result != fpd::kOk) {
        FUZZ_CHECK(host.commands.empty());
        FUZZ_CHECK(controller.SendPacket() == fpd::kOk && host.commands.empty());
        return;
    }
    const std::optional<uint32_t> slot = q1::SelectFirmwareBlock(oracle, type);
    FUZZ_CHECK(slot.has_value());
    const uint8_t* image = nullptr;
    uint32_t length = 0;
    FUZZ_CHECK(oracle.GetImage(*slot, image, length) == fpd::kOk);
    FUZZ_CHECK(length >= 1);
    FUZZ_CHECK(host.commands.size() == 1 && host.commands[0] == q1::kQ1CmdEnterUpgrade);
    FUZZ_CHECK(host.payloads[0].size() == 5 && host.payloads[0][0] == (type & 0xFF));
    FUZZ_CHECK(BigEndian(host.payloads[0], 1, 4) == length);

    uint32_t sent = 0;
    for (uint32_t index = 0; controller.PacketsRemain(); ++index) {
        FUZZ_CHECK(controller.SendPacket() == fpd::kOk);
        FUZZ_CHECK(host.commands.size() == index + 2 && host.commands.back() == q1::kQ1CmdDownLoadFirmwareData);
        const std::vector<uint8_t>& payload = host.payloads.back();
        FUZZ_CHECK(payload.size() > 3 && BigEndian(payload, 0, 3) == index);
        const size_t bytes = payload.size() - 3;
        FUZZ_CHECK(bytes == q1::CFwUpgradeController::kPacketBytes || sent + bytes == length);
        FUZZ_CHECK(sent + bytes <= length);
        for (size_t i = 0; i < bytes; ++i) FUZZ_CHECK(payload[3 + i] == image[sent + i]);
        sent += static_cast<uint32_t>(bytes);
        controller.OnProgress();
    }
    FUZZ_CHECK(sent == length);
    FUZZ_CHECK(host.progress == 100);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const FuzzScratchFile file("firmware.pack");
    file.Write(data, size);
    CFirmwarePackFile oracle;
    if (oracle.Load(file.Path()) != fpd::kOk) oracle.GetBlocks().clear();
    for (const int32_t type : kTypes) Walk(file.Path(), type, oracle);
    return 0;
}
