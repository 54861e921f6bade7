/*
 * Pads a short payload, then writes the trailer, whose length field must count the padding.
 */
#include "drivers/q2/proto/Q2Request.h"

namespace q2 {

CQ2Request::CQ2Request() = default;

CQ2Request::~CQ2Request() = default;

uint16_t CQ2Request::Finalize()
{
    if (PayloadLength() < 2) AppendFill(0x00, 2 - PayloadLength());
    return WriteTrailer();
}

} // namespace q2
