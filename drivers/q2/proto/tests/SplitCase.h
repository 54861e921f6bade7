// A row of a Q2-family frame splitter's table test (Brisa's and Corvo's
// splitters share the call), and the check of one row.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace q2 {

struct SplitCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t dataBytesPerPacket;
    int32_t divisor;
    bool result;
    bool complete;
    int32_t frameLength; ///< -1: not looked at
};

/// A buffer that starts with the given bytes and is `size` long.
inline std::vector<uint8_t> Frame(std::vector<uint8_t> head, size_t size)
{
    head.resize(size, 0);
    return head;
}

/// Runs `split` (a splitter's signature) on the row and checks its answer.
template <class Split>
void ExpectSplit(const SplitCase& c, Split split)
{
    // An exactly sized heap copy, so that a read past the count shows under
    // the address sanitizer.
    std::vector<uint8_t> bytes(c.bytes);
    bool complete = true;
    int32_t length = -1;
    EXPECT_EQ(split(bytes.data(), static_cast<int32_t>(bytes.size()), &complete, &length, c.dataBytesPerPacket,
                    c.divisor),
              c.result);
    EXPECT_EQ(complete, c.complete);
    if (c.frameLength >= 0) {
        EXPECT_EQ(length, c.frameLength);
    }
}

} // namespace q2
