#include "framework/images/PacketsBuf.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/membarrier.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "framework/images/PixelCopy.h"


namespace {

/// One step of a wait for a writer to leave: a copy of one packet is a
/// fraction of a microsecond, unless its thread lost the processor.
void Relax(uint32_t spins)
{
    if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#endif
    } else {
        std::this_thread::yield();
    }
}

/// A memory barrier run on every thread of the process that is on a
/// processor, by the kernel (membarrier): what lets a buffer's writer enter
/// without a barrier of its own, the one who closes the buffer paying for
/// both, a few microseconds, once or twice a frame.
struct BarrierOnEveryThread {
    static bool Available()
    {
#if defined(__linux__) && defined(__NR_membarrier)
        static const bool registered =
            syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
        return registered;
#else
        return false;
#endif
    }
    static void Run()
    {
#if defined(__linux__) && defined(__NR_membarrier)
        // Registered, it cannot fail; a buffer is opened only then.
        syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
#endif
    }
};

} // namespace

CPacketsBuf::CPacketsBuf() { SetNoFrame(); }

CPacketsBuf::~CPacketsBuf() = default;

void CPacketsBuf::Allocate(int32_t packetCount, int32_t pixelsPerPacket, const SlotLayout& layout, uint32_t now,
                           bool zeroPixels)
{
    Free(); // closes the buffer; it stays free
    m_packetCount = packetCount;
    m_pixelsPerPacket = pixelsPerPacket;
    m_totalPixels = packetCount * pixelsPerPacket;
    m_layout = layout;
    m_flags = std::make_unique<uint8_t[]>(static_cast<size_t>(packetCount));
    m_pixels = MakePixelArray<uint16_t>(static_cast<size_t>(m_totalPixels), zeroPixels);
    m_slots = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(layout.count));
    // Unzeroed pixels: every slot starts stale, so Take zeroes only what the
    // first frame left unwritten.
    std::memset(m_slots.get(), zeroPixels ? kSlotZero : kSlotStale, static_cast<size_t>(layout.count));
    if (!zeroPixels) ZeroOutsideSlots();
    SetNoFrame();
    m_inUse = false;
    m_firstTick = now;
    m_lastTick = now;
}

void CPacketsBuf::Free()
{
    Disown();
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
    m_lastTick.store(0, std::memory_order_relaxed);
}

void CPacketsBuf::Clear()
{
    Disown();
    if (!HasArrays()) return;
    std::memset(m_flags.get(), 0, static_cast<size_t>(m_packetCount));
    uint8_t* slots = m_slots.get();
    for (int32_t s = 0; s < m_layout.count; ++s)
        if (slots[s] == kSlotWritten) slots[s] = kSlotStale;
    SetNoFrame();
    m_inUse = false;
    m_firstTick = 0;
    m_lastTick.store(0, std::memory_order_relaxed);
}

void CPacketsBuf::StartFrame(const uint8_t* header, uint32_t now)
{
    m_inUse = true;
    std::memcpy(m_header, header, sizeof(m_header));
    m_firstTick = now;
    m_lastTick.store(now, std::memory_order_relaxed);
}

void CPacketsBuf::OpenTo(std::thread::id writer)
{
    if (!BarrierOnEveryThread::Available()) return; // every packet takes the lock
    m_owner.store(writer, std::memory_order_relaxed);
    // Published last: a writer that finds the key sees the frame's state.
    m_key.store(FrameKey(), std::memory_order_release);
}

void CPacketsBuf::Close()
{
    const uint32_t key = m_key.load(std::memory_order_relaxed);
    if (key != kKeyFree && key != kKeyClosed) {
        m_key.store(kKeyClosed, std::memory_order_relaxed);
        // Free or closed, the buffer was closed this way since its writer
        // last could enter.
        BarrierOnEveryThread::Run();
    }
    WaitForWriter();
}

void CPacketsBuf::Disown()
{
    Close();
    m_key.store(kKeyFree, std::memory_order_release);
    m_owner.store(std::thread::id{}, std::memory_order_relaxed);
}

void CPacketsBuf::Reopen()
{
    if (m_inUse && m_owner.load(std::memory_order_relaxed) != std::thread::id{} && BarrierOnEveryThread::Available())
        m_key.store(FrameKey(), std::memory_order_release);
}

void CPacketsBuf::WaitForWriter() const
{
    for (uint32_t spins = 0; m_writer.load(std::memory_order_acquire) != 0; ++spins) Relax(spins);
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
        pixelcopy::CopyReversed(pixels + size_t(m_pixelsPerPacket - count) * 2, count, out);
    else
        pixelcopy::Copy(pixels, count, out);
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

void CPacketsBuf::ExchangePixels(PixelArray<uint16_t>& pixels)
{
    m_pixels.swap(pixels);
    if (m_slots) std::memset(m_slots.get(), kSlotStale, static_cast<size_t>(m_layout.count));
    if (m_pixels) ZeroOutsideSlots();
}

void CPacketsBuf::ZeroOutsideSlots()
{
    // Only the dual order leaves pixels outside every slot: the end of each
    // row past its last whole packet, and whatever lies past the last row.
    const int64_t covered = int64_t{m_layout.perRow} * m_pixelsPerPacket;
    const int64_t stride = m_layout.rowStride;
    const int64_t rows = m_layout.perRow > 0 ? m_layout.count / m_layout.perRow : 0;
    auto zero = [&](int64_t from, int64_t to) {
        to = std::min<int64_t>(to, m_totalPixels);
        if (from < to) std::memset(m_pixels.get() + from, 0, static_cast<size_t>(to - from) * sizeof(uint16_t));
    };
    if (covered < stride)
        for (int64_t row = 0; row < rows && row * stride < m_totalPixels; ++row)
            zero(row * stride + covered, (row + 1) * stride);
    zero(rows * stride, m_totalPixels);
}

uint16_t CPacketsBuf::FrameNumber() const { return FrameNumberOf(m_header); }

bool CPacketsBuf::IsComplete() const
{
    if (!HasArrays()) return false;
    for (int32_t i = m_packetCount - 1; i >= 0; --i)
        if (std::atomic_ref<uint8_t>(m_flags[i]).load(std::memory_order_acquire) == 0) return false;
    return true;
}

void CPacketsBuf::CopyFlags(uint8_t* out) const
{
    for (int32_t i = 0; i < m_packetCount; ++i)
        out[i] = std::atomic_ref<uint8_t>(m_flags[i]).load(std::memory_order_acquire);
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
