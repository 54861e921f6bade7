// Q1 requests that carry the panel's 256-byte configuration blocks: the
// user block to RAM or ROM, and the factory block read and written with the
// serial number in front.
// Stack objects of the sending thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drivers/q1/proto/Q1DeviceConfigBlock.h"
#include "drivers/q1/proto/Q1DeviceConfigRecord.h"
#include "drivers/q1/proto/Q1Frame.h"
#include "drivers/q1/proto/Q1Request.h"

namespace q1 {

/// Characters of the serial number in front of a factory request.
inline constexpr size_t kQ1SerialField = 13;

/// 0x74: the user block, to the panel's RAM.
class CQ1Request_WriteRam : public CQ1RequestT<kQ1CmdWriteRam> {
public:
    explicit CQ1Request_WriteRam(const DeviceConfigBlock& block);
};

/// 0x76: the user block, to the panel's ROM.
class CQ1Request_Write : public CQ1RequestT<kQ1CmdWrite> {
public:
    explicit CQ1Request_Write(const DeviceConfigBlock& block);
};

/// 0x7E: 13 zero bytes.
class CQ1Request_ReadFacConfig : public CQ1RequestT<kQ1CmdReadFacConfig> {
public:
    CQ1Request_ReadFacConfig();
};

/// 0x7F: 13 serial bytes, then the factory block with `record` encoded into
/// it (`factoryBlock` holds the last factory block read and is updated in
/// place): 269 bytes. The serial bytes are the serial number's characters
/// last character first when it has exactly 13 characters, else 13 bytes
/// 0xFF, as for no serial number (the factory-write task decides what to do
/// with a serial number of another length).
class CQ1Request_WriteFacConfig : public CQ1RequestT<kQ1CmdWriteFacConfig> {
public:
    CQ1Request_WriteFacConfig(std::string_view serial, const DeviceConfigRecord& record,
                              DeviceConfigBlock& factoryBlock);
};

} // namespace q1
