// CImageComposer: the framework's two-buffer image composer behind
// IImageComposer.
//
// Packets come from the panel and are checked against the frame before any
// write: the packet number against the packet count, the line against the
// rows (the dual line order places odd lines from the bottom row up), the
// packet's length against its slot. A refused packet changes nothing; it is
// counted, and the first refusal of each frame is logged.
//
// Thread: every operation takes the composer's lock, so the connection thread
// and the driver's state machine may share it, except the copy of a packet
// of a frame that has begun on the same thread: it enters its buffer
// without the lock (see CPacketsBuf), and its received flag is set once its
// pixels are in. What releases or hands over a buffer first waits for the
// copy under way, so no packet lands in memory that has left, and no flag
// of a released frame is set. The pixel and flag pointers handed out stay
// valid until the next ClearCurrent, HandOverCurrent, ClearAll or Init.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "framework/images/IImageComposer.h"
#include "framework/images/PacketPlacement.h"
#include "framework/images/PacketsBuf.h"

class CLog;

/// Pixels per packet from a packet's data bytes and the bit depth: the bytes
/// per pixel are bitDepth / 8, plus 1 when the bit depth is not a multiple of
/// 8. 0 when either value is not positive, which Init refuses.
int32_t ComposerPixelsPerPacket(int32_t dataBytesPerPacket, int32_t bitDepth);

class CImageComposer : public IImageComposer {
public:
    /// The largest frame buffer, in pixels: an image of 8192 x 8192.
    static constexpr int64_t kMaxTotalPixels = CPacketPlacement::kMaxTotalPixels;
    /// Packet numbers are 16-bit.
    static constexpr int32_t kMaxPacketCount = CPacketPlacement::kMaxPacketCount;

    CImageComposer() = default;
    ~CImageComposer() override = default;

    int32_t Init(int32_t driveMode, int32_t width, int32_t height, int32_t packetCount,
                 int32_t pixelsPerPacket, int32_t bitDepth) override;
    int32_t AddPacket(const uint8_t* header, uint16_t line, uint16_t packet, const uint16_t* pixels,
                      int32_t pixelCount) override;
    bool TakeImage(uint8_t* header, uint16_t** pixels, int32_t* length) override;
    void ClearCurrent() override;
    bool HandOverCurrent(PixelArray<uint16_t>& pixels) override;
    void ClearAll() override;
    bool IsInUse() override;
    bool IsComplete() override;
    int32_t PacketCount() override;
    int32_t State() override;
    bool GetInfo(ComposerFrameInfo* info) override;

    /// The current frame's header and a copy of its received flags (one
    /// byte per packet), both taken under the composer's lock so that a
    /// buffer released meanwhile cannot be read; false without a frame.
    bool CopyReceived(uint8_t* header, std::vector<uint8_t>& flags);

    /// The log that receives refusals; not owned, may be null.
    void SetLog(CLog* log) { m_log.store(log); }
    /// Packets refused since construction.
    uint32_t RefusedPackets() const { return m_refused.load(); }

private:
    /// Drops both buffers and the geometry: packets are refused with 6.
    void Uninitialise();
    void ClearAllLocked();
    /// The buffer that takes a packet of `frame`, or null when both hold
    /// other frames.
    CPacketsBuf* TargetFor(uint16_t frame);
    int32_t Refuse(int32_t code, const uint8_t* header, uint16_t line, uint16_t packet);
    /// Writes a packet into the buffer that lets the caller write, and sets
    /// its flag.
    static void Store(CPacketsBuf& buffer, uint16_t packet, const PacketPlace& place, const uint16_t* pixels,
                      uint32_t now);

    CPacketPlacement m_placement;
    int32_t m_bitDepth = 0;
    CPacketsBuf m_buffers[2];
    int32_t m_current = 0;
    /// Taken for the first packet of a frame, a refused one and every other
    /// operation: a plain mutex; no operation takes it again while holding
    /// it.
    std::mutex m_lock;
    /// The placement's packet count, set with it.
    std::atomic<int32_t> m_packetCount{0};

    std::atomic<CLog*> m_log{nullptr};
    std::atomic<uint32_t> m_refused{0};
    int32_t m_lastLoggedFrame = -1; // frame number of the latest logged refusal
};
