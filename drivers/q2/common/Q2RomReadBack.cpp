/*
 * Cuts a panel answer down to the bytes that really arrived and hands a complete configuration
 * block to the driver's host. The spans point into the answer's own frame, so they must not be
 * used after that frame is gone.
 */
#include "drivers/q2/common/Q2RomReadBack.h"

#include <algorithm>

#include "drivers/q2/proto/DeviceConfigBlock.h"
#include "drivers/q2/proto/Q2Response.h"
#include "platform/log/Log.h"

namespace q2 {

std::span<const uint8_t> Q2AnswerPayload(const CQ2Response& answer)
{
    // The smaller of the announced and the delivered length wins: a 100-byte frame announcing 512
    // payload bytes yields 88, which is too short for a configuration block.
    constexpr uint32_t kPayloadStart = 12;
    if (answer.Frame() == nullptr || answer.FrameLength() <= kPayloadStart) return {};
    const uint32_t delivered = answer.FrameLength() - kPayloadStart;
    return {answer.Frame() + kPayloadStart, std::min<uint32_t>(answer.PayloadLength(), delivered)};
}

std::span<const uint8_t> Q2ConfigBlockOf(const CQ2Response& answer)
{
    const std::span<const uint8_t> payload = Q2AnswerPayload(answer);
    return payload.size() >= kDeviceConfigBlockSize ? payload.first(kDeviceConfigBlockSize) : std::span<const uint8_t>{};
}

std::string Q2BlockSerial(const DeviceConfigBlock& block)
{
    // At most 13 characters; bytes 255 = 'A', 254 = 'B', 253 = 0 give "AB", and a zero at 255
    // gives an empty string.
    constexpr size_t kFirst = 243;
    constexpr size_t kLast = 255;
    std::string serial;
    for (size_t i = kLast; i >= kFirst && block[i] != 0; --i) serial.push_back(static_cast<char>(block[i]));
    return serial;
}

bool AfterReadRom(IQ2RomHost& host, const CQ2Response& response)
{
    const std::span<const uint8_t> bytes = Q2ConfigBlockOf(response);
    if (bytes.empty()) return true;
    host.TakeFactoryBlock(bytes);
    if (CLog* log = host.RomLog()) log->debug("CDetectorQ2::AfterReadRom: return rom config data");
    return true;
}

} // namespace q2
