/*
 * Buffers stream bytes and cuts them into request frames, appending each result to the caller's
 * list without clearing it. Feed tests the buffer front in stages, each needing more bytes than
 * the last, and returns when the next stage's bytes have not arrived. A failed stage goes through
 * NextHeader and Skip, which drop bytes up to the next possible header, and the tests start again
 * there. The buffer is the only state kept between calls, so its front is where the next frame is
 * expected.
 */
#include "sim/common/SimCommandParser.h"

#include "framework/util/ByteOrder.h"

namespace simcore {

namespace {

// Bytes 5-6 hold the length field; bytes 0-6 must be there to read it.
constexpr size_t kLengthReadable = 7;
// Bytes 0-6 plus the checksum and end byte: a 2-byte payload has length field 5 and makes a
// 14-byte frame.
constexpr size_t kFrameExtra = 9; // bytes outside the length field's count
constexpr size_t kPayloadOffset = 10;

// The first offset after `from` where a header may begin (55 AB, or a 55 as
// the last byte), or `size`.
size_t NextHeader(const std::vector<uint8_t>& buffer, size_t from, size_t size)
{
    // A 55 in last place counts as a candidate because its AB may come with the next Feed.
    for (size_t i = from; i < size; ++i)
        if (buffer[i] == kMagic0 && (i + 1 == size || buffer[i + 1] == kMagic1)) return i;
    return size;
}

} // namespace

// `count` must lie between 1 and the buffer size; callers search from offset 1, so every skip
// shortens the buffer and Feed's loop ends.
void CSimCommandParser::Skip(size_t count, const std::string& why, std::vector<SimParsedFrame>& out)
{
    SimParsedFrame piece;
    piece.malformed = true;
    piece.bytes.assign(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(count));
    piece.violations.push_back(why);
    out.push_back(std::move(piece));
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(count));
}

void CSimCommandParser::Feed(const uint8_t* data, size_t length, std::vector<SimParsedFrame>& out)
{
    if (data != nullptr && length > 0) m_buffer.insert(m_buffer.end(), data, data + length);
    const size_t maxLengthField = m_family.maxRequestPayload + kRequestLengthExtra;

    while (!m_buffer.empty()) {
        const size_t size = m_buffer.size();
        if (m_buffer[0] != kMagic0 || (size >= 2 && m_buffer[1] != kMagic1)) {
            Skip(NextHeader(m_buffer, 1, size), "no frame header", out);
            continue;
        }
        // A lone 55 also gets here and waits.
        if (size < kLengthReadable) return;
        if (m_buffer[4] != kHeaderByte4) {
            Skip(NextHeader(m_buffer, 1, size), "header byte 4 is not 0x55", out);
            continue;
        }
        const size_t lengthField = ReadBe16(&m_buffer[5]);
        // Checked before waiting for the body, so a corrupt length such as 0xFFFF cannot stall the
        // channel when it exceeds the family's limit.
        if (lengthField < kRequestLengthExtra || lengthField > maxLengthField) {
            Skip(NextHeader(m_buffer, 1, size), "length field " + std::to_string(lengthField) + " out of range", out);
            continue;
        }
        const size_t total = lengthField + kFrameExtra;
        if (size < total) return;
        if (m_buffer[total - 1] != kEndByte) {
            // Drops only up to the next candidate, not `total` bytes, since a wrong length may
            // span the start of a genuine frame.
            Skip(NextHeader(m_buffer, 1, size), "end byte is not 0xAA", out);
            continue;
        }

        SimParsedFrame frame;
        frame.bytes.assign(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(total));
        frame.seqNo = frame.bytes[7];
        frame.command = frame.bytes[9];
        const size_t payloadLength = lengthField - kRequestLengthExtra;
        const auto payload = frame.bytes.begin() + static_cast<std::ptrdiff_t>(kPayloadOffset);
        frame.payload.assign(payload, payload + static_cast<std::ptrdiff_t>(payloadLength));
        if (frame.bytes[2] != 0 || frame.bytes[3] != 0) frame.violations.push_back("prefix bytes 2-3 are not 0");
        if (frame.bytes[8] != 0) frame.violations.push_back("reserved byte 8 is not 0");
        // Length fields 3 and 4 pass the range check and land here, with payloads of 0 and 1
        // bytes.
        if (payloadLength < kMinRequestPayload) frame.violations.push_back("payload shorter than 2 bytes");
        if (frame.bytes[total - 2] != 0) frame.violations.push_back("checksum byte is not 0");
        out.push_back(std::move(frame));
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(total));
    }
}

} // namespace simcore
