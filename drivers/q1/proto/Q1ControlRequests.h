// Q1 requests that start, steer and stop acquisitions, ask for lost image
// packets again and set the panel's clock.
// Stack objects of the sending thread.
#pragma once

#include <cstdint>
#include <ctime>

#include "drivers/q1/proto/Q1Frame.h"
#include "drivers/q1/proto/Q1Request.h"

namespace q1 {

/// 0x06, prepare and acquire: the delay in milliseconds.
class CQ1Request_PrepAcq : public CQ1RequestT<kQ1CmdPrepAcq> {
public:
    explicit CQ1Request_PrepAcq(uint16_t delay);
};

/// 0x26, the acquisition of the two-frame flow: the delay in milliseconds.
class CQ1Request_AcqAcq : public CQ1RequestT<kQ1CmdAcqAcq> {
public:
    explicit CQ1Request_AcqAcq(uint16_t delay);
};

/// 0x08, the process on/off reset sent on connect: 02 00 00 00 00 00.
class CQ1Request_ResetProcessOnOff : public CQ1RequestT<kQ1CmdProcessControl> {
public:
    CQ1Request_ResetProcessOnOff();
};

/// 0x08, outside exposures enabled (01) or prohibited (00), then
/// 02 00 00 00 00.
class CQ1Request_UserExpEnable : public CQ1RequestT<kQ1CmdProcessControl> {
public:
    explicit CQ1Request_UserExpEnable(bool enable);
};

/// 0x24, packets `firstPacket` to `lastPacket` of a frame once more: the two
/// frame-info bytes, then frame number, first and last packet as 16 bits
/// each. Every value is cut to its width.
class CQ1Request_Replenish_With_FrameNo : public CQ1RequestT<kQ1CmdReplenish> {
public:
    CQ1Request_Replenish_With_FrameNo(int32_t frameInfo0, int32_t frameInfo1, int32_t frameNo,
                                      int32_t firstPacket, int32_t lastPacket);
};

/// The panel's clock: the year (tm_year + 1900, 16 bits), then tm_mon,
/// tm_mday, tm_hour, tm_min and tm_sec one byte each as they stand (the
/// month counts from 0). No Q1 flow sends it, so no code is fixed for it:
/// the caller names the command.
class CQ1Request_WriteTime : public CQ1Request {
public:
    CQ1Request_WriteTime(uint8_t command, const std::tm& time);
};

} // namespace q1
