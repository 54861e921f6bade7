/*
 * Measures one received frame by classifying its first word, then taking the length from a header
 * field or, for image and preview packets, from the caller's packet size. The same two packet
 * helpers serve the check for a known word and the choice of length rule. A word that IsQ2Word
 * accepts but no earlier branch claims falls into the last branch and is measured as an upgrade
 * step.
 */
#include "drivers/q2/proto/Q2FrameSplitter.h"

#include "drivers/q2/proto/Q2FrameKind.h"
#include "framework/util/ByteOrder.h"

namespace q2 {

namespace {

/// Bytes needed before any frame length can be read.
constexpr int32_t kMinHeaderBytes = 12;

bool IsImagePacket(uint16_t word)
{
    switch (word) {
    case kQ2WordImage21:
    case kQ2WordImage22:
    case kQ2WordImage23:
    case kQ2WordImage33:
    case kQ2WordImageAB:
    case kQ2WordStoredImage:
        return true;
    default:
        return false;
    }
}

bool IsPreviewPacket(uint16_t word) { return word == kQ2WordPreview1 || word == kQ2WordPreview2; }

bool IsQ2Word(uint16_t word)
{
    return word == kQ2WordCommand || word == kQ2WordNone || word == kQ2WordImageControl || IsImagePacket(word) ||
           IsPreviewPacket(word) || word == kQ2WordFilePacket || word == kQ2WordUpgradeStep;
}

} // namespace

bool SplitQ2Frame(const uint8_t* data, int32_t count, bool* complete, int32_t* frameLength,
                  int32_t dataBytesPerPacket, int32_t divisor)
{
    if (complete == nullptr || frameLength == nullptr) return false;
    *complete = false;
    if (count < 2) return true;
    if (data == nullptr) return false;

    const uint16_t word = ReadLe16(data);
    if (!IsQ2Word(word)) return false;
    // Twelve bytes cover every header byte read below. *frameLength is not written on this path,
    // so a caller must test *complete before using it.
    if (count < kMinHeaderBytes) return true;

    int64_t length = 0;
    if (word == kQ2WordCommand || word == kQ2WordNone) {
        const int32_t field = ReadBe16(data + 5);
        // Seven bytes precede the counted part and two follow it: a field of 5 gives a 14-byte
        // frame.
        length = field + 9;
        *frameLength = static_cast<int32_t>(length);
        // A length field below 3 would cut the frame inside its own header.
        if (data[4] != kQ2CommandMark || field < 3) return false;
    } else if (word == kQ2WordImageControl) {
        length = ReadLe16(data + 4);
        // A smaller announced length is raised, not refused: 20 becomes 34, and the frame stays
        // incomplete until 34 bytes are there.
        if (length < kQ2MinControlFrame) length = kQ2MinControlFrame;
        // The control frame is echoed back in a buffer of this size.
        if (length > kQ2MaxControlFrame) return false;
    } else if (IsPreviewPacket(word)) {
        if (dataBytesPerPacket <= 0 || divisor <= 0) return false;
        // Clearing bit 0 rounds down to even: 1030 / 4 = 257 becomes 256, a frame of 274 bytes.
        const int32_t part = (dataBytesPerPacket / divisor) & ~int32_t{1};
        if (part == 0) return false;
        length = int64_t{part} + kQ2ImagePacketHeader;
    } else if (IsImagePacket(word)) {
        if (dataBytesPerPacket <= 0) return false;
        // Added in 64 bits so that a packet size near INT32_MAX cannot overflow before the check
        // below.
        length = int64_t{dataBytesPerPacket} + kQ2ImagePacketHeader;
        if (length > INT32_MAX) return false;
    } else if (word == kQ2WordFilePacket) {
        length = ReadLe32(data + 4);
        if (length < kQ2MinFilePacket || length > kQ2MaxFilePacket) return false;
    } else { // kQ2WordUpgradeStep
        length = ReadLe16(data + 4);
        if (length < kQ2MinStepFrame || length > kQ2MaxStepFrame) return false;
    }

    *frameLength = static_cast<int32_t>(length);
    *complete = count >= length;
    return true;
}

} // namespace q2
