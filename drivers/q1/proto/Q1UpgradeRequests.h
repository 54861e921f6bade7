// Q1 requests of a firmware download: the announcement of the image and its
// numbered packets.
// Stack objects of the sending thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "drivers/q1/proto/Q1Frame.h"
#include "drivers/q1/proto/Q1Request.h"

namespace q1 {

/// 0xE0: the firmware type (its low byte), then the image length in bytes
/// (32 bits).
class CQ1Request_EnterUpgrade : public CQ1RequestT<kQ1CmdEnterUpgrade> {
public:
    CQ1Request_EnterUpgrade(int32_t firmwareType, uint32_t imageLength);
};

/// 0xE1: the packet index (its low 24 bits), then the packet's bytes. Data
/// that would take the payload past 1018 bytes (more than kMaxData) is left
/// out whole; the frame then carries the index alone.
class CQ1Request_DownLoadFirmwareData : public CQ1RequestT<kQ1CmdDownLoadFirmwareData> {
public:
    /// The most data bytes one packet carries.
    static constexpr size_t kMaxData = kMaxPayload - 3;

    CQ1Request_DownLoadFirmwareData(uint32_t packetIndex, std::span<const uint8_t> data);
};

} // namespace q1
