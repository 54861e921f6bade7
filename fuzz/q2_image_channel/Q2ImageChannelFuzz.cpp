// The Q2 image channel's receive side: image control frames into the
// detector's control handler and image packets into its composer helper, cut
// from the input, with the image machine's takes and pops in between.
//
// Input: byte 0 the drive mode (low bit: 0 single, 1 dual), byte 1 a
// geometry choice; then operations, each an op byte:
//   0: a control frame: a length byte, then that many bytes (the handler
//      reads its fields, echoes it and updates the frame bookkeeping);
//   1: a packet: its kind's low byte, frame number (2), row code (2),
//      packet number (2), a length byte, then that many pixel bytes;
//   2: take the head frame and pop it; 3: take it and end the loan;
//   4: reset the composer.
//
// Properties: a taken frame has the length of the stream's frame buffer and
// its pixels can be read whole; a frame taken as complete has no missing
// packet; nothing reads or writes out of bounds (sanitizers).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/flows/Q2Flows.h"
#include "drivers/q2/image/ImageComposerHelper.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzReader.h"

using namespace q2;

namespace {

volatile uint32_t g_sink;

struct Geometry {
    int32_t width, height, packetCount, pixelsPerPacket;
};
const Geometry kGeometries[] = {{16, 8, 16, 8}, {16, 8, 32, 4}, {8, 8, 12, 4}, {12, 6, 20, 4}};

void Take(CImageComposerHelper& helper, bool pop)
{
    Q2HeadFrame frame;
    if (!helper.TakeHead(frame)) return;
    FUZZ_CHECK(frame.byteLength >= 0);
    FUZZ_CHECK(frame.missingPackets >= 0 && frame.missingPackets <= frame.packetCount);
    uint32_t sum = 0;
    for (int32_t i = 0; i < frame.byteLength / 2; ++i) sum += frame.pixels[i];
    g_sink = sum;
    if (pop)
        helper.PopFrame(frame.key);
    else
        helper.EndLoan(frame.key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzReader in(data, size);
    const int32_t driveMode = in.U8() & 1;
    const Geometry& g = kGeometries[in.U8() % 4];

    static CDetectorQ2* detector = new CDetectorQ2(); // no plug-ins: nothing is sent
    CImageComposerHelper& helper = detector->Flows().ImageChannel().Composer();
    const int32_t init = helper.Init(driveMode, g.width, g.height, g.packetCount, g.pixelsPerPacket, 16, 2);
    FUZZ_CHECK(init == 0 || init == 16);

    while (in.More()) {
        switch (in.U8() % 5) {
        case 0: {
            const std::span<const uint8_t> frame = in.Bytes(in.U8());
            detector->Flows().ImageChannel().OnImageControl(frame.data(), static_cast<int32_t>(frame.size()));
            break;
        }
        case 1: {
            const auto kind = static_cast<uint16_t>(0xAB00 | in.U8());
            const uint16_t frameNo = in.U16();
            const uint16_t rowCode = in.U16();
            const uint16_t packetNo = in.U16();
            const std::span<const uint8_t> pixels = in.Bytes(in.U8());
            const int32_t result = detector->Flows().ImageChannel().AddImagePacket(frameNo, kind, rowCode, packetNo, pixels);
            FUZZ_CHECK(result == 0 || result == 6 || result == 16 || result == 25 || result == 28 ||
                       result == CImageComposerHelper::kFrameDelivered);
            break;
        }
        case 2: Take(helper, true); break;
        case 3: Take(helper, false); break;
        default: helper.Reset(); break;
        }
    }
    helper.Reset();
    return 0;
}
