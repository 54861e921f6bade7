// The copies that put an image packet's pixels into a frame buffer: front to
// back, and reversed (the dual line order's every second line). The pixels
// come as little-endian bytes at any address (a packet's pixels follow its
// header wherever the connection put the frame). No state; any thread.
#pragma once

#include <cstdint>

namespace pixelcopy {

/// out[i] = pixel i of `in` for 0 <= i < count.
void Copy(const uint8_t* in, int32_t count, uint16_t* out);

/// out[count - 1 - i] = pixel i of `in` for 0 <= i < count, in the fastest
/// form the processor runs (CopyReversedAvx2 where it has AVX2).
void CopyReversed(const uint8_t* in, int32_t count, uint16_t* out);

/// The forms CopyReversed chooses from, each with the same result. The
/// AVX2 form may only run where HasAvx2() is true (elsewhere, and off x86-64,
/// it is the SSE2 form).
void CopyReversedSse2(const uint8_t* in, int32_t count, uint16_t* out);
void CopyReversedAvx2(const uint8_t* in, int32_t count, uint16_t* out);
bool HasAvx2();

} // namespace pixelcopy
