// CPacketsBuf: one frame buffer of the image composer: the received flag of
// each packet, the pixels, the frame's header and the ticks of its first and
// latest packet.
//
// The pixels are divided into slots, the places a packet can land (one per
// packet in plain order, one per packet width of each row in the dual
// order). A released buffer reads as all zeros, as if cleared; to spare a
// full clear per frame, a release only marks the slots stale, and Take
// zeroes the stale slots that no packet of the new frame has written.
//
// Thread: owned by CImageComposer (or a driver's composer) and changed under
// its lock, except for the copy of a packet into a frame that has begun:
// the one thread the buffer is open to enters it (TryEnter), copies outside
// the lock, sets the packet's received flag and leaves. Whatever releases,
// reuses or reads the buffer's memory as a whole first closes it (Close: no
// writer enters, the one inside is waited for), under the composer's lock.
// A buffer never opened is used under its owner's lock alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "framework/images/IImageComposer.h"

class CPacketsBuf {
public:
    static constexpr uint16_t kNoFrame = 0xFFFF;

    /// Where the slots lie: slot s starts at (s / perRow) * rowStride +
    /// (s % perRow) * pixels per packet.
    struct SlotLayout {
        int32_t count;
        int32_t perRow;
        int32_t rowStride;
    };

    /// No arrays, frame number 0xFFFF, everything else 0.
    CPacketsBuf();
    virtual ~CPacketsBuf();
    CPacketsBuf(const CPacketsBuf&) = delete;
    CPacketsBuf& operator=(const CPacketsBuf&) = delete;

    /// New arrays for the geometry (replacing the old ones), the pixels
    /// reading 0; no frame, not in use, both ticks set to `now`. The caller
    /// has bounded the sizes and the layout to the pixels. With
    /// `zeroPixels`, the pixels are zeroed here, which brings every page in
    /// now: for a buffer that takes every other frame, so that no page
    /// faults in under a frame's packets. Without it, the slots start stale
    /// and a buffer that never takes a frame never touches its pages.
    void Allocate(int32_t packetCount, int32_t pixelsPerPacket, const SlotLayout& layout, uint32_t now,
                  bool zeroPixels = false);
    /// Drops the arrays: the buffer is as new.
    void Free();
    /// Releases the frame: flags 0, pixels read as 0, no frame, not in use,
    /// ticks 0.
    void Clear();
    /// Takes a frame: in use, its header copied, both ticks `now`. No
    /// writer enters before OpenTo.
    void StartFrame(const uint8_t* header, uint32_t now);

    /// Lets thread `writer` write the packets of the frame the buffer holds
    /// without the composer's lock (TryEnter); any other thread's packets
    /// take the lock. Under the composer's lock, the buffer in use.
    void OpenTo(std::thread::id writer);
    /// The calling thread is the one the buffer is open to.
    bool IsOpenToCaller() const { return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    /// Enters the buffer to write a packet of the frame `key` (KeyOf its
    /// number) without the composer's lock: false, and nothing changed,
    /// unless the buffer is open to the calling thread for that frame.
    /// Entered, the buffer keeps its frame and arrays until Leave. No
    /// barrier instruction: one would wait for the stores of the packet
    /// before, which miss the cache, and cost more than the copy.
    bool TryEnter(uint32_t key)
    {
        if (m_key.load(std::memory_order_relaxed) != key || !IsOpenToCaller()) return false;
        m_writer.store(1, std::memory_order_relaxed);
        // Close stores the key, runs a barrier on every thread of the
        // process, then reads m_writer. Either that barrier comes after this
        // store, and Close sees the writer and waits, or before this read,
        // which then sees the key Close stored. Only the compiler must keep
        // the two in order here.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        // Acquire: what the thread that last opened the buffer did (the
        // zeroing of Take, say) comes before this writer's stores.
        if (m_key.load(std::memory_order_acquire) == key) return true;
        m_writer.store(0, std::memory_order_relaxed);
        return false;
    }
    /// Leaves the buffer after a write: the packet's pixels and flag are seen
    /// by whoever closes the buffer next.
    void Leave() { m_writer.store(0, std::memory_order_release); }
    /// No writer enters from now on and the one inside has left: the arrays
    /// may be read, released or exchanged. Under the composer's lock; the
    /// buffer reopens with Reopen or OpenTo.
    void Close();
    /// Reopens a closed buffer to the thread it was open to, for its frame.
    void Reopen();

    /// Sets the packet's received flag and the latest packet's tick. Set
    /// after the packet's pixels by a writer that entered, so that a flag
    /// read set means the pixels are in place.
    void MarkReceived(int32_t packet, uint32_t now)
    {
        std::atomic_ref<uint8_t>(m_flags[packet]).store(1, std::memory_order_release);
        m_lastTick.store(now, std::memory_order_relaxed);
    }
    /// Copies a packet's pixels into `slot`, which starts at `offset` (as
    /// the layout places it), reversed: its last pixel first. The copy is
    /// cut at the end of the pixels. The buffer is entered.
    void Write(int32_t slot, int64_t offset, const uint16_t* pixels, bool reversed);
    /// The same from the pixels' little-endian bytes, at any address.
    void Write(int32_t slot, int64_t offset, const uint8_t* pixels, bool reversed);
    /// Where `slot` starts.
    int64_t SlotOffset(int32_t slot) const;
    /// The pixels of the frame, every slot not written since the last Clear
    /// reading 0. The buffer is closed (its stale slots are zeroed here).
    uint16_t* Take();
    /// Exchanges the pixel array with `pixels`, an array of TotalPixels()
    /// whose content is unknown: every slot of the buffer's new array is
    /// stale, so that it reads 0 until a packet writes it, and the pixels
    /// outside every slot are zeroed. The buffer is closed.
    void ExchangePixels(PixelArray<uint16_t>& pixels);

    bool HasArrays() const { return m_flags != nullptr && m_pixels != nullptr; }
    bool InUse() const { return m_inUse; }
    uint16_t FrameNumber() const;
    /// Every flag is set; false without arrays.
    bool IsComplete() const;
    /// Copies the received flags into `out` (PacketCount() bytes).
    void CopyFlags(uint8_t* out) const;

    const uint8_t* Header() const { return m_header; }
    const uint8_t* Flags() const { return m_flags.get(); }
    int32_t PacketCount() const { return m_packetCount; }
    int32_t TotalPixels() const { return m_totalPixels; }
    uint32_t FirstTick() const { return m_firstTick; }
    uint32_t LastTick() const { return m_lastTick.load(std::memory_order_relaxed); }

    /// Reads the frame number from a frame header.
    static uint16_t FrameNumberOf(const uint8_t* header);
    /// The key of a buffer in use with frame `frame`, for TryEnter.
    static uint32_t KeyOf(uint16_t frame) { return kKeyInUse | frame; }

private:
    enum SlotState : uint8_t { kSlotStale = 0, kSlotWritten = 1, kSlotZero = 2 };
    /// The key: what a writer may enter for. Free and closed match no frame.
    static constexpr uint32_t kKeyFree = 0;
    static constexpr uint32_t kKeyInUse = 0x10000;
    static constexpr uint32_t kKeyClosed = 0x20000;

    /// Waits until no writer is inside.
    void WaitForWriter() const;
    /// Closes the buffer and lets no thread reopen it: its frame goes.
    void Disown();
    /// The key of the frame the buffer holds.
    uint32_t FrameKey() const { return KeyOf(FrameNumber()); }

    void SetNoFrame();
    /// Zeroes the pixels that lie in no slot, which no packet writes and
    /// Take does not clear.
    void ZeroOutsideSlots();

    std::unique_ptr<uint8_t[]> m_flags;
    PixelArray<uint16_t> m_pixels;
    int32_t m_packetCount = 0;
    int32_t m_pixelsPerPacket = 0;
    int32_t m_totalPixels = 0;
    uint8_t m_header[kComposerHeaderSize]{};
    uint32_t m_firstTick = 0;
    std::atomic<uint32_t> m_lastTick{0};
    bool m_inUse = false;
    SlotLayout m_layout{0, 1, 0};
    std::unique_ptr<uint8_t[]> m_slots; // SlotState of each slot
    /// KeyOf the frame while its writer may enter, else free or closed;
    /// set under the composer's lock.
    std::atomic<uint32_t> m_key{kKeyFree};
    /// The thread that may enter; set under the composer's lock.
    std::atomic<std::thread::id> m_owner{};
    /// 1 while the writer is inside.
    std::atomic<uint32_t> m_writer{0};
};
