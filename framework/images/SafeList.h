// CSafeList<T, N>: a locked list of at most N owned copies, oldest first. The
// output list of images is one (through CFpdImageList).
//
// A push copies the element; the copy is made outside the lock, so that a
// large image never holds up the consumer's Front and Pop. A popped element
// is destroyed outside the lock for the same reason. Count reads without the
// lock; its answer can be stale by the time the caller acts.
//
// Any thread. The pointer from Front stays valid until that element is
// popped or the list is cleared.
#pragma once

#include <atomic>
#include <cstdint>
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
        node.push_back(element);
        CAutoLock lock(m_lock);
        if (m_items.size() >= N) return false; // another producer came first
        m_items.splice(m_items.end(), node);
        m_count.store(static_cast<uint32_t>(m_items.size()));
        return true;
    }

    /// Removes and destroys the oldest element; false when empty.
    bool Pop()
    {
        std::list<T> gone;
        {
            CAutoLock lock(m_lock);
            if (m_items.empty()) return false;
            gone.splice(gone.end(), m_items, m_items.begin());
            m_count.store(static_cast<uint32_t>(m_items.size()));
        }
        return true;
    }

    /// Destroys every element.
    void Clear()
    {
        std::list<T> gone;
        CAutoLock lock(m_lock);
        gone.swap(m_items);
        m_count.store(0);
    }

    /// The oldest element, which stays owned by the list; null when empty.
    T* Front()
    {
        CAutoLock lock(m_lock);
        return m_items.empty() ? nullptr : &m_items.front();
    }

    uint32_t Count() const { return m_count.load(); }

private:
    std::list<T> m_items;
    std::atomic<uint32_t> m_count{0};
    CLock m_lock;
};
