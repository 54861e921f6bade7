#include "framework/images/PixelCopy.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace pixelcopy {

namespace {

uint16_t LoadPixel(const uint8_t* in, int32_t i)
{
    uint16_t value;
    std::memcpy(&value, in + size_t(i) * 2, sizeof(value));
    return value;
}

} // namespace

/// out[i] = pixel i of `in` for i < count, front to back. `in` may lie at
/// any address (a packet's pixels follow its header wherever the connection
/// put the frame). (A library memmove may choose to copy back to front,
/// which defeats the read-ahead of the memory when packets come one after
/// the other.)
void Copy(const uint8_t* in, int32_t count, uint16_t* out)
{
    int32_t i = 0;
#if defined(__SSE2__)
    for (; i + 32 <= count; i += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(i) * 2));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(i) * 2 + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(i) * 2 + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(i) * 2 + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 24), d);
    }
    for (; i + 8 <= count; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(i) * 2)));
#endif
    for (; i < count; ++i) out[i] = LoadPixel(in, i);
}

/// out[count - 1 - i] = pixel i of `in` for i < count: the dual line order
/// reverses every second line, half of each frame. The packet is read front
/// to back (as it streams in) and its reversed blocks are stored from the end
/// of the slot, so that the reversed half of a frame is written as one
/// descending stream; no temporary copy.
void CopyReversedSse2(const uint8_t* in, int32_t count, uint16_t* out)
{
    int32_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= count; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(i) * 2));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(i) * 2 + 16));
        a = _mm_shufflelo_epi16(a, _MM_SHUFFLE(0, 1, 2, 3));
        a = _mm_shufflehi_epi16(a, _MM_SHUFFLE(0, 1, 2, 3));
        a = _mm_shuffle_epi32(a, _MM_SHUFFLE(1, 0, 3, 2));
        b = _mm_shufflelo_epi16(b, _MM_SHUFFLE(0, 1, 2, 3));
        b = _mm_shufflehi_epi16(b, _MM_SHUFFLE(0, 1, 2, 3));
        b = _mm_shuffle_epi32(b, _MM_SHUFFLE(1, 0, 3, 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + count - 8 - i), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + count - 16 - i), b);
    }
    for (; i + 8 <= count; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(i) * 2));
        v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
        v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
        v = _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + count - 8 - i), v);
    }
#endif
    for (; i < count; ++i) out[count - 1 - i] = LoadPixel(in, i);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
bool HasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

/// The same with 32-byte vectors, where the processor has AVX2: one byte
/// shuffle and one lane swap per 16 pixels instead of three shuffles per 8,
/// which the SSE2 form spends most of its time in.
__attribute__((target("avx2"))) void CopyReversedAvx2(const uint8_t* in, int32_t count, uint16_t* out)
{
    const __m256i swapPixels = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, //
                                                14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    int32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + size_t(i) * 2));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + size_t(i) * 2 + 32));
        a = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(a, swapPixels), _MM_SHUFFLE(1, 0, 3, 2));
        b = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(b, swapPixels), _MM_SHUFFLE(1, 0, 3, 2));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + count - 16 - i), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + count - 32 - i), b);
    }
    for (; i < count; ++i) out[count - 1 - i] = LoadPixel(in, i);
}
#else
bool HasAvx2() { return false; }

void CopyReversedAvx2(const uint8_t* in, int32_t count, uint16_t* out) { CopyReversedSse2(in, count, out); }
#endif

void CopyReversed(const uint8_t* in, int32_t count, uint16_t* out)
{
    if (HasAvx2()) CopyReversedAvx2(in, count, out);
    else CopyReversedSse2(in, count, out);
}

} // namespace pixelcopy
