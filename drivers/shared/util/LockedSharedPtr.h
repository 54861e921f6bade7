#pragma once
// A shared_ptr that several threads read and one replaces. Readers take a
// reference of their own under a short lock and use the object outside it;
// the replaced object is released outside the lock too, so its destructor may
// take other locks.
//
// std::atomic<std::shared_ptr> would do the same, but libstdc++ 12 releases its
// internal lock after a load with relaxed ordering, which the thread sanitizer
// reports as a race against the next store.

#include <memory>
#include <mutex>
#include <utility>

namespace drv {

template <typename T>
class LockedSharedPtr {
public:
    std::shared_ptr<T> load() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_ptr;
    }

    void store(std::shared_ptr<T> incoming)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_ptr.swap(incoming);
        }
        // `incoming` now holds the replaced object and lets it go here.
    }

private:
    mutable std::mutex m_lock;
    std::shared_ptr<T> m_ptr;
};

} // namespace drv
