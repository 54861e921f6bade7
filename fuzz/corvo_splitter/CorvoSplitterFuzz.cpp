// The Corvo frame splitter driven as a connection plug-in drives it
// (fuzz/SplitterLoop.h), each complete frame viewed and read through the
// bounded readers as the receive path reads it.
//
// Input: byte 0-1 the product's data bytes per packet (little-endian, 0 is
// kept to reach the refusals), byte 2 the preview divisor, byte 3 the chunk
// size - 1; the rest is the byte stream.
//
// Properties: a complete frame lies within the buffer and is at least 12
// bytes (a command frame's header and trailer); a frame length is never
// beyond the largest a Corvo frame kind can have, so the buffer never grows
// without end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/corvo/proto/CorvoFrameSplitter.h"
#include "drivers/q2/proto/Q2FrameSplitter.h"
#include "drivers/q2/proto/Q2Response.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/SplitterLoop.h"

namespace {

/// The longest frame the splitter can ask the buffer to hold.
int64_t LongestFrame(int32_t dataBytesPerPacket)
{
    const int64_t command = 0xFFFF + 9;
    return std::max<int64_t>({command, q2::kQ2MaxControlFrame, int64_t{dataBytesPerPacket} + 18});
}

void HandOn(const uint8_t* frame, int32_t length)
{
    // The receive path's first look at a frame: its kind, and for a command
    // frame its command and payload through the bounded readers.
    std::vector<uint8_t> exact(frame, frame + length);
    q2::CQ2Response view(exact.data(), static_cast<uint32_t>(exact.size()));
    volatile uint32_t sink = view.Head();
    if (view.Cmd() != nullptr) sink = sink + *view.Cmd();
    uint8_t byte = 0;
    uint16_t word = 0;
    uint8_t bytes[16];
    while (view.ReadU8(byte) && view.ReadU16(word) && view.ReadBytes(bytes, sizeof bytes)) sink = sink + byte + word;
    (void)sink;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    const int32_t dataBytesPerPacket = data[0] | (data[1] << 8);
    const int32_t divisor = data[2];
    const size_t chunk = size_t{data[3]} + 1;
    data += 4;
    size -= 4;

    DriveSplitter(data, size, chunk, 12, LongestFrame(dataBytesPerPacket),
                  [&](const uint8_t* bytes, int32_t count, bool* complete, int32_t* length) {
                      return corvo::SplitQ2Frame(bytes, count, complete, length, dataBytesPerPacket, divisor);
                  },
                  HandOn);
    return 0;
}
