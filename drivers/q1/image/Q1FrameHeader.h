// The 6-byte frame header the Q1 driver gives the image composer with every
// packet and reads back from its frame information: sub-frame byte, frame
// flag (0 for the first sub-frame of the two-frame flow, else 1), frame
// number and prefix, both 16-bit in host order (the composer reads the
// frame number at bytes 2-3 as it was stored).
#pragma once

#include <cstdint>
#include <cstring>

#include "framework/images/IImageComposer.h"

namespace q1 {

struct Q1FrameHeader {
    uint8_t subFrame = 0;
    uint8_t frameFlag = 1;
    uint16_t frameNo = 0;
    uint16_t prefix = 0;

    void Write(uint8_t (&out)[kComposerHeaderSize]) const
    {
        out[0] = subFrame;
        out[1] = frameFlag;
        std::memcpy(out + 2, &frameNo, sizeof(frameNo));
        std::memcpy(out + 4, &prefix, sizeof(prefix));
    }

    static Q1FrameHeader Read(const uint8_t* in)
    {
        Q1FrameHeader header;
        header.subFrame = in[0];
        header.frameFlag = in[1];
        std::memcpy(&header.frameNo, in + 2, sizeof(header.frameNo));
        std::memcpy(&header.prefix, in + 4, sizeof(header.prefix));
        return header;
    }
};

/// The zero entries of a received map of `count` packets.
inline int32_t CountLostPackets(const uint8_t* flags, int32_t count)
{
    if (flags == nullptr) return 0;
    int32_t lost = 0;
    for (int32_t i = 0; i < count; ++i)
        if (flags[i] == 0) ++lost;
    return lost;
}

} // namespace q1
