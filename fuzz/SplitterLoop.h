// A frame splitter driven as a connection plug-in drives it: bytes arrive in
// chunks into a receive buffer; after each chunk the splitter is asked again
// and again; a refusal drops the buffer, a complete frame is handed on and
// cut off the front, an incomplete one waits. Each splitter's fuzz target
// runs its protocol's splitter and first look at a frame through it.
//
// Properties checked here: a refusal never says complete; a frame length is
// never beyond `longest`, and a complete frame is at least `shortest` bytes
// and lies within the buffer, so the buffer never holds more than `longest`
// and a chunk. Each call to `split` sees an exact copy of the buffer, so that
// a read past the count shows.
//
// One input, one thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzCheck.h"

/// `split`(const uint8_t* data, int32_t count, bool* complete, int32_t*
/// length) -> bool is the splitter with its product values bound;
/// `handOn`(const uint8_t* frame, int32_t length) looks at a complete frame.
template <class Split, class HandOn>
void DriveSplitter(const uint8_t* data, size_t size, size_t chunk, int64_t shortest, int64_t longest, Split split,
                   HandOn handOn)
{
    std::vector<uint8_t> buffer;
    size_t offered = 0;
    while (offered < size) {
        const size_t take = std::min(chunk, size - offered);
        buffer.insert(buffer.end(), data + offered, data + offered + take);
        offered += take;

        while (!buffer.empty()) {
            std::vector<uint8_t> view(buffer);
            bool complete = true;
            int32_t length = -1;
            if (!split(view.data(), static_cast<int32_t>(view.size()), &complete, &length)) {
                FUZZ_CHECK(!complete);
                buffer.clear();
                break;
            }
            if (!complete) {
                if (length >= 0) FUZZ_CHECK(length <= longest);
                break;
            }
            FUZZ_CHECK(length >= shortest);
            FUZZ_CHECK(length <= longest);
            FUZZ_CHECK(length <= static_cast<int32_t>(buffer.size()));
            handOn(buffer.data(), length);
            buffer.erase(buffer.begin(), buffer.begin() + length);
        }
        FUZZ_CHECK(static_cast<int64_t>(buffer.size()) <= longest + static_cast<int64_t>(chunk));
    }
}
