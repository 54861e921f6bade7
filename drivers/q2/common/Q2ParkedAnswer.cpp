/*
 * Reads the command code straight from the raw bytes, checking the length before each read.
 */
#include "drivers/q2/common/Q2ParkedAnswer.h"

#include "drivers/q2/proto/Q2FrameKind.h"

namespace q2 {

namespace {
constexpr uint32_t kPrefixOffset = 2;
constexpr uint32_t kPushCommandOffset = 9;
constexpr uint32_t kResponseCommandOffset = 10;
} // namespace

int32_t CommandOfParked(const CDataBlock& block)
{
    const uint8_t* bytes = block.Data();
    if (bytes == nullptr || block.Length() <= kPrefixOffset) return -1;
    // A 10-byte frame in push layout still yields its byte 9, while a 10-byte response yields -1.
    const uint32_t offset = bytes[kPrefixOffset] == Enm_Q2Prefix ? kPushCommandOffset : kResponseCommandOffset;
    return offset < block.Length() ? bytes[offset] : -1;
}

} // namespace q2
