#include "drivers/q1/proto/Q1Response.h"

namespace q1 {

namespace {

/// Bytes of the length field that are no data: bytes 7 to 11.
constexpr uint32_t kAnswerHeaderBytes = 5;

} // namespace

const uint8_t* CQ1Response::Take(uint32_t size)
{
    if (Prefix() != Enm_Q1Prefix_Response) return nullptr;
    return TakeData(size, kQ1ResponseDataOffset, kAnswerHeaderBytes);
}

} // namespace q1
