// The file-transfer service stand-in's reading of a registration frame over
// any bytes.
//
// Input: the bytes of one connection as the stand-in read them.
//
// Properties: nothing is read past the input (the sanitizers check); a
// frame of another length is refused with a problem and no texts; the texts
// of a frame fit their fields; a frame without problems has the length
// field 1024, command 5 and the end mark.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzCheck.h"
#include "sim/transferframe/SimTransferFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const simtransfer::SimFtpFrame frame = simtransfer::ParseSimFtpFrame(data, size);
    if (size != simtransfer::kSimFtpFrameSize) {
        FUZZ_CHECK(!frame.problems.empty() && frame.account.empty() && frame.folder.empty());
        return 0;
    }
    FUZZ_CHECK(frame.account.size() <= 64 && frame.password.size() <= 64 && frame.folder.size() <= 512);
    if (frame.problems.empty()) {
        FUZZ_CHECK(data[0] == 0x00 && data[1] == 0x04 && data[2] == 5 && data[1022] == 0xAA && data[1023] == 0x55);
        FUZZ_CHECK(frame.account.size() < 64 && frame.password.size() < 64 && frame.folder.size() < 512);
    }
    return 0;
}
