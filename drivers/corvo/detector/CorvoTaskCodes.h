// The result codes and client events the Corvo connection tasks and sinks
// report, and their test of a machine state against a list. Any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace corvo {

namespace corvotask {
inline constexpr int32_t kCodeInvalidParam = 20;
inline constexpr int32_t kCodeTaskTimeout = 22;
inline constexpr int32_t kCodeMismatch = 23;
inline constexpr int32_t kCodeNoResponse = 24;
inline constexpr int32_t kCodeNoProduct = 27;
inline constexpr int32_t kCodeImageChannelBreak = 30;
/// `state` (a machine state) is one of `states`.
template <size_t N>
bool StateIn(int32_t state, const uint32_t (&states)[N])
{
    return std::find(std::begin(states), std::end(states), static_cast<uint32_t>(state)) != std::end(states);
}
} // namespace corvotask

} // namespace corvo
