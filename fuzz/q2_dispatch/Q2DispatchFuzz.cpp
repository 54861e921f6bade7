// The Q2 driver's receive side over any bytes: the stream is cut into frames
// by the detector's own CheckPacket, each frame goes through OnPacket (pushes,
// responses with their resend and parking, image packets, transfer frames),
// and every command that may have been parked is then looked up and decoded
// by GetAck. The detector is a bare object (no work directory, plug-ins or
// machines): what it would post, fire or send goes nowhere.
//
// Input: the byte stream as a connection would deliver it.
//
// Properties: nothing reads outside the bytes (the sanitizers watch); at most
// ten answers are parked; a lookup that finds nothing gives 2, and the only
// answer found that counts as not arrived (0x50) gives 0.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/flows/Q2Flows.h"
#include "fuzz/DispatchLoop.h"
#include "fuzz/FuzzCheck.h"

using namespace q2;

namespace {

CDetectorQ2* Detector()
{
    static CDetectorQ2* detector = new CDetectorQ2(); // lives for the whole run
    return detector;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CDetectorQ2& detector = *Detector();
    detector.Link().ResetAckState();
    DeliverFrames(detector, data, size);
    for (uint32_t cmd = 0; cmd < 256; ++cmd) {
        uint32_t result = 12345;
        if (!detector.GetAck(static_cast<uint8_t>(cmd), result)) FUZZ_CHECK(result == 2 || (cmd == 0x50 && result == 0));
    }
    return 0;
}
