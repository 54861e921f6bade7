/*
 * Collects the fed bytes in one buffer and cuts whole frames off its front, so a frame may arrive
 * split over several calls or share a call with others. Each pass reads the front word, finds the
 * length where that word keeps it, then emits the frame, waits for more bytes, or emits a
 * malformed piece and resumes at the next candidate word. An unfinished tail stays buffered until
 * a later Feed or Reset.
 */
#include "sim/q2panel/SimQ2ImageChannelParser.h"

#include <algorithm>

#include "framework/util/ByteOrder.h"
#include "sim/q2panel/SimQ2Wire.h"

namespace simq2 {

namespace {

using namespace simq2;

// The shortest transfer frame: its word, the bytes up to its length field
// and the length field itself.
constexpr size_t kMinTransferFrame = 8;

bool IsKnownWord(uint16_t word) { return word == kWordControl || word == kWordFilePacket || word == kWordTransferStep; }

// The first offset after `from` where a known word begins, or where its first
// byte is the last byte buffered; `size` when there is none.
size_t NextWord(const std::vector<uint8_t>& buffer, size_t from, size_t size)
{
    for (size_t i = from; i < size; ++i) {
        // A word may be split between two feeds, so a last byte that could be its low half is
        // kept: 00 00 66 gives 2, and a following AB completes 0xAB66.
        if (i + 1 == size) return buffer[i] == 0xBA || buffer[i] == 0x66 || buffer[i] == 0x67 ? i : size;
        if (IsKnownWord(ReadLe16(&buffer[i]))) return i;
    }
    return size;
}

} // namespace

void CSimQ2ImageChannelParser::Feed(const uint8_t* data, size_t length, std::vector<SimQ2ImageFrame>& out)
{
    if (data != nullptr && length > 0) m_buffer.insert(m_buffer.end(), data, data + length);

    auto skip = [&](size_t count, const std::string& why) {
        SimQ2ImageFrame piece;
        piece.malformed = true;
        piece.word = m_buffer.size() >= 2 ? ReadLe16(m_buffer.data()) : 0;
        piece.bytes.assign(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(count));
        piece.problem = why;
        out.push_back(std::move(piece));
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(count));
    };

    while (m_buffer.size() >= 2) {
        const size_t size = m_buffer.size();
        const uint16_t word = ReadLe16(m_buffer.data());
        if (!IsKnownWord(word)) {
            // Searching from 1 drops at least one byte, so the loop always advances.
            skip(NextWord(m_buffer, 1, size), "unknown frame word");
            continue;
        }
        size_t total = 0;
        if (word == kWordControl || word == kWordTransferStep) {
            if (size < 6) return;
            total = ReadLe16(&m_buffer[4]);
            // A control frame's length is forced into range, never rejected: a stated 10 becomes
            // 34.
            if (word == kWordControl) total = std::clamp(total, kControlFrameMin, kControlEchoMax);
        } else {
            if (size < 8) return;
            total = ReadLe32(&m_buffer[4]);
        }
        // Without the lower bound, a length of 0 would erase nothing and loop forever.
        if (total < kMinTransferFrame || total > kMaxTransferFrame) {
            skip(NextWord(m_buffer, 1, size), "length " + std::to_string(total) + " out of range");
            continue;
        }
        if (size < total) return;
        SimQ2ImageFrame frame;
        frame.word = word;
        frame.bytes.assign(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(total));
        out.push_back(std::move(frame));
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(total));
    }
}

} // namespace simq2
