// The Q1 frame splitter driven as a connection plug-in drives it
// (fuzz/SplitterLoop.h), each complete frame viewed as the receive side
// views it.
//
// Input: bytes 0-1 the product's data bytes per packet (little-endian, as a
// signed 16-bit number so that zero and negative values reach the
// refusals), byte 2 the chunk size - 1; the rest is the byte stream.
//
// Properties: a complete frame lies within the buffer, is 12 to 1472 bytes
// long and, for an answer, is its length field + 9; a frame length is never
// beyond 1472, so the buffer never grows past 1472 bytes and a chunk.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/q1/proto/Q1Frame.h"
#include "drivers/q1/proto/Q1FrameSplitter.h"
#include "drivers/q1/proto/Q1Response.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/SplitterLoop.h"

using namespace q1;

namespace {

volatile uint32_t g_sink;

void HandOn(const uint8_t* frame, int32_t length)
{
    // The receive side's first look: the prefix, then an answer's fields
    // and its first data word, or an image packet's header.
    std::vector<uint8_t> exact(frame, frame + length);
    CQ1Response view(exact.data(), static_cast<uint32_t>(exact.size()));
    uint32_t s = view.Prefix();
    if (view.Prefix() == Enm_Q1Prefix_Response) {
        FUZZ_CHECK(view.Length() + kQ1LengthFieldOverhead == length);
        FUZZ_CHECK(view.Ack() != nullptr && view.Cmd() != nullptr && view.Byte11() != nullptr);
        s += *view.Ack() + *view.Cmd();
        uint16_t word = 0;
        if (view.ReadU16(word)) s += word;
    } else {
        FUZZ_CHECK(IsQ1ImagePrefix(view.Prefix()));
        FUZZ_CHECK(view.Data() != nullptr);
        s += view.SubFrame() + view.FrameNo() + view.PacketNo() + view.PositionWord() + *view.Data();
    }
    g_sink = s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    const int32_t dataBytesPerPacket = static_cast<int16_t>(data[0] | (data[1] << 8));
    const size_t chunk = size_t{data[2]} + 1;
    data += 3;
    size -= 3;

    DriveSplitter(data, size, chunk, kQ1MinResponse, kQ1MaxFrame,
                  [&](const uint8_t* bytes, int32_t count, bool* complete, int32_t* length) {
                      return SplitQ1Frame(bytes, count, complete, length, dataBytesPerPacket);
                  },
                  HandOn);
    return 0;
}
