#include "drivers/corvo/proto/CorvoFrameSplitter.h"

#include "drivers/q2/proto/Q2FrameKind.h"
#include "drivers/q2/proto/Q2FrameSplitter.h"
#include "framework/util/ByteOrder.h"
#include "framework/util/OneOf.h"

namespace corvo {

namespace {

/// Bytes needed before any frame length can be read.
constexpr int32_t kHeaderBytes = 12;
/// Bytes of L that come before the payload of the shortest command frame.
constexpr int32_t kMinLengthField = 3;

bool IsImagePacket(uint16_t word)
{
    return IsOneOf<uint16_t>(word, {q2::kQ2WordImage21, q2::kQ2WordImage22, q2::kQ2WordImage23,
                                    q2::kQ2WordImage33, q2::kQ2WordImageAB, q2::kQ2WordStoredImage});
}

bool IsCommandFrame(uint16_t word) { return word == q2::kQ2WordCommand || word == q2::kQ2WordNone; }

bool IsCorvoWord(uint16_t word)
{
    return IsCommandFrame(word) || word == q2::kQ2WordImageControl || word == q2::kQ2WordPreview1 ||
           IsImagePacket(word);
}

} // namespace

bool SplitQ2Frame(const uint8_t* data, int32_t available, bool* complete, int32_t* length,
                  int32_t dataBytesPerPacket, int32_t previewDivisor)
{
    if (complete == nullptr || length == nullptr) return false;
    *complete = false;
    if (available < 2) return true;
    if (data == nullptr) return false;

    const uint16_t word = ReadLe16(data);
    if (!IsCorvoWord(word)) return false;
    if (available < kHeaderBytes) return true;

    int64_t frameLength = 0;
    if (IsCommandFrame(word)) {
        const int32_t field = ReadBe16(data + 5);
        // A length field below 3 would cut the frame inside its own header.
        if (data[4] != q2::kQ2CommandMark || field < kMinLengthField) return false;
        frameLength = int64_t{field} + 9;
    } else if (word == q2::kQ2WordImageControl) {
        frameLength = ReadLe16(data + 4);
        if (frameLength < q2::kQ2MinControlFrame) frameLength = q2::kQ2MinControlFrame;
        // The control frame is echoed back in a buffer of this size.
        if (frameLength > q2::kQ2MaxControlFrame) return false;
    } else if (word == q2::kQ2WordPreview1) {
        if (dataBytesPerPacket <= 0 || previewDivisor <= 0) return false;
        const int32_t part = dataBytesPerPacket / previewDivisor;
        if (part == 0) return false;
        frameLength = int64_t{part} + q2::kQ2ImagePacketHeader;
    } else { // image packet
        if (dataBytesPerPacket <= 0) return false;
        frameLength = int64_t{dataBytesPerPacket} + q2::kQ2ImagePacketHeader;
        if (frameLength > INT32_MAX) return false;
    }

    *length = static_cast<int32_t>(frameLength);
    *complete = available >= frameLength;
    return true;
}

} // namespace corvo
