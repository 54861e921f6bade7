/*
 * Fills the payloads of the two firmware download requests, each clearing the base's two zero
 * bytes before it appends its own fields.
 */
#include "drivers/q1/proto/Q1UpgradeRequests.h"

#include "framework/util/ByteOrder.h"

namespace q1 {

CQ1Request_EnterUpgrade::CQ1Request_EnterUpgrade(int32_t firmwareType, uint32_t imageLength)
{
    ClearPayload();
    AppendU8(static_cast<uint8_t>(firmwareType));
    AppendU32BE(imageLength);
}

CQ1Request_DownLoadFirmwareData::CQ1Request_DownLoadFirmwareData(uint32_t packetIndex, std::span<const uint8_t> data)
{
    ClearPayload();
    uint8_t index[4];
    WriteBe32(index, packetIndex);
    // Skipping index[0] sends the low 24 bits, high byte first: 0x00012345 goes as 01 23 45.
    AppendBytes(index + 1, 3);
    AppendBytes(data.data(), data.size());
}

} // namespace q1
