#include "framework/images/PacketsBuf.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

uint16_t LoadPixel(const uint8_t* in, int32_t i)
{
    uint16_t value;
    std::memcpy(&value, in + size_t(i) * 2, sizeof(value));
    return value;
}

/// out[i] = pixel i of `in` for i < count, front to back. `in` may lie at
/// any address (a packet's pixels follow its header wherever the connection
/// put the frame). (A library memmove may choose to copy back to front,
/// which defeats the read-ahead of the memory when packets come one after
/// the other.)
void CopyPixels(const uint8_t* in, int32_t count, uint16_t* out)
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
void CopyPixelsReversedSse2(const uint8_t* in, int32_t count, uint16_t* out)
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
#define FPD_HAVE_AVX2_PATH 1
/// The same with 32-byte vectors, where the processor has AVX2: one byte
/// shuffle and one lane swap per 16 pixels instead of three shuffles per 8,
/// which the SSE2 form spends most of its time in.
__attribute__((target("avx2"))) void CopyPixelsReversedAvx2(const uint8_t* in, int32_t count, uint16_t* out)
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
#endif

void CopyPixelsReversed(const uint8_t* in, int32_t count, uint16_t* out)
{
#if defined(FPD_HAVE_AVX2_PATH)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        CopyPixelsReversedAvx2(in, count, out);
        return;
    }
#endif
    CopyPixelsReversedSse2(in, count, out);
}

} // namespace

CPacketsBuf::CPacketsBuf() { SetNoFrame(); }

CPacketsBuf::~CPacketsBuf() = default;

void CPacketsBuf::Allocate(int32_t packetCount, int32_t pixelsPerPacket, const SlotLayout& layout, uint32_t now)
{
    Free();
    m_packetCount = packetCount;
    m_pixelsPerPacket = pixelsPerPacket;
    m_totalPixels = packetCount * pixelsPerPacket;
    m_layout = layout;
    m_flags = std::make_unique<uint8_t[]>(static_cast<size_t>(packetCount));
    m_pixels = std::make_unique<uint16_t[]>(static_cast<size_t>(m_totalPixels));
    m_slots = std::make_unique<uint8_t[]>(static_cast<size_t>(layout.count));
    std::memset(m_slots.get(), kSlotZero, static_cast<size_t>(layout.count));
    SetNoFrame();
    m_inUse = false;
    m_firstTick = now;
    m_lastTick = now;
}

void CPacketsBuf::Free()
{
    m_flags.reset();
    m_pixels.reset();
    m_slots.reset();
    m_packetCount = 0;
    m_pixelsPerPacket = 0;
    m_totalPixels = 0;
    m_layout = SlotLayout{0, 1, 0};
    SetNoFrame();
    m_inUse = false;
    m_firstTick = 0;
    m_lastTick = 0;
}

void CPacketsBuf::Clear()
{
    if (!HasArrays()) return;
    std::memset(m_flags.get(), 0, static_cast<size_t>(m_packetCount));
    uint8_t* slots = m_slots.get();
    for (int32_t s = 0; s < m_layout.count; ++s)
        if (slots[s] == kSlotWritten) slots[s] = kSlotStale;
    SetNoFrame();
    m_inUse = false;
    m_firstTick = 0;
    m_lastTick = 0;
}

void CPacketsBuf::StartFrame(const uint8_t* header, uint32_t now)
{
    m_inUse = true;
    std::memcpy(m_header, header, sizeof(m_header));
    m_firstTick = now;
    m_lastTick = now;
}

int64_t CPacketsBuf::SlotOffset(int32_t slot) const
{
    return int64_t{slot / m_layout.perRow} * m_layout.rowStride + int64_t{slot % m_layout.perRow} * m_pixelsPerPacket;
}

void CPacketsBuf::Write(int32_t slot, int64_t offset, const uint16_t* pixels, bool reversed)
{
    Write(slot, offset, reinterpret_cast<const uint8_t*>(pixels), reversed);
}

void CPacketsBuf::Write(int32_t slot, int64_t offset, const uint8_t* pixels, bool reversed)
{
    m_slots[slot] = kSlotWritten;
    if (offset >= m_totalPixels) return;
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(m_pixelsPerPacket, m_totalPixels - offset));
    uint16_t* out = m_pixels.get() + offset;
    if (reversed)
        // The packet's last pixel goes first; a cut drops the pixels that
        // would land past the end.
        CopyPixelsReversed(pixels + size_t(m_pixelsPerPacket - count) * 2, count, out);
    else
        CopyPixels(pixels, count, out);
}

uint16_t* CPacketsBuf::Take()
{
    uint8_t* slots = m_slots.get();
    for (int32_t s = 0; s < m_layout.count; ++s) {
        if (slots[s] != kSlotStale) continue;
        const int64_t offset = SlotOffset(s);
        if (offset < m_totalPixels) {
            const int64_t count = std::min<int64_t>(m_pixelsPerPacket, m_totalPixels - offset);
            std::memset(m_pixels.get() + offset, 0, static_cast<size_t>(count) * sizeof(uint16_t));
        }
        slots[s] = kSlotZero;
    }
    return m_pixels.get();
}

uint16_t CPacketsBuf::FrameNumber() const { return FrameNumberOf(m_header); }

bool CPacketsBuf::IsComplete() const
{
    if (!HasArrays()) return false;
    for (int32_t i = m_packetCount - 1; i >= 0; --i)
        if (m_flags[i] == 0) return false;
    return true;
}

uint16_t CPacketsBuf::FrameNumberOf(const uint8_t* header)
{
    uint16_t number = 0;
    std::memcpy(&number, header + 2, sizeof(number));
    return number;
}

void CPacketsBuf::SetNoFrame()
{
    std::memset(m_header, 0, sizeof(m_header));
    const uint16_t none = kNoFrame;
    std::memcpy(m_header + 2, &none, sizeof(none));
}
