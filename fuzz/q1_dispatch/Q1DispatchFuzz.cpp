// The Q1 driver's receive side over any bytes: the first two bytes choose
// the machine's state and the acquisition type, the rest is cut into frames
// by SplitQ1Frame (as the detector's CheckPacket does) and each frame goes
// through OnPacket; then every command's parked answer is looked up with
// GetAck and the configuration block extracted from it, and the parked
// sensor answers (0x78, 0x79) decoded as the sensor tasks do. The detector is a
// bare object on its seams: no work directory, plug-ins or link (sends fail
// at once), its machine parked so that posts are recorded, not run.
//
// Input: state byte, acquisition-type byte, then the byte stream as a
// connection would deliver it.
//
// Properties: nothing reads outside the bytes (the sanitizers watch); at
// most ten answers are parked; an out-of-sequence answer (0x85) is never
// found; a found answer names the command asked for; a block is taken only
// from a frame long enough for it; a sensor word the answer does not hold
// reads 0 and every reading is finite; only the link's messages are posted.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "drivers/q1/detector/DetectorQ1.h"
#include "drivers/q1/proto/Q1ConfigAnswer.h"
#include "drivers/q1/proto/Q1FrameSplitter.h"
#include "drivers/q1/proto/Q1SensorAnswer.h"
#include "fuzz/FuzzCheck.h"
#include "testing/ParkedMachine.h"

using namespace q1;

namespace {

/// The data bytes of an image packet that the splitter assumes.
constexpr int32_t kDataBytesPerPacket = 1024;

CDetectorQ1* Detector()
{
    static CDetectorQ1* detector = [] {
        auto* d = new CDetectorQ1(); // lives for the whole run
        fpdtest::ParkedMachine::ParkMainMachine(*d, 2, std::string(), true);
        return d;
    }();
    return detector;
}

/// A parked sensor answer read as the sensor tasks read it.
void CheckSensorAnswer(const CDataBlock& answer)
{
    const Q1SensorWords words = ReadQ1SensorWords(answer.Data(), answer.Length());
    // The data bytes it holds: by its length field and by what came.
    const uint32_t length = answer.Length();
    const uint8_t* frame = answer.Data();
    const int64_t claimed = length >= 7 ? int64_t{(frame[5] << 8) | frame[6]} - 5 : 0;
    const int64_t held = std::max<int64_t>(0, std::min<int64_t>(claimed, int64_t{length} - 12));
    for (size_t i = 0; i < words.size(); ++i) {
        if (int64_t(2 * (i + 1)) > held) FUZZ_CHECK(words[i] == 0);
        FUZZ_CHECK(std::isfinite(Q1Temperature(words[i])) && std::isfinite(Q1Humidity(words[i])));
    }
}

bool IsLinkMessage(uint32_t message)
{
    switch (message) {
    // 3: the task end of a download whose packet the panel refused (state 17).
    case 3: case 4: case 5: case 24: case 25: case 26: case 40: case 41: case 42: case 44: return true;
    default: return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    CDetectorQ1& detector = *Detector();
    detector.Responses().Clear();
    fpdtest::ParkedMachine::PostedToMain(detector);
    fpdtest::ParkedMachine::SetMainState(detector, data[0] % 40);
    detector.SetAcquisition(1, data[1] % 24);
    size_t offset = 2;
    while (offset < size) {
        const size_t rest = size - offset;
        const int32_t left = static_cast<int32_t>(rest > 0x7FFFFFFF ? 0x7FFFFFFF : rest);
        bool complete = false;
        int32_t length = 0;
        if (!SplitQ1Frame(data + offset, left, &complete, &length, kDataBytesPerPacket)) {
            ++offset; // not a frame start: the connection skips a byte
            continue;
        }
        if (!complete) break;
        FUZZ_CHECK(length >= 12 && length <= left && length <= 1472);
        detector.OnPacket(data + offset, length, 0);
        offset += static_cast<size_t>(length);
    }
    FUZZ_CHECK(detector.Responses().Count() <= 10);
    for (uint32_t cmd = 0; cmd < 256; ++cmd) {
        CDataBlock copy;
        const uint8_t ack = detector.GetAck(static_cast<uint8_t>(cmd), copy);
        if (ack == 0) continue;
        FUZZ_CHECK(ack != 0x85);
        FUZZ_CHECK(copy.Length() > 10 && copy.Data()[10] == cmd && copy.Data()[9] == ack);
        DeviceConfigBlock block;
        if (ExtractConfigBlock(copy.Data(), copy.Length(), block)) {
            FUZZ_CHECK(copy.Length() >= 268);
            FUZZ_CHECK(((copy.Data()[5] << 8) | copy.Data()[6]) >= 261);
        }
        if (cmd == 0x78 || cmd == 0x79) CheckSensorAnswer(copy);
    }
    for (const FsmMessage& posted : fpdtest::ParkedMachine::PostedToMain(detector)) FUZZ_CHECK(IsLinkMessage(posted.message));
    return 0;
}
