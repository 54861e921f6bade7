/*
 * Lays out two image structures field by field, little-endian: a whole control frame in a new
 * vector, and a packet header in the caller's buffer. Bytes that no field covers stay zero.
 */
#include "sim/q2panel/SimQ2Wire.h"

#include <algorithm>

#include "framework/util/ByteOrder.h"

namespace simq2 {

std::vector<uint8_t> BuildControlFrame(uint8_t type, uint8_t imageKind, uint16_t frameNo, uint16_t exposureLine,
                                       uint32_t imageId, uint16_t length)
{
    // A length of 20 still gives a 34-byte frame whose length field says 34, so the image id at
    // 28-31 fits.
    const size_t size = std::max<size_t>(length, kControlFrameMin);
    std::vector<uint8_t> frame(size, 0);
    WriteLe16(&frame[0], kWordControl);
    WriteLe16(&frame[4], static_cast<uint16_t>(size));
    frame[kControlTypeOffset] = type;
    frame[kControlKindOffset] = imageKind;
    WriteLe16(&frame[kControlFrameNoOffset], frameNo);
    WriteLe16(&frame[kControlExposureLineOffset], exposureLine);
    WriteLe32(&frame[kControlImageIdOffset], imageId);
    return frame;
}

void WritePacketHeader(uint8_t* out, uint16_t word, uint16_t packetNo, uint16_t rowCode, uint16_t frameNo)
{
    std::fill_n(out, kPacketHeader, uint8_t{0});
    WriteLe16(out, word);
    WriteLe16(out + 4, packetNo);
    WriteLe16(out + 6, rowCode);
    WriteLe16(out + 8, frameNo);
}

} // namespace simq2
