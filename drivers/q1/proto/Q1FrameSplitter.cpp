#include "drivers/q1/proto/Q1FrameSplitter.h"

#include "drivers/q1/proto/Q1Frame.h"
#include "framework/util/ByteOrder.h"

namespace q1 {

namespace {

/// Bytes needed before any frame length can be read.
constexpr int32_t kMinHeaderBytes = 12;
/// The smallest image packet: its header, one pixel and the two bytes after.
constexpr int32_t kMinImagePacket = kQ1ImagePacketOverhead + 2;

} // namespace

bool SplitQ1Frame(const uint8_t* data, int32_t count, bool* complete, int32_t* frameLength,
                  int32_t dataBytesPerPacket)
{
    if (complete == nullptr || frameLength == nullptr) return false;
    *complete = false;
    if (count < 2) return true;
    if (data == nullptr) return false;

    const uint16_t prefix = ReadLe16(data);
    if (!IsQ1Prefix(prefix)) return false;
    if (count < kMinHeaderBytes) return true;

    int64_t length = 0;
    if (prefix == Enm_Q1Prefix_Response) {
        if (data[4] != kQ1CommandMark) return false;
        length = int64_t{ReadBe16(data + 5)} + kQ1LengthFieldOverhead;
        if (length < kQ1MinResponse) return false;
    } else {
        length = int64_t{dataBytesPerPacket} + kQ1ImagePacketOverhead;
        if (length < kMinImagePacket) return false;
    }
    if (length > kQ1MaxFrame) return false;

    *frameLength = static_cast<int32_t>(length);
    *complete = count >= length;
    return true;
}

} // namespace q1
