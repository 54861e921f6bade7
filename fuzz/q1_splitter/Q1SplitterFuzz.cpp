// The Q1 frame splitter driven as a connection plug-in drives it: bytes
// arrive in chunks into a receive buffer; after each chunk the splitter is
// asked again and again; a refusal drops the buffer, a complete frame is
// handed on (viewed as the receive side views it) and cut off the front, an
// incomplete one waits.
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

    std::vector<uint8_t> buffer;
    size_t offered = 0;
    while (offered < size) {
        const size_t take = std::min(chunk, size - offered);
        buffer.insert(buffer.end(), data + offered, data + offered + take);
        offered += take;

        while (!buffer.empty()) {
            // An exact copy, so that a read past the count shows.
            std::vector<uint8_t> view(buffer);
            bool complete = true;
            int32_t length = -1;
            const bool ok =
                SplitQ1Frame(view.data(), static_cast<int32_t>(view.size()), &complete, &length, dataBytesPerPacket);
            if (!ok) {
                FUZZ_CHECK(!complete);
                buffer.clear();
                break;
            }
            if (!complete) {
                if (length >= 0) FUZZ_CHECK(length <= kQ1MaxFrame);
                break;
            }
            FUZZ_CHECK(length >= kQ1MinResponse);
            FUZZ_CHECK(length <= kQ1MaxFrame);
            FUZZ_CHECK(length <= static_cast<int32_t>(buffer.size()));
            HandOn(buffer.data(), length);
            buffer.erase(buffer.begin(), buffer.begin() + length);
        }
        FUZZ_CHECK(buffer.size() <= static_cast<size_t>(kQ1MaxFrame) + chunk);
    }
    return 0;
}
