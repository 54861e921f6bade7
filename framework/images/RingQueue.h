// Fixed rings of N slots that carry byte blocks and images between threads:
// CRingQueue<T, N> (no lock) and CSafeRingQueue<T, N> (the same under a lock).
//
// The slots are built once with the ring and destroyed with it. A push
// assigns into the slot at the tail (so a slot keeps its storage when the
// sizes match), a pop only moves the head: the popped element lives on in its
// slot until a later push overwrites it. A producer never waits for room; a
// push onto a full ring is refused. Nothing is copied but what a push
// assigns: a removal from the middle exchanges slots (no element's storage
// is made or freed).
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "framework/util/Lock.h"

template <class T, uint32_t N>
class CRingQueue {
    static_assert(N > 0, "a ring needs at least one slot");

public:
    virtual ~CRingQueue() = default;

    /// Copies `element` into the slot at the tail; false when N are held.
    bool Push(const T& element)
    {
        if (m_count == N) return false;
        m_slots[m_tail] = element;
        m_tail = (m_tail + 1) % N;
        ++m_count;
        return true;
    }

    /// Calls `fill(slot)` (void(T&)) with the slot at the tail, which then
    /// holds one more element; false (nothing called) when N are held. The
    /// slot still holds what it held last, so that `fill` can reuse its
    /// storage.
    template <class Fill>
    bool PushWith(Fill&& fill)
    {
        if (m_count == N) return false;
        fill(m_slots[m_tail]);
        m_tail = (m_tail + 1) % N;
        ++m_count;
        return true;
    }

    /// As PushWith, but first exchanges the tail slot with the free slot
    /// (one past the held elements: popped, or never pushed) that
    /// `score(slot)` (int(const T&)) rates highest, the one nearest to the
    /// tail among equals: a producer whose elements differ in size then
    /// fills a slot whose storage fits, and keeps the storage of other
    /// sizes for later. The held elements are not touched.
    template <class Score, class Fill>
    bool PushReusing(Score&& score, Fill&& fill)
    {
        if (m_count == N) return false;
        uint32_t best = m_tail;
        int bestScore = score(static_cast<const T&>(m_slots[m_tail]));
        for (uint32_t k = 1; k < N - m_count; ++k) {
            const uint32_t index = (m_tail + k) % N;
            const int value = score(static_cast<const T&>(m_slots[index]));
            if (value > bestScore) {
                best = index;
                bestScore = value;
            }
        }
        if (best != m_tail) SwapSlots(m_slots[m_tail], m_slots[best]);
        return PushWith(fill);
    }

    /// Drops the oldest element; false when the ring is empty.
    bool Pop()
    {
        if (m_count == 0) return false;
        m_head = (m_head + 1) % N;
        --m_count;
        return true;
    }

    /// The slot at the head. Not checked: on an empty ring it is the slot
    /// with whatever it last held.
    T& Front() { return m_slots[m_head]; }

    /// The element `i` places behind the head (0 is the head). Not checked
    /// against the count, like Front.
    T& At(uint32_t i) { return m_slots[(m_head + i) % N]; }

    void Clear()
    {
        m_head = 0;
        m_tail = 0;
        m_count = 0;
    }

    /// Removes the element `i` places behind the head; the ones behind it
    /// move up one place each, in order, by exchanging slots, and the
    /// removed one lives on in the slot just past the new tail. Not checked
    /// against the count.
    void RemoveAt(uint32_t i)
    {
        for (uint32_t j = i; j + 1 < m_count; ++j) SwapSlots(At(j), At(j + 1));
        m_tail = (m_tail + N - 1) % N;
        --m_count;
    }

    uint32_t Count() const { return m_count; }
    static constexpr uint32_t Capacity() { return N; }

private:
    /// Images exchange everything through their own Swap (their copy is a
    /// deep one); other elements through their moves.
    static void SwapSlots(T& a, T& b)
    {
        if constexpr (requires { a.Swap(b); }) {
            a.Swap(b);
        } else {
            using std::swap;
            swap(a, b);
        }
    }

    uint32_t m_head = 0;
    uint32_t m_tail = 0;
    uint32_t m_count = 0;
    std::array<T, N> m_slots{};
};

/// A CRingQueue whose operations take the ring's lock. Any thread. The
/// reference from Front stays valid for the ring's life; its contents change
/// when a later push reaches that slot.
template <class T, uint32_t N>
class CSafeRingQueue {
public:
    virtual ~CSafeRingQueue() = default;

    bool Push(const T& element)
    {
        CAutoLock lock(m_lock);
        return m_ring.Push(element);
    }

    /// CRingQueue::PushWith under the lock. `fill` must not call back into
    /// the ring.
    template <class Fill>
    bool PushWith(Fill&& fill)
    {
        CAutoLock lock(m_lock);
        return m_ring.PushWith(fill);
    }

    /// CRingQueue::PushReusing under the lock. Neither function may call
    /// back into the ring.
    template <class Score, class Fill>
    bool PushReusing(Score&& score, Fill&& fill)
    {
        CAutoLock lock(m_lock);
        return m_ring.PushReusing(score, fill);
    }

    bool Pop()
    {
        CAutoLock lock(m_lock);
        return m_ring.Pop();
    }

    T& Front()
    {
        CAutoLock lock(m_lock);
        return m_ring.Front();
    }

    void Clear()
    {
        CAutoLock lock(m_lock);
        m_ring.Clear();
    }

    /// Looks at the held elements from the head on, under the lock, and
    /// copies the first one for which `match(element)` is true into `out`;
    /// false when none matches. The ring is left as it was, so a reader can
    /// work on its copy while a producer pushes. `match` must not call back
    /// into the ring.
    template <class Match>
    bool CopyFirst(Match&& match, T& out)
    {
        CAutoLock lock(m_lock);
        for (uint32_t i = 0; i < m_ring.Count(); ++i) {
            const T& element = m_ring.At(i);
            if (match(element)) {
                out = element;
                return true;
            }
        }
        return false;
    }

    /// Looks at the held elements from the head on, under the lock, and
    /// calls `read(element)` with the first one for which `match(element)`
    /// is true, so that a reader that needs a few bytes of it copies nothing
    /// else; false (nothing read) when none matches. Neither may call back
    /// into the ring.
    template <class Match, class Read>
    bool ReadFirst(Match&& match, Read&& read)
    {
        CAutoLock lock(m_lock);
        for (uint32_t i = 0; i < m_ring.Count(); ++i) {
            const T& element = m_ring.At(i);
            if (match(element)) {
                read(element);
                return true;
            }
        }
        return false;
    }

    /// Calls `visit(element)` with the head element under the lock, so that
    /// the caller may read and change it in one step; false (nothing
    /// called) when the ring is empty. `visit` must not call back into the
    /// ring.
    template <class Visit>
    bool VisitFront(Visit&& visit)
    {
        CAutoLock lock(m_lock);
        if (m_ring.Count() == 0) return false;
        visit(m_ring.Front());
        return true;
    }

    /// Removes the first element, from the head on, for which
    /// `match(element)` is true; the others keep their order, and no
    /// element is copied. False when none matches. `match` must not call
    /// back into the ring.
    template <class Match>
    bool RemoveFirst(Match&& match)
    {
        CAutoLock lock(m_lock);
        for (uint32_t i = 0; i < m_ring.Count(); ++i) {
            if (match(static_cast<const T&>(m_ring.At(i)))) {
                m_ring.RemoveAt(i);
                return true;
            }
        }
        return false;
    }

    uint32_t Count()
    {
        CAutoLock lock(m_lock);
        return m_ring.Count();
    }

    static constexpr uint32_t Capacity() { return N; }

private:
    CRingQueue<T, N> m_ring;
    CLock m_lock;
};
