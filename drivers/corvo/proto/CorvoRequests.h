// The request classes that only the Corvo driver sends. Each is a Q2 command
// frame of one code (q2::CQ2RequestT<n>) whose constructor fills the payload
// (big-endian numbers, from frame byte 10) and the second flag byte, which
// travels with the request and its copies but never enters the frame.
// Stack objects of the sending thread.
#pragma once

#include <cstdint>

#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Request.h"

namespace corvo {

/// 7: first packet, last packet (BE16 each): 4 bytes; flag 2 = 1.
class CQ2Request_Replenish : public q2::CQ2RequestT<q2::Q2CMD_REPLENISH> {
public:
    CQ2Request_Replenish(uint16_t firstPacket, uint16_t lastPacket);
};

/// 36: 00 00, frame number (BE16), two BE16 zeros: 8 bytes; flag 2 = 1.
class CQ2Request_ReplenishFrame : public q2::CQ2RequestT<q2::Q2CMD_REPLENISH_WITH_FRAMENO> {
public:
    explicit CQ2Request_ReplenishFrame(uint16_t frameNumber);
};

/// 105: 16 zero bytes; flag 2 = 0.
class CQ2Request_OrphanImageCheck : public q2::CQ2RequestT<q2::Q2CMD_ORPHAN_IMAGE_CHECK> {
public:
    CQ2Request_OrphanImageCheck();
};

/// 32: the delay in ms (BE16): 2 bytes; flag 2 = 1.
class CQ2Request_HardwarePost : public q2::CQ2RequestT<q2::Q2CMD_HW_POST> {
public:
    explicit CQ2Request_HardwarePost(uint16_t delayMs);
};

/// 19: 00 00, the user height threshold (BE16), 01: 5 bytes; flag 2 = 0.
class CQ2Request_SetShockThreshold : public q2::CQ2RequestT<q2::Q2CMD_SET_SHOCK_THRESHOLD> {
public:
    explicit CQ2Request_SetShockThreshold(uint16_t threshold);
};

} // namespace corvo
