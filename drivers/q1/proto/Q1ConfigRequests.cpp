/*
 * Builds the payloads of the configuration requests, each cleared and then filled in wire order by
 * its constructor.
 */
#include "drivers/q1/proto/Q1ConfigRequests.h"

namespace q1 {

CQ1Request_WriteRam::CQ1Request_WriteRam(const DeviceConfigBlock& block)
{
    ClearPayload();
    AppendBytes(block.data(), block.size());
}

CQ1Request_Write::CQ1Request_Write(const DeviceConfigBlock& block)
{
    ClearPayload();
    AppendBytes(block.data(), block.size());
}

CQ1Request_ReadFacConfig::CQ1Request_ReadFacConfig()
{
    ClearPayload();
    AppendFill(0x00, kQ1SerialField);
}

CQ1Request_WriteFacConfig::CQ1Request_WriteFacConfig(std::string_view serial, const DeviceConfigRecord& record,
                                                     DeviceConfigBlock& factoryBlock)
{
    ClearPayload();
    if (serial.size() == kQ1SerialField) {
        // The last character goes out first, the same order in which the block holds its serial at
        // bytes 243 to 255.
        for (size_t i = 0; i < kQ1SerialField; ++i)
            AppendU8(static_cast<uint8_t>(serial[kQ1SerialField - 1 - i]));
    } else {
        AppendFill(0xFF, kQ1SerialField);
    }
    // Encoding must precede the append, or the old block would go out.
    EncodeDeviceConfig(record, factoryBlock);
    AppendBytes(factoryBlock.data(), factoryBlock.size());
}

} // namespace q1
