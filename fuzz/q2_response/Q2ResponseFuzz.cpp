// The received-frame view over any bytes: every view, the payload readers
// in the ways the dispatcher and the waiting side use them, and ToDataBlock
// with the view of its block.
//
// Input: the frame as delivered.
//
// Properties: readers never take more than the payload length nor past the
// delivered bytes; ToDataBlock gives nothing below 12 bytes, a copy of a
// response and a push two bytes longer; the block's view reads a successful
// response.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/q2/proto/Q2Response.h"
#include "fuzz/FuzzCheck.h"

using namespace q2;

namespace {

volatile uint32_t g_sink;

void TouchViews(const CQ2Response& r)
{
    uint32_t s = r.Head() + r.FrameNo() + r.PacketNo() + r.RowCode() + r.Length() + r.PayloadLength() +
                 r.Word4() + r.Word6() + r.Word8() + r.Word10() + r.Word20() + r.Word26() + r.Word32() +
                 r.Value32();
    for (const uint8_t* p : {r.Pixels(), r.Prefix(), r.SeqNo(), r.Byte8(), r.Result(), r.Cmd(), r.SubStatus(),
                             r.Byte12(), r.Byte13(), r.Byte14(), r.Byte15(), r.Byte16(), r.Byte17(), r.Byte18(),
                             r.Byte19(), r.Byte22(), r.Byte23(), r.Byte24()})
        if (p != nullptr) s += *p;
    g_sink = s + (r.IsPush() ? 1 : 0);
}

/// Reads the payload with one reader until it refuses; returns the bytes read.
template <class Read>
uint32_t Drain(CQ2Response r, uint32_t step, Read read)
{
    uint32_t total = 0;
    while (read(r)) total += step;
    FUZZ_CHECK(total == r.Cursor());
    return total;
}

void ReadAll(const CQ2Response& r, size_t delivered)
{
    const uint32_t payload = r.PayloadLength();
    const uint32_t bytes8 = Drain(r, 1, [](CQ2Response& v) { uint8_t x; return v.ReadU8(x); });
    const uint32_t bytes16 = Drain(r, 2, [](CQ2Response& v) { uint16_t x; return v.ReadU16(x); });
    const uint32_t bytes32 = Drain(r, 4, [](CQ2Response& v) { uint32_t x; return v.ReadU32(x); });
    uint8_t chunk[7];
    const uint32_t bytesN = Drain(r, 7, [&chunk](CQ2Response& v) { return v.ReadBytes(chunk, 7); });
    for (uint32_t n : {bytes8, bytes16, bytes32, bytesN}) {
        FUZZ_CHECK(n <= payload);
        FUZZ_CHECK(n + 10 <= delivered || n == 0);
    }
    // The way the decoders read: a fixed head, then a counted block.
    CQ2Response v(r);
    uint8_t count = 0;
    if (v.ReadU8(count)) {
        std::vector<uint8_t> block(count);
        (void)v.ReadBytes(block.data(), count);
        uint16_t word = 0;
        (void)v.ReadU16(word);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const CQ2Response r(data, static_cast<uint32_t>(size));
    TouchViews(r);
    ReadAll(r, size);

    const CDataBlock block = r.ToDataBlock();
    if (size < 12) {
        FUZZ_CHECK(block.Empty());
        return 0;
    }
    FUZZ_CHECK(block.Length() == size + (r.IsPush() ? 2 : 0));
    const CQ2Response b(block.Data(), block.Length());
    FUZZ_CHECK(!b.IsPush());
    if (r.IsPush()) {
        FUZZ_CHECK(*b.Result() == kQ2ResultSuccess);
        FUZZ_CHECK(*b.Cmd() == *r.Cmd());
        FUZZ_CHECK(b.Length() == r.Length());
    }
    TouchViews(b);
    ReadAll(b, block.Length());
    return 0;
}
