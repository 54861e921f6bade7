// CSafeList<T, N>: a locked list of at most N owned copies, oldest first. The
// output list of images is one (through CFpdImageList).
//
// A push copies the element (PushSwap takes it over instead); the copy is made outside the lock, so that a
// large image never holds up the consumer's Front and Pop. A popped element
// is kept as a spare (at most kSpares of them) and the next push assigns
// into the one popped last: an image of the same size then reuses pixel
// memory that is likely still in the caches instead of a fresh allocation,
// whose first touch costs a page fault per page on every frame of a stream. Spares beyond that and cleared elements are destroyed
// outside the lock for the same reason. Count reads without the lock; its
// answer can be stale by the time the caller acts.
//
// Any thread. The pointer from Front stays valid until that element is
// popped or the list is cleared.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <list>

#include "framework/util/Lock.h"

template <class T, uint32_t N>
class CSafeList {
    static_assert(N > 0, "a list needs room for one element");

public:
    virtual ~CSafeList() = default;

    /// Appends a copy of `element`; false when N elements are held. The
    /// caller keeps its own element.
    bool Push(const T& element)
    {
        if (Count() >= N) return false;
        std::list<T> node;
        {
            CAutoLock lock(m_lock);
            if (!m_spares.empty()) TakeSpare(node);
        }
        if (node.empty()) node.push_back(element);
        else node.front() = element;
        std::list<T> gone;
        CAutoLock lock(m_lock);
        if (m_items.size() >= N) { // another producer came first
            KeepSpare(node, gone);
            return false;
        }
        m_items.splice(m_items.end(), node);
        m_count.store(static_cast<uint32_t>(m_items.size()));
        return true;
    }

    /// Appends `element` itself, by swapping it with a spare (or a new
    /// element), so that nothing is copied; `element` is left holding what
    /// the spare held: for images, memory of an earlier push to refill. False
    /// when N elements are held; `element` is then unchanged. T needs Swap.
    bool PushSwap(T& element)
    {
        if (Count() >= N) return false;
        std::list<T> node;
        {
            CAutoLock lock(m_lock);
            if (!m_spares.empty()) TakeSpare(node);
        }
        if (node.empty()) node.emplace_back();
        node.front().Swap(element);
        std::list<T> gone;
        CAutoLock lock(m_lock);
        if (m_items.size() >= N) { // another producer came first: give it back
            node.front().Swap(element);
            KeepSpare(node, gone);
            return false;
        }
        m_items.splice(m_items.end(), node);
        m_count.store(static_cast<uint32_t>(m_items.size()));
        return true;
    }

    /// Removes the oldest element (kept as a spare or destroyed); false when
    /// empty.
    bool Pop()
    {
        std::list<T> gone;
        {
            CAutoLock lock(m_lock);
            if (m_items.empty()) return false;
            std::list<T> node;
            node.splice(node.end(), m_items, m_items.begin());
            m_count.store(static_cast<uint32_t>(m_items.size()));
            KeepSpare(node, gone);
        }
        return true;
    }

    /// Destroys every element and every spare.
    void Clear()
    {
        std::list<T> gone;
        std::list<T> spares;
        CAutoLock lock(m_lock);
        gone.swap(m_items);
        spares.swap(m_spares);
        m_count.store(0);
    }

    /// The oldest element, which stays owned by the list; null when empty.
    T* Front()
    {
        CAutoLock lock(m_lock);
        return m_items.empty() ? nullptr : &m_items.front();
    }

    uint32_t Count() const { return m_count.load(); }

    /// Makes spares up to `count` (at most the number kept), each a new
    /// element that `make` (void(T&)) readies: the first pushes of a stream
    /// then find their memory ready instead of allocating it while the
    /// stream is arriving.
    template <class Make> void Reserve(uint32_t count, Make make)
    {
        const size_t wanted = std::min<size_t>(count, kSpares);
        size_t have = 0;
        {
            CAutoLock lock(m_lock);
            have = m_spares.size();
        }
        if (have >= wanted) return;
        std::list<T> made;
        for (size_t i = have; i < wanted; ++i) make(made.emplace_back());
        std::list<T> gone;
        CAutoLock lock(m_lock);
        while (!made.empty()) {
            if (m_spares.size() < wanted) m_spares.splice(m_spares.end(), made, made.begin());
            else gone.splice(gone.end(), made, made.begin());
        }
    }

    /// Popped elements kept for reuse (test view).
    uint32_t SpareCount()
    {
        CAutoLock lock(m_lock);
        return static_cast<uint32_t>(m_spares.size());
    }

private:
    /// Popped elements kept for later pushes: enough for a stream in which
    /// the consumer keeps up, few enough not to hold memory for nothing.
    static constexpr size_t kSpares = N < 4 ? N : 4;

    /// Under the lock: moves the spare popped last into `node`. Its memory is
    /// the likeliest to be still in the caches; the older spares stay for
    /// bursts.
    void TakeSpare(std::list<T>& node) { node.splice(node.end(), m_spares, std::prev(m_spares.end())); }

    /// Under the lock: `node` (one element) becomes a spare, or goes into
    /// `gone` to be destroyed after the lock is released.
    void KeepSpare(std::list<T>& node, std::list<T>& gone)
    {
        if (m_spares.size() < kSpares) m_spares.splice(m_spares.end(), node);
        else gone.splice(gone.end(), node);
    }

    std::list<T> m_items;
    std::list<T> m_spares;
    std::atomic<uint32_t> m_count{0};
    CLock m_lock;
};
