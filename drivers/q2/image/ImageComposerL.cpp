/*
 * Keeps frames in a ring of 12 slots, filled packet by packet and emptied from the head. A packet
 * is checked and placed, then goes to the slot of its frame or claims the first free one after the
 * head, so the slots in use form one run starting at the head. EndFrame later stamps that slot
 * with tag and generation and reports completeness. The head leaves either by loan (GetImage, then
 * Pop or EndLoan) or by exchange of pixel memory (HandOverHead). Init must succeed before packets
 * are accepted, and nested calls rely on the lock being recursive.
 */
#include "drivers/q2/image/ImageComposerL.h"

#include <algorithm>

#include <new>
#include <utility>

#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {
// These results reach callers as plain numbers and are spelled out in the header, so the two must
// stay in step.
constexpr int32_t kOk = 0;
constexpr int32_t kNotInitialised = 6;
constexpr int32_t kBadLength = 16;
constexpr int32_t kInvalidPacketNumber = 25;
constexpr int32_t kNoFreeSlot = 28;
constexpr int32_t kNoMemory = 38;

const Q2FrameTag kEmptyTag{0, 0xFFFF, 0xFF, 0};
} // namespace

CImageComposerL::CImageComposerL()
{
    // A slot pointer is never left null from here on: RetireLent has the replacement ready before
    // it moves the old buffer out. The other methods therefore dereference slots without a check.
    for (auto& slot : m_slots) slot = std::make_unique<CPacketsBuf>();
    m_tags.fill(kEmptyTag);
}

CImageComposerL::~CImageComposerL() = default;

bool CImageComposerL::AllSlotsReady() const
{
    for (const auto& slot : m_slots)
        if (!slot->HasArrays()) return false;
    return m_placement.IsSet();
}

int32_t CImageComposerL::Init(int32_t driveMode, int32_t width, int32_t height, int32_t packetCount,
                              int32_t pixelsPerPacket, int32_t bitDepth)
{
    CAutoLock lock(m_lock);
    // Runs while the old geometry is still set, so a lent slot is swapped for a fresh one first
    // and the Allocate calls below cannot touch pixels a reader still holds.
    ResetAll();
    RetireLent();
    // A kept or still lent buffer has the old geometry.
    m_spareSlot.reset();
    // A buffer still out on loan was sized for the old geometry; with this flag down, KeepRetired
    // frees it at the loan's end instead of keeping it as a spare.
    m_retiredFits = false;
    m_lastLoggedFrame = -1;
    m_head = 0;
    // Stays false through both error returns below, which is what makes AddPacketAt answer 6 and
    // TotalPixels answer 0 after a failed Init.
    m_ready = false;
    // The geometry comes from the product table and the preview divisor:
    // every division and allocation below relies on these bounds.
    if (!m_placement.Set(driveMode, width, height, packetCount, pixelsPerPacket) || bitDepth < 1) {
        for (auto& slot : m_slots) slot->Free();
        m_placement.Reset();
        if (CLog* log = m_log.load())
            log->warn("CDetectorQ2::Image composer geometry refused: drive mode %d, width %d, height %d, "
                      "packets %d, pixels per packet %d, bit depth %d",
                      driveMode, width, height, packetCount, pixelsPerPacket, bitDepth);
        return kBadLength;
    }
    m_bitDepth = bitDepth;
    const uint32_t now = platform::GetTickCount();
    try {
        for (auto& slot : m_slots) slot->Allocate(packetCount, pixelsPerPacket, m_placement.Layout(), now);
    } catch (const std::bad_alloc&) {
        // Allocation may fail partway through the ring, so the slots that did get buffers give
        // them up too.
        for (auto& slot : m_slots) slot->Free();
        m_placement.Reset();
        if (CLog* log = m_log.load())
            log->alarm("CDetectorQ2::Image composer cannot allocate %d packets of %d pixels", packetCount,
                       pixelsPerPacket);
        return kNoMemory;
    }
    m_tags.fill(kEmptyTag);
    m_generations.fill(0);
    m_ready = true;
    return kOk;
}

// Only the owning pointer moves, not the buffer itself, so the pixel address the reader holds
// stays valid while the ring position gets another buffer. Does nothing when no loan is out.
void CImageComposerL::RetireLent()
{
    if (m_lent < 0) return;
    std::unique_ptr<CPacketsBuf>& slot = m_slots[static_cast<size_t>(m_lent)];
    std::unique_ptr<CPacketsBuf> fresh = std::move(m_spareSlot);
    if (fresh) {
        fresh->Clear();
    } else {
        fresh = std::make_unique<CPacketsBuf>();
    }
    if (!fresh->HasArrays() && m_placement.IsSet()) {
        try {
            fresh->Allocate(m_placement.PacketCount(), m_placement.PixelsPerPacket(), m_placement.Layout(),
                            platform::GetTickCount());
        } catch (const std::bad_alloc&) {
            // The slot stays without buffers: its packets are refused with 6
            // until the next Init.
        }
    }
    m_retired = std::move(slot);
    m_retiredFits = true;
    slot = std::move(fresh);
    m_lent = -1;
    // The replacement may have come without arrays, and one such slot is enough to stop the whole
    // composer from taking packets.
    m_ready = AllSlotsReady();
}

void CImageComposerL::KeepRetired()
{
    // The spare is worth keeping only if it matches the current geometry, since RetireLent reuses
    // it after a mere Clear, without allocating again.
    if (m_retired && m_retiredFits && m_retired->HasArrays()) m_spareSlot = std::move(m_retired);
    m_retired.reset();
}

// Tag and generation live in arrays beside the slots, so they must be reset together with the
// buffer or the next frame would inherit them.
void CImageComposerL::ClearSlot(int32_t index)
{
    m_slots[static_cast<size_t>(index)]->Clear();
    m_tags[static_cast<size_t>(index)] = kEmptyTag;
    m_generations[static_cast<size_t>(index)] = 0;
}

int32_t CImageComposerL::AddPacket(Q2FrameKey key, uint16_t rowCode, uint16_t packetNo, const uint8_t* pixels,
                                   int32_t pixelCount, bool& newFrame)
{
    return AddPacketAt(key, rowCode, packetNo, pixels, pixelCount, newFrame, platform::GetCoarseTickCount());
}

// Finds or claims the frame's slot under one lock, so the claim, the received flag and the pixels
// appear together to the other methods.
int32_t CImageComposerL::AddPacketAt(Q2FrameKey key, uint16_t rowCode, uint16_t packetNo, const uint8_t* pixels,
                                     int32_t pixelCount, bool& newFrame, uint32_t now)
{
    CAutoLock lock(m_lock);
    newFrame = false;
    if (!m_ready) return Refuse(kNotInitialised, key, rowCode, packetNo);
    // Every check comes before the slot is claimed and the flag set: a
    // refused packet leaves no trace in the frame.
    PacketPlace place;
    if (!m_placement.Locate(rowCode, packetNo, place)) return Refuse(kInvalidPacketNumber, key, rowCode, packetNo);
    if (pixels == nullptr || pixelCount != m_placement.PixelsPerPacket())
        return Refuse(kBadLength, key, rowCode, packetNo);

    CPacketsBuf* target = nullptr;
    int32_t index = -1;
    CPacketsBuf& head = *m_slots[static_cast<size_t>(m_head)];
    // The head is tried first; when it is free the whole ring is empty, because frames are popped
    // only from there.
    if (!head.InUse() || Q2FrameKey::FromHeader(head.Header()) == key) {
        index = m_head;
    } else {
        // Walks the ring in order of age and wraps: with the head at 10 it tries 11, 0, 1 and so
        // on up to 9. Stopping at the first free slot cannot miss the frame further on, as the
        // slots in use have no gaps.
        for (int32_t step = 1; step < kSlots; ++step) {
            const int32_t i = (m_head + step) % kSlots;
            CPacketsBuf& slot = *m_slots[static_cast<size_t>(i)];
            if (!slot.InUse() || Q2FrameKey::FromHeader(slot.Header()) == key) {
                index = i;
                break;
            }
        }
    }
    if (index < 0) return Refuse(kNoFreeSlot, key, rowCode, packetNo);
    target = m_slots[static_cast<size_t>(index)].get();

    if (!target->InUse()) {
        uint8_t header[kComposerHeaderSize];
        key.ToHeader(header);
        target->StartFrame(header, now);
        m_tags[static_cast<size_t>(index)] = kEmptyTag;
        m_generations[static_cast<size_t>(index)] = 0;
        newFrame = true;
    }
    // The flag is kept by packet number, while the pixels go where the placement says, which
    // depends on the row code as well.
    target->MarkReceived(packetNo, now);
    target->Write(place.slot, place.offset, pixels, place.reversed);
    return kOk;
}

int32_t CImageComposerL::Refuse(int32_t code, Q2FrameKey key, uint16_t rowCode, uint16_t packetNo)
{
    const uint32_t refused = m_refused.fetch_add(1) + 1;
    // Kind and number together identify the frame, so main and preview frames with the same number
    // differ. Only the last one logged is remembered: a run of refusals from one frame gives a
    // single line, while the total in the next line logged still counts them.
    const int32_t frame = (int32_t{key.kind} << 16) | key.frameNo;
    if (frame == m_lastLoggedFrame) return code;
    m_lastLoggedFrame = frame;
    if (CLog* log = m_log.load())
        log->warn("CDetectorQ2::Image packet refused with %d: kind 0x%04x, frame %u, row code %u, packet %u "
                  "(%u refused in all)",
                  code, static_cast<unsigned>(key.kind), static_cast<unsigned>(key.frameNo),
                  static_cast<unsigned>(rowCode), static_cast<unsigned>(packetNo), refused);
    return code;
}

// Lends the head whether or not it is complete; GetHeadInfo tells how many packets are missing.
// The loan is recorded by slot index, which stays right because only Pop moves the head and it
// ends the loan too.
bool CImageComposerL::GetImage(Q2FrameKey& key, const uint16_t*& pixels, int32_t& byteLength, Q2FrameTag& tag)
{
    CAutoLock lock(m_lock);
    CPacketsBuf& head = *m_slots[static_cast<size_t>(m_head)];
    if (!head.InUse()) return false;
    key = Q2FrameKey::FromHeader(head.Header());
    pixels = head.Take();
    byteLength = head.TotalPixels() * static_cast<int32_t>(sizeof(uint16_t));
    tag = m_tags[static_cast<size_t>(m_head)];
    m_lent = m_head;
    return true;
}

// Pops whatever is at the head without asking which frame it is, so the caller must have checked
// that. With the head at 11, the next head is 0.
void CImageComposerL::Pop()
{
    CAutoLock lock(m_lock);
    ClearSlot(m_head);
    const int32_t popped = m_head;
    m_head = (m_head + 1) % kSlots;
    m_lent = -1;
    KeepRetired();
    // The next frame to begin takes the new head when it is free: give it the
    // buffer just popped, whose memory the last frame left in the caches,
    // rather than one that has not been touched for eleven frames. Only the
    // memory moves; which positions hold frames stays as it was.
    if (!m_slots[static_cast<size_t>(m_head)]->InUse()) {
        std::swap(m_slots[static_cast<size_t>(m_head)], m_slots[static_cast<size_t>(popped)]);
        std::swap(m_tags[static_cast<size_t>(m_head)], m_tags[static_cast<size_t>(popped)]);
        std::swap(m_generations[static_cast<size_t>(m_head)], m_generations[static_cast<size_t>(popped)]);
    }
}

// The caller brings an array of TotalPixels() pixels and leaves with the frame's own. A null
// array, a loan in progress, an empty head or a missing packet returns false before anything has
// changed.
bool CImageComposerL::HandOverHead(PixelArray<uint16_t>& pixels, Q2FrameKey& key, Q2FrameTag& tag, Q2HeadInfo& info)
{
    CAutoLock lock(m_lock);
    CPacketsBuf& head = *m_slots[static_cast<size_t>(m_head)];
    if (!pixels || m_lent >= 0 || !head.InUse() || !head.IsComplete()) return false;
    key = Q2FrameKey::FromHeader(head.Header());
    tag = m_tags[static_cast<size_t>(m_head)];
    info.key = key;
    // The slot is cleared and reused from here on, so no pointer to its flags may leave with the
    // frame.
    info.flags = nullptr;
    info.packetCount = head.PacketCount();
    info.missingPackets = 0;
    info.firstPacketTick = head.FirstTick();
    info.lastPacketTick = head.LastTick();
    info.generation = m_generations[static_cast<size_t>(m_head)];
    // Slots no packet wrote read 0 in the frame that leaves.
    head.Take();
    // Must come before Pop, which clears the slot; the array the caller brought then stays in the
    // ring for a later frame.
    head.ExchangePixels(pixels);
    Pop();
    return true;
}

int32_t CImageComposerL::TotalPixels()
{
    CAutoLock lock(m_lock);
    return m_ready ? m_placement.PacketCount() * m_placement.PixelsPerPacket() : 0;
}

void CImageComposerL::EndLoan()
{
    CAutoLock lock(m_lock);
    m_lent = -1;
    KeepRetired();
}

void CImageComposerL::ResetAll()
{
    CAutoLock lock(m_lock);
    // Has to precede the clearing loop: the lent buffer is out of the ring by then, and its
    // replacement is cleared in its place.
    RetireLent();
    for (int32_t i = 0; i < kSlots; ++i) ClearSlot(i);
    m_lastLoggedFrame = -1;
}

bool CImageComposerL::HeadInUse()
{
    CAutoLock lock(m_lock);
    return m_slots[static_cast<size_t>(m_head)]->InUse();
}

bool CImageComposerL::MatchFrame(Q2FrameKey key, const Q2FrameTag& tag) { return EndFrame(key, tag, 0); }

// Searches every slot, since a frame may end while older ones are still ahead of it. The tag is
// stored even when packets are missing, so an incomplete frame is handed on with its tag. False
// also covers a frame that holds no slot.
bool CImageComposerL::EndFrame(Q2FrameKey key, const Q2FrameTag& tag, uint32_t generation)
{
    CAutoLock lock(m_lock);
    for (int32_t i = 0; i < kSlots; ++i) {
        CPacketsBuf& slot = *m_slots[static_cast<size_t>(i)];
        if (!slot.InUse() || !(Q2FrameKey::FromHeader(slot.Header()) == key)) continue;
        m_tags[static_cast<size_t>(i)] = tag;
        m_generations[static_cast<size_t>(i)] = generation;
        return slot.IsComplete();
    }
    return false;
}

bool CImageComposerL::HoldsFrame(Q2FrameKey key)
{
    CAutoLock lock(m_lock);
    for (const std::unique_ptr<CPacketsBuf>& slot : m_slots)
        if (slot->InUse() && Q2FrameKey::FromHeader(slot->Header()) == key) return true;
    return false;
}

bool CImageComposerL::GetHeadInfo(Q2HeadInfo& info)
{
    CAutoLock lock(m_lock);
    CPacketsBuf& head = *m_slots[static_cast<size_t>(m_head)];
    if (!head.InUse()) return false;
    info.key = Q2FrameKey::FromHeader(head.Header());
    info.flags = head.Flags();
    info.packetCount = head.PacketCount();
    // Each zero flag is a packet not received: flags 1, 0, 1, 1 give 1 missing. The lower bound of
    // 0 keeps the range valid should the count be negative.
    info.missingPackets =
        static_cast<int32_t>(std::count(info.flags, info.flags + std::max(info.packetCount, 0), uint8_t{0}));
    info.firstPacketTick = head.FirstTick();
    info.lastPacketTick = head.LastTick();
    info.generation = m_generations[static_cast<size_t>(m_head)];
    return true;
}

int32_t CImageComposerL::PacketCount()
{
    CAutoLock lock(m_lock);
    return m_placement.PacketCount();
}

int32_t CImageComposerL::PixelsPerPacket()
{
    CAutoLock lock(m_lock);
    return m_placement.PixelsPerPacket();
}

int32_t CImageComposerL::CountInUse()
{
    CAutoLock lock(m_lock);
    int32_t count = 0;
    for (const auto& slot : m_slots)
        if (slot->InUse()) ++count;
    return count;
}

} // namespace q2
