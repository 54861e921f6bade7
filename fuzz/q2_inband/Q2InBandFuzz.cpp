// libFuzzer target: the in-band transfer context fed the panel's side of a
// transfer over a temporary tree. Input: records of [op][len u16 LE][bytes]:
// op 0 a step frame (its bytes into a zeroed 512-byte record), op 1 a file
// packet (the bytes as received), op 2 the host's response, op 3 a reset.
// Properties: the context's step stays a known one, and no file appears
// outside the upload tree (the temporary folder holds the work directory
// only, the work directory "upload" at most, and its first level the serial
// only).
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "drivers/q2/flows/transfer/FileTransferContext.h"
#include "fuzz/FuzzCheck.h"

using namespace q2;

namespace {

namespace fs = std::filesystem;

const fs::path& Root()
{
    static const fs::path root = [] {
        fs::path path = fs::temp_directory_path() / ("q2_inband_fuzz_" + std::to_string(::getpid()));
        fs::create_directories(path / "work");
        return path;
    }();
    // Registered once the path exists, so that it runs before the path goes.
    static const bool cleanup = [] {
        std::atexit([] {
            std::error_code error;
            fs::remove_all(root, error);
        });
        return true;
    }();
    (void)cleanup;
    return root;
}

FileTransferContext& Context()
{
    static FileTransferContext context([] {
        FileTransferPort port;
        port.send = [](const uint8_t*, uint16_t length) -> int32_t { return length; };
        port.channelState = [] { return 4; };
        port.trees = [] { return BuildTransferTrees((Root() / "work").string() + "/", "SN"); };
        return port;
    }());
    return context;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FileTransferContext& context = Context();
    context.Reset();
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t op = data[at];
        const size_t length = std::min<size_t>(size - at - 3, data[at + 1] | (data[at + 2] << 8));
        const uint8_t* bytes = data + at + 3;
        at += 3 + length;
        switch (op % 4) {
        case 0: {
            std::array<uint8_t, q2xfer::kStepFrameSize> record{};
            std::memcpy(record.data(), bytes, std::min(length, record.size()));
            context.OnStepFrame(record, 1000);
            break;
        }
        case 1: {
            // A packet is as long as the frame says: a short record is padded.
            std::vector<uint8_t> packet(bytes, bytes + length);
            if (packet.size() >= 16 && packet.size() < q2xfer::kFilePacketSize && (op & 0x80) != 0)
                packet.resize(q2xfer::kFilePacketSize, 0);
            context.OnFilePacket(packet);
            break;
        }
        case 2: context.SendResponse(); break;
        default: context.Reset(); break;
        }
        const uint16_t step = context.GetInfo().step;
        FUZZ_CHECK(step == 0 || step == 4 || step == 5 || step == 6);
    }
    context.Reset();
    for (const fs::directory_entry& entry : fs::directory_iterator(Root()))
        FUZZ_CHECK(entry.path().filename() == "work");
    for (const fs::directory_entry& entry : fs::directory_iterator(Root() / "work"))
        FUZZ_CHECK(entry.path().filename() == "upload");
    if (fs::exists(Root() / "work/upload"))
        for (const fs::directory_entry& entry : fs::directory_iterator(Root() / "work/upload"))
            FUZZ_CHECK(entry.path().filename() == "SN");
    return 0;
}
