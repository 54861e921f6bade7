// Cuts the byte stream of one command channel (command or broadcast) into
// the driver's command frames (SimCommandFrame.h), for any panel family. A
// frame may arrive in any number of partial sends; bytes that do not make a
// frame are reported as one malformed piece and skipped up to the next
// header (55 AB).
//
// A frame is malformed (skipped) when its header byte 4 is not 0x55, its
// length field is below 3 or above the family's longest request, or its end
// byte is not 0xAA. A frame that is whole but breaks a softer rule (bytes
// 2-3 or 8 not 0, a payload shorter than 2 bytes, a checksum byte other
// than 0) is delivered with the rules it breaks listed.
//
// One object per channel and link; not thread-safe (the panel's lock guards it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/common/SimCommandFrame.h"

namespace simcore {

struct SimParsedFrame {
    bool malformed = false;
    std::vector<uint8_t> bytes;   ///< the whole frame, or the skipped bytes
    uint8_t seqNo = 0;
    uint8_t command = 0;
    std::vector<uint8_t> payload;
    std::vector<std::string> violations; ///< rules broken; for a malformed piece, why it was skipped
};

class CSimCommandParser {
public:
    explicit CSimCommandParser(const SimFrameFamily& family) : m_family(family) {}

    /// Appends `length` bytes and moves every complete frame or malformed
    /// piece to `out`, in stream order.
    void Feed(const uint8_t* data, size_t length, std::vector<SimParsedFrame>& out);
    /// Forgets a partial frame (a new link).
    void Reset() { m_buffer.clear(); }
    /// Bytes waiting for the rest of their frame.
    size_t Pending() const { return m_buffer.size(); }

private:
    /// Moves the first `count` buffered bytes into a malformed piece.
    void Skip(size_t count, const std::string& why, std::vector<SimParsedFrame>& out);

    SimFrameFamily m_family;
    std::vector<uint8_t> m_buffer;
};

} // namespace simcore
