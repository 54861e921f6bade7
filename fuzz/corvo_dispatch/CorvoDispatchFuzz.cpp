// The Corvo driver's receive side over any bytes: the stream is cut into
// frames by the detector's own CheckPacket, each frame goes through OnPacket
// (notices, responses with their resend and parking, image frames), and
// then GetAck decodes the parked answer of every command that has a decode
// row, twice, as a waiting action meets it on two ticks. The detector is a
// bare object (no work directory, plug-ins or machine): what it would post,
// fire or send goes nowhere.
//
// Input: the byte stream as a connection would deliver it.
//
// Properties: nothing reads outside the bytes (the sanitizers watch); at
// most ten answers are parked; a look-up that finds nothing gives 2; an
// answer decoded a second time gives the result of its first decoding.
#include <cstddef>
#include <cstdint>

#include "fuzz/CorvoFuzzDetector.h"
#include "fuzz/DispatchLoop.h"
#include "fuzz/FuzzCheck.h"

namespace {

/// The commands whose successful answers have a decode row.
constexpr uint8_t kDecodedCommands[] = {2,  5,  6,   8,   9,   10,  11,  13,  14,  18,  21,  32,  38,  39,
                                        41, 101, 120, 121, 126, 227, 228, 229, 230, 231, 234, 0x12};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzCorvo& detector = FuzzCorvoDetector();
    detector.ResetAckState();
    DeliverFrames(detector, data, size);
    FUZZ_CHECK(detector.Link().Responses().Count() <= 10);
    for (uint8_t cmd : kDecodedCommands) {
        int32_t first = 12345;
        if (!detector.GetAck(cmd, &first, false)) {
            FUZZ_CHECK(first == 2);
            continue;
        }
        int32_t again = 12345;
        FUZZ_CHECK(detector.GetAck(cmd, &again, false));
        FUZZ_CHECK(again == first);
    }
    return 0;
}
