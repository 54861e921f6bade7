// A detector's receive side driven as a connection plug-in drives it: the
// stream is cut into frames by the detector's own CheckPacket (a byte that
// starts no frame is skipped, an incomplete frame ends the stream) and each
// frame goes to OnPacket in a buffer of exactly its bytes, so that a read
// past it shows. Shared by the dispatch targets of the Q2 drivers.
//
// One input, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzCheck.h"

template <class Detector>
void DeliverFrames(Detector& detector, const uint8_t* data, size_t size)
{
    size_t offset = 0;
    while (offset < size) {
        const int32_t left = static_cast<int32_t>(size - offset > 0x7FFFFFFF ? 0x7FFFFFFF : size - offset);
        bool complete = false;
        int32_t length = 0;
        if (!detector.CheckPacket(data + offset, left, &complete, &length)) {
            ++offset; // not a frame start: the connection skips a byte
            continue;
        }
        if (!complete) break;
        FUZZ_CHECK(length > 0 && length <= left);
        const std::vector<uint8_t> frame(data + offset, data + offset + length);
        detector.OnPacket(frame.data(), length, 0);
        offset += static_cast<size_t>(length);
    }
}
