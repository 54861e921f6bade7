/*
 * Builds and reads the frames of an in-band transfer by writing and reading fields at fixed
 * offsets in the caller's buffer, with no state kept between calls. A sender opens with
 * BuildStartRequest, whose packet count comes from PacketCount, and prepares its packet buffer
 * with InitPacket. Received bytes go through ParseStep or ParsePacket, which copy the fields out,
 * so the results do not refer to the buffer.
 */
#include "drivers/q2/flows/transfer/Q2TransferWire.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "framework/util/ByteOrder.h"

namespace q2 {

namespace q2xfer {

// Adding the remainder as a separate step avoids the overflow that size + 32767 would have near
// the 32-bit limit. 32768 bytes give 1 packet, 32769 give 2, and an empty file gives 0.
uint32_t PacketCount(uint32_t size) { return size / kPacketDataSize + (size % kPacketDataSize != 0 ? 1 : 0); }

// The shift counts whole MiB and the + 1 covers the rest, so even a tiny file gets one share. For
// 10 MiB at 2000 ms per MiB the limit is 11 x 2000 + 8000 = 30000 ms.
int32_t TransferTimeLimit(uint32_t size, uint32_t msPerMiB)
{
    // The product is taken in 64 bits because size and msPerMiB together can exceed 32 bits.
    const int64_t need = ((int64_t{size} >> 20) + 1) * int64_t{msPerMiB} + kTransferBaseLimitMs;
    return static_cast<int32_t>(std::min<int64_t>(need, std::numeric_limits<int32_t>::max()));
}

void BuildStartRequest(StepFrame frame, uint16_t fileType, uint32_t size, std::string_view name, uint32_t msPerMiB)
{
    // Clearing first makes a reused buffer carry nothing over: a short name ends in zeros, and so
    // do the bytes between the time per MiB and the trailer.
    std::fill(frame.begin(), frame.end(), uint8_t{0});
    uint8_t* f = frame.data();
    WriteLe16(f, kQ2WordUpgradeStep);
    WriteLe16(f + kStepOffStep, kStepStart);
    WriteLe16(f + kStepOffLength, static_cast<uint16_t>(kStepFrameSize));
    WriteLe16(f + kStepOffKind, kKindRequest);
    WriteLe16(f + kStepOffResult, 1);
    WriteLe16(f + kStepOffPacketWord, kQ2WordFilePacket);
    WriteLe16(f + kStepOffFileType, fileType);
    WriteLe32(f + kStepOffSize, size);
    WriteLe32(f + kStepOffPackets, PacketCount(size));
    WriteLe32(f + kStepOffPerPacket, kPacketDataSize);
    // The name field ends at 26 + 256 = 282, where the time per MiB starts, so a longer copy would
    // run into it. A name of 256 bytes or more fills the field without a closing zero.
    std::memcpy(f + kStepOffName, name.data(), std::min(name.size(), kNameSize));
    WriteLe32(f + kStepOffMsPerMiB, msPerMiB);
    WriteLe16(f + kStepOffTrailer, kTrailer);
}

// The fields are handed over as read, without a verdict like PacketFields::valid. The frame word
// and the trailer are not looked at, so the caller has to know already that this is a step frame.
StepFields ParseStep(ConstStepFrame frame)
{
    const uint8_t* f = frame.data();
    StepFields fields;
    fields.step = ReadLe16(f + kStepOffStep);
    fields.length = ReadLe16(f + kStepOffLength);
    fields.kind = ReadLe16(f + kStepOffKind);
    fields.result = ReadLe16(f + kStepOffResult);
    fields.fileType = ReadLe16(f + kStepOffFileType);
    fields.size = ReadLe32(f + kStepOffSize);
    fields.packets = ReadLe32(f + kStepOffPackets);
    const auto* name = reinterpret_cast<const char*>(f + kStepOffName);
    fields.name.assign(name, strnlen(name, kNameSize));
    return fields;
}

PacketFields ParsePacket(std::span<const uint8_t> packet)
{
    PacketFields fields;
    if (packet.size() < kPacketOffData) return fields;
    const uint8_t* p = packet.data();
    fields.fileType = ReadLe16(p + kPacketOffFileType);
    fields.length = ReadLe32(p + kPacketOffLength);
    fields.number = ReadLe32(p + kPacketOffNumber);
    fields.count = ReadLe32(p + kPacketOffCount);
    // A packet has its full size even when it carries less data, and count tells how many bytes
    // are file content. The limit on count keeps the data within 16 + 32768 = 32784, where the
    // trailer begins.
    fields.valid = ReadLe16(p) == kQ2WordFilePacket && packet.size() == kFilePacketSize && fields.length == kFilePacketSize &&
                   fields.count <= kPacketDataSize;
    return fields;
}

// File type, number, count and data are left zero for the sender to fill in for each packet.
void InitPacket(std::span<uint8_t, kFilePacketSize> packet)
{
    std::fill(packet.begin(), packet.end(), uint8_t{0});
    WriteLe16(packet.data(), kQ2WordFilePacket);
    WriteLe32(packet.data() + kPacketOffLength, static_cast<uint32_t>(kFilePacketSize));
    WriteLe16(packet.data() + kPacketOffTrailer, kTrailer);
}

} // namespace q2xfer

} // namespace q2
