// The Q1 received-frame view over any bytes: every view, and the two data
// readers in the ways the receive side and the tasks use them.
//
// Input: byte 0 the block size the block reader asks for; the rest is the
// frame as delivered.
//
// Properties: the readers never take more than the answer's data by its
// length field (L - 5 bytes) nor past the delivered bytes; the cursor counts
// the bytes read; a refused read leaves cursor and output as they were; a
// frame that is no answer gives nothing to read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/q1/proto/Q1Frame.h"
#include "drivers/q1/proto/Q1Response.h"
#include "fuzz/FuzzCheck.h"

using namespace q1;

namespace {

volatile uint32_t g_sink;

void TouchViews(const CQ1Response& r)
{
    uint32_t s = r.Prefix() + r.SubFrame() + r.FrameNo() + r.PacketNo() + r.PositionWord() + r.Length();
    for (const uint8_t* p : {r.Data(), r.SeqNo(), r.Byte8(), r.Ack(), r.Cmd(), r.Byte11()})
        if (p != nullptr) s += *p;
    g_sink = s;
}

/// The data bytes a reader may take at most.
uint32_t Readable(const CQ1Response& r, size_t delivered)
{
    if (r.Prefix() != Enm_Q1Prefix_Response) return 0;
    const uint32_t byLength = r.Length() > 5 ? r.Length() - 5u : 0u;
    const uint32_t byDelivery = delivered > 12 ? static_cast<uint32_t>(delivered - 12) : 0u;
    return byLength < byDelivery ? byLength : byDelivery;
}

void ReadWords(CQ1Response r, uint32_t readable)
{
    uint32_t total = 0;
    uint16_t word = 0;
    while (r.ReadU16(word)) total += 2;
    FUZZ_CHECK(total == r.Cursor());
    FUZZ_CHECK(total <= readable && readable - total < 2);
    const uint16_t cursor = r.Cursor();
    word = 0xBEEF;
    FUZZ_CHECK(!r.ReadU16(word));
    FUZZ_CHECK(word == 0xBEEF && r.Cursor() == cursor);
}

void ReadBlocks(CQ1Response r, uint32_t readable, uint16_t count)
{
    std::vector<uint8_t> block(count, 0xA5);
    uint32_t total = 0;
    while (count != 0 && r.ReadBytes(block.data(), count)) total += count;
    FUZZ_CHECK(total == r.Cursor());
    FUZZ_CHECK(total <= readable);
    if (count == 0) return;
    FUZZ_CHECK(readable - total < count);
    // A refused read writes nothing.
    const uint16_t cursor = r.Cursor();
    std::vector<uint8_t> untouched(count, 0x5A);
    FUZZ_CHECK(!r.ReadBytes(untouched.data(), count));
    FUZZ_CHECK(r.Cursor() == cursor);
    for (uint8_t b : untouched) FUZZ_CHECK(b == 0x5A);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint16_t count = data[0];
    // An exactly sized copy, so that a read past the delivered bytes shows.
    const std::vector<uint8_t> frame(data + 1, data + size);
    const CQ1Response r(frame.data(), static_cast<uint32_t>(frame.size()));
    TouchViews(r);
    const uint32_t readable = Readable(r, frame.size());
    ReadWords(r, readable);
    ReadBlocks(r, readable, count);

    // The receive side's read of a notice: the cursor put back, one word.
    CQ1Response again(r);
    uint16_t word = 0;
    (void)again.ReadU16(word);
    again.ResetCursor();
    FUZZ_CHECK(again.Cursor() == 0);
    return 0;
}
