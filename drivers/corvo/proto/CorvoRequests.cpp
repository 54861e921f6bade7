/*
 * Fills each payload in its constructor. The append calls run in wire order, so their sequence is
 * the frame's layout and swapping two of them would move fields in the frame.
 */
#include "drivers/corvo/proto/CorvoRequests.h"

namespace corvo {

namespace {

constexpr size_t kOrphanCheckZeros = 16;

} // namespace

CQ2Request_Replenish::CQ2Request_Replenish(uint16_t firstPacket, uint16_t lastPacket)
{
    AppendU16BE(firstPacket);
    AppendU16BE(lastPacket);
    SetFlags(false, true);
}

CQ2Request_ReplenishFrame::CQ2Request_ReplenishFrame(uint16_t frameNumber)
{
    AppendFill(0x00, 2);
    AppendU16BE(frameNumber);
    AppendU16BE(0);
    AppendU16BE(0);
    SetFlags(false, true);
}

CQ2Request_OrphanImageCheck::CQ2Request_OrphanImageCheck() { AppendFill(0x00, kOrphanCheckZeros); }

CQ2Request_HardwarePost::CQ2Request_HardwarePost(uint16_t delayMs)
{
    AppendU16BE(delayMs);
    SetFlags(false, true);
}

CQ2Request_SetShockThreshold::CQ2Request_SetShockThreshold(uint16_t threshold)
{
    AppendFill(0x00, 2);
    // A threshold of 300 goes out as 01 2C, high byte first.
    AppendU16BE(threshold);
    AppendU8(0x01);
}

} // namespace corvo
