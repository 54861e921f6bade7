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
// No lock of its own: owned by CImageComposer and used under its lock.
#pragma once

#include <cstdint>
#include <memory>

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
    /// Takes a frame: in use, its header copied, both ticks `now`.
    void StartFrame(const uint8_t* header, uint32_t now);
    void MarkReceived(int32_t packet, uint32_t now)
    {
        m_flags[packet] = 1;
        m_lastTick = now;
    }
    /// Copies a packet's pixels into `slot`, which starts at `offset` (as
    /// the layout places it), reversed: its last pixel first. The copy is
    /// cut at the end of the pixels.
    void Write(int32_t slot, int64_t offset, const uint16_t* pixels, bool reversed);
    /// The same from the pixels' little-endian bytes, at any address.
    void Write(int32_t slot, int64_t offset, const uint8_t* pixels, bool reversed);
    /// Where `slot` starts.
    int64_t SlotOffset(int32_t slot) const;
    /// The pixels of the frame, every slot not written since the last Clear
    /// reading 0.
    uint16_t* Take();
    /// Exchanges the pixel array with `pixels`, an array of TotalPixels()
    /// whose content is unknown: every slot of the buffer's new array is
    /// stale, so that it reads 0 until a packet writes it, and the pixels
    /// outside every slot are zeroed.
    void ExchangePixels(PixelArray<uint16_t>& pixels);

    bool HasArrays() const { return m_flags != nullptr && m_pixels != nullptr; }
    bool InUse() const { return m_inUse; }
    uint16_t FrameNumber() const;
    /// Every flag is set; false without arrays.
    bool IsComplete() const;

    const uint8_t* Header() const { return m_header; }
    const uint8_t* Flags() const { return m_flags.get(); }
    int32_t PacketCount() const { return m_packetCount; }
    int32_t TotalPixels() const { return m_totalPixels; }
    uint32_t FirstTick() const { return m_firstTick; }
    uint32_t LastTick() const { return m_lastTick; }

    /// Reads the frame number from a frame header.
    static uint16_t FrameNumberOf(const uint8_t* header);

private:
    enum SlotState : uint8_t { kSlotStale = 0, kSlotWritten = 1, kSlotZero = 2 };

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
    uint32_t m_lastTick = 0;
    bool m_inUse = false;
    SlotLayout m_layout{0, 1, 0};
    std::unique_ptr<uint8_t[]> m_slots; // SlotState of each slot
};
