// The result codes and client events the Corvo connection tasks and sinks
// report. Constants; any thread.
#pragma once

#include <cstdint>

namespace corvo {

namespace corvotask {
inline constexpr int32_t kCodeInvalidParam = 20;
inline constexpr int32_t kCodeTaskTimeout = 22;
inline constexpr int32_t kCodeMismatch = 23;
inline constexpr int32_t kCodeNoResponse = 24;
inline constexpr int32_t kCodeNoProduct = 27;
inline constexpr int32_t kCodeImageChannelBreak = 30;
inline constexpr int32_t kEventPanelTaskStarted = 7;
inline constexpr int32_t kEventRequestScan = 8;
inline constexpr int32_t kEventTaskAborted = 17;
} // namespace corvotask

} // namespace corvo
