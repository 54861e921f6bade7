/*
 * Copies the configuration block out of a panel's answer, clearing the caller's block first so
 * that a refused frame leaves no bytes of an earlier read.
 */
#include "drivers/q1/proto/Q1ConfigAnswer.h"

#include <algorithm>

#include "drivers/q1/proto/Q1Frame.h"
#include "framework/util/ByteOrder.h"

namespace q1 {

bool ExtractConfigBlock(const uint8_t* frame, uint32_t length, DeviceConfigBlock& block)
{
    block.fill(0);
    constexpr uint32_t kEnd = kQ1ResponseDataOffset + kQ1DeviceConfigBlockSize;
    // Tested before bytes 0 to 6 are read; kEnd is 12 + 256 = 268.
    if (frame == nullptr || length < kEnd) return false;
    if (ReadLe16(frame) != Enm_Q1Prefix_Response || ReadBe16(frame + 5) < kQ1ConfigAnswerMinLength) return false;
    std::copy(frame + kQ1ResponseDataOffset, frame + kEnd, block.begin());
    return true;
}

} // namespace q1
