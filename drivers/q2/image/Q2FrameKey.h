// Q2FrameKey: what names a frame in the Q2 image composers: its 16-bit frame
// number and its kind (the image packet's word, Q2FrameWord: kQ2WordImage22,
// kQ2WordPreview1 for a preview).
// In a frame slot it is the 6-byte header {0, frame number, kind}; an empty
// slot holds frame number 0xFFFF and kind 0.
#pragma once

#include <cstdint>
#include <cstring>

#include "drivers/q2/proto/Q2FrameKind.h"
#include "framework/images/IImageComposer.h"

namespace q2 {

struct Q2FrameKey {
    uint16_t frameNo = 0xFFFF;
    uint16_t kind = 0;

    bool operator==(const Q2FrameKey&) const = default;

    /// The slot header of this key.
    void ToHeader(uint8_t (&header)[kComposerHeaderSize]) const
    {
        const uint16_t words[3] = {0, frameNo, kind};
        std::memcpy(header, words, sizeof(words));
    }
    static Q2FrameKey FromHeader(const uint8_t* header)
    {
        uint16_t words[3];
        std::memcpy(words, header, sizeof(words));
        return {words[1], words[2]};
    }
};

} // namespace q2
