// CFrameBacklog<Frame>: complete frames that wait, in the order they
// completed, behind the frame a driver is handing to the calibration
// plug-in. The panel was told each of them arrived (its end acknowledged
// complete), so none may be lost while the backlog has room; a plug-in that
// falls behind for a while delays frames instead of losing them.
//
// Bound: kMostWaiting frames. A frame that finds the backlog full stays
// with the caller, who drops it and says so: counts it, logs it and reports
// it to the client (Evt_ImageAbandoned with the frame number). The bound
// keeps a plug-in that never catches up from taking all memory: each waiting
// frame holds its own pixels (18 MiB for a 3072 x 3072 16-bit frame, so at
// most 144 MiB waiting).
//
// Storage: a ring of kMostWaiting frames made with the backlog, so that a
// stream that keeps filling and emptying it allocates and frees nothing (a
// deque allocates a block each time its end moves past one and frees it
// again behind its front). A slot that a frame left holds a frame made
// anew (Frame{}), so that nothing stays owned by an empty slot.
//
// Ownership: one per frame source of a detector object (each driver keeps
// its own). Threads: none of its own and no lock: the owner guards it with
// the lock under which it hands frames between its receive thread and its
// machine's thread.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

template <class Frame>
class CFrameBacklog {
public:
    /// Frames that may wait at once.
    static constexpr size_t kMostWaiting = 8;

    /// Appends `frame` behind those waiting; false when kMostWaiting frames
    /// wait already (the frame is then not moved from: it stays the
    /// caller's, to be reported lost).
    bool Push(Frame&& frame)
    {
        if (m_count >= kMostWaiting) return false;
        m_slots[(m_head + m_count) % kMostWaiting] = std::move(frame);
        ++m_count;
        return true;
    }
    /// The frame that completed first, taken out; false when none waits.
    bool Pop(Frame& out)
    {
        if (m_count == 0) return false;
        Frame& front = m_slots[m_head];
        out = std::move(front);
        front = Frame{};
        m_head = (m_head + 1) % kMostWaiting;
        --m_count;
        return true;
    }
    bool Empty() const { return m_count == 0; }
    size_t Size() const { return m_count; }
    /// Hands every waiting frame, oldest first, to `drop` (an acquisition's
    /// end or a new stream's start), leaving the backlog empty. Each frame
    /// is out of the backlog before `drop` sees it.
    template <class Drop>
    void Clear(Drop&& drop)
    {
        Frame frame;
        while (Pop(frame)) drop(std::move(frame));
    }

private:
    std::array<Frame, kMostWaiting> m_slots{};
    size_t m_head = 0;  ///< the slot of the oldest frame
    size_t m_count = 0; ///< frames waiting, from m_head on
};
