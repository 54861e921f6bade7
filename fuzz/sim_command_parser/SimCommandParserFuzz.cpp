// The simulated panels' command-channel parser (the Q2 and Q1 families)
// driven as a panel drives it: the driver's bytes arrive in partial sends of
// any size and are joined, cut into frames, and skipped up to the next
// header where they make none.
//
// Input: byte 0 selects the family (even Q2, odd Q1), byte 1 the send size
// - 1; the rest is the byte stream.
//
// Properties: every byte that went in comes out once, in order, as a frame
// or a skipped piece, or waits in the buffer; a frame starts 55 AB, ends
// 0xAA, is its length field + 9 bytes long with a payload of length - 3
// within the family's limit; a skipped piece is never empty; what waits is
// shorter than the family's longest frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "sim/common/SimCommandParser.h"

namespace {

constexpr simcore::SimFrameFamily kFamilies[2] = {{"q2", 1018}, {"q1", 1018}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const simcore::SimFrameFamily& family = kFamilies[data[0] & 1];
    const size_t chunk = size_t{data[1]} + 1;
    data += 2;
    size -= 2;

    simcore::CSimCommandParser parser(family);
    std::vector<uint8_t> out;
    for (size_t offset = 0; offset < size; offset += chunk) {
        const size_t n = size - offset < chunk ? size - offset : chunk;
        std::vector<simcore::SimParsedFrame> frames;
        parser.Feed(data + offset, n, frames);
        for (const simcore::SimParsedFrame& frame : frames) {
            FUZZ_CHECK(!frame.bytes.empty());
            out.insert(out.end(), frame.bytes.begin(), frame.bytes.end());
            if (frame.malformed) continue;
            const size_t length = (size_t{frame.bytes[5]} << 8) | frame.bytes[6];
            FUZZ_CHECK(frame.bytes.size() == length + 9);
            FUZZ_CHECK(frame.bytes[0] == 0x55 && frame.bytes[1] == 0xAB && frame.bytes[4] == 0x55);
            FUZZ_CHECK(frame.bytes.back() == 0xAA);
            FUZZ_CHECK(frame.payload.size() == length - 3 && frame.payload.size() <= family.maxRequestPayload);
            FUZZ_CHECK(frame.seqNo == frame.bytes[7] && frame.command == frame.bytes[9]);
        }
        FUZZ_CHECK(parser.Pending() < family.maxRequestPayload + 12);
    }
    FUZZ_CHECK(out.size() + parser.Pending() == size);
    FUZZ_CHECK(std::equal(out.begin(), out.end(), data));
    return 0;
}
