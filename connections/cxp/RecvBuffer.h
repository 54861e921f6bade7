// CRecvBuffer<MirrorLength, PacketCount>: the byte ring between the receive
// poll (the one writer) and the delivery job (the one reader) of FennlinkCXP.
//
// The ring holds MirrorLength x PacketCount bytes and is followed by a
// mirror of its first MirrorLength bytes, so the first MirrorLength bytes
// from any read position lie contiguous in memory: a packet of at most
// MirrorLength bytes is always seen whole, even where it crosses the end.
//
// Threads, without a lock: only the writer calls Push and Room and moves the
// write position and total; only the reader calls ReadPointer, Contiguous,
// Advance, Discard and ApplyDiscardRequest and moves the read position and
// total. The writer publishes its total after the bytes (release) and the
// reader loads it with acquire; the reader publishes its total once it is
// done with the bytes, and the writer loads it with acquire before it reuses
// them. A reset never writes the writer's fields: it advances the read side
// past the bytes buffered at that moment. Another thread asks for such a
// reset with RequestDiscard; the reader carries it out at its next step, so
// the writer never reuses bytes the reader is still looking at.
//
// The bytes are not initialised by the constructor: no byte is read before
// it was written. Value-initialise the object (or allocate it zero-filled)
// when the mirror must equal the ring from the start.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

template <uint32_t MirrorLength, uint32_t PacketCount>
class CRecvBuffer {
public:
    /// Length of the mirror, which is also the largest packet.
    static constexpr uint32_t kMirrorLength = MirrorLength;
    static constexpr uint32_t kCapacity = MirrorLength * PacketCount;

    static_assert(MirrorLength >= 1 && PacketCount >= 1);
    static_assert(uint64_t{MirrorLength} * PacketCount < (uint64_t{1} << 31),
                  "buffered byte counts are handed on as int32");

    CRecvBuffer() = default;
    virtual ~CRecvBuffer() = default;
    CRecvBuffer(const CRecvBuffer&) = delete;
    CRecvBuffer& operator=(const CRecvBuffer&) = delete;

    uint32_t Capacity() const { return m_capacity; }

    // --- Writer -------------------------------------------------------------

    /// Free room as the writer sees it.
    uint32_t Room() const
    {
        return m_capacity - (m_writeTotal.load(std::memory_order_relaxed) - m_readTotal.load(std::memory_order_acquire));
    }

    /// Stores the n bytes at `source`: n, or 0 (nothing stored) for a null
    /// source, n = 0, or n above the free room.
    uint32_t Push(const uint8_t* source, uint32_t n)
    {
        if (source == nullptr || n == 0) return 0;
        const uint32_t writeTotal = m_writeTotal.load(std::memory_order_relaxed);
        const uint32_t buffered = writeTotal - m_readTotal.load(std::memory_order_acquire);
        if (uint64_t{buffered} + n > m_capacity) return 0;
        if (uint64_t{m_writePosition} + n > m_capacity) {
            const uint32_t first = m_capacity - m_writePosition;
            WriteAt(m_writePosition, source, first);
            WriteAt(0, source + first, n - first);
        } else {
            WriteAt(m_writePosition, source, n);
        }
        m_writePosition = static_cast<uint32_t>((uint64_t{m_writePosition} + n) % m_capacity);
        m_writeTotal.store(writeTotal + n, std::memory_order_release);
        return n;
    }

    // --- Reader -------------------------------------------------------------

    /// Bytes stored and not yet delivered or discarded.
    uint32_t Buffered() const
    {
        return m_writeTotal.load(std::memory_order_acquire) - m_readTotal.load(std::memory_order_relaxed);
    }

    /// The bytes at the read position.
    const uint8_t* ReadPointer() const { return m_data + m_readPosition; }

    /// How many bytes from the read position lie inside the ring and its
    /// mirror (at least MirrorLength + 1): the most a reader may look at.
    uint32_t Contiguous() const { return m_capacity + MirrorLength - m_readPosition; }

    /// Marks n buffered bytes (n <= Buffered()) as delivered.
    void Advance(uint32_t n)
    {
        m_readPosition = static_cast<uint32_t>((uint64_t{m_readPosition} + n) % m_capacity);
        m_readTotal.store(m_readTotal.load(std::memory_order_relaxed) + n, std::memory_order_release);
    }

    /// Drops every byte buffered now; returns how many.
    uint32_t Discard()
    {
        const uint32_t n = Buffered();
        Advance(n);
        return n;
    }

    /// Carries out a reset that RequestDiscard asked for since the last
    /// call: drops what was buffered when it was asked (the bytes stored
    /// after that stay). True when there was a request.
    bool ApplyDiscardRequest()
    {
        const uint64_t request = m_discardRequest.load(std::memory_order_acquire);
        const auto sequence = static_cast<uint32_t>(request >> 32);
        if (sequence == m_discardSeen) return false;
        m_discardSeen = sequence;
        const uint32_t behind = static_cast<uint32_t>(request) - m_readTotal.load(std::memory_order_relaxed);
        // The request's total lies at most one capacity ahead of the read
        // total, or behind it when the reader already passed it.
        if (static_cast<int32_t>(behind) > 0 && behind <= Buffered()) Advance(behind);
        return true;
    }

    // --- Any thread -----------------------------------------------------------

    /// Asks the reader to drop every byte buffered at this moment.
    void RequestDiscard()
    {
        uint64_t request = m_discardRequest.load(std::memory_order_relaxed);
        for (;;) {
            const uint64_t sequence = (request >> 32) + 1;
            const uint64_t next = (sequence << 32) | m_writeTotal.load(std::memory_order_acquire);
            if (m_discardRequest.compare_exchange_weak(request, next, std::memory_order_acq_rel)) return;
        }
    }

    // --- Views for tests ------------------------------------------------------
    const uint8_t* Data() const { return m_data; }
    uint32_t ReadPosition() const { return m_readPosition; }
    uint32_t WritePosition() const { return m_writePosition; }
    uint32_t ReadTotal() const { return m_readTotal.load(std::memory_order_acquire); }
    uint32_t WriteTotal() const { return m_writeTotal.load(std::memory_order_acquire); }

private:
    /// Copies n bytes to `position` (position + n <= capacity) and keeps the
    /// mirror equal to the ring's first MirrorLength bytes.
    void WriteAt(uint32_t position, const uint8_t* source, uint32_t n)
    {
        std::memcpy(m_data + position, source, n);
        if (position < MirrorLength)
            std::memcpy(m_data + m_capacity + position, source, std::min(MirrorLength - position, n));
    }

    uint8_t m_data[kCapacity + MirrorLength];
    uint32_t m_capacity = kCapacity;
    uint32_t m_readPosition = 0;  // reader only
    uint32_t m_writePosition = 0; // writer only
    std::atomic<uint32_t> m_readTotal{0};
    std::atomic<uint32_t> m_writeTotal{0};
    // (sequence << 32) | the write total when the reset was asked for.
    std::atomic<uint64_t> m_discardRequest{0};
    uint32_t m_discardSeen = 0; // reader only
};
