/*
 * Builds the payloads of the acquisition, exposure, retransfer and clock requests. Each
 * constructor clears the payload and appends its fields in wire order, 16-bit values high byte
 * first: a delay of 500 goes out as 01 F4.
 */
#include "drivers/q1/proto/Q1ControlRequests.h"

namespace q1 {

CQ1Request_PrepAcq::CQ1Request_PrepAcq(uint16_t delay)
{
    ClearPayload();
    AppendU16BE(delay);
}

CQ1Request_AcqAcq::CQ1Request_AcqAcq(uint16_t delay)
{
    ClearPayload();
    AppendU16BE(delay);
}

CQ1Request_ResetProcessOnOff::CQ1Request_ResetProcessOnOff()
{
    ClearPayload();
    AppendU8(0x02);
    AppendFill(0x00, 5);
}

CQ1Request_UserExpEnable::CQ1Request_UserExpEnable(bool enable)
{
    ClearPayload();
    // The reset shares command 0x08 but has 02 in this byte, so only 00 or 01 may stand here.
    AppendU8(enable ? 0x01 : 0x00);
    AppendU8(0x02);
    AppendFill(0x00, 4);
}

CQ1Request_Replenish_With_FrameNo::CQ1Request_Replenish_With_FrameNo(int32_t frameInfo0, int32_t frameInfo1,
                                                                     int32_t frameNo, int32_t firstPacket,
                                                                     int32_t lastPacket)
{
    ClearPayload();
    AppendU8(static_cast<uint8_t>(frameInfo0));
    AppendU8(static_cast<uint8_t>(frameInfo1));
    // The casts keep the low 16 bits: frame 65537 goes out as 00 01, and -1 as FF FF.
    AppendU16BE(static_cast<uint16_t>(frameNo));
    AppendU16BE(static_cast<uint16_t>(firstPacket));
    AppendU16BE(static_cast<uint16_t>(lastPacket));
}

CQ1Request_WriteTime::CQ1Request_WriteTime(uint8_t command, const std::tm& time)
{
    // The base class fixes no code here, so it is set by hand. A tm_year of 124 gives 2024, sent
    // as 07 E8.
    SetCmd(command);
    ClearPayload();
    // Unsigned arithmetic: a tm_year near INT_MAX cuts like any other value.
    AppendU16BE(static_cast<uint16_t>(static_cast<uint32_t>(time.tm_year) + 1900u));
    AppendU8(static_cast<uint8_t>(time.tm_mon));
    AppendU8(static_cast<uint8_t>(time.tm_mday));
    AppendU8(static_cast<uint8_t>(time.tm_hour));
    AppendU8(static_cast<uint8_t>(time.tm_min));
    AppendU8(static_cast<uint8_t>(time.tm_sec));
}

} // namespace q1
