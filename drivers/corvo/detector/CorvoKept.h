// corvo::Kept<T>: one object whose memory a step done for every frame or
// every answer reuses - a frame's received map, a parked answer's copy -
// instead of allocating its own each time: a vector or a byte block keeps
// its storage across clear and refill.
//
// A Lease takes the kept object (a new empty one while another caller holds
// it, which then allocates as before) and, when it ends, keeps whatever the
// lease then holds. Any thread; the lock guards only the hand-over, never
// the work done on the object.
#pragma once

#include <mutex>
#include <utility>

namespace corvo {

template <class T>
class Kept {
public:
    class Lease {
    public:
        explicit Lease(Kept& owner) : m_owner(owner), m_value(owner.Take()) {}
        ~Lease() { m_owner.GiveBack(std::move(m_value)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        T& operator*() { return m_value; }
        T* operator->() { return &m_value; }

    private:
        Kept& m_owner;
        T m_value;
    };

private:
    T Take()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_held) return T{};
        m_held = false;
        return std::move(m_value);
    }

    // An object given back while another is kept is dropped, outside the
    // lock.
    void GiveBack(T&& value) noexcept
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_held) return;
        m_value = std::move(value);
        m_held = true;
    }

    std::mutex m_lock;
    bool m_held = true;
    T m_value{};
};

} // namespace corvo
