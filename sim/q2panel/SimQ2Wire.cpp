#include "sim/q2panel/SimQ2Wire.h"

#include <algorithm>

#include "framework/util/ByteOrder.h"

namespace simq2 {

namespace {

// Bytes 0-6 of a command frame and its length field.
void WriteCommandHeader(std::vector<uint8_t>& out, uint8_t prefix, size_t lengthField)
{
    out[0] = kMagic0;
    out[1] = kMagic1;
    out[2] = prefix;
    out[3] = 0x00;
    out[4] = kHeaderByte4;
    WriteBe16(&out[5], static_cast<uint16_t>(lengthField));
}

} // namespace

std::vector<uint8_t> BuildResponse(uint8_t seqNo, uint8_t result, uint8_t command, uint8_t subStatus,
                                   const std::vector<uint8_t>& payload)
{
    const size_t n = std::min(payload.size(), kMaxAnswerPayload);
    std::vector<uint8_t> frame(n + kResponseOverhead, 0);
    WriteCommandHeader(frame, kPrefixResponse, n + kResponseLengthExtra);
    frame[7] = seqNo;
    frame[8] = 0x00;
    frame[9] = result;
    frame[10] = command;
    frame[11] = subStatus;
    std::copy_n(payload.begin(), n, frame.begin() + 12);
    frame[12 + n] = 0x00; // checksum: nobody checks it
    frame[13 + n] = kEndByte;
    return frame;
}

std::vector<uint8_t> BuildPush(uint8_t seqNo, uint8_t command, const std::vector<uint8_t>& payload)
{
    const size_t n = std::min(payload.size(), kMaxAnswerPayload);
    std::vector<uint8_t> frame(n + kRequestOverhead, 0);
    WriteCommandHeader(frame, kPrefixPush, n + kRequestLengthExtra);
    frame[7] = seqNo;
    frame[8] = 0x00;
    frame[9] = command;
    std::copy_n(payload.begin(), n, frame.begin() + 10);
    frame[10 + n] = 0x00;
    frame[11 + n] = kEndByte;
    return frame;
}

std::vector<uint8_t> BuildControlFrame(uint8_t type, uint8_t imageKind, uint16_t frameNo, uint16_t exposureLine,
                                       uint32_t imageId, uint16_t length)
{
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
