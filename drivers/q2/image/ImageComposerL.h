// CImageComposerL: one stream of the Q2 image channel (main or preview): up
// to 12 frames at a time in a ring of CPacketsBuf slots, the head slot being
// the oldest frame, the next to be delivered. Packets land through the
// framework's CPacketPlacement, in either line order.
//
// Panel input is bounded before any write: a packet number at or above the
// packet count or, in the dual order, a row outside the frame is refused
// with 25; a packet whose pixel count is not the stream's pixels per packet
// with 16. A refused packet writes nothing, claims no slot and sets no flag;
// it is counted, and the first refusal of each frame is logged.
//
// Lending: GetImage lends the head frame's pixels to its caller, who hands
// them on without any lock held, and ends the loan with Pop or EndLoan. A
// slot that ResetAll or Init would clear or free while it is lent is retired
// instead (kept whole until the loan ends) and replaced by a new buffer, so
// the lent pixels are never freed or overwritten under their reader.
//
// Threads: every operation takes the composer's lock; the helper runs
// ResetAll and EndFrame under its frame lock as well (lock order: frame
// lock, then composer lock; the composer takes its own lock all the same,
// the lock being recursive). AddPacket on the connection's receive thread; GetImage, Pop and
// EndLoan on the image machine's thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "drivers/q2/image/Q2FrameKey.h"
#include "drivers/q2/common/Q2FrameTag.h"
#include "framework/images/PacketPlacement.h"
#include "framework/images/PacketsBuf.h"
#include "framework/util/Lock.h"

class CLog;

namespace q2 {

/// The head frame's bookkeeping (GetHeadInfo). The flags belong to the
/// composer and stay valid until the next operation on it.
struct Q2HeadInfo {
    Q2FrameKey key;
    const uint8_t* flags = nullptr;
    int32_t packetCount = 0;
    /// Packets not received, counted under the composer's lock: a late
    /// packet of the head frame may still be marked after the call.
    int32_t missingPackets = 0;
    uint32_t firstPacketTick = 0;
    uint32_t lastPacketTick = 0;
    /// The generation the frame's end was stamped with (EndFrame), 0 before.
    uint32_t generation = 0;
};

class CImageComposerL {
public:
    static constexpr int32_t kSlots = 12;

    CImageComposerL();
    virtual ~CImageComposerL();
    CImageComposerL(const CImageComposerL&) = delete;
    CImageComposerL& operator=(const CImageComposerL&) = delete;

    /// ResetAll, then the geometry and new zeroed buffers for the 12 slots,
    /// all empty with both ticks now. 0; 16 when the geometry does not add
    /// up and 38 when the buffers cannot be had (packets are then refused
    /// with 6).
    virtual int32_t Init(int32_t driveMode, int32_t width, int32_t height, int32_t packetCount,
                         int32_t pixelsPerPacket, int32_t bitDepth);
    /// Stores one packet of `pixelCount` pixels (little-endian bytes at
    /// `pixels`, any address) of frame `key`. `newFrame` is set when the
    /// packet claimed a slot. 0 stored; 6 not initialised; 25 packet number
    /// or row outside the frame; 16 wrong pixel count; 28 no slot free.
    /// Stamped with the coarse tick.
    virtual int32_t AddPacket(Q2FrameKey key, uint16_t rowCode, uint16_t packetNo, const uint8_t* pixels,
                              int32_t pixelCount, bool& newFrame);
    /// AddPacket with the packet's arrival tick `now` given by the caller,
    /// who reads the tick once per packet for all its bookkeeping.
    int32_t AddPacketAt(Q2FrameKey key, uint16_t rowCode, uint16_t packetNo, const uint8_t* pixels,
                        int32_t pixelCount, bool& newFrame, uint32_t now);
    /// The head frame: its key, pixels (lent until Pop or EndLoan), length in
    /// bytes and tag; false when the head is empty.
    virtual bool GetImage(Q2FrameKey& key, const uint16_t*& pixels, int32_t& byteLength, Q2FrameTag& tag);
    /// Clears the head slot and moves the head on; ends a loan.
    virtual void Pop();
    /// Clears all 12 slots; the head index stays.
    virtual void ResetAll();
    virtual bool HeadInUse();
    /// Stores `tag` into the slot of frame `key`; true when that slot has
    /// every packet.
    virtual bool MatchFrame(Q2FrameKey key, const Q2FrameTag& tag);
    /// MatchFrame that also stamps the slot with `generation`: which
    /// acquisition the frame ended in (drv::CCorrectionsInFlight::Generation).
    bool EndFrame(Q2FrameKey key, const Q2FrameTag& tag, uint32_t generation);
    /// A slot holds frame `key` (a frame whose packets found no free slot
    /// has none).
    bool HoldsFrame(Q2FrameKey key);
    virtual bool GetHeadInfo(Q2HeadInfo& info);
    virtual int32_t PacketCount();
    /// The number of slots in use.
    virtual int32_t CountInUse();

    /// Ends a loan without popping (the frame stays at the head).
    void EndLoan();
    /// The head frame, when it is complete and not lent, moved out of the
    /// composer without a copy: its pixels are exchanged with `pixels` (an
    /// array of TotalPixels() pixels, content unknown, that the slot keeps
    /// for its next frame), `key`, `tag` and `info` describe it, and the head
    /// moves on as with Pop. False, and nothing changes, otherwise.
    bool HandOverHead(PixelArray<uint16_t>& pixels, Q2FrameKey& key, Q2FrameTag& tag, Q2HeadInfo& info);
    /// Pixels of one frame of the geometry (0 before Init).
    int32_t TotalPixels();
    /// The log that receives refusals; not owned, may be null.
    void SetLog(CLog* log) { m_log.store(log); }
    /// Packets refused since construction.
    uint32_t RefusedPackets() const { return m_refused.load(); }
    int32_t PixelsPerPacket();

private:
    /// Every slot has its buffers (kept in m_ready).
    bool AllSlotsReady() const;
    /// Replaces a lent slot by the buffer of an earlier loan, else a new one
    /// of the geometry, keeping the lent one until the loan ends.
    void RetireLent();
    /// At a loan's end: the retired buffer, if any, is kept for the next
    /// RetireLent instead of being freed (a new frame buffer's pages would
    /// all fault in again under the next frame's packets).
    void KeepRetired();
    void ClearSlot(int32_t index);
    int32_t Refuse(int32_t code, Q2FrameKey key, uint16_t rowCode, uint16_t packetNo);

    CPacketPlacement m_placement;
    int32_t m_bitDepth = 0;
    bool m_ready = false; ///< the geometry is set and every slot has buffers
    std::array<std::unique_ptr<CPacketsBuf>, kSlots> m_slots;
    std::array<Q2FrameTag, kSlots> m_tags{};
    std::array<uint32_t, kSlots> m_generations{};
    int32_t m_head = 0;
    int32_t m_lent = -1;                   ///< the slot whose pixels are out, or -1
    std::unique_ptr<CPacketsBuf> m_retired; ///< a lent buffer taken out of the ring
    bool m_retiredFits = false;            ///< m_retired has the current geometry
    std::unique_ptr<CPacketsBuf> m_spareSlot; ///< a retired buffer whose loan ended, of the geometry
    CLock m_lock;

    std::atomic<CLog*> m_log{nullptr};
    std::atomic<uint32_t> m_refused{0};
    int32_t m_lastLoggedFrame = -1;
};

} // namespace q2
