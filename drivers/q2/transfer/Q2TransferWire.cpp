/*
 * Lays out and reads back the step frames and file packets of a transfer, and derives its packet
 * count and time limit from the file size. The builders clear the whole buffer before writing
 * fields; the parsers copy fields out, and only ParsePacket judges what it read.
 */
#include "drivers/q2/transfer/Q2TransferWire.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace q2xfer {

// Rounds up without adding to size first, which could overflow near the 32-bit maximum; an empty
// file gives 0 packets.
uint32_t PacketCount(uint32_t size) { return size / kPacketDataSize + (size % kPacketDataSize != 0 ? 1 : 0); }

int32_t TransferTimeLimit(uint32_t size, uint32_t msPerMiB)
{
    // Counts whole MiB plus one, in 64 bits so the product cannot overflow: 3500000 bytes at 1000
    // ms give (3 + 1) * 1000 + 8000 = 12000 ms.
    const int64_t need = ((int64_t{size} >> 20) + 1) * int64_t{msPerMiB} + 8000;
    return static_cast<int32_t>(std::min<int64_t>(need, std::numeric_limits<int32_t>::max()));
}

void BuildStartRequest(StepFrame frame, uint16_t fileType, uint32_t size, std::string_view name, uint32_t msPerMiB)
{
    std::fill(frame.begin(), frame.end(), uint8_t{0});
    uint8_t* f = frame.data();
    PutLe16(f, kStepWord);
    PutLe16(f + kStepOffStep, kStepStart);
    PutLe16(f + kStepOffLength, static_cast<uint16_t>(kStepFrameSize));
    PutLe16(f + kStepOffKind, kKindRequest);
    PutLe16(f + kStepOffResult, 1);
    PutLe16(f + kStepOffPacketWord, kPacketWord);
    PutLe16(f + kStepOffFileType, fileType);
    PutLe32(f + kStepOffSize, size);
    PutLe32(f + kStepOffPackets, PacketCount(size));
    PutLe32(f + kStepOffPerPacket, kPacketDataSize);
    // A longer name is cut at kNameSize and then has no terminating zero, which is why ParseStep
    // bounds its search with strnlen.
    std::memcpy(f + kStepOffName, name.data(), std::min(name.size(), kNameSize));
    PutLe32(f + kStepOffMsPerMiB, msPerMiB);
    PutLe16(f + kStepOffTrailer, kTrailer);
}

StepFields ParseStep(ConstStepFrame frame)
{
    const uint8_t* f = frame.data();
    StepFields fields;
    fields.step = Le16(f + kStepOffStep);
    fields.length = Le16(f + kStepOffLength);
    fields.kind = Le16(f + kStepOffKind);
    fields.result = Le16(f + kStepOffResult);
    fields.fileType = Le16(f + kStepOffFileType);
    fields.size = Le32(f + kStepOffSize);
    fields.packets = Le32(f + kStepOffPackets);
    const auto* name = reinterpret_cast<const char*>(f + kStepOffName);
    fields.name.assign(name, strnlen(name, kNameSize));
    return fields;
}

PacketFields ParsePacket(std::span<const uint8_t> packet)
{
    PacketFields fields;
    if (packet.size() < kPacketOffData) return fields;
    const uint8_t* p = packet.data();
    fields.fileType = Le16(p + kPacketOffFileType);
    fields.length = Le32(p + kPacketOffLength);
    fields.number = Le32(p + kPacketOffNumber);
    fields.count = Le32(p + kPacketOffCount);
    // The other fields are filled even when this is false, so test it before using them; the bound
    // on count keeps it within the packet's data area.
    fields.valid = Le16(p) == kPacketWord && packet.size() == kFilePacketSize && fields.length == kFilePacketSize &&
                   fields.count <= kPacketDataSize;
    return fields;
}

void InitPacket(std::span<uint8_t, kFilePacketSize> packet)
{
    // File type, number, count and data stay zero until the caller sets them.
    std::fill(packet.begin(), packet.end(), uint8_t{0});
    PutLe16(packet.data(), kPacketWord);
    PutLe32(packet.data() + kPacketOffLength, static_cast<uint32_t>(kFilePacketSize));
    PutLe16(packet.data() + kPacketOffTrailer, kTrailer);
}

} // namespace q2xfer
