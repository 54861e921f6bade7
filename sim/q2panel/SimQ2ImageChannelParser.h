// Cuts the byte stream that the driver sends on the image channel into
// frames by their first word and length: control-frame acknowledgements
// (0xABBA, length in bytes 4-5, at least 34 and at most the 1472 bytes the
// driver echoes), in-band transfer steps (0xAB67, length in bytes 4-5) and
// file packets (0xAB66, length in bytes 4-7). Anything else is one malformed
// piece, skipped up to the next known word.
//
// One object per link; not thread-safe (the panel's lock guards it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simq2 {

struct SimQ2ImageFrame {
    bool malformed = false;
    uint16_t word = 0;          ///< the frame kind (bytes 0-1, little-endian)
    std::vector<uint8_t> bytes; ///< the frame, or the skipped bytes
    std::string problem;        ///< why a malformed piece was skipped
};

class CSimQ2ImageChannelParser {
public:
    /// Largest transfer frame accepted (a file packet is 32,786 bytes).
    static constexpr size_t kMaxTransferFrame = 65536;

    void Feed(const uint8_t* data, size_t length, std::vector<SimQ2ImageFrame>& out);
    void Reset() { m_buffer.clear(); }

private:
    std::vector<uint8_t> m_buffer;
};

} // namespace simq2
