// What the packet dispatch and the answer decoding of CDetectorQ2 share:
// bounded reads of a received frame, the client events they fire, and the
// values of the panel's answers that they compare against. Internal to the
// detector's sources. Plain functions and constants: any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "drivers/q2/detector/Q2ModeKinds.h"
#include "drivers/q2/detector/Q2ResultMaps.h"
#include "drivers/q2/proto/Q2Response.h"
#include "framework/util/OneOf.h"
#include "platform/log/Log.h"

namespace q2 {

// Client events fired from received frames.
inline constexpr int32_t kEvtGeneralWarn = 2;
inline constexpr int32_t kEvtGeneralError = 3;
inline constexpr int32_t kEvtTaskCanceled = 6;
inline constexpr int32_t kEvtImageFileUploadResult = 9;
inline constexpr int32_t kEvtTimeDifference = 15;
inline constexpr int32_t kEvtTransactionAborted = 17;
inline constexpr int32_t kEvtExposureProhibited = 1004;
inline constexpr int32_t kEvtExposureEnabled = 1005;
inline constexpr int32_t kEvtExposureTimeout = 1006;
inline constexpr int32_t kEvtExposureDelay = 1008;
inline constexpr int32_t kEvtWrongTrigger = 1009;
inline constexpr int32_t kEvtLastImageId = 1013;
inline constexpr int32_t kEvtNextStitchingPosition = 1016;
inline constexpr int32_t kEvtStitchingTimeout = 1017;
inline constexpr int32_t kEvtFreshStitchingImages = 1018;
/// General Warn: the event that carries a notice text.
inline constexpr int32_t kEvtNotice = kEvtGeneralWarn;

// Values the panel puts in its answers and pushes.
/// "Exposure prohibited" and "exposure enabled" of the exposure exchanges.
inline constexpr uint16_t kExposureProhibited = 0xA500;
inline constexpr uint16_t kExposureEnabled = 0x5A00;
/// A sleep, wake-up or initialisation the panel begins, and ends.
inline constexpr uint8_t kPanelBegins = 0x1A;
inline constexpr uint8_t kPanelDone = 0xA1;
/// How long an enabled exposure stays possible, in ms.
inline constexpr int32_t kExposureEnableWindowMs = 30000;

/// The byte a view points at, or 0 for a byte the frame does not hold.
inline uint8_t ByteAt(const uint8_t* byte) { return byte != nullptr ? *byte : 0; }

/// Payload byte `i`, or 0 beyond the payload.
inline uint8_t ByteOr0(std::span<const uint8_t> payload, size_t i) { return i < payload.size() ? payload[i] : 0; }

/// The next payload values, 0 when the payload ends before them.
inline uint8_t ReadU8Or0(CQ2Response& frame)
{
    uint8_t value = 0;
    frame.ReadU8(value);
    return value;
}
inline uint16_t ReadU16Or0(CQ2Response& frame)
{
    uint16_t value = 0;
    frame.ReadU16(value);
    return value;
}

/// The payload of a command frame that is there: at most the length field's
/// payload, and no byte past the delivered bytes. Views the frame's bytes.
inline std::span<const uint8_t> WholePayload(const CQ2Response& frame)
{
    const uint32_t start = frame.IsPush() ? 10 : 12;
    if (frame.Frame() == nullptr || frame.FrameLength() <= start) return {};
    const uint32_t delivered = frame.FrameLength() - start;
    const uint32_t length = frame.PayloadLength() < delivered ? frame.PayloadLength() : delivered;
    return {frame.Frame() + start, length};
}

/// Logs a row of the result-byte table with the command code (and byte).
inline void LogResultRow(CLog& log, const Q2ResultRow& row, unsigned cmd, unsigned result)
{
    switch (row.args) {
    case Q2ResultArgs::kNone: log.Write(row.level, row.text); return;
    case Q2ResultArgs::kCmd:
    case Q2ResultArgs::kCmdAndResult: break;
    }
    char text[256];
    std::snprintf(text, sizeof text, row.text, cmd, result);
    log.Write(row.level, text);
}

} // namespace q2
