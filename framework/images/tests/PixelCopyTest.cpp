// The packet copies against a plain loop, for every form the build has, over
// pixel counts around the vector widths and source addresses that are not
// 2-byte aligned (a packet's pixels lie wherever the connection put them).
#include "framework/images/PixelCopy.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CopyFn = void (*)(const uint8_t*, int32_t, uint16_t*);

struct CopyForm {
    const char* name;
    CopyFn copy;
    bool reversed;
    bool needsAvx2;
};

const CopyForm kForms[] = {
    {"Copy", &pixelcopy::Copy, false, false},
    {"CopyReversed", &pixelcopy::CopyReversed, true, false},
    {"CopyReversedSse2", &pixelcopy::CopyReversedSse2, true, false},
    {"CopyReversedAvx2", &pixelcopy::CopyReversedAvx2, true, true},
};

class PixelCopyTest : public ::testing::TestWithParam<CopyForm> {};

TEST_P(PixelCopyTest, MatchesAPlainLoopAtEveryCountAndAlignment)
{
    const CopyForm& form = GetParam();
    if (form.needsAvx2 && !pixelcopy::HasAvx2()) GTEST_SKIP() << "the processor has no AVX2";
    constexpr int32_t kGuard = 4;
    for (int32_t count : {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 511, 512, 513}) {
        for (size_t misalign : {0u, 1u}) {
            std::vector<uint8_t> bytes(size_t(count) * 2 + misalign);
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
            const uint8_t* in = bytes.data() + misalign;
            // Guard pixels on both sides catch a store outside the slot.
            std::vector<uint16_t> out(size_t(count) + 2 * kGuard, 0xBEEF);
            form.copy(in, count, out.data() + kGuard);
            for (int32_t i = 0; i < count; ++i) {
                uint16_t pixel;
                std::memcpy(&pixel, in + size_t(i) * 2, sizeof(pixel));
                const int32_t at = form.reversed ? count - 1 - i : i;
                ASSERT_EQ(out[size_t(at + kGuard)], pixel)
                    << form.name << ": count " << count << ", misalign " << misalign << ", pixel " << i;
            }
            for (int32_t g = 0; g < kGuard; ++g) {
                ASSERT_EQ(out[size_t(g)], 0xBEEF) << form.name << ": count " << count << ", written before the slot";
                ASSERT_EQ(out[size_t(count + kGuard + g)], 0xBEEF)
                    << form.name << ": count " << count << ", written past the slot";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, PixelCopyTest, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<CopyForm>& info) { return std::string(info.param.name); });

} // namespace
