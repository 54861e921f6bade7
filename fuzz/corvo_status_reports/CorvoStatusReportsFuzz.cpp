// libFuzzer target: the Corvo status reports over any payload. The first
// input byte picks the decoder, the rest is the answer payload it is given
// (in a buffer of exactly its bytes, so that a read past it shows):
//   0  the shock log (answer 14) into "ShockLog.txt",
//   1  a device read-out (answer 101: Wi-Fi status and settings, power, run time),
//   2  the stored-image list (answer 234),
//   3  the hardware template list,
//   4  the answer to a template switch (its four bytes; those the payload
//      lacks read 0).
// The detector is a bare object (no plug-ins, machine or work directory
// attribute): its events go nowhere, and "ShockLog.txt" lands in the current
// folder, which is a temporary one of the run while the shock log is decoded.
//
// Properties: nothing reads outside the payload (the sanitizers watch); the
// shock-log file holds whole UTF-16 code units and no more entry lines than
// the count byte announces or the payload holds.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <array>
#include <fstream>
#include <span>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/CorvoFuzzDetector.h"
#include "drivers/q2/proto/Q2ResponseReads.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzScratchFolder.h"

namespace {

/// Runs `work` with the scratch folder as the current one, then returns to
/// the folder the fuzzer's own paths are relative to.
template <class Work>
void InScratchFolder(Work work)
{
    const int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FUZZ_CHECK(back >= 0);
    // The run's folder for "ShockLog.txt", removed with it at exit.
    static const FuzzScratchFolder scratch("fpdfuzz");
    FUZZ_CHECK(::chdir(scratch.Path().c_str()) == 0);
    work();
    FUZZ_CHECK(::fchdir(back) == 0);
    ::close(back);
}

/// Entry lines ("Shock Log:" in UTF-16LE) in the file the decoder wrote.
size_t ShockLines()
{
    std::ifstream in("ShockLog.txt", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FUZZ_CHECK(bytes.size() % 2 == 0);
    std::string mark;
    for (char c : std::string("Shock Log:")) {
        mark.push_back(c);
        mark.push_back('\0');
    }
    size_t n = 0;
    for (size_t at = bytes.find(mark); at != std::string::npos; at = bytes.find(mark, at + 2)) ++n;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    CFuzzCorvo& d = FuzzCorvoDetector();
    const std::vector<uint8_t> payload(data + 1, data + size);
    const uint8_t* p = payload.empty() ? nullptr : payload.data();
    const auto length = static_cast<int32_t>(payload.size());
    switch (data[0] % 5) {
    case 0:
        InScratchFolder([&] {
            ::unlink("ShockLog.txt");
            d.DecodeShockLog(p, length);
            if (payload.empty()) return;
            const size_t lines = ShockLines();
            FUZZ_CHECK(lines <= payload[0]);
            FUZZ_CHECK(lines <= (payload.size() - 1) / 14);
        });
        break;
    case 1: d.DecodeDeviceInfo(p, length); break;
    case 2: d.BuildHistoricalImageListXml(p, length); break;
    case 3: d.BuildHWCalibrationFileListXml(p, length); break;
    case 4: {
        const std::array<uint8_t, 4> bytes = q2::SwitchAnswerBytes(std::span<const uint8_t>(p, payload.size()));
        for (size_t i = 0; i < bytes.size(); ++i) FUZZ_CHECK(bytes[i] == (i < payload.size() ? payload[i] : 0));
        break;
    }
    }
    return 0;
}
